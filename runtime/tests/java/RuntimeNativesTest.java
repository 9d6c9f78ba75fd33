import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.wendax.ComException;
import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.MultithreadedComObjectProxy;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.WendaxTrace;
import com.halvex.wendax.testing.RuntimeBalance;
import com.halvex.wendax.testing.TestNatives;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.atomic.AtomicReference;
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

/** The natives of NativeObject against the real runtime library and a COM test server. */
@ExtendWith(RuntimeBalance.class)
class RuntimeNativesTest {
    static final String COUNTED = "{72FECA34-1ACF-4CED-B1A2-C16B46F10038}";
    static final String ENUM = "{620A015C-0B3D-4096-8F20-2064C4AC462B}";
    static final String THROWING = "{5560F866-0D6A-4EC2-AA2A-B3AA0B1D0C75}";
    static final String SELF_BINDING = "{564F1F89-6620-4444-8FD6-6CB06D5E695D}";
    static final String WRAPPER = "{35923016-09C5-48B1-B454-B9A69DAC4A92}";
    static final String FAILING = "{1C858297-2DD3-426C-AAC7-4B7CE9F890E4}";
    static final String BRIDGE = "{9C1E4A77-3F0B-4D2E-8B61-5A7D2C9E0F14}";
    static final String IUNKNOWN = "{00000000-0000-0000-C000-000000000046}";
    static final String IDISPATCH = "{00020400-0000-0000-C000-000000000046}";
    static final String IENUMVARIANT = "{00020404-0000-0000-C000-000000000046}";
    static final String IPERSIST = "0000010C-0000-0000-C000-000000000046";
    static final String IWENDAXBRIDGE = "{E4E5F6F1-202A-46FF-8F80-867383CBA64D}";

    static final String CAPTION = "Halvex Corvane Java/COM Bridge";
    static final int E_FAIL = 0x80004005;
    static final int E_INVALIDARG = 0x80070057;
    static final int E_NOINTERFACE = 0x80004002;
    static final int DISP_E_EXCEPTION = 0x80020009;
    static final int RPC_E_CHANGED_MODE = 0x80010106;
    static final int WAIT_IO_COMPLETION = 0xC0;

    int liveBefore;

    @BeforeAll
    static void loadRuntimeAndServer() {
        System.loadLibrary("WendaxRT");
        assertEquals(0, TestNatives.registerServer(System.getProperty("wendax.testServer")));
    }

    @BeforeEach
    void countLive() {
        liveBefore = TestNatives.liveObjects();
        System.clearProperty("WENDAX_IN_MTA_ONLY");
        WendaxTrace.enabled = false;
    }

    @AfterEach
    void balanced() {
        NativeObject.Finalize();
        WendaxTrace.setSink(null);
        TestNatives.setThrowMode(0);
        assertEquals(liveBefore, TestNatives.liveObjects(), "every COM reference was given back");
    }

    static ComException comException(Runnable r) {
        return assertThrows(ComException.class, r::run);
    }

    /** Runs `body` on a new thread and returns its result, rethrowing what it threw. */
    static <T> T onNewThread(Callable<T> body) throws Exception {
        AtomicReference<T> result = new AtomicReference<>();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        Thread t = new Thread(() -> {
            try {
                result.set(body.call());
            } catch (Throwable e) {
                failure.set(e);
            }
        });
        t.start();
        t.join();
        if (failure.get() instanceof Exception) {
            throw (Exception) failure.get();
        }
        if (failure.get() != null) {
            throw new AssertionError(failure.get());
        }
        return result.get();
    }

    // --- Initialize and Finalize ---------------------------------------------------------

