package com.corvane.resourcemanagement.cmframework;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** startOvi, stopOvi and the installation facts read from the registry. */
class ConnectionTest {
    private static final String HOME_MISSING = "Versilo install Directory not found.\n If you do not want to "
            + "automatically attempt to connect to Versilo when you start Forgebench, select the Window > "
            + "Preferences > Team > Corvane Versilo option and clear the \"Automatically connect to Versilo\" "
            + "check box in the Versilo Preferences dialog.";

    @BeforeEach
    void installation() {
        Double.install();
    }

    @AfterAll
    static void restore() {
        Double.install();
    }

    /** A change to the installation, the expected facts, startOvi's result and the failure messages. */
    record Case(String name, Runnable change, int start, String installDir, String product, String version,
                String separator, String errors) {
        @Override
        public String toString() {
            return name;
        }
    }

    static Stream<Case> installations() {
        String home = Double.HOME.toString();
        return Stream.of(
                new Case("complete installation", () -> {}, 0, home, "VSL", "7", "@@", ""),
                new Case("own history-mode suffix", () -> Double.setValue("HistoryModeSuffix", "REG_SZ", "##"),
                        0, home, "VSL", "7", "##", ""),
                new Case("light edition: bit 1 of the second byte", () -> Double.setValue("InstallConfiguration",
                        "REG_BINARY", "0102"), 0, home, "VSLLT", "7", "@@", ""),
                new Case("other bits of the second byte", () -> Double.setValue("InstallConfiguration",
                        "REG_BINARY", "02FD"), 0, home, "VSL", "7", "@@", ""),
                new Case("no product home", () -> Double.deleteValue("ProductHome"), 2, "", "", "", "",
                        HOME_MISSING),
                new Case("no install configuration", () -> Double.deleteValue("InstallConfiguration"), 2, home, "",
                        "", "", "Versilo FVSL/VSLLT Product Key not found"),
                new Case("no major version", () -> Double.deleteValue("VersiloMajorVersion"), 2, home, "VSL", "",
                        "", "Versilo FVSL/VSLLT Product Version not found"),
                new Case("automation library not registered", Double::unregister, 2, home, "VSL", "7", "@@",
                        "Class not registered\r\n"));
    }

    @ParameterizedTest
    @MethodSource("installations")
    void readsTheInstallationFacts(Case c) {
        try {
            VersiloConnection.stopOvi(0);
            c.change().run();
            int start = VersiloConnection.startOvi();
            assertAll(
                    () -> assertEquals(c.start(), start, "startOvi"),
                    () -> assertEquals(c.installDir(), VersiloConnection.getVSLInstallDir(), "install dir"),
                    () -> assertEquals(c.product(), VersiloConnection.getVSLProduct(), "product"),
                    () -> assertEquals(c.version(), VersiloConnection.getVSLVersion(), "version"),
                    () -> assertEquals(c.separator(), VersiloConnection.getVSLExtendedPathSeparator(), "separator"),
                    () -> assertEquals(c.errors(), VersiloDiagnostics.lastErrorText(), "lastErrorText"));
        } finally {
            Double.deleteValue("HistoryModeSuffix");
            Double.register();
        }
    }

    @Test
    void startTwiceStaysConnected() {
        assertEquals(0, VersiloConnection.startOvi());
        assertEquals(0, VersiloConnection.startOvi());
        assertEquals(4, VersiloConnection.getOviStatus("/vob/src/a.c"));
        // Mode 2 balances one start and keeps the client: it still answers after both stops.
        VersiloConnection.stopOvi(2);
        VersiloConnection.stopOvi(2);
        assertEquals(4, VersiloConnection.getOviStatus("/vob/src/a.c"));
    }

    @Test
    void stopModesKeepOrDiscardTheClient() {
        // A client that failed to connect stays unconnected until it is discarded.
        Double.deleteValue("ProductHome");
        assertEquals(2, Double.reconnect());
        Double.setValue("ProductHome", "REG_SZ", Double.HOME.toString());

        assertEquals(0, VersiloConnection.stopOvi(1));
        assertEquals(2, VersiloConnection.startOvi(), "stopOvi(1) changes nothing");
        assertEquals("", VersiloConnection.getVSLInstallDir());

        assertEquals(0, VersiloConnection.stopOvi(2));
        assertEquals(2, VersiloConnection.startOvi(), "stopOvi(2) keeps the client");

        assertEquals(0, VersiloConnection.stopOvi(0));
        assertEquals(0, VersiloConnection.startOvi(), "stopOvi(0) discards it; a new one connects");
        assertEquals(Double.HOME.toString(), VersiloConnection.getVSLInstallDir());
        assertEquals(0, VersiloConnection.stopOvi(7), "any other mode discards too");
        assertEquals(0, VersiloConnection.startOvi());
    }

    @Test
    void commandsOfAnUnconnectedClientRunNothing() {
        Double.deleteValue("ProductHome");
        assertEquals(2, Double.reconnect());
        VersiloResult sink = new VersiloResult();
        List<Integer> statuses = List.of(
                VersiloConnection.oviCheckOut("/vob/src/a.c", true, sink),
                VersiloConnection.getOviStatus("/vob/src/a.c"),
                VersiloConnection.startBulkOviStatus("\"/vob/src/a.c\""),
                VersiloConnection.getBulkOviStatus("/vob/src/a.c"));
        assertEquals(List.of(1, -1, -1, -1), statuses);
        assertTrue(VersiloDiagnostics.lastErrorText().contains("Not connected"), VersiloDiagnostics.lastErrorText());
        assertEquals(List.of(), Double.received());
    }
}
