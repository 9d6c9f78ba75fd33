import static org.junit.jupiter.api.Assertions.assertEquals;

import com.halvex.wendax.NativeObject;
import com.halvex.wendax.testing.TestNatives;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;

/**
 * Each test runs with the runtime initialized and the test bridge loaded, against the COM test
 * server registered once, and ends with every COM reference it took given back.
 */
abstract class TestServerSession {
    static final String BRIDGE = "{9C1E4A77-3F0B-4D2E-8B61-5A7D2C9E0F14}";

    int liveBefore;

    @BeforeAll
    static void loadRuntimeAndServer() {
        System.loadLibrary("WendaxRT");
        assertEquals(0, TestNatives.registerServer(System.getProperty("wendax.testServer")));
    }

    @BeforeEach
    void initialize() {
        liveBefore = TestNatives.liveObjects();
        NativeObject.Initialize(2, 3);
        NativeObject.LoadWendaxBridge("test", BRIDGE, "1.0");
    }

    @AfterEach
    void finish() {
        NativeObject.Finalize();
        assertEquals(liveBefore, TestNatives.liveObjects(), "every COM reference was given back");
    }
}
