package com.halvex.wendax.hostingtest.server;

/** Lives on server C's class path only. */
public class CThing {}
