package com.halvex.wendax;

import java.lang.ref.Cleaner;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The connection of a listener to the events of a COM object, made by
 * {@link Dispatch#events(Object)}. {@link #close()} unadvises it on the calling thread; a
 * connection that becomes unreachable first is unadvised by the runtime's cleaner, from the
 * cleaner's thread (calls between threads go directly to the object on this platform). Either way
 * the object gives up its sink, and with it the sink's reference to the listener. A listener that
 * refers to its own connection keeps it reachable: close such a connection.
 */
public final class EventConnection implements AutoCloseable {
    /** The connection point and cookie, and the way to give them up. */
    private static final class Link implements Runnable {
        private final AtomicLong point;
        private final int cookie;
        private volatile boolean direct;

        Link(long point, int cookie) {
            this.point = new AtomicLong(point);
            this.cookie = cookie;
        }

        @Override
        public void run() {
            long p = point.getAndSet(0);
            if (p == 0) {
                return;
            }
            try {
                Dispatch.unadvise(p, cookie);
            } catch (RuntimeException e) {
                if (direct) {
                    NativeObject.Release(p);
                    throw e;
                }
                WendaxTrace.printException(e);
            }
            if (direct) {
                NativeObject.Release(p);
            } else {
                NativeObject.ReleaseInSTA(p);
            }
        }
    }

    private final Link link;
    private final Cleaner.Cleanable cleanable;

    EventConnection(long point, int cookie) {
        link = new Link(point, cookie);
        cleanable = ComObjectProxy.CLEANER.register(this, link);
    }

    /** True until {@link #close()}. */
    public boolean isOpen() {
        return link.point.get() != 0;
    }

    /** Unadvises the sink: no event fired after this returns reaches the listener. Later calls do nothing. */
    @Override
    public void close() {
        link.direct = true;
        cleanable.clean();
    }
}
