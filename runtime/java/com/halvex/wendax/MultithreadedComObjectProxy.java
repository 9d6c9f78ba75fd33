package com.halvex.wendax;

/**
 * A proxy of a COM object for code that uses it on any thread: an unreachable proxy gives its
 * reference back with {@link NativeObject#Release} on the cleaner's thread, since a pointer of the
 * multithreaded apartment may be released there. A pointer that was obtained on the STA thread
 * (in single-threaded-apartment mode) belongs to that thread, so its proxy gives it back through
 * {@link NativeObject#ReleaseInSTA}, as a {@link ComObjectProxy} does.
 */
public class MultithreadedComObjectProxy extends ComObjectProxy {
    public MultithreadedComObjectProxy(long handle) {
        super(handle, !madeOnStaThread());
    }

    private static boolean madeOnStaThread() {
        try {
            return onStaThread();
        } catch (UnsatisfiedLinkError e) {
            return false;  // the runtime library is not loaded: no apartment to respect
        }
    }

    /** True on the STA thread of an initialized runtime in single-threaded-apartment mode. */
    private static native boolean onStaThread();
}
