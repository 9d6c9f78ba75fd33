import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.wendax.ComException;
import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.Dispatch;
import com.halvex.wendax.MultithreadedComObjectProxy;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.testing.RuntimeBalance;
import com.halvex.wendax.testing.TestNatives;
import java.util.Arrays;
import java.util.Collections;
import java.util.Date;
import java.util.Enumeration;
import java.util.Iterator;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.BooleanSupplier;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.api.extension.ExtendWith;

/**
 * The runtime used as programs use it: wrapped Java objects released on other threads, programs
 * that finalize and initialize again, late-bound loops that drop their results, failures that
 * follow unrelated ones.
 */
@ExtendWith(RuntimeBalance.class)
class RuntimeReliabilityTest {
    static final String COUNTED = RuntimeNativesTest.COUNTED;
    static final String BRIDGE = RuntimeNativesTest.BRIDGE;
    static final String IUNKNOWN = RuntimeNativesTest.IUNKNOWN;
    static final String IDISPATCH = RuntimeNativesTest.IDISPATCH;
    static final String CAPTION = RuntimeNativesTest.CAPTION;
    static final int E_FAIL = 0x80004005;
    static final int E_NOINTERFACE = 0x80004002;
    static final int DISP_E_EXCEPTION = 0x80020009;
    static final int WAIT_IO_COMPLETION = 0xC0;

    int liveBefore;
    List<String> globalsBefore;

    @BeforeAll
    static void loadRuntimeAndServers() throws Exception {
        CatalogSession.registerServers();
        assertEquals(0, TestNatives.registerServer(System.getProperty("wendax.testServer")));
    }

    @BeforeEach
    void countLive() {
        System.clearProperty("WENDAX_IN_MTA_ONLY");
        liveBefore = TestNatives.liveObjects();
        globalsBefore = RuntimeBalance.settledGlobalRefs();
    }

    @AfterEach
    void balanced() {
        NativeObject.Finalize();
        System.clearProperty("WENDAX_IN_MTA_ONLY");
        TestNatives.setBridgeFinalizeResult(0);
        TestNatives.setBridgeHinstanceResult(0);
        assertEquals(liveBefore, TestNatives.liveObjects(), "every COM reference was given back");
        assertEquals(globalsBefore, RuntimeBalance.settledGlobalRefs(), "JNI global references");
    }

    /** Collects garbage and lets the cleaner and this thread's queued releases run until `done` holds. */
    static boolean eventually(BooleanSupplier done) {
        for (int i = 0; i < 300; i++) {
            if (done.getAsBoolean()) {
                return true;
            }
            System.gc();
            TestNatives.sleepAlertably(10);
        }
        return done.getAsBoolean();
    }

    static ComException comException(Runnable r) {
        return assertThrows(ComException.class, r::run);
    }

    static void initialize(boolean mta) {
        if (mta) {
            System.setProperty("WENDAX_IN_MTA_ONLY", "");
        }
        NativeObject.Initialize(2, 3);
        assertEquals(mta, NativeObject.IsWendaxInMtaOnly());
    }

    // --- Java references of wrapped objects on other threads ---------------------------------

