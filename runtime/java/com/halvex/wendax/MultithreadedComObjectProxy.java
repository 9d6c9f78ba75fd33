package com.halvex.wendax;

/**
 * A proxy of a COM object that lives in the multithreaded apartment: an unreachable proxy gives
 * its reference back with {@link NativeObject#Release} on the cleaner's thread, since such a
 * pointer may be released on any thread.
 */
public class MultithreadedComObjectProxy extends ComObjectProxy {
    /**
     * Takes over a handle's reference.
     *
     * @param handle the handle, whose reference this proxy owns from now on
     */
    public MultithreadedComObjectProxy(long handle) {
        super(handle, true);
    }
}
