package com.halvex.wendax.hostingtest.server;

/** Lives on server B's class path only. */
public class BThing {}
