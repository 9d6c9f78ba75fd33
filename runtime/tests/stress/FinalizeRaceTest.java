import static org.junit.jupiter.api.Assertions.assertEquals;

import com.halvex.wendax.testing.RuntimeBalance;
import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.NativeObject;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.ExtendWith;

/**
 * The cleaner gives references back while the program finalizes and initializes the runtime
 * again, round after round: a release native either finds the live service object or none, never
 * one being destroyed, and nothing is left behind.
 */
@ExtendWith(RuntimeBalance.class)
class FinalizeRaceTest {
    @BeforeAll
    static void loadRuntime() {
        System.loadLibrary("WendaxRT");
    }

    @Test
    void finalizeRacingTheCleaner() {
        NativeObject.Initialize(2, 3);
        NativeObject.Finalize();
        List<String> globals = RuntimeBalance.settledGlobalRefs();
        Object target = new Object();
        for (int round = 0; round < 3000; round++) {
            NativeObject.Initialize(2, 3);
            for (int i = 0; i < 2000; i++) {
                new ComObjectProxy(NativeObject.NewUnknown(target));  // dropped: the cleaner releases it
            }
            System.gc();
            NativeObject.Finalize();
        }
        assertEquals(globals, RuntimeBalance.settledGlobalRefs(), "every wrapper's global reference was deleted");
    }
}
