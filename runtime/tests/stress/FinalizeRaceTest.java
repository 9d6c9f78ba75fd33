import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.testing.TestNatives;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The cleaner gives references back while the program finalizes and initializes the runtime
 * again, round after round: a release native either finds the live service object or none, never
 * one being destroyed, and nothing is left behind.
 */
class FinalizeRaceTest {
    @BeforeAll
    static void loadRuntime() {
        System.loadLibrary("WendaxRT");
    }

    static int settledGlobalRefs() {
        int last = -2;
        int same = 0;
        for (int i = 0; i < 200 && same < 3; i++) {
            System.gc();
            TestNatives.sleepAlertably(10);
            int now = TestNatives.jniGlobalRefs();
            same = now == last ? same + 1 : 0;
            last = now;
        }
        return last;
    }

    @Test
    void finalizeRacingTheCleaner() {
        NativeObject.Initialize(2, 3);
        NativeObject.Finalize();
        int globals = settledGlobalRefs();
        Object target = new Object();
        for (int round = 0; round < 3000; round++) {
            NativeObject.Initialize(2, 3);
            for (int i = 0; i < 2000; i++) {
                new ComObjectProxy(NativeObject.NewUnknown(target));  // dropped: the cleaner releases it
            }
            System.gc();
            NativeObject.Finalize();
        }
        assertEquals(globals, settledGlobalRefs(), "every wrapper's global reference was deleted");
        assertTrue(globals >= 0);
    }
}