    @ParameterizedTest(name = "thread {0}, property {1}: MTA mode {2}")
    @CsvSource({
        "none, false, false",
        "none, true,  true",
        "mta,  false, true",
        "sta,  true,  false",
    })
    void apartmentOfInitialize(String before, boolean property, boolean mtaMode) throws Exception {
        boolean[] observed = onNewThread(() -> {
            if (before.equals("mta")) {
                assertEquals(0, TestNatives.coInitializeMta());
            } else if (before.equals("sta")) {
                assertEquals(0, TestNatives.oleInitialize());
            }
            if (property) {
                System.setProperty("WENDAX_IN_MTA_ONLY", "");
            }
            NativeObject.Initialize(2, 3);
            boolean mta = NativeObject.IsWendaxInMtaOnly();
            NativeObject.Finalize();
            System.clearProperty("WENDAX_IN_MTA_ONLY");
            // After Finalize the thread's own initialization is still in force exactly when
            // the runtime did not initialize COM itself.
            int again = before.equals("sta") ? TestNatives.oleInitialize() : TestNatives.coInitializeMta();
            boolean stillInitialized = again == 1;
            if (again >= 0) {
                if (before.equals("sta")) {
                    TestNatives.oleUninitialize();
                } else {
                    TestNatives.coUninitialize();
                }
            }
            if (before.equals("sta")) {
                TestNatives.oleUninitialize();
            } else if (before.equals("mta")) {
                TestNatives.coUninitialize();
            }
            return new boolean[] {mta, stillInitialized};
        });
        assertEquals(mtaMode, observed[0], "mode");
        assertEquals(!before.equals("none"), observed[1], "Finalize undid only the runtime's own initialization");
    }

    @ParameterizedTest
    @CsvSource({"2, 4, 2.3 and 2.4", "1, 3, 2.3 and 1.3"})
    void versionMismatch(int major, int minor, String versions) {
        ComException e = comException(() -> NativeObject.Initialize(major, minor));
        assertEquals(E_FAIL, e.getCode());
        assertEquals(CAPTION, e.getSource());
        assertEquals("\"Wendax.dll\" and \"Wendax.jar\" versions mismatch: " + versions, e.getDescription());
        assertThrows(IllegalStateException.class, NativeObject::IsWendaxInMtaOnly, "the runtime stays uninitialized");
    }

    @Test
    void secondInitializeIsIgnoredAndFinalizeWithoutInitializeDoesNothing() {
        assertDoesNotThrow(NativeObject::Finalize);
        NativeObject.Initialize(2, 3);
        assertDoesNotThrow(() -> NativeObject.Initialize(2, 4), "ignored while initialized");
        NativeObject.Finalize();
        assertDoesNotThrow(NativeObject::Finalize);
    }

    @Test
    void nativesOutsideInitializeRaiseIllegalState() {
        assertThrows(IllegalStateException.class, () -> NativeObject.NewInstance(COUNTED, IUNKNOWN, null));
        assertThrows(IllegalStateException.class, NativeObject::ReleaseAll);
        assertDoesNotThrow(() -> NativeObject.Release(0));
        assertDoesNotThrow(() -> NativeObject.ReleaseInSTA(0));
    }

    // --- Errors -----------------------------------------------------------------------------

    static Stream<Arguments> failures() {
        return Stream.of(
            Arguments.of(E_FAIL, null, null, CAPTION, "Unspecified error\r\n"),
            Arguments.of(0x80040200, null, null, CAPTION, "automation exception: HRESULT=0x80040200"),
            Arguments.of(E_FAIL, "TestSource", null, "TestSource", "automation exception: HRESULT=0x80004005"),
            Arguments.of(E_FAIL, "TestSource", "", "TestSource", ""),
            Arguments.of(E_INVALIDARG, null, "own text", CAPTION, "own text"));
    }

    @ParameterizedTest
    @MethodSource("failures")
    void comExceptionOfAFailedCall(int hr, String source, String description, String expectedSource,
                                   String expectedDescription) {
        NativeObject.Initialize(2, 3);
        TestNatives.setFailure(hr, source, description);
        ComException e = comException(() -> NativeObject.NewInstance(FAILING, IUNKNOWN, null));
        assertEquals(hr, e.getCode());
        assertEquals(expectedSource, e.getSource());
        assertEquals(expectedDescription, e.getDescription());
    }

    static Stream<Arguments> javaExceptions() {
        return Stream.of(
            Arguments.of(null, 0, null, null),
            Arguments.of(new ComException(0, "S", "D"), DISP_E_EXCEPTION, "S", "D"),
            Arguments.of(new ComException(E_FAIL, "S", "D"), E_FAIL, "S", "D"),
            Arguments.of(new ComException(E_FAIL, null, null), E_FAIL, "JVM", "unknown Java exception occurred"),
            Arguments.of(new ComException(1, "S", "D"), 1, null, null),
            Arguments.of(new RuntimeException("boom"), DISP_E_EXCEPTION, "JVM", "java.lang.RuntimeException: boom"));
    }

