package com.halvex.wendax;

import java.lang.ref.Cleaner;
import java.util.concurrent.atomic.AtomicLong;

/**
 * A Java proxy of a COM object, owning the reference of its handle. {@link #release()} gives the
 * reference up once; a proxy that becomes unreachable without it gives the reference back through
 * {@link NativeObject#ReleaseInSTA}, from the cleaner's thread. Exactly one of the two happens.
 */
public class ComObjectProxy implements INativeObject {
    static final Cleaner CLEANER = Cleaner.create(r -> {
        Thread t = new Thread(r, "Wendax COM reference cleaner");
        t.setDaemon(true);
        return t;
    });

    /** The handle and the way to give it back when the proxy is collected. */
    static final class Reference implements Runnable {
        private final AtomicLong handle;
        private final boolean anyThread;

        Reference(long handle, boolean anyThread) {
            this.handle = new AtomicLong(handle);
            this.anyThread = anyThread;
        }

        long get() {
            return handle.get();
        }

        long take() {
            return handle.getAndSet(0);
        }

        @Override
        public void run() {
            long h = take();
            if (h == 0) {
                return;
            }
            try {
                if (anyThread) {
                    NativeObject.Release(h);
                } else {
                    NativeObject.ReleaseInSTA(h);
                }
            } catch (Throwable t) {
                WendaxTrace.printException(t);
            }
        }
    }

    private final Reference reference;

    /**
     * Takes over the reference that {@code handle} carries.
     *
     * @param handle the handle, whose reference this proxy owns from now on
     */
    public ComObjectProxy(long handle) {
        this(handle, false);
    }

    ComObjectProxy(long handle, boolean anyThread) {
        reference = new Reference(handle, anyThread);
        if (handle != 0) {
            CLEANER.register(this, reference);
        }
    }

    /**
     * The handle, borrowed: the proxy keeps its reference. A caller that passes the handle to a
     * native must keep the proxy reachable until the native returns (for example with
     * {@link java.lang.ref.Reference#reachabilityFence}), or the cleaner may give the reference
     * back while the call runs.
     */
    @Override
    public long nativeObject(Class<?> iface) {
        return reference.get();
    }

    /**
     * Whether the proxy still holds its reference.
     *
     * @return true until {@link #release()} has run
     */
    public boolean isAlive() {
        return reference.get() != 0;
    }

    /** Gives up the COM reference at once, on the calling thread. Later calls do nothing. */
    public void release() {
        long h = reference.take();
        if (h != 0) {
            NativeObject.Release(h);
        }
    }

    @Override
    public String toString() {
        return getClass().getSimpleName() + "[0x" + Long.toHexString(reference.get()) + "]";
    }
}
