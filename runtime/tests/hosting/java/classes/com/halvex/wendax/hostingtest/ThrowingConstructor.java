package com.halvex.wendax.hostingtest;

import com.halvex.wendax.ComException;

/** Its constructor refuses: COM creation fails with the exception's code and texts. */
public class ThrowingConstructor {
    public ThrowingConstructor() {
        throw new ComException(0x80004005, "ThrowingConstructor", "construction refused");
    }
}
