import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.wendax.testing.RuntimeBalance;
import com.halvex.wendax.ComException;
import com.halvex.wendax.Dispatch;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.WendaxTrace;
import com.halvex.wendax.WendaxUtilities;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.lang.ref.WeakReference;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.api.extension.ExtendWith;

/**
 * Class loaders published in the running object table: a Java program publishes a loader under a
 * name, and display names "name:Class", "name:Class.class" and "name:Class.static" bind Java
 * objects through it (here through Dispatch.bind, which parses and binds them as any COM client).
 */
@ExtendWith(RuntimeBalance.class)
class RunningServerTest {
    static final int E_FAIL = 0x80004005;
    static final int E_INVALIDARG = 0x80070057;
    static final int MK_E_SYNTAX = 0x800401E4;
    static final int MK_E_NOOBJECT = 0x800401E5;
    static final String CAPTION = "Halvex Corvane Java/COM Bridge";

    /** A published name of this test class's loader (which sees the classes below). */
    static final String NAME = "RunningServerTest";
    /** A name published without a loader: the JVM's own class path, '/' names only. */
    static final String BARE = "RunningServerTest.bare";

    private final ByteArrayOutputStream trace = new ByteArrayOutputStream();
    private final List<String> published = new ArrayList<>();

    @BeforeAll
    static void load() {
        System.loadLibrary("WendaxRT");
    }

    @BeforeEach
    void initialize() {
        WendaxTrace.enabled = true;
        WendaxTrace.setSink(new PrintStream(trace, true, StandardCharsets.UTF_8));
        NativeObject.Initialize(2, 3);
        publish(NAME, RunningServerTest.class.getClassLoader());
        publish(BARE, null);
    }

    @AfterEach
    void finish() {
        for (String name : published) {
            try {
                WendaxUtilities.unpublishClassLoader(name);
            } catch (ComException alreadyGone) {
                // the test withdrew it itself
            }
        }
        NativeObject.Finalize();
        WendaxTrace.setSink(null);
        WendaxTrace.enabled = false;
    }

    void publish(String name, ClassLoader loader) {
        WendaxUtilities.publishClassLoader(name, loader);
        published.add(name);
    }

    List<String> traceLines() {
        return List.of(trace.toString(StandardCharsets.UTF_8).split("\\R"));
    }

    static ComException comException(Runnable r) {
        return assertThrows(ComException.class, r::run);
    }

    // --- classes bound by the tests ------------------------------------------------------

    public static class Greeter {
        public String greet(String who) {
            return "hello " + who;
        }

        public static int twice(int n) {
            return 2 * n;
        }
    }

    public static class NoDefault {
        public NoDefault(int ignored) {}
    }

    public static class Throwing {
        public Throwing() {
            throw new IllegalStateException("refused");
        }
    }

    public abstract static class Abstract {
        public Abstract() {}
    }

    // --- binding -------------------------------------------------------------------------

    @Test
    void instanceModeMakesANewObjectForEveryBind() {
        try (Dispatch map = Dispatch.bind(NAME + ":java.util.TreeMap");
             Dispatch other = Dispatch.bind(NAME + ":java.util.TreeMap")) {
            map.call("put", "b", 2);
            map.call("put", "a", 1);
            assertEquals(2, map.call("size"));
            assertEquals("a", map.call("firstKey"));
            assertEquals(0, other.call("size"));
        }
        assertTrue(traceLines().contains("GetObject: successfully instantiated class java.util.TreeMap"), trace::toString);
    }

    @Test
    void staticModeReachesTheStaticMembersThroughIDispatch() {
        try (Dispatch math = Dispatch.bind(NAME + ":java.lang.Math.static");
             Dispatch greeter = Dispatch.bind(NAME + ":RunningServerTest$Greeter.static")) {
            assertEquals(7, math.call("max", 3, 7));
            assertEquals(3.0, math.call("sqrt", 9.0));
            assertEquals(42, greeter.call("twice", 21));
            // Instance members are not offered by a dispatch over the static ones.
            assertThrows(ComException.class, () -> greeter.idOf("greet"));
        }
        assertTrue(traceLines().contains("GetObject: successfully created static dispatch for class java.lang.Math"),
                   trace::toString);
    }

