package com.halvex.wendax;

import java.io.PrintStream;

/**
 * Trace output of the runtime. The runtime reads {@link #enabled} once, when
 * {@link NativeObject#Initialize} runs; changing it later has no effect on the runtime.
 * Lines go to standard error unless the application sets another sink. The system property
 * {@code wendax.trace} set to {@code true} turns tracing on from the start, also in a JVM that the
 * runtime creates for a COM client (as a JVM option {@code -Dwendax.trace=true}).
 */
public final class WendaxTrace {
    /** Whether the runtime traces; read once when the runtime is initialized. */
    public static boolean enabled = Boolean.getBoolean("wendax.trace");

    private static volatile PrintStream sink;

    private WendaxTrace() {}

    /**
     * Sets where trace lines go.
     *
     * @param out the sink; null restores standard error
     */
    public static void setSink(PrintStream out) {
        sink = out;
    }

    private static PrintStream out() {
        PrintStream s = sink;
        return s != null ? s : System.err;
    }

    /**
     * Writes one line; never throws.
     *
     * @param line the line
     */
    public static void println(String line) {
        try {
            PrintStream s = out();
            s.println(line);
            s.flush();
        } catch (Throwable ignored) {
            // Tracing must never disturb the caller.
        }
    }

    /**
     * Writes a throwable with its stack trace; never throws.
     *
     * @param t the throwable, or null
     */
    public static void printException(Throwable t) {
        try {
            PrintStream s = out();
            if (t == null) {
                s.println("null exception");
            } else {
                t.printStackTrace(s);
            }
            s.flush();
        } catch (Throwable ignored) {
            // Tracing must never disturb the caller.
        }
    }
}