    /**
     * A wrapper bound on a worker thread and given up on another one: on the main thread while the
     * worker still runs (its environment must not be used here) or after it ended, or by the
     * cleaner of a proxy of it.
     */
    @ParameterizedTest(name = "MTA mode {0}: {1}")
    @CsvSource({
        "true,  release while the binding thread waits",
        "true,  release after the binding thread ended",
        "true,  cleaner after the binding thread ended",
        "false, release while the binding thread waits",
        "false, release after the binding thread ended",
        "false, cleaner after the binding thread ended",
    })
    void wrappedObjectGivenUpOnAnotherThread(boolean mta, String how) throws Exception {
        initialize(mta);
        AtomicLong handle = new AtomicLong();
        CountDownLatch bound = new CountDownLatch(1);
        CountDownLatch released = new CountDownLatch(1);
        boolean waits = how.contains("waits");
        boolean cleaner = how.startsWith("cleaner");
        Thread worker = new Thread(() -> {
            NativeObject.InitializeComThread();
            long h = NativeObject.NewUnknown(new StringBuilder("wrapped"));
            long d = NativeObject.QueryInterface(h, IDISPATCH);  // a dispatch proxy with a WendaxDispatch beside
            NativeObject.Release(d);
            handle.set(h);
            if (cleaner) {
                new ComObjectProxy(h);  // dropped at once
            }
            bound.countDown();
            if (waits) {
                try {
                    released.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }, "binding thread");
        worker.start();
        bound.await();
        if (!waits) {
            worker.join();
        }
        if (!cleaner) {
            try (Dispatch d = Dispatch.of(new ComObjectProxy(NativeObject.QueryUnknown(handle.get())))) {
                assertEquals("wrapped", d.call("toString"), "the object is called on this thread");
            }
            NativeObject.Release(handle.get());
        }
        released.countDown();
        worker.join();
        // Checked by balanced(): the wrapper's global references are gone.
    }

    // --- Late binding and the release queue ------------------------------------------------

    @Test
    void droppedDispatchResultsAreGivenBackByTheNextCall() {
        NativeObject.Initialize(2, 3);
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            ComObjectProxy held = (ComObjectProxy) c.call("Add", "lamp", 1, new Date());
            long item = held.nativeObject(null);
            int base = TestNatives.refCount(item);
            for (int i = 0; i < 5000; i++) {
                c.call("Item", 1);  // dropped: its cleaner queues the reference for this thread
            }
            // This thread never waits alertably: only the late-bound calls can drain the queue.
            boolean drained = false;
            for (int i = 0; i < 300 && !drained; i++) {
                System.gc();
                sleep(10);
                c.get("Count");
                drained = TestNatives.refCount(item) == base;
            }
            assertEquals(base, TestNatives.refCount(item), "the item's references came back");
            held.release();
        }
    }

    static void sleep(int ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    // --- Error information belongs to the failing call -------------------------------------

    static Stream<Arguments> unrelatedFailures() {
        Runnable queryMissing = () -> {
            long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
            try {
                NativeObject.QueryInterface(h, IDISPATCH);
            } finally {
                NativeObject.Release(h);
            }
        };
        return Stream.of(
            Arguments.of("QueryInterface", queryMissing, E_NOINTERFACE),
            Arguments.of("NewInstance of a malformed CLSID",
                    (Runnable) () -> NativeObject.NewInstance("{not-a-clsid}", IUNKNOWN, null), 0x80070057),
            Arguments.of("CLSIDFromProgID", (Runnable) () -> NativeObject.CLSIDFromProgID("No.Such.Class"), 0x800401F3),
            Arguments.of("Dispatch.create", (Runnable) () -> Dispatch.create("No.Such.Class"), 0x800401F3));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unrelatedFailures")
    void failureCarriesNoStaleErrorInformation(String what, Runnable failing, int code) {
        NativeObject.Initialize(2, 3);
        TestNatives.setComErrorInfo("Stale source", "left by an earlier call");
        ComException e = comException(failing);
        assertEquals(code, e.getCode());
        assertEquals(CAPTION, e.getSource());
        assertNotEquals("left by an earlier call", e.getDescription());
    }

    // --- COM identity --------------------------------------------------------------------------

    @Test
    void oneJavaObjectHasOneIdentity() {
        NativeObject.Initialize(2, 3);
        long unknown = NativeObject.NewUnknown(new StringBuilder("x"));
        long first = NativeObject.QueryInterface(unknown, IDISPATCH);
        long second = NativeObject.QueryInterface(unknown, IDISPATCH);
        long identity = NativeObject.QueryUnknown(unknown);
        long identityOfDispatch = NativeObject.QueryUnknown(first);
        long dispatchOfDispatch = NativeObject.QueryInterface(first, IDISPATCH);
        try {
            assertEquals(first, second, "the wrapper's dispatch proxy is made once");
            assertEquals(first, dispatchOfDispatch);
            assertEquals(identity, identityOfDispatch, "IUnknown of the dispatch proxy is the wrapper's");
            assertEquals(unknown, identity);
        } finally {
            for (long h : new long[] {dispatchOfDispatch, identityOfDispatch, identity, second, first}) {
                NativeObject.Release(h);
            }
        }
        try (Dispatch d = Dispatch.of(new ComObjectProxy(unknown))) {
            assertEquals("x", d.call("toString"), "the wrapper lives on through the handle's reference");
        }
    }

    // --- Pending exceptions stop a call ---------------------------------------------------------

    /** Fills the array it is given, then throws. */
    public static class Spoiler {
        public void spoil(Object[] values) {
            Arrays.fill(values, "spoiled");
            throw new IllegalStateException("spoiled on purpose");
        }
    }

    @Test
    void failedCallWritesNoArrayBack() {
        NativeObject.Initialize(2, 3);
        NativeObject.LoadWendaxBridge("test", BRIDGE, "1.0");
        String[] r = TestNatives.dispatchByRefArray(new Spoiler(), "spoil", new Object[] {1, "two"});
        assertEquals("0x80020009", r[0]);
        assertEquals("[VT_I4 1, VT_BSTR two]", r[1], "the client's array is untouched");
    }

    /** A date whose value cannot be read. */
    static class UnreadableDate extends Date {
        @Override
        public long getTime() {
            throw new IllegalStateException("unreadable date");
        }
    }

    @Test
    void enumerationStopsAtTheFirstFailingConversion() {
        NativeObject.Initialize(2, 3);
        NativeObject.LoadWendaxBridge("test", BRIDGE, "1.0");
        Iterator<Object> source = List.<Object>of("a", new UnreadableDate(), "c", "d").iterator();
        Enumeration<Object> elements = new Enumeration<>() {
            public boolean hasMoreElements() {
                return source.hasNext();
            }

            public Object nextElement() {
                return source.next();
            }
        };
        String[] r = TestNatives.enumerate(elements, 4, false);
        assertEquals("0x80020009", r[0].split(" ")[0]);
        assertEquals("c", source.next(), "no element was taken after the failing one");
    }

    public interface Marker {}

    @Test
    void typedArrayOfTheWrongInterfaceRaisesArrayStoreException() {
        NativeObject.Initialize(2, 3);
        NativeObject.LoadWendaxBridge("test", BRIDGE, "1.0");
        long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        int base = TestNatives.refCount(h);
        assertThrows(ArrayStoreException.class, () -> TestNatives.typedArray(Marker.class, ComObjectProxy.class, h, 5));
        assertTrue(TestNatives.refCount(h) <= base + 1, "no element was wrapped after the failing store");
        assertTrue(eventually(() -> TestNatives.refCount(h) == base));
        NativeObject.Release(h);
    }

    // --- Bridges at Finalize ----------------------------------------------------------------------

    @Test
    void failingBridgeFinalizeStillFreesEverything() {
        List<String> globals = RuntimeBalance.settledGlobalRefs();
        NativeObject.Initialize(2, 3);
        NativeObject.LoadWendaxBridge("first", BRIDGE, "1.0");
        NativeObject.LoadWendaxBridge("second", BRIDGE, "1.0");
        int finalized = TestNatives.bridgeFinalizations();
        TestNatives.setBridgeFinalizeResult(E_FAIL);
        assertEquals(E_FAIL, comException(NativeObject::Finalize).getCode());
        assertEquals(finalized + 2, TestNatives.bridgeFinalizations(), "every bridge was finalized");
        assertEquals(liveBefore, TestNatives.liveObjects(), "and released");
        assertEquals(globals, RuntimeBalance.settledGlobalRefs(), "the Java cache and process records were freed");
        TestNatives.setBridgeFinalizeResult(0);
        NativeObject.Initialize(2, 3);
        assertEquals(false, NativeObject.IsWendaxInMtaOnly());
    }

    @Test
    void bridgeReleasedAfterAFailedGetHinstanceIsFinalizedFirst() {
        NativeObject.Initialize(2, 3);
        int finalized = TestNatives.bridgeFinalizations();
        TestNatives.setBridgeHinstanceResult(E_FAIL);
        assertEquals(E_FAIL, comException(() -> NativeObject.LoadWendaxBridge("test", BRIDGE, "1.0")).getCode());
        assertEquals(finalized + 1, TestNatives.bridgeFinalizations());
        assertEquals(liveBefore, TestNatives.liveObjects());
    }

    // --- The JNI reference types ---------------------------------------------------------------

    @Test
    void jniReferencesMovedOverOthersLeaveNothingBehind() {
        for (int i = 0; i < 100; i++) {
            assertTrue(TestNatives.exerciseJniReferences(new StringBuilder("a"), new StringBuilder("b")));
        }
        // balanced() checks that no global reference outlived its owner.
    }

    // --- The multithreaded proxy's cleaner ---------------------------------------------------------

    @Test
    void multithreadedCleanerReleasesAnStaPointerThroughTheStaQueue() {
        NativeObject.Initialize(2, 3);
        NativeObject.LoadWendaxBridge("test", BRIDGE, "1.0");
        NativeObject.EnableMultithreadingSupport();
        long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        int base = TestNatives.refCount(h);
        Object proxy = TestNatives.newGenericProxy(h);
        assertTrue(proxy instanceof MultithreadedComObjectProxy);
        assertEquals(base + 1, TestNatives.refCount(h));
        proxy = null;
        boolean apcRan = false;
        for (int i = 0; i < 300 && TestNatives.refCount(h) > base; i++) {
            System.gc();
            apcRan |= TestNatives.sleepAlertably(10) == WAIT_IO_COMPLETION;
        }
        assertEquals(base, TestNatives.refCount(h));
        assertTrue(apcRan, "released on this thread, through its queue");
        NativeObject.Release(h);
    }
}
