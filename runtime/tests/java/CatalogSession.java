import static org.junit.jupiter.api.Assertions.assertEquals;

import com.halvex.wendax.NativeObject;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;

/**
 * Each test runs with the runtime initialized, against the example catalog and the COM test
 * server, registered once with wendax-regsvr.
 */
abstract class CatalogSession {
    @BeforeAll
    static void registerServers() throws Exception {
        for (String server : new String[] {"wendax.catalog", "wendax.testServer"}) {
            Process p = new ProcessBuilder(System.getProperty("wendax.regsvr"), "/s", System.getProperty(server))
                    .inheritIO().start();
            assertEquals(0, p.waitFor(), "wendax-regsvr registered " + server);
        }
        System.loadLibrary("WendaxRT");
    }

    @BeforeEach
    void initialize() {
        NativeObject.Initialize(2, 3);
    }

    @AfterEach
    void finish() {
        NativeObject.Finalize();
    }
}
