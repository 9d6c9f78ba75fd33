package com.corvane.resourcemanagement.cmframework;

/** The failure messages of the library's last operation, which no native of the connection returns. */
final class VersiloDiagnostics {
    static {
        System.loadLibrary("Farnholt");
    }

    private VersiloDiagnostics() {}

    static native String lastErrorText();
}
