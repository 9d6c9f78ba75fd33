package com.halvex.wendax.testing;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Set;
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
     * What the JVM itself comes to hold global references to at moments of its own choosing, not
     * the runtime's: the application class loader, and the preallocated exceptions that the JIT
     * compiler makes the first time it compiles code that throws one without a stack trace.
     */
    private static final Set<String> JVM_OWN = Set.of("Ljdk/internal/loader/ClassLoaders$AppClassLoader;",
            "Ljava/lang/ArrayIndexOutOfBoundsException;", "Ljava/lang/ArrayStoreException;",
            "Ljava/lang/ClassCastException;");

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
            now.removeIf(JVM_OWN::contains);
            Collections.sort(now);
            same = now.equals(last) ? same + 1 : 0;
            last = now;
        }
        return last;
    }
}
