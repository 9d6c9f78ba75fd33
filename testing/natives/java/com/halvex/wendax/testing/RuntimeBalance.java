package com.halvex.wendax.testing;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import org.junit.jupiter.api.extension.AfterAllCallback;
import org.junit.jupiter.api.extension.BeforeAllCallback;
import org.junit.jupiter.api.extension.ExtensionContext;

/**
 * Checks at the end of a test class that it gave back what it took: no object of the COM test
 * server is left alive, and the JVM holds the same JNI global references as before the class ran
 * (once what the tests dropped has been collected and released).
 */
public class RuntimeBalance implements BeforeAllCallback, AfterAllCallback {
    /**
     * The JVM itself comes to hold a global reference to the application class loader at a moment
     * of its own choosing; it is not the runtime's.
     */
    private static final String JVM_OWN = "Ljdk/internal/loader/ClassLoaders$AppClassLoader;";

    private List<String> before;

    @Override
    public void beforeAll(ExtensionContext context) {
        before = settledGlobalRefs();
    }

    @Override
    public void afterAll(ExtensionContext context) {
        int live = TestNatives.liveObjects();
        if (live >= 0) {
            assertEquals(0, live, "objects of the COM test server left alive by " + context.getDisplayName());
        }
        List<String> after = settledGlobalRefs();
        if (!after.equals(before)) {
            List<String> added = new ArrayList<>(after);
            before.forEach(added::remove);
            List<String> gone = new ArrayList<>(before);
            after.forEach(gone::remove);
            assertEquals(before.size(), after.size(), "JNI global references of " + context.getDisplayName()
                    + ": added " + added + ", gone " + gone);
        }
    }

    /** What the JNI global references refer to, sorted, once collected proxies have given theirs back. */
    public static List<String> settledGlobalRefs() {
        List<String> last = null;
        int same = 0;
        for (int i = 0; i < 200 && same < 3; i++) {
            System.gc();
            TestNatives.sleepAlertably(10);
            List<String> now = new ArrayList<>(Arrays.asList(TestNatives.jniGlobalRefTargets()));
            now.removeIf(JVM_OWN::equals);
            Collections.sort(now);
            same = now.equals(last) ? same + 1 : 0;
            last = now;
        }
        return last;
    }
}
