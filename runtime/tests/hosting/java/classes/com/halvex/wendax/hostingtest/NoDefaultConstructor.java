package com.halvex.wendax.hostingtest;

/** Has no parameterless constructor, so COM cannot create it. */
public class NoDefaultConstructor {
    public NoDefaultConstructor(int value) {}
}
