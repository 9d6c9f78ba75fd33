package com.corvane.resourcemanagement.cmframework;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.util.List;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** Every catalogue operation against the double: the command it sends, its status and its text. */
class CatalogueTest {
    /** How an operation reports: 0 ran / 1 failed; 0 ran / 1 aborted / 2 failed; or a text. */
    enum Kind { ACTION, ACTION_ABORTABLE, QUERY }

    record Row(String name, Kind kind, boolean sink, Function<VersiloResult, Object> call, String command,
               String output, String preset, String failure) {
        @Override
        public String toString() {
            return name;
        }

        int failedStatus() {
            return kind == Kind.ACTION_ABORTABLE ? 2 : 1;
        }

        /** The status of an action, or the returned text of a query; the sink's text lands in `sinkText`. */
        Object run(VersiloResult result) {
            return call.apply(result);
        }
    }

    private static final String A = "/vob/src/a.c";
    private static final String CO = "/vob/src/co.c";
    private static final String NEW = "/vob/src/new file.c";
    private static final String DIR = "/vob/src/sub dir";
    private static final String LAUNCH = " failed! Can't launch commandline:\r\n";
    private static final String LOW = " failed! OVI Low Level Command Error:\r\n";

    static Stream<Row> rows() {
        return Stream.of(
                new Row("vslCheckIn", Kind.ACTION, true, s -> VersiloConnection.vslCheckIn(CO, s),
                        "ci -nc -ptime -identical \"" + CO + "\"",
                        "Checked in \"" + CO + "\" version \"\\main\\3\".\r\n",
                        "Error: Versictl CheckIn Command not executed", "CheckIn" + LOW),
                new Row("addToSrc", Kind.ACTION, false, s -> VersiloConnection.addToSrc(NEW),
                        "mkelem -nc -ci -ptime \"" + NEW + "\"", null, "", "Add to source" + LOW),
                new Row("oviCheckOut reserved", Kind.ACTION, true, s -> VersiloConnection.oviCheckOut(A, true, s),
                        "co -reserved -nc -ptime \"" + A + "\"",
                        "Checked out \"" + A + "\" from version \"\\main\\3\".\r\n", "", "CheckOut" + LOW),
                new Row("oviCheckOut unreserved", Kind.ACTION, true, s -> VersiloConnection.oviCheckOut(A, false, s),
                        "co -unreserved -nc -ptime \"" + A + "\"",
                        "Checked out \"" + A + "\" from version \"\\main\\3\".\r\n", "", "CheckOut" + LOW),
                new Row("oviCommand", Kind.ACTION, true, s -> VersiloConnection.oviCommand("lsvob -short", s),
                        "lsvob -short", "/vob\r\n", "", "Command" + LOW),
                new Row("oviAdd checked out", Kind.ACTION, true, s -> VersiloConnection.oviAdd(NEW, true, s),
                        "mkelem -mkpath -co -nc -ptime \"" + NEW + "\"",
                        "Created element \"" + NEW + "\" (type \"text_file\").\r\n", "", "Add to source" + LOW),
                new Row("oviAdd checked in", Kind.ACTION, true, s -> VersiloConnection.oviAdd(NEW, false, s),
                        "mkelem -mkpath -ci -nc -ptime \"" + NEW + "\"",
                        "Created element \"" + NEW + "\" (type \"text_file\").\r\n", "", "Add to source" + LOW),
                new Row("oviMkDir with path", Kind.ACTION, true, s -> VersiloConnection.oviMkDir(DIR, true, s),
                        "mkdir -mkpath -nc \"" + DIR + "\"", "Created directory element \"" + DIR + "\".\r\n", "",
                        "Make dir" + LOW),
                new Row("oviMkDir without path", Kind.ACTION, true, s -> VersiloConnection.oviMkDir(DIR, false, s),
                        "mkdir -nco -nc \"" + DIR + "\"", "Created directory element \"" + DIR + "\".\r\n", "",
                        "Make dir" + LOW),
                new Row("oviUndoCheckOut", Kind.ACTION, true, s -> VersiloConnection.oviUndoCheckOut(CO, s),
                        "unco -rm \"" + CO + "\"", "Checkout cancelled for \"" + CO + "\".\r\n",
                        "Error: versictl undocheckout Command not executed", "UndoCheckOut" + LOW),
                new Row("oviListRecursive", Kind.ACTION, true, s -> VersiloConnection.oviListRecursive("/vob/doc", s),
                        "ls -recurse \"/vob/doc\"", "/vob/doc/readme@@\\main\\5\r\n",
                        "Error: versictl ls -recursive Command not executed", "Iversictl ls -recursive" + LOW),
                new Row("oviRmname", Kind.ACTION_ABORTABLE, true, s -> VersiloConnection.oviRmname(A, s),
                        "rmname \"" + A + "\"", "Removed \"" + A + "\".\r\n",
                        "Error: versictl rmname Command not executed", "IVersictl rmname" + LAUNCH),
                new Row("oviMove", Kind.ACTION_ABORTABLE, true, s -> VersiloConnection.oviMove(A, "/vob/src/b c", s),
                        "mv \"" + A + "\" \"/vob/src/b c\"", "Moved \"" + A + "\" to \"/vob/src/b c\".\r\n",
                        "Error: versictl mv Command not executed", "IVersictl mv" + LAUNCH),
                new Row("oviSetActivity", Kind.ACTION_ABORTABLE, true,
                        s -> VersiloConnection.oviSetActivity("dev_view", "act2", s),
                        "setactivity -view \"dev_view\" \"act2\"", "Set activity \"act2\" in view \"dev_view\".\r\n",
                        "Error: versictl setactivity Command not executed", "IVersictl setactivity" + LAUNCH),
                new Row("oviDump", Kind.ACTION_ABORTABLE, true, s -> VersiloConnection.oviDump(A, s),
                        "dump \"" + A + "@@\" ", A + "@@\r\noid=oid-a\r\nversion=\\main\\3\r\n",
                        "Error: versictl describe Command not executed", "GetDump" + LAUNCH),
                new Row("oviDescribe", Kind.ACTION_ABORTABLE, true, s -> VersiloConnection.oviDescribe("oid-a", s),
                        "describe -short oid-a", A + "\r\n", "Error: versictl describe dbid Command not executed",
                        "GetComponentRootPathFromDBID" + LAUNCH),
                new Row("oviDiffPredecessor", Kind.QUERY, false, s -> VersiloConnection.oviDiffPredecessor(CO),
                        "diff -pred \"" + CO + "\"",
                        "********************************\r\n<<< file 1: " + CO + "@@\\main\\2\r\n>>> file 2: " + CO
                                + "\r\n",
                        "Error: Versictl Diff Pred Command not executed", "DifferencesPredecessor" + LAUNCH),
                new Row("oviUpdatePrintSnapshot", Kind.QUERY, false,
                        s -> VersiloConnection.oviUpdatePrintSnapshot("/vob/src"),
                        "update -print -log :nul \"/vob/src\"",
                        "Processing dir \"/vob/src\".\r\nEnd dir \"/vob/src\".\r\n",
                        "Error: Versictl Update Print log Null Command not executed", "UpdatePrintSnapshot" + LAUNCH),
                new Row("oviGetActivities", Kind.QUERY, false, s -> VersiloConnection.oviGetActivities("dev_view"),
                        "lsact -fmt \"%[title]p\t%n\n\" -view dev_view", "Fix the build\tact1\nSecond\tact2\n",
                        "Error: Versictl lsact Command not executed", "getActivities" + LAUNCH),
                new Row("oviGetActivities of a view with a blank", Kind.QUERY, false,
                        s -> VersiloConnection.oviGetActivities("my view"),
                        "lsact -fmt \"%[title]p\t%n\n\" -view \"my view\"", "Mine\tact3\n",
                        "Error: Versictl lsact Command not executed", "getActivities" + LAUNCH),
                new Row("oviGetOID", Kind.QUERY, false, s -> VersiloConnection.oviGetOID(A),
                        "describe -fmt \"%On\" \"" + A + "\" ", "oid-a", "Error: versictl describe Command not executed",
                        "GetVSLObjectID" + LAUNCH),
                new Row("oviGetVobFamily", Kind.QUERY, false, s -> VersiloConnection.oviGetVobFamily("fam-1"),
                        "lsvob -short -family fam-1", "/vob\r\n", "Error: versictl lsvob Command not executed",
                        "GetVobTagFromVobOID" + LAUNCH),
                new Row("oviGetVobTags", Kind.QUERY, false, s -> VersiloConnection.oviGetVobTags(), "lsvob -short",
                        "/vob\r\n", "Error: versictl lsvob Command not executed", "GetVobTags" + LAUNCH),
                new Row("oviGetViewTags", Kind.QUERY, false, s -> VersiloConnection.oviGetViewTags(), "lsview",
                        "dev_view\r\norbit_view\r\nmy view\r\n", "Error: versictl lsview Command not executed",
                        "GetViewTags" + LAUNCH),
                new Row("oviGetVSLProjRoot", Kind.QUERY, false,
                        s -> VersiloConnection.oviGetVSLProjRoot("oid-dir", "/vob"),
                        "describe -short oid:oid-dir@/vob ", "/vob/src\r\n",
                        "Error: versictl describe Command not executed", "GetAppPathFromDirOIDAtViewVobPath" + LAUNCH),
                new Row("oviGetStream", Kind.QUERY, false, s -> VersiloConnection.oviGetStream("dev_view"),
                        "lsstream -fmt %Xn -view dev_view", "stream:dev_stream",
                        "Error: Versictl lsstream Command not executed", "GetStream" + LAUNCH),
                new Row("oviGetOrbitProjectTag", Kind.QUERY, false,
                        s -> VersiloConnection.oviGetOrbitProjectTag("dev_stream"),
                        "describe -fmt \"%[project]p\" \"dev_stream\" ", "proj1",
                        "Error: Versictl describe -fmt orbitProject Command not executed", "GetOrbitProjectTag" + LAUNCH),
                new Row("oviGetOrbitIntegStreamTag", Kind.QUERY, false,
                        s -> VersiloConnection.oviGetOrbitIntegStreamTag("proj1", "pvob"),
                        "describe -fmt \"%[istream]p\" \"project:proj1@\\pvob\" ", "proj1_int",
                        "Error: Versictl describe -fmt orbitIStream Command not executed",
                        "GetOrbitIntegStreamTag" + LAUNCH));
    }

