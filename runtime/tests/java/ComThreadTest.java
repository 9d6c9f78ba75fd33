import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.halvex.wendax.ComException;
import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.ComThread;
import com.halvex.wendax.Dispatch;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.testing.TestNatives;
import java.util.concurrent.Future;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The ComThread helper: the runtime on a thread of its own, tasks run there, releases drained. */
class ComThreadTest {
    @BeforeAll
    static void registerServers() throws Exception {
        CatalogSession.registerServers();
    }

    @Test
    void tasksRunOnTheStaThreadAndReturnTheirResults() throws Exception {
        try (ComThread sta = ComThread.startSta("catalog STA")) {
            Thread[] ran = new Thread[1];
            String title = sta.call(() -> {
                ran[0] = Thread.currentThread();
                try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
                    c.put("Title", "On the STA");
                    return (String) c.get("Title");
                }
            });
            assertEquals("On the STA", title);
            assertSame(sta.thread(), ran[0]);
            assertEquals("catalog STA", ran[0].getName());
            assertFalse(sta.call(ComThread::isMtaOnly));

            Future<Integer> later = sta.submit(() -> 6 * 7);
            assertEquals(42, later.get());
            assertEquals(0x800401F3, assertThrows(ComException.class,
                    () -> sta.call(() -> Dispatch.create("No.Such.Class"))).getCode(),
                    "the task's exception comes back as it was thrown");
            assertEquals(5, sta.call(() -> sta.call(() -> 5)), "a task may call its own thread");
        }
    }

    @Test
    void releasesFromOtherThreadsAreDrainedOnTheStaThread() throws Exception {
        try (ComThread sta = ComThread.startSta()) {
            Dispatch catalog = sta.call(() -> Dispatch.create("Wendax.Catalog"));
            long h = catalog.nativeObject(null);
            int base = sta.call(() -> TestNatives.refCount(h));
            long extra = sta.call(() -> NativeObject.QueryUnknown(h));
            assertEquals(base + 1, (int) sta.call(() -> TestNatives.refCount(h)));
            NativeObject.ReleaseInSTA(extra);  // from this thread: queued for the STA thread
            int now = base + 1;
            for (int i = 0; i < 100 && now > base; i++) {
                Thread.sleep(ComThread.DRAIN_MILLIS);
                now = sta.call(() -> TestNatives.refCount(h));
            }
            assertEquals(base, now, "the STA thread gave the queued reference back");
            sta.run(catalog::close);
        }
    }

    @Test
    void oneThreadRunsTheRuntime() throws Exception {
        try (ComThread sta = ComThread.startSta()) {
            assertThrows(IllegalStateException.class, ComThread::initializeSta);
            assertThrows(IllegalStateException.class, ComThread::uninitializeSta);
            Thread other = new Thread(() -> {
                ComThread.initializeMta();
                try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
                    ((ComObjectProxy) c.call("Add", "mta", 1)).release();
                }
            });
            other.start();
            other.join();
        }
        ComThread.initializeSta();  // free again once the thread is closed
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            assertEquals(0, c.get("Count"));
        } finally {
            ComThread.uninitializeSta();
        }
        NativeObject.Initialize(2, 3);  // started without ComThread: this thread is the STA thread
        try {
            assertThrows(IllegalStateException.class, ComThread::startSta, "a second STA thread is refused");
        } finally {
            NativeObject.Finalize();
        }
        ComThread sta = ComThread.startSta();
        sta.close();
        assertThrows(IllegalStateException.class, () -> sta.submit(() -> 1), "a closed thread takes no tasks");
    }
}