    @Test
    void classModeHandsOutTheClassObject() {
        try (Dispatch cls = Dispatch.bind(NAME + ":java.util.TreeMap.class")) {
            assertEquals("java.util.TreeMap", cls.call("getName"));
        }
        assertTrue(traceLines().contains("GetObject: successfully found class java.util.TreeMap"), trace::toString);
    }

    @Test
    void classesOfThePublishedLoaderAreReachedWithDotsOrSlashes() {
        try (Dispatch dotted = Dispatch.bind(NAME + ":RunningServerTest$Greeter");
             Dispatch slashed = Dispatch.bind(NAME + ":java/util/ArrayList")) {
            assertEquals("hello you", dotted.call("greet", "you"));
            assertEquals(0, slashed.call("size"));
        }
    }

    @Test
    void withoutALoaderOnlyTheSlashFormIsFound() {
        try (Dispatch map = Dispatch.bind(BARE + ":java/util/TreeMap")) {
            assertEquals(0, map.call("size"));
        }
        ComException e = comException(() -> Dispatch.bind(BARE + ":java.util.TreeMap"));
        assertEquals(MK_E_NOOBJECT, e.getCode());
        assertTrue(traceLines().contains("GetObject: class not found: java.util.TreeMap"), trace::toString);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "no.such.Class              | GetObject: class not found: no.such.Class",
        ".class                     | GetObject: class not found: .class",
        ".static                    | GetObject: class not found: .static",
        "no.such.Class.class        | GetObject: class not found: no.such.Class",
        "RunningServerTest$NoDefault | GetObject: parameterless constructor not found for class: RunningServerTest$NoDefault",
        "RunningServerTest$Throwing | GetObject: constructor call failed for class: RunningServerTest$Throwing",
        "RunningServerTest$Abstract | GetObject: constructor call failed for class: RunningServerTest$Abstract",
        "java.lang.Runnable         | GetObject: parameterless constructor not found for class: java.lang.Runnable",
    })
    void anItemThatCannotBeBoundIsNoObjectWithItsReasonTraced(String item, String reason) {
        ComException e = comException(() -> Dispatch.bind(NAME + ":" + item));
        assertEquals(MK_E_NOOBJECT, e.getCode(), e::toString);
        assertTrue(traceLines().contains(reason), trace::toString);
    }

    @ParameterizedTest
    @CsvSource({
        // The published name matches; what follows it must be ':' and an item.
        "RunningServerTestExtra:java.util.TreeMap",
        "RunningServerTest:",
        "RunningServerTest!java.util.TreeMap",
        // No published name is a prefix.
        "NothingPublished:java.util.TreeMap",
    })
    void aDisplayNameWithoutColonAndItemIsASyntaxError(String displayName) {
        assertEquals(MK_E_SYNTAX, comException(() -> Dispatch.bind(displayName)).getCode());
    }

    // --- publishing ----------------------------------------------------------------------

    @Test
    void publishingANameTwiceFailsAndKeepsTheFirst() {
        ComException e = comException(() -> WendaxUtilities.publishClassLoader(NAME, null));
        assertEquals(E_FAIL, e.getCode());
        assertEquals(CAPTION, e.getSource());
        assertEquals("WendaxModule::RegisterRunningServer: server already registered: " + NAME, e.getDescription());
        // The first publication, with its loader, still serves.
        try (Dispatch greeter = Dispatch.bind(NAME + ":RunningServerTest$Greeter")) {
            assertEquals("hello again", greeter.call("greet", "again"));
        }
        // A name that differs only in case is the same name for clients.
        ComException sameForClients = comException(() -> WendaxUtilities.publishClassLoader(NAME.toUpperCase(), null));
        assertEquals("WendaxModule::RegisterRunningServer: server already registered: " + NAME.toUpperCase(),
                     sameForClients.getDescription());
    }

    @Test
    void unpublishingAnUnknownNameRaisesNotRegistered() {
        ComException e = comException(() -> WendaxUtilities.unpublishClassLoader("RunningServerTest.never"));
        assertEquals(E_FAIL, e.getCode());
        assertEquals(CAPTION, e.getSource());
        assertEquals("WendaxModule::UnregisterRunningServer: server not registered: RunningServerTest.never",
                     e.getDescription());
    }

    @Test
    void unpublishingWithdrawsTheName() {
        WendaxUtilities.unpublishClassLoader(BARE);
        assertEquals(MK_E_SYNTAX, comException(() -> Dispatch.bind(BARE + ":java/util/TreeMap")).getCode());
        assertEquals(E_FAIL, comException(() -> WendaxUtilities.unpublishClassLoader(BARE)).getCode());
    }

    @Test
    void unregisteringANameRevokesEveryRegistrationMadeUnderIt() {
        String name = "RunningServerTest.twice";
        NativeObject.RegisterRunningServer(name, null, true);
        NativeObject.RegisterRunningServer(name, RunningServerTest.class.getClassLoader(), true);
        try (Dispatch map = Dispatch.bind(name + ":java/util/TreeMap")) {
            assertEquals(0, map.call("size"));
        }
        NativeObject.UnregisterRunningServer(name);
        // Nothing of either registration is left running.
        assertEquals(MK_E_SYNTAX, comException(() -> Dispatch.bind(name + ":java/util/TreeMap")).getCode());
        assertEquals(E_FAIL, comException(() -> NativeObject.UnregisterRunningServer(name)).getCode());
    }

    @Test
    void aPublishedLoaderLivesUntilItsNameIsWithdrawn() throws Exception {
        String name = "RunningServerTest.collectable";
        WeakReference<ClassLoader> watched = publishFreshLoader(name);
        collect(watched, 5);
        assertNotNull(watched.get(), "the running object table keeps the published loader");
        WendaxUtilities.unpublishClassLoader(name);
        collect(watched, 50);
        assertNull(watched.get(), "the withdrawn loader is collectable");
    }

    static WeakReference<ClassLoader> publishFreshLoader(String name) {
        ClassLoader loader = new ClassLoader(RunningServerTest.class.getClassLoader()) {};
        WendaxUtilities.publishClassLoader(name, loader);
        return new WeakReference<>(loader);
    }

    static void collect(WeakReference<?> watched, int rounds) throws InterruptedException {
        for (int i = 0; i < rounds && watched.get() != null; ++i) {
            System.gc();
            Thread.sleep(10);
        }
    }

    @Test
    void ofThreadsPublishingOneNameAtOnceExactlyOneSucceeds() throws Exception {
        String name = "RunningServerTest.race";
        int threads = 8;
        CyclicBarrier start = new CyclicBarrier(threads);
        AtomicInteger winners = new AtomicInteger();
        AtomicInteger refused = new AtomicInteger();
        List<Thread> running = new ArrayList<>();
        for (int i = 0; i < threads; ++i) {
            Thread t = new Thread(() -> {
                NativeObject.InitializeComThread();
                try {
                    start.await();
                    WendaxUtilities.publishClassLoader(name, null);
                    winners.incrementAndGet();
                } catch (ComException e) {
                    refused.incrementAndGet();
                } catch (Exception e) {
                    throw new IllegalStateException(e);
                }
            });
            t.start();
            running.add(t);
        }
        for (Thread t : running) {
            t.join();
        }
        this.published.add(name);
        assertEquals(1, winners.get());
        assertEquals(threads - 1, refused.get());
        WendaxUtilities.unpublishClassLoader(name);
        assertEquals(MK_E_SYNTAX, comException(() -> Dispatch.bind(name + ":java/util/TreeMap")).getCode());
    }

    @Test
    void onlyAClassLoaderOrNullCanBePublished() {
        ComException e = comException(() -> NativeObject.RegisterRunningServer("RunningServerTest.string", "loader", false));
        assertEquals(E_INVALIDARG, e.getCode());
        assertEquals("WendaxModule::RegisterRunningServer: not a class loader: RunningServerTest.string", e.getDescription());
        assertEquals(E_INVALIDARG, comException(() -> NativeObject.RegisterRunningServer(null, null, false)).getCode());
        assertEquals(E_INVALIDARG, comException(() -> NativeObject.UnregisterRunningServer(null)).getCode());
        assertThrows(IllegalArgumentException.class, () -> WendaxUtilities.publishClassLoader("", null));
        assertThrows(IllegalArgumentException.class, () -> WendaxUtilities.unpublishClassLoader(null));
    }
}