    private static final String[] EXTRA = {"view\tmy view\t/mine\t0\t0\t\ts3", "activity\tmy view\tact3\tMine"};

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
        Double.stateWith(EXTRA);
    }

    /** The status of an action or the text of a query, and what the sink received. */
    private record Outcome(Object result, String sinkText) {}

    private static Outcome run(Row row) {
        VersiloResult sink = new VersiloResult();
        Object result = row.run(sink);
        return new Outcome(result, sink.getMessage());
    }

    private static void assertText(Row row, Outcome outcome, String expected) {
        if (row.kind() == Kind.QUERY) {
            assertEquals(expected, outcome.result(), "returned text");
        } else if (row.sink()) {
            assertEquals(expected, outcome.sinkText(), "sink text");
        } else {
            assertNull(outcome.sinkText());
        }
    }

    @ParameterizedTest
    @MethodSource("rows")
    void commandRuns(Row row) {
        Outcome outcome = run(row);
        assertEquals(List.of(row.command()), Double.received(), "command received");
        if (row.kind() != Kind.QUERY) assertEquals(0, outcome.result(), "status");
        if (row.output() != null) assertText(row, outcome, row.output());
        assertEquals("", VersiloDiagnostics.lastErrorText());
    }

    @ParameterizedTest
    @MethodSource("rows")
    void cancelledCommandShowsAborted(Row row) {
        Double.stateWith("cancel");
        Outcome outcome = run(row);
        assertEquals(List.of(row.command()), Double.received(), "command received");
        if (row.kind() != Kind.QUERY) {
            assertEquals(row.kind() == Kind.ACTION_ABORTABLE ? 1 : 0, outcome.result(), "status");
        }
        String name = row.command().split(" ")[0];
        if (row.output() != null) assertText(row, outcome, "Operation \"" + name + "\" aborted by the user.\r\n");
    }

    @ParameterizedTest
    @MethodSource("rows")
    void refusedCommandGivesTheErrorDescription(Row row) {
        String description = "The double refused the command";
        Double.stateWith("fail\t80004005\t" + description);
        Outcome outcome = run(row);
        assertEquals(List.of(row.command()), Double.received(), "command received");
        if (row.kind() != Kind.QUERY) assertEquals(row.failedStatus(), outcome.result(), "status");
        assertText(row, outcome, description + "\n");
        assertEquals(description + "\n" + row.failure() + row.command(), VersiloDiagnostics.lastErrorText());
    }

    @Test
    void unconnectedOperationsGiveThePresetOutput() {
        try {
            Double.deleteValue("ProductHome");
            assertEquals(2, Double.reconnect());
            assertAll(rows().map(row -> () -> {
                Outcome outcome = run(row);
                if (row.kind() != Kind.QUERY) assertEquals(row.failedStatus(), outcome.result(), row + " status");
                if (row.sink() || row.kind() == Kind.QUERY) assertText(row, outcome, row.preset());
            }));
            assertEquals(List.of(), Double.received());
        } finally {
            Double.install();
        }
    }

    /** HRESULT and description of a refused command, and the output the runner makes of them. */
    record Failure(String name, String hresult, String description, String output, String errors) {
        @Override
        public String toString() {
            return name;
        }
    }

    static Stream<Failure> failures() {
        String failure = "Command" + LOW + "lsview";
        return Stream.of(
                new Failure("short description: the system message", "80004005", "short",
                        "Unspecified error\r\n\n", "Unspecified error\r\n\n" + failure),
                new Failure("nine characters: the system message", "80004005", "123456789",
                        "Unspecified error\r\n\n", "Unspecified error\r\n\n" + failure),
                new Failure("ten characters: the description", "80004005", "1234567890", "1234567890\n",
                        "1234567890\n" + failure),
                new Failure("Win32 code in an HRESULT", "80070005", "no", "Access is denied.\r\n\n",
                        "Access is denied.\r\n\n" + failure),
                new Failure("no system message: output as the command left it", "80041234",
                        "a description nobody reads", "", failure));
    }

    @ParameterizedTest
    @MethodSource("failures")
    void runnerErrorText(Failure f) {
        Double.stateWith("fail\t" + f.hresult() + "\t" + f.description());
        VersiloResult sink = new VersiloResult();
        assertEquals(1, VersiloConnection.oviCommand("lsview", sink));
        assertEquals(f.output(), sink.getMessage());
        assertEquals(f.errors(), VersiloDiagnostics.lastErrorText());
    }

    @Test
    void abortedInsideAFileNameCountsAsCancelled() {
        VersiloResult sink = new VersiloResult();
        assertEquals(0, VersiloConnection.oviCheckOut("/vob/src/aborted.c", true, sink), "not tested by checkout");
        assertTrue(sink.getMessage().contains("aborted"), sink.getMessage());
        assertEquals(1, VersiloConnection.oviRmname("/vob/src/aborted.c", sink));
        assertEquals("Removed \"/vob/src/aborted.c\".\r\n", sink.getMessage());
    }

    @Test
    void actionsChangeTheRepository() {
        assertEquals(0, VersiloConnection.oviCheckOut(A, true, null));
        assertEquals(8, VersiloConnection.getOviStatus(A));
        assertEquals(0, VersiloConnection.vslCheckIn(A, null));
        assertEquals(4, VersiloConnection.getOviStatus(A));
        assertTrue(Double.repositoryState().contains("elem\t/vob/src/a.c\t4\t0\toid-a"), Double.repositoryState());
        assertEquals(0, VersiloConnection.oviMove(A, "/vob/src/b.c", null));
        assertEquals(-1, VersiloConnection.getOviStatus(A));
        assertEquals(4, VersiloConnection.getOviStatus("/vob/src/b.c"));
    }

    // oviVerifyDiff: versictl as a process, its exit code passed through.
    record Diff(String path, int status, List<String> received) {}

    static Stream<Diff> diffs() {
        String my = "/vob/src/my file.c";
        return Stream.of(
                new Diff(CO, 1, List.of("versictl\u001fdiff\u001f-pred\u001f" + CO)),
                new Diff(A, 0, List.of("versictl\u001fdiff\u001f-pred\u001f" + A)),
                new Diff(my, 0, List.of("versictl\u001fdiff\u001f-pred\u001f" + my)),
                new Diff("/vob/src/none", 2, List.of("versictl\u001fdiff\u001f-pred\u001f/vob/src/none")));
    }

    @ParameterizedTest
    @MethodSource("diffs")
    void verifyDiffPassesTheExitCodeThrough(Diff d) {
        Double.stateWith("elem\t/vob/src/my file.c\t1\t1\toid-my");
        assertEquals(d.status(), VersiloConnection.oviVerifyDiff(d.path()));
        assertEquals(d.received(), Double.received());
    }

    @Test
    void verifyDiffWithoutTheToolGivesMinusOne() throws Exception {
        java.nio.file.Path empty = Files.createDirectories(Double.SCRATCH.resolve("empty home"));
        try {
            Double.setValue("ProductHome", "REG_SZ", empty.toString());
            assertEquals(0, Double.reconnect());
            assertEquals(-1, VersiloConnection.oviVerifyDiff(A));
            assertEquals("VerifyDifferences failed! Can't launch commandline:\r\n\"" + empty + "/bin/versictl\" diff -pred "
                    + A, VersiloDiagnostics.lastErrorText());
        } finally {
            Double.install();
        }
    }

    // The safe form: an argument with a double quote or a line break runs nothing.
    record Refusal(String name, Function<VersiloResult, Object> call, Object result, String argument) {
        @Override
        public String toString() {
            return name;
        }
    }

    static Stream<Refusal> refusals() {
        String quoted = "/vob/src/a\" -all \".c";
        return Stream.of(
                new Refusal("checkin path with a quote", s -> VersiloConnection.vslCheckIn(quoted, s), 1, "path"),
                new Refusal("move target with a line feed", s -> VersiloConnection.oviMove(A, "b\nrmname x", s), 2,
                        "to"),
                new Refusal("activity with a carriage return", s -> VersiloConnection.oviSetActivity("v", "a\rb", s),
                        2, "activity"),
                new Refusal("unquoted template: activities of a view", s -> VersiloConnection.oviGetActivities(
                        "v\" -all"), "Error: Versictl lsact Command not executed", "view"),
                new Refusal("unquoted template: project root", s -> VersiloConnection.oviGetVSLProjRoot("1",
                        "v\"x"), "Error: versictl describe Command not executed", "vob"),
                new Refusal("verify diff", s -> VersiloConnection.oviVerifyDiff(quoted), -1, "path"),
                new Refusal("element status", s -> VersiloConnection.getOviStatus(quoted), -1, "path"));
    }

    @ParameterizedTest
    @MethodSource("refusals")
    void refusesUnsafeArguments(Refusal r) {
        VersiloResult sink = new VersiloResult();
        assertEquals(r.result(), r.call().apply(sink));
        assertEquals(List.of(), Double.received());
        assertTrue(VersiloDiagnostics.lastErrorText().startsWith("Refused argument " + r.argument() + " "),
                VersiloDiagnostics.lastErrorText());
    }

    @Test
    void commandIsSentAsGiven() {
        VersiloResult sink = new VersiloResult();
        assertEquals(0, VersiloConnection.oviCommand("lsvob -short -family \"fam-1\"", sink));
        assertEquals(List.of("lsvob -short -family \"fam-1\""), Double.received());
        assertEquals("/vob\r\n", sink.getMessage());
    }

    /** The dump reads the history-mode suffix again before it builds its command, and keeps it. */
    @Test
    void dumpRereadsTheHistoryModeSuffix() {
        try {
            assertEquals("@@", VersiloConnection.getVSLExtendedPathSeparator());
            Double.setValue("HistoryModeSuffix", "REG_SZ", "##");
            VersiloResult sink = new VersiloResult();
            assertEquals(0, VersiloConnection.oviDump(A, sink));
            assertEquals(List.of("dump \"" + A + "##\" "), Double.received());
            assertEquals(A + "##\r\noid=oid-a\r\nversion=\\main\\3\r\n", sink.getMessage());
            assertEquals("##", VersiloConnection.getVSLExtendedPathSeparator());
        } finally {
            Double.deleteValue("HistoryModeSuffix");
            Double.install();
        }
    }
}
