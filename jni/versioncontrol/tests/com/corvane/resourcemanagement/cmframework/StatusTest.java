package com.corvane.resourcemanagement.cmframework;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** Element status with symbolic links, the bulk status table and the view information. */
class StatusTest {
    /** Links beside the files of the common repository, and a chain of 33 links. */
    private static final List<String> LINKS = new ArrayList<>(List.of(
            "link\t/vob/lnk/rel\t../src/a.c",
            "link\t/vob/lnk/plain\tsibling",
            "elem\t/vob/lnk/sibling\t1\t1\toid-s",
            "link\t/vob/lnk/abs\t/vob/src/co.c",
            "link\t/vob/lnk/private\t../src/new file.c",
            "link\t/vob/lnk/dangling\t../src/gone.c",
            "link\t/vob/lnk/padded\t../src/a.c  \t",
            "link\t/vob/lnk/to-link\trel",
            "link\t/vob/lnk/loop1\tloop2",
            "link\t/vob/lnk/loop2\tloop1",
            "link\t/vob/lnk/quote\tx\"y",
            "elem\t/vob/src/Ünïcödé ß.c\t1\t1\toid-u",
            "link\t/vob/lnk/ünï\t../src/Ünïcödé ß.c"));

    static {
        for (int i = 1; i <= 33; i++) {
            LINKS.add("link\t/vob/chain/c" + i + "\tc" + (i + 1));
        }
        LINKS.add("link\t/vob/chain/c34\t/vob/src/a.c");
    }

    @BeforeAll
    static void connect() {
        Double.install();
    }

    @AfterAll
    static void restore() {
        Double.install();
    }

    @BeforeEach
    void repository() {
        Double.stateWith(LINKS.toArray(String[]::new));
    }

    record Case(String path, int status) {}

    static Stream<Case> elements() {
        return Stream.of(
                new Case("/vob/src/a.c", 4),
                new Case("/vob/src/co.c", 8),
                new Case("/vob/src/new file.c", 2),
                new Case("/vob/src/gone.c", -1),
                new Case("/vob/src/Ünïcödé ß.c", 8),
                new Case("/vob/lnk/ünï", 8),
                new Case("/vob/lnk/rel", 4),
                new Case("/vob/lnk/plain", 8),
                new Case("/vob/lnk/abs", 8),
                new Case("/vob/lnk/private", 2),
                new Case("/vob/lnk/dangling", -1),
                new Case("/vob/lnk/padded", 4),
                new Case("/vob/lnk/to-link", 4),
                new Case("/vob/lnk/loop1", 2),
                new Case("/vob/lnk/quote", 2),
                new Case("/vob/chain/c3", 4),   // 32 links to the file
                new Case("/vob/chain/c2", 2));  // 33 links: the chain ends
    }

    @ParameterizedTest
    @MethodSource("elements")
    void elementStatus(Case c) {
        assertEquals(c.status(), VersiloConnection.getOviStatus(c.path()), c.path());
    }

    @Test
    void elementStatusCommands() {
        assertEquals(4, VersiloConnection.getOviStatus("/vob/lnk/rel"));
        assertEquals(List.of(
                "ls -directory -s \"/vob/lnk/rel\"",
                "describe -fmt \"%[slink_text]Tp\" \"/vob/lnk/rel\"",
                "ls -directory -s \"/vob/lnk/../src/a.c\""), Double.received());
    }

    @Test
    void elementStatusUsesTheInstallationsSeparator() {
        try {
            Double.setValue("HistoryModeSuffix", "REG_SZ", "##");
            assertEquals(0, Double.reconnect());
            assertEquals(8, VersiloConnection.getOviStatus("/vob/src/co.c"));
        } finally {
            Double.deleteValue("HistoryModeSuffix");
            Double.reconnect();
        }
    }

