package com.halvex.wendax;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.PrintStream;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * Java code that initialized the runtime first creates registered Java classes through COM in its
 * own JVM; the Java side of the hosting module (WendaxClassLoader, forceBridgeLoad).
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class HostingFromJavaTest {
    private static final String GREETER = "com.halvex.wendax.hostingtest.Greeter";
    private static final ByteArrayOutputStream TRACE = new ByteArrayOutputStream();

    @BeforeAll
    static void initialize() throws Exception {
        WendaxTrace.enabled = true;
        WendaxTrace.setSink(new PrintStream(TRACE, true, StandardCharsets.UTF_8));
        WendaxUtilities.loadWendax();
        String bin = System.getProperty("wendax.bin");
        String jar = System.getProperty("wendax.hostingJar");
        run(bin + "/Ventrel", "/s", "javajvm", System.getProperty("wendax.libjvm"),
                "-Djava.class.path=" + System.getProperty("wendax.runtimeJar"));
        // A class whose JVM id names no record: the JVM of this process serves it.
        run(bin + "/Ostrel", "/s", "Test.Unnamed", "{5A1D0002-0000-4000-8000-00000000B001}", "java.util.ArrayList",
                "nosuch");
        run(bin + "/Ostrel", "/s", "Test.Served", "{5A1D0002-0000-4000-8000-00000000B002}", GREETER, "javajvm", "S1");
        run(bin + "/wendax-reg", "add", "HKLM\\SOFTWARE\\Halvex\\Wendax\\Servers\\S1", "/v", "Classpath", "/d", jar, "/f");
        run(bin + "/wendax-reg", "add", "HKLM\\SOFTWARE\\Halvex\\Wendax\\Servers\\S1", "/v", "Imports", "/d", "", "/f");
    }

    private static void run(String... command) throws Exception {
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), String.join(" ", command) + ": " + output);
    }

    private static String trace() {
        return TRACE.toString(StandardCharsets.UTF_8);
    }

    @Test
    @Order(1)
    void comCreatesAClassInTheJvmThatInitializedTheRuntime() {
        try (Dispatch list = Dispatch.create("Test.Unnamed")) {
            assertEquals(true, list.call("add", "java"));
            assertEquals(1, list.call("size"));
            ComException e = assertThrows(ComException.class, () -> list.call("get", 5));
            assertEquals(0x80020009, e.getCode());
            assertEquals("JVM", e.getSource());
            assertTrue(e.getDescription().startsWith("java.lang.IndexOutOfBoundsException"), e.getDescription());
        }
        assertTrue(trace().contains("WendaxModule::GetClassObject: using JVM that _WendaxService was initialized from."),
                trace());
    }

    @Test
    @Order(2)
    void finalizeAndInitializeRebuildEveryLoader() {
        int before;
        try (Dispatch served = Dispatch.create("Test.Served")) {
            assertEquals("wendax:S1", served.call("loader"));
            before = (Integer) served.call("classIdentity");
        }
        ClassLoader firstLoader = WendaxClassLoader.findExistingLoader("S1");
        NativeObject.Finalize();
        assertNull(WendaxClassLoader.findExistingLoader("S1"));
        NativeObject.Initialize(NativeObject.MAJOR_VERSION, NativeObject.MINOR_VERSION);
        try (Dispatch served = Dispatch.create("Test.Served")) {
            assertEquals("wendax:S1", served.call("loader"));
            assertNotEquals(before, served.call("classIdentity"));
        }
        assertNotEquals(firstLoader, WendaxClassLoader.findExistingLoader("S1"));
    }

    // ---- WendaxClassLoader

    private static URL[] urls(String... paths) throws Exception {
        List<URL> out = new ArrayList<>();
        for (String p : paths) {
            out.add(new File(p).toURI().toURL());
        }
        return out.toArray(new URL[0]);
    }

    private static String serverJar(char server) {
        return System.getProperty("wendax.serverJars") + "/WendaxHostingServer_" + server + ".jar";
    }

    @Test
    void serverLoaderConsultsItsImportsInOrderBeforeItsOwnPath() throws Exception {
        WendaxClassLoader d = WendaxClassLoader.newInstance("t-D", urls(serverJar('d')), null, null);
        WendaxClassLoader b = WendaxClassLoader.newInstance("t-B", urls(serverJar('b')), new WendaxClassLoader[] {d}, null);
        WendaxClassLoader c = WendaxClassLoader.newInstance("t-C", urls(serverJar('c'), serverJar('d')), null, null);
        // D's class is on C's own path too: the import B (through D) is asked first.
        WendaxClassLoader a = WendaxClassLoader.newInstance("t-A", urls(serverJar('a')), new WendaxClassLoader[] {b, c}, null);
        String pkg = "com.halvex.wendax.hostingtest.server.";
        assertSame(d, a.loadClass(pkg + "DThing").getClassLoader());
        assertSame(c, a.loadClass(pkg + "CThing").getClassLoader());
        assertSame(a, a.loadClass(pkg + "AProbe").getClassLoader());
        assertSame(String.class, a.loadClass("java.lang.String"));
        assertSame(ClassLoader.getSystemClassLoader(), a.getParent());
        assertArrayEquals(new WendaxClassLoader[] {b, c}, a.getImports());
        assertThrows(ClassNotFoundException.class, () -> d.loadClass(pkg + "AProbe"));
        assertSame(a, WendaxClassLoader.findExistingLoader("t-A"));
        assertNull(WendaxClassLoader.findExistingLoader("t-none"));
        assertTrue(a.getResource("com/halvex/wendax/hostingtest/server/DThing.class").toString().contains("_d.jar"));
    }

    // ---- forceBridgeLoad

    /** A model interface of the test bridge, and one that extends it. */
    public interface Bridged {}

    public interface BridgedChild extends Bridged {}

    public static class Base implements BridgedChild {}

    public static class Derived extends Base {}

    public static class Unrelated implements Runnable {
        @Override
        public void run() {}
    }

    /** The bridge of this test, declared in META-INF/services of the test's resources. */
    public static class TestBridgeProvider implements WendaxBridgeProvider {
        static final AtomicInteger LOADS = new AtomicInteger();

        @Override
        public boolean bridges(Class<?> javaInterface) {
            return javaInterface == Bridged.class;
        }

        @Override
        public void load() {
            LOADS.incrementAndGet();
        }
    }

    @Test
    void forceBridgeLoadLoadsTheBridgeOfAnInterfaceTheClassInherits() {
        int before = TestBridgeProvider.LOADS.get();
        WendaxUtilities.forceBridgeLoad(Derived.class);
        assertEquals(before + 1, TestBridgeProvider.LOADS.get());
        WendaxUtilities.forceBridgeLoad(Unrelated.class);
        WendaxUtilities.forceBridgeLoad(Object.class);
        WendaxUtilities.forceBridgeLoad(null);
        assertEquals(before + 1, TestBridgeProvider.LOADS.get());
        WendaxUtilities.forceBridgeLoad(BridgedChild.class);
        assertEquals(before + 2, TestBridgeProvider.LOADS.get());
    }
}
