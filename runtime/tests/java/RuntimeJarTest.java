import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.wendax.testing.RuntimeBalance;
import com.halvex.wendax.ComException;
import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.WendaxTrace;
import com.halvex.wendax.WendaxUtilities;
import java.io.ByteArrayOutputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.api.extension.ExtendWith;

/** The parts of the runtime jar that need no native library. */
@ExtendWith(RuntimeBalance.class)
class RuntimeJarTest {
    @AfterEach
    void restoreSink() {
        WendaxTrace.setSink(null);
    }

    @ParameterizedTest
    @CsvSource(nullValues = "NULL", value = {
        "-2147467259, Halvex Corvane Java/COM Bridge, Unspecified error, HRESULT 0x80004005 from Halvex Corvane Java/COM Bridge: Unspecified error",
        "-2147352567, NULL, boom, HRESULT 0x80020009: boom",
        "1, JVM, NULL, HRESULT 0x00000001 from JVM",
    })
    void exceptionMessageShowsCodeSourceAndDescription(int code, String source, String description, String message) {
        ComException e = new ComException(code, source, description);
        assertEquals(message, e.getMessage());
        assertEquals(code, e.getCode());
        assertEquals(source, e.getSource());
        assertEquals(description, e.getDescription());
        assertTrue(e instanceof RuntimeException, "ComException is unchecked");
    }

    @Test
    void traceGoesToTheSinkAndNeverThrows() {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        WendaxTrace.setSink(new PrintStream(bytes, true, StandardCharsets.UTF_8));
        WendaxTrace.println("line one");
        WendaxTrace.printException(new IllegalStateException("bad state"));
        String text = bytes.toString(StandardCharsets.UTF_8);
        assertTrue(text.startsWith("line one" + System.lineSeparator()), text);
        assertTrue(text.contains("java.lang.IllegalStateException: bad state"), text);

        PrintStream broken = new PrintStream(new OutputStream() {
            @Override
            public void write(int b) {
                throw new IllegalStateException("sink failed");
            }
        });
        WendaxTrace.setSink(broken);
        assertDoesNotThrow(() -> WendaxTrace.println("x"));
        assertDoesNotThrow(() -> WendaxTrace.printException(null));
    }

    @Test
    void proxyOfNoObjectNeedsNoRelease() {
        ComObjectProxy p = new ComObjectProxy(0);
        assertFalse(p.isAlive());
        assertEquals(0, p.nativeObject(null));
        assertDoesNotThrow(p::release);
    }

    interface Served {}

    interface Derived extends Served {}

    static class Base implements Derived {}

    static class Sub extends Base implements Runnable {
        public void run() {}
    }

    @Test
    void comProxyIdsFollowInterfacesAndSuperclasses() {
        assertNull(WendaxUtilities.getComProxyIds(Sub.class));
        WendaxUtilities.registerComProxy(Served.class, "CLSID-A", "IID-A");
        try {
            assertArrayEquals(new String[] {"CLSID-A", "IID-A"}, WendaxUtilities.getComProxyIds(Sub.class));
            assertArrayEquals(new String[] {"CLSID-A", "IID-A"}, WendaxUtilities.getComProxyIds(Derived.class));
            assertNull(WendaxUtilities.getComProxyIds(String.class));
            WendaxUtilities.registerComProxy(Runnable.class, "CLSID-R", "IID-R");
            assertArrayEquals(new String[] {"CLSID-R", "IID-R"}, WendaxUtilities.getComProxyIds(Sub.class),
                    "the class's own interfaces come before its superclass's");
        } finally {
            WendaxUtilities.unregisterComProxy(Served.class);
            WendaxUtilities.unregisterComProxy(Runnable.class);
        }
    }
}
