package com.halvex.wendax.hostingtest.server;

/** Lives on server D's class path only. */
public class DThing {}