    @ParameterizedTest
    @MethodSource("javaExceptions")
    void reportJavaException(Throwable thrown, int code, String source, String description) {
        NativeObject.Initialize(2, 3);
        NativeObject.LoadWendaxBridge("test", BRIDGE, "1.0");
        Object[] report = TestNatives.reportJavaException(thrown);
        assertEquals(code, report[0]);
        assertEquals(source, report[1]);
        assertEquals(description, report[2]);
    }

    @ParameterizedTest(name = "enabled at Initialize {0}, changed after to {1}")
    @CsvSource({"false, false, false", "true, true, true", "true, false, true", "false, true, false"})
    void traceFollowsEnabledAtInitialize(boolean atInitialize, boolean after, boolean traced) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        WendaxTrace.setSink(new PrintStream(out, true, StandardCharsets.UTF_8));
        WendaxTrace.enabled = atInitialize;
        NativeObject.Initialize(2, 3);
        WendaxTrace.enabled = after;
        long h = NativeObject.NewInstance(THROWING, IUNKNOWN, null);
        TestNatives.setThrowMode(1);
        ComException e = comException(() -> NativeObject.QueryInterface(h, IENUMVARIANT));
        TestNatives.setThrowMode(0);
        NativeObject.Release(h);
        assertEquals(DISP_E_EXCEPTION, e.getCode());
        String text = out.toString(StandardCharsets.UTF_8);
        assertEquals(traced, text.contains("C++ exception occured during QueryInterface() of COM object 0x"), text);
    }

    // --- Handles ------------------------------------------------------------------------------

    @Test
    void newInstanceQueryAndRelease() {
        NativeObject.Initialize(2, 3);
        long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        assertNotEquals(0, h);
        assertEquals(1, TestNatives.refCount(h));
        long persist = NativeObject.QueryInterface(h, IPERSIST);
        long unknown = NativeObject.QueryUnknown(h);
        assertEquals(3, TestNatives.refCount(h), "each handle carries its own reference");
        ComException e = comException(() -> NativeObject.QueryInterface(h, IDISPATCH));
        assertEquals(E_NOINTERFACE, e.getCode());
        NativeObject.Release(persist);
        NativeObject.Release(unknown);
        assertEquals(1, TestNatives.refCount(h));
        NativeObject.Release(h);
    }

    @ParameterizedTest
    @CsvSource(nullValues = "NULL", value = {
        "NULL, " + 0x80070057,
        "not-a-guid, " + 0x80070057,
        "72FECA34-1ACF-4CED-B1A2-C16B46F1003, " + 0x80070057,
        "0123456789012345678901234567890123456789012345678901234567890123456789012345678, " + 0x80070057,
    })
    void malformedGuidStrings(String clsid, int code) {
        NativeObject.Initialize(2, 3);
        ComException e = comException(() -> NativeObject.NewInstance(clsid, IUNKNOWN, null));
        assertEquals(code, e.getCode());
    }

    @Test
    void clsidFromProgIdGivesBareGuidAcceptedByNewInstance() {
        NativeObject.Initialize(2, 3);
        String clsid = NativeObject.CLSIDFromProgID("Wendax.TestCounted.1");
        assertEquals(COUNTED.substring(1, 37), clsid);
        assertEquals(36, clsid.length());
        long h = NativeObject.NewInstance(clsid, IUNKNOWN, null);
        NativeObject.Release(h);
        ComException e = comException(() -> NativeObject.CLSIDFromProgID("Wendax.NoSuchClass"));
        assertEquals(0x800401F3, e.getCode());
    }

    @Test
    void guardTurnsExceptionsIntoDispException() {
        NativeObject.Initialize(2, 3);
        long h = NativeObject.NewInstance(THROWING, IENUMVARIANT, null);
        TestNatives.setThrowMode(1);
        assertEquals(DISP_E_EXCEPTION, comException(() -> NativeObject.QueryUnknown(h)).getCode());
        TestNatives.setThrowMode(2);
        assertEquals(DISP_E_EXCEPTION, comException(() -> NativeObject.Release(h)).getCode());
        TestNatives.setThrowMode(0);
        NativeObject.Release(h);  // the reference the throwing Release kept
    }

    @Test
    void newInstanceBindsTheJavaObjectUnlessTheObjectBoundOneItself() {
        NativeObject.Initialize(2, 3);
        Object mine = new Object();
        long wrapper = NativeObject.NewInstance(WRAPPER, IUNKNOWN, mine);
        assertSame(mine, TestNatives.boundObject(wrapper));
        assertSame(mine, NativeObject.GetJavaObject(wrapper));
        long self = NativeObject.NewInstance(SELF_BINDING, IUNKNOWN, mine);
        assertEquals("bound by itself", TestNatives.boundObject(self));
        long plain = NativeObject.NewInstance(COUNTED, IUNKNOWN, mine);
        assertNull(NativeObject.GetJavaObject(plain), "an ordinary object carries no Java object");
        NativeObject.Release(wrapper);
        NativeObject.Release(self);
        NativeObject.Release(plain);
    }

    // --- Apartments and cross-thread release -------------------------------------------------

    static void onOtherThreads(int count, Runnable r) throws Exception {
        List<Thread> threads = new ArrayList<>();
        for (int i = 0; i < count; i++) {
            Thread t = new Thread(r);
            threads.add(t);
            t.start();
        }
        for (Thread t : threads) {
            t.join();
        }
    }

    static long[] create(int n) {
        long[] handles = new long[n];
        for (int i = 0; i < n; i++) {
            handles[i] = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        }
        return handles;
    }

    static void releaseFromOtherThreads(long[] handles) throws Exception {
        List<Long> queue = new ArrayList<>();
        for (long h : handles) {
            queue.add(h);
        }
        onOtherThreads(handles.length, () -> {
            long h;
            synchronized (queue) {
                h = queue.remove(0);
            }
            NativeObject.ReleaseInSTA(h);
        });
    }

    @Test
    void releaseInStaOnTheStaThreadIsImmediate() throws Exception {
        onNewThread(() -> {
            NativeObject.Initialize(2, 3);
            int live = TestNatives.liveObjects();
            long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
            NativeObject.ReleaseInSTA(h);
            assertEquals(live, TestNatives.liveObjects());
            assertDoesNotThrow(NativeObject::InitializeComThread, "the STA thread needs no other apartment");
            NativeObject.Finalize();
            return null;
        });
    }

    @Test
    void releasesFromOtherThreadsWaitForTheStaThread() throws Exception {
        onNewThread(() -> {
            NativeObject.Initialize(2, 3);
            int live = TestNatives.liveObjects();
            releaseFromOtherThreads(create(4));
            assertEquals(live + 4, TestNatives.liveObjects(), "queued while the STA thread never waits");
            onOtherThreads(1, NativeObject::ReleaseAll);
            assertEquals(live + 4, TestNatives.liveObjects(), "ReleaseAll off the STA thread releases nothing");
            NativeObject.ReleaseAll();
            assertEquals(live, TestNatives.liveObjects());

            long keep = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
            releaseFromOtherThreads(create(2));
            long unknown = NativeObject.QueryUnknown(keep);  // a natives'-mode native drains first
            assertEquals(live + 1, TestNatives.liveObjects());
            NativeObject.Release(unknown);
            NativeObject.Release(keep);
            NativeObject.Finalize();
            return null;
        });
    }

    @Test
    void releaseInStaOnTheStaThreadDoesNotWaitForAnOutstandingApc() throws Exception {
        onNewThread(() -> {
            NativeObject.Initialize(2, 3);
            int live = TestNatives.liveObjects();
            releaseFromOtherThreads(create(2));  // queues the APC, which cannot run yet
            long mine = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
            NativeObject.ReleaseInSTA(mine);
            assertEquals(live, TestNatives.liveObjects(), "released at once, with the two queued before");
            assertEquals(WAIT_IO_COMPLETION, TestNatives.sleepAlertably(1000), "the APC still runs, on an empty queue");
            NativeObject.Finalize();
            return null;
        });
    }

    @Test
    void manyRequestsQueueOneApc() throws Exception {
        onNewThread(() -> {
            NativeObject.Initialize(2, 3);
            int live = TestNatives.liveObjects();
            releaseFromOtherThreads(create(16));
            assertEquals(live + 16, TestNatives.liveObjects());
            assertEquals(WAIT_IO_COMPLETION, TestNatives.sleepAlertably(1000), "the APC ran in the wait");
            assertEquals(live, TestNatives.liveObjects());
            assertEquals(0, TestNatives.sleepAlertably(0), "one APC served all sixteen");
            NativeObject.Finalize();
            return null;
        });
    }

    @Test
    void finalizeReleasesWhatIsStillQueued() throws Exception {
        onNewThread(() -> {
            NativeObject.Initialize(2, 3);
            int live = TestNatives.liveObjects();
            releaseFromOtherThreads(create(3));
            NativeObject.Finalize();
            assertEquals(live, TestNatives.liveObjects());
            return null;
        });
    }

    @Test
    void mtaModeReleasesAtOnceOnAnyThread() throws Exception {
        onNewThread(() -> {
            System.setProperty("WENDAX_IN_MTA_ONLY", "1");
            NativeObject.Initialize(2, 3);
            System.clearProperty("WENDAX_IN_MTA_ONLY");
            assertTrue(NativeObject.IsWendaxInMtaOnly());
            int live = TestNatives.liveObjects();
            long[] handles = create(3);
            onOtherThreads(1, () -> {
                NativeObject.InitializeComThread();
                for (long h : handles) {
                    NativeObject.ReleaseInSTA(h);
                }
            });
            assertEquals(live, TestNatives.liveObjects());
            NativeObject.Finalize();
            return null;
        });
    }

    @Test
    void initializeComThreadOnAForeignStaRaises() throws Exception {
        NativeObject.Initialize(2, 3);
        int code = onNewThread(() -> {
            TestNatives.oleInitialize();
            try {
                NativeObject.InitializeComThread();
                return 0;
            } catch (ComException e) {
                return e.getCode();
            } finally {
                TestNatives.oleUninitialize();
            }
        });
        assertEquals(RPC_E_CHANGED_MODE, code);
    }

    @Test
    void globalInterfaceTableMovesAHandleToAnotherThread() throws Exception {
        NativeObject.Initialize(2, 3);
        assertEquals(E_FAIL, comException(() -> NativeObject.GetInterfaceFromGlobal(1)).getCode());
        long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        long cookie = NativeObject.RegisterInterfaceInGlobal(h);
        assertNotEquals(0, cookie);
        int countThere = onNewThread(() -> {
            NativeObject.InitializeComThread();
            long there = NativeObject.GetInterfaceFromGlobal(cookie);
            int n = TestNatives.refCount(there);
            NativeObject.Release(there);
            return n;
        });
        assertEquals(3, countThere, "the handle, the table and the new handle");
        NativeObject.RevokeInterfaceFromGlobal(cookie);
        assertEquals(1, TestNatives.refCount(h));
        NativeObject.Release(h);
    }

    // --- Bridges ------------------------------------------------------------------------------

    @Test
    void bridgeLoadingAndFinalization() {
        NativeObject.Initialize(2, 3);
        ComException rejected = comException(() -> NativeObject.LoadWendaxBridge("test", BRIDGE, "2.0"));
        assertEquals(E_FAIL, rejected.getCode());
        assertEquals("TestBridge", rejected.getSource());
        assertEquals("unsupported bridge version: 2.0", rejected.getDescription());
        int before = TestNatives.bridgeFinalizations();
        String path = NativeObject.LoadWendaxBridge("test", BRIDGE, "1.0");
        assertTrue(path.endsWith("/libWendaxTestServer.so"), path);
        NativeObject.LoadWendaxBridge("test", BRIDGE.substring(1, 37), "1.0");
        NativeObject.Finalize();
        assertEquals(before + 2, TestNatives.bridgeFinalizations(), "both entries are finalized");
    }

    @Test
    void uniDirBridgeTakesOverTheReferenceOfItsHandle() {
        NativeObject.Initialize(2, 3);
        long bridge = NativeObject.NewInstance(BRIDGE, IWENDAXBRIDGE, null);
        ComException malformed =
                comException(() -> NativeObject.InitializeUniDirBridge(bridge, "test", "not-a-guid", "1.0"));
        assertEquals(E_INVALIDARG, malformed.getCode(), "the CLSID must parse although nothing else uses it");
        ComException rejected = comException(() -> NativeObject.InitializeUniDirBridge(bridge, "test", BRIDGE, "2.0"));
        assertEquals("unsupported bridge version: 2.0", rejected.getDescription());
        assertEquals(1, TestNatives.refCount(bridge), "a failed initialization keeps nothing");
        int before = TestNatives.bridgeFinalizations();
        NativeObject.InitializeUniDirBridge(bridge, "test", BRIDGE.substring(1, 37), "1.0");
        NativeObject.Finalize();
        assertEquals(before + 1, TestNatives.bridgeFinalizations());
        // No Release here: the bridge list owned the handle's reference and gave it back.
    }

    @Test
    void failingBridgeFinalizeRaisesItsCode() {
        NativeObject.Initialize(2, 3);
        NativeObject.LoadWendaxBridge("test", BRIDGE, "1.0");
        TestNatives.setBridgeFinalizeResult(0x8000FFFF);
        try {
            ComException e = comException(NativeObject::Finalize);
            assertEquals(0x8000FFFF, e.getCode());
            assertFalse(e.getDescription().isEmpty());
            assertThrows(IllegalStateException.class, NativeObject::IsWendaxInMtaOnly, "no longer initialized");
        } finally {
            TestNatives.setBridgeFinalizeResult(0);
        }
        // balanced() checks that the bridge whose Finalize failed was released all the same.
    }

    @Test
    void runtimeWrappersRefuseToBindWithoutThisCopysService() {
        NativeObject.Initialize(2, 3);
        Object mine = new Object();
        long unknown = NativeObject.NewUnknown(mine);
        Object[] bound = TestNatives.bindObject(unknown, mine);
        assertEquals(0, bound[0], "bound while this copy of the library has its service");
        NativeObject.Finalize();
        Object[] refused = TestNatives.bindObject(unknown, mine);
        assertEquals(E_FAIL, refused[0]);
        assertEquals(CAPTION, refused[1]);
        assertEquals("\"Wendax.dll\" on PATH is different from regsvr32'd \"Wendax.dll\"", refused[2]);
        NativeObject.Release(unknown);
    }

    // --- Java proxies -------------------------------------------------------------------------

    @Test
    void genericProxiesSwitchClassWithMultithreadingSupport() {
        NativeObject.Initialize(2, 3);
        NativeObject.LoadWendaxBridge("test", BRIDGE, "1.0");
        long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        ComObjectProxy before = (ComObjectProxy) TestNatives.newGenericProxy(h);
        assertEquals(ComObjectProxy.class, before.getClass());
        assertEquals(2, TestNatives.refCount(h), "the proxy holds a reference of its own");
        NativeObject.EnableMultithreadingSupport();
        ComObjectProxy after = (ComObjectProxy) TestNatives.newGenericProxy(h);
        assertEquals(MultithreadedComObjectProxy.class, after.getClass());
        assertEquals(ComObjectProxy.class, before.getClass(), "proxies made earlier keep their class");
        before.release();
        before.release();  // once only
        after.release();
        assertEquals(1, TestNatives.refCount(h));
        NativeObject.Release(h);
    }

    @Test
    void cleanerGivesBackTheReferenceOfAForgottenProxy() throws Exception {
        onNewThread(() -> {
            NativeObject.Initialize(2, 3);
            int live = TestNatives.liveObjects();
            forgetProxy();
            for (int i = 0; i < 200 && TestNatives.liveObjects() > live; i++) {
                System.gc();
                TestNatives.sleepAlertably(10);  // the release arrives through ReleaseInSTA's APC
            }
            assertEquals(live, TestNatives.liveObjects());
            NativeObject.Finalize();
            return null;
        });
    }

    private static void forgetProxy() {
        new ComObjectProxy(NativeObject.NewInstance(COUNTED, IUNKNOWN, null));
    }
}
