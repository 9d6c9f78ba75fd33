import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.wendax.NativeObject;
import com.halvex.wendax.WendaxBridgeProvider;
import com.halvex.wendax.WendaxUtilities;
import com.halvex.wendax.tests.tally.ITally;
import com.halvex.wendax.tests.tally.ITallyJNI;
import com.halvex.wendax.tests.tally.ITallyProxy;
import com.halvex.wendax.tests.tally.TallyBridgeObjectProxy;
import java.util.ServiceLoader;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The bridge wendax-bridgegen made of the small Tally model, called from Java. */
class TallyBridgeTest {
    @BeforeAll
    static void register() throws Exception {
        WendaxUtilities.loadWendax();
        for (String library : new String[] {"wendax.tallyServer", "wendax.tallyBridge"}) {
            Process p = new ProcessBuilder(System.getProperty("wendax.regsvr"), "/s", System.getProperty(library))
                    .inheritIO().start();
            assertEquals(0, p.waitFor(), "wendax-regsvr registered " + library);
        }
    }

    /** A Java implementation of the model. */
    static final class JavaTally implements ITally {
        private int total;
        private String label = "";

        public int Add(int amount) {
            return total += amount;
        }

        public String getLabel() {
            return label;
        }

        public void setLabel(String label) {
            this.label = label;
        }

        public ITally Twin() {
            return this;
        }

        public String Describe(Object value) {
            return String.valueOf(value);
        }
    }

    @Test
    void generatedBridgeCallsTheModel() {
        WendaxBridgeProvider provider = ServiceLoader.load(WendaxBridgeProvider.class).findFirst().orElseThrow();
        assertTrue(provider.bridges(ITally.class));
        // The runtime loads the bridge that a Java class handed to COM needs.
        assertFalse(TallyBridgeObjectProxy.isLoaded());
        WendaxUtilities.forceBridgeLoad(JavaTally.class);
        assertTrue(TallyBridgeObjectProxy.isLoaded());
        provider.load();  // once per process: nothing more happens
        assertEquals(System.getProperty("wendax.tallyBridge"), TallyBridgeObjectProxy.load());

        ITally tally = ITallyProxy.of(NativeObject.NewInstance(NativeObject.CLSIDFromProgID("Tally.Counter.1"),
                ITallyProxy.IID, null));
        assertEquals(2, tally.Add(2));
        assertEquals(5, tally.Add(3));
        tally.setLabel("groceries");
        assertEquals("groceries", tally.getLabel());
        ITally twin = tally.Twin();
        assertEquals(6, twin.Add(1), "the twin is the same COM object");
        assertEquals("vt 3 12", tally.Describe(12));
        assertEquals("vt 8", tally.Describe("text"));
        assertEquals("vt 0", tally.Describe(null));
        ((ITallyProxy) twin).release();
        ((ITallyProxy) tally).release();

        // After the runtime finalized the bridge, a stub that needs the runtime's service refuses
        // instead of reaching the service that is gone.
        long handle = NativeObject.NewInstance(NativeObject.CLSIDFromProgID("Tally.Counter.1"), ITallyProxy.IID, null);
        NativeObject.Finalize();
        IllegalStateException e = assertThrows(IllegalStateException.class, () -> ITallyJNI.Describe(handle, 1));
        assertEquals("TallyBridge is not initialized: load it through NativeObject.LoadWendaxBridge", e.getMessage());
        assertEquals(3, ITallyJNI.Add(handle, 3), "calls that need no conversion still reach the object");
        NativeObject.Initialize(NativeObject.MAJOR_VERSION, NativeObject.MINOR_VERSION);
        NativeObject.Release(handle);
    }
}
