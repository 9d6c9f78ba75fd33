import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.wendax.ComEventListener;
import com.halvex.wendax.ComException;
import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.Dispatch;
import com.halvex.wendax.EventConnection;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.testing.TestNatives;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Events of COM objects reaching Java listeners, and running objects by ProgID. */
class DispatchEventsTest extends CatalogSession {
    static final int MK_E_UNAVAILABLE = 0x800401E3;
    static final int E_NOINTERFACE = 0x80004002;

    /** Records each event with the thread it came on. */
    public static class Recorder {
        final List<String> heard = Collections.synchronizedList(new ArrayList<>());
        final List<Thread> threads = Collections.synchronizedList(new ArrayList<>());

        public void itemAdded(String name) {
            heard.add("added " + name);
            threads.add(Thread.currentThread());
        }

        public void ItemRemoved(String name) {
            heard.add("removed " + name);
            threads.add(Thread.currentThread());
        }
    }

    static void add(Dispatch catalog, String name) {
        ((ComObjectProxy) catalog.call("Add", name, 1)).release();
    }

    @Test
    void eventsReachTheListenerWithTheirArgumentsOnTheFiringThread() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            Recorder r = new Recorder();
            try (EventConnection events = c.events(r)) {
                add(c, "lamp");
                c.call("Remove", "lamp");
                assertEquals(List.of("added lamp", "removed lamp"), r.heard);
                assertEquals(List.of(Thread.currentThread(), Thread.currentThread()), r.threads);

                c.call("AddFromWorker", "far", 2);
                assertEquals("added far", r.heard.get(2), "an event fired on a thread of the server's own");
                assertNotEquals(Thread.currentThread(), r.threads.get(2));
                assertTrue(events.isOpen());
            }
            add(c, "after");
            c.call("AddFromWorker", "after too", 2);
            assertEquals(3, r.heard.size(), "a closed connection hears nothing");
        }
    }

    @Test
    void aGeneralListenerGetsEveryEventByName() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            List<String> heard = new ArrayList<>();
            ComEventListener all = (name, args) -> heard.add(name + List.of(args));
            try (EventConnection events = c.events(all, "{3E7B5C20-8D41-4F6A-9C0E-5A1D2B3C4D03}")) {
                add(c, "desk");
                c.call("Remove", "desk");
            }
            assertEquals(List.of("ItemAdded[desk]", "ItemRemoved[desk]"), heard);
        }
    }

    @Test
    void aFailingListenerDoesNotFailTheCallThatFired() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog");
             EventConnection events = c.events((ComEventListener) (name, args) -> {
                 throw new IllegalStateException("listener broke");
             })) {
            add(c, "lamp");
            assertEquals(1, c.get("Count"));
        }
    }

    @Test
    void closeLeavesNoReferenceBehind() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            long h = c.nativeObject(null);
            int base = TestNatives.refCount(h);
            Recorder r = new Recorder();
            WeakReference<Recorder> listener = new WeakReference<>(r);
            EventConnection events = c.events(r);
            r = null;
            events.close();
            events.close();
            assertFalse(events.isOpen());
            assertEquals(base, TestNatives.refCount(h), "the connection point went back");
            for (int i = 0; i < 50 && listener.get() != null; i++) {
                System.gc();
            }
            assertNull(listener.get(), "the sink let go of the listener");
        }
    }

    @Test
    void theCleanerUnadvisesAForgottenConnection() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            long h = c.nativeObject(null);
            int base = TestNatives.refCount(h);
            WeakReference<Recorder> listener = forgottenConnection(c);
            for (int i = 0; i < 200 && (listener.get() != null || TestNatives.refCount(h) > base); i++) {
                System.gc();
                TestNatives.sleepAlertably(10);  // the connection point's release comes as an APC
            }
            assertNull(listener.get());
            assertEquals(base, TestNatives.refCount(h));
        }
    }

    private static WeakReference<Recorder> forgottenConnection(Dispatch c) {
        Recorder r = new Recorder();
        c.events(r);
        add(c, "heard");
        assertEquals(List.of("added heard"), r.heard);
        return new WeakReference<>(r);
    }

    @Test
    void anObjectWithoutEventsRefusesAListener() {
        long h = NativeObject.NewUnknown(new DispatchTest.Target());
        try (Dispatch d = Dispatch.of(new ComObjectProxy(h))) {
            assertEquals(E_NOINTERFACE, assertThrows(ComException.class, () -> d.events(new Recorder())).getCode());
        }
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            assertThrows(ComException.class, () -> c.events(new Recorder(), "{00000000-0000-0000-0000-00000000BEEF}"));
            assertThrows(IllegalArgumentException.class, () -> c.events(null));
        }
    }

    // --- running objects ----------------------------------------------------------------------

    @ParameterizedTest
    @ValueSource(strings = {"Wendax.Catalog", "Wendax.Catalog.1", "{3E7B5C20-8D41-4F6A-9C0E-5A1D2B3C4D10}"})
    void aRegisteredCatalogIsTheActiveOne(String name) {
        assertEquals(MK_E_UNAVAILABLE, assertThrows(ComException.class, () -> Dispatch.active(name)).getCode(),
                "nothing is running yet");
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            long h = c.nativeObject(null);
            int base = TestNatives.refCount(h);
            c.put("Title", "Running");
            c.call("SetActive", true);
            try (Dispatch running = Dispatch.active(name)) {
                assertEquals("Running", running.get("Title"));
                add(running, "shared");
                assertEquals(1, c.get("Count"), "the same object");
            }
            c.call("SetActive", false);
            assertEquals(base, TestNatives.refCount(h), "revocation gave the table's reference back");
            assertEquals(MK_E_UNAVAILABLE, assertThrows(ComException.class, () -> Dispatch.active(name)).getCode());
        }
    }

    @Test
    void activeOfAnUnknownProgIdFails() {
        assertEquals(0x800401F3, assertThrows(ComException.class, () -> Dispatch.active("No.Such.Class")).getCode());
        assertThrows(IllegalArgumentException.class, () -> Dispatch.active(null));
    }
}