    @Test
    void bulkStatusListsEachFolderOnce() {
        assertEquals(0, VersiloConnection.startBulkOviStatus("\"/vob/src/a.c\" \"/vob/src/co.c\""));
        assertEquals(List.of("ls -s \"/vob/src\""), Double.received());
        assertAll(
                () -> assertEquals(4, VersiloConnection.getBulkOviStatus("/vob/src/a.c")),
                () -> assertEquals(8, VersiloConnection.getBulkOviStatus("\"/vob/src/co.c\"")),
                () -> assertEquals(2, VersiloConnection.getBulkOviStatus("/vob/src/new file.c"), "listed, not asked"),
                () -> assertEquals(-1, VersiloConnection.getBulkOviStatus("/VOB/SRC/A.C"), "case differs"),
                () -> assertEquals(-1, VersiloConnection.getBulkOviStatus("/vob/doc/readme"), "folder not listed"));
    }

    @Test
    void bulkStatusOverTwoFolders() {
        assertEquals(0, VersiloConnection.startBulkOviStatus(
                "ignored \"/vob/src/a.c\",\"/vob/doc/readme\" \"/vob/src/co.c\" \"/top\""));
        List<String> received = new ArrayList<>(Double.received());
        received.sort(null);
        assertEquals(List.of("ls -s \"/vob/doc\"", "ls -s \"/vob/src\""), received);
        assertEquals(4, VersiloConnection.getBulkOviStatus("/vob/doc/readme"));
        assertEquals(8, VersiloConnection.getBulkOviStatus("/vob/src/co.c"));
        assertEquals(-1, VersiloConnection.getBulkOviStatus("/top"));
    }

    @Test
    void bulkStatusWithAnOddNumberOfQuotesIsInvalid() {
        assertEquals(0, VersiloConnection.startBulkOviStatus("\"/vob/src/a.c\""));
        assertEquals(4, VersiloConnection.getBulkOviStatus("/vob/src/a.c"));
        assertEquals(-1, VersiloConnection.startBulkOviStatus("\"/vob/src/a.c\" \"/vob/src/co.c"));
        assertEquals(-1, VersiloConnection.getBulkOviStatus("/vob/src/a.c"));
        assertEquals(-1, VersiloConnection.getBulkOviStatus("/vob/src/co.c"));
        assertEquals(-1, VersiloConnection.startBulkOviStatus("no quotes at all"));
    }

    @Test
    void bulkStatusOfAFolderThatCannotBeListed() {
        assertEquals(0, VersiloConnection.startBulkOviStatus("\"/nowhere/x.c\" \"/vob/src/a.c\""));
        assertEquals(-1, VersiloConnection.getBulkOviStatus("/nowhere/x.c"));
        assertEquals(4, VersiloConnection.getBulkOviStatus("/vob/src/a.c"));
    }

    @Test
    void bulkStatusRefusesAFolderWithALineBreak() {
        assertEquals(-1, VersiloConnection.startBulkOviStatus("\"/vob/src/a.c\" \"/vob/x\ny/b.c\""));
        assertEquals(List.of(), Double.received());
        assertEquals(-1, VersiloConnection.getBulkOviStatus("/vob/src/a.c"));
        assertTrue(VersiloDiagnostics.lastErrorText().startsWith("Refused argument"));
    }

    record View(String path, String info) {}

    static Stream<View> views() {
        return Stream.of(
                new View("/vob/src/a.c", " Tag: dev_view \n View attributes:  snapshot  non  \n"),
                new View("/vob", " Tag: dev_view \n View attributes:  snapshot  non  \n"),
                new View("/orbit/x", " Tag: orbit_view \n View attributes:  dynamic  orbitview  \n"),
                new View("/elsewhere/a.c", "Not in a Versilo View \n"),
                new View("/vobs", "Not in a Versilo View \n"));
    }

    @ParameterizedTest
    @MethodSource("views")
    void viewInformation(View v) {
        assertEquals(v.info(), VersiloConnection.oviGetViewInfo(v.path()));
    }

    @Test
    void viewInformationWithoutTheAutomationLibrary() {
        try {
            Double.unregister();
            assertEquals("Not in a Versilo View \n", VersiloConnection.oviGetViewInfo("/vob/src/a.c"));
        } finally {
            Double.register();
        }
    }
}
