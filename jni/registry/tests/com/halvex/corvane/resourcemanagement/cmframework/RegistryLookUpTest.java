package com.halvex.corvane.resourcemanagement.cmframework;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.IntStream;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The natives against a private registry filled through the registry tool. All cases run in one
 * child JVM (with -Xcheck:jni, its complaints on standard error) so that their report lines on standard output can be counted.
 */
class RegistryLookUpTest {
    private static final String PREFIX = "Error querying the registry:";
    private static final String CU = "HKEY_CURRENT_USER";
    private static final String BASE = "Software\\DornwickTest";
    private static final String VALUES = BASE + "\\Values";
    private static final String PARENT = BASE + "\\Parent";
    private static final String EMPTY = BASE + "\\Empty";
    private static final String MISSING = BASE + "\\Missing";
    private static final String UNICODE = BASE + "\\Ünïcödé";
    private static final String MANY = BASE + "\\Many";
    private static final int MANY_COUNT = 40;

    /** One call of a native, its rendered result and the number of report lines it writes. */
    record Case(String name, List<String> call, String expected, int reports) {
        @Override
        public String toString() {
            return name;
        }
    }

    private static final List<Case> CASES = new ArrayList<>();

    private static void add(String name, String expected, int reports, String... call) {
        CASES.add(new Case(name, Arrays.asList(call), expected, reports));
    }

    static {
        // getIntValue
        add("REG_DWORD 0x12345678", "305419896", 0, "getIntValue", CU, VALUES, "Number");
        add("REG_DWORD with the high bit set", "-2", 0, "getIntValue", CU, VALUES, "Negative");
        add("number of a REG_SZ value", "-1", 0, "getIntValue", CU, VALUES, "Text");
        add("number of a REG_BINARY value", "-1", 0, "getIntValue", CU, VALUES, "Binary");
        add("number of a missing value", "-1", 1, "getIntValue", CU, VALUES, "Absent");
        add("number in a key without values", "-1", 0, "getIntValue", CU, PARENT, "Number");
        add("number in a missing key", "-1", 1, "getIntValue", CU, MISSING, "Number");

        // getValue
        add("REG_SZ abc", "\"abc\"", 0, "getValue", CU, VALUES, "Text");
        add("REG_SZ of 0 bytes", "null", 0, "getValue", CU, VALUES, "Empty");
        add("REG_SZ of only the terminator", "\"\"", 0, "getValue", CU, VALUES, "Blank");
        add("REG_SZ with text after a zero byte", "\"one\"", 0, "getValue", CU, VALUES, "TwoParts");
        add("text of a REG_EXPAND_SZ value", "null", 0, "getValue", CU, VALUES, "Expand");
        add("text of a REG_MULTI_SZ value", "null", 0, "getValue", CU, VALUES, "Multi");
        add("text of a REG_DWORD value", "null", 0, "getValue", CU, VALUES, "Number");
        add("text of a missing value", "null", 1, "getValue", CU, VALUES, "Absent");
        add("text in a key without values", "null", 0, "getValue", CU, PARENT, "Text");

        // Counts and names
        add("value count", "9", 0, "getValueCount", CU, VALUES);
        add("value count of a key without values", "0", 0, "getValueCount", CU, PARENT);
        add("subkey count", "2", 0, "getKeyCount", CU, PARENT);
        add("subkey count of a key without subkeys", "0", 0, "getKeyCount", CU, VALUES);
        add("value names", "[\"Binary\",\"Blank\",\"Empty\",\"Expand\",\"Multi\",\"Negative\",\"Number\","
                + "\"Text\",\"TwoParts\"]", 0, "getValueNames", CU, VALUES);
        add("subkey names", "[\"First\",\"Second\"]", 0, "getKeyNames", CU, PARENT);
        add("value names of an empty key", "[]", 0, "getValueNames", CU, EMPTY);
        add("subkey names of an empty key", "[]", 0, "getKeyNames", CU, EMPTY);
        add("value names of many values", names("V", MANY_COUNT), 0, "getValueNames", CU, MANY);
        add("subkey names of many subkeys", names("K", MANY_COUNT), 0, "getKeyNames", CU, MANY);
        add("subkey names one level down only", "[\"Empty\",\"Hive\",\"Many\",\"Parent\",\"Values\",\"Ünïcödé\"]", 0,
                "getKeyNames", CU, BASE);

        // Names and values beyond ASCII, through the JVM's default character set (UTF-8)
        add("non-ASCII text", "\"café €\"", 0, "getValue", CU, UNICODE, "Größe");
        add("non-ASCII value names", "[\"Größe\",\"ßßßßßßßß\"]", 0, "getValueNames", CU, UNICODE);
        add("non-ASCII subkey names", "[\"Kind ß\",\"ÄÖÜäöüßÄÖÜ\"]", 0, "getKeyNames", CU, UNICODE);
        add("number of a value with a non-ASCII name", "7", 0, "getIntValue", CU, UNICODE, "ßßßßßßßß");

        // Every hive of the table reaches its own key
        for (String hive : List.of("HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", "HKEY_CURRENT_USER",
                "HKEY_LOCAL_MACHINE", "HKEY_USERS")) {
            add("hive " + hive, "\"" + hive + "\"", 0, "getValue", hive, hiveKey(hive), "Hive");
        }

        // Failures of every registry native: silent for unknown hives and null arguments, one
        // report for a key that cannot be opened.
        for (String hive : List.of("hkey_current_user", "HKEY_Current_User", "HKCU", "HKEY_CURRENT_USER ",
                "HKEY_PERFORMANCE_DATA", "HKEY_DYN_DATA", "")) {
            failures("unknown hive '" + hive + "'", 0, hive, VALUES, "Number");
        }
        failures("null hive", 0, null, VALUES, "Number");
        failures("null subkey", 0, CU, null, "Number");
        failures("missing key", 1, CU, MISSING, "Number");
        failures("missing parent key", 1, CU, MISSING + "\\Deeper", "Number");
        add("null value name (number)", "-1", 0, "getIntValue", CU, VALUES, null);
        add("null value name (text)", "null", 0, "getValue", CU, VALUES, null);
    }

    private static void failures(String what, int reports, String hive, String subKey, String valueName) {
        add(what + ": getIntValue", "-1", reports, "getIntValue", hive, subKey, valueName);
        add(what + ": getValue", "null", reports, "getValue", hive, subKey, valueName);
        add(what + ": getValueCount", "0", reports, "getValueCount", hive, subKey);
        add(what + ": getValueNames", "null", reports, "getValueNames", hive, subKey);
        add(what + ": getKeyCount", "0", reports, "getKeyCount", hive, subKey);
        add(what + ": getKeyNames", "null", reports, "getKeyNames", hive, subKey);
    }

    private static String names(String prefix, int count) {
        return IntStream.range(0, count)
                .mapToObj(i -> String.format("\"%s%02d\"", prefix, i))
                .collect(Collectors.joining(",", "[", "]"));
    }

    private static String hiveKey(String hive) {
        return hive.equals("HKEY_USERS") ? "DornwickTest" : "Software\\DornwickTest\\Hive";
    }

    private static String toolKey(String hive, String subKey) {
        String abbreviation = switch (hive) {
            case "HKEY_CLASSES_ROOT" -> "HKCR";
            case "HKEY_CURRENT_CONFIG" -> "HKCC";
            case "HKEY_CURRENT_USER" -> "HKCU";
            case "HKEY_LOCAL_MACHINE" -> "HKLM";
            case "HKEY_USERS" -> "HKU";
            default -> throw new IllegalArgumentException(hive);
        };
        return abbreviation + "\\" + subKey;
    }

    private static LookupRun run;

    @BeforeAll
    static void fillRegistryAndRunCases() throws Exception {
        Path scratch = Path.of(System.getenv("WX_TEST_SCRATCH"), "dornwick");
        String values = toolKey(CU, VALUES);
        RegistryTool.addValue(values, "Number", "REG_DWORD", "0x12345678");
        RegistryTool.addValue(values, "Negative", "REG_DWORD", "0xfffffffe");
        RegistryTool.addValue(values, "Text", "REG_SZ", "abc");
        RegistryTool.addValue(values, "Binary", "REG_BINARY", "78563412");
        RegistryTool.addValue(values, "Expand", "REG_EXPAND_SZ", "%HOME%/abc");
        RegistryTool.addValue(values, "Multi", "REG_MULTI_SZ", "abc\\0def");
        // String data of exact sizes, as UTF-16 bytes: none, only the terminator, two strings.
        RegistryTool.importText(scratch, "[" + toolKey(CU, VALUES) + "]\r\n"
                + "\"Empty\"=hex(1):\r\n"
                + "\"Blank\"=hex(1):00,00\r\n"
                + "\"TwoParts\"=hex(1):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00\r\n");
        RegistryTool.addKey(toolKey(CU, PARENT + "\\First"));
        RegistryTool.addKey(toolKey(CU, PARENT + "\\Second\\Grandchild"));
        RegistryTool.addKey(toolKey(CU, EMPTY));
        StringBuilder many = new StringBuilder("[" + toolKey(CU, MANY) + "]\r\n");
        for (int i = 0; i < MANY_COUNT; i++) many.append(String.format("\"V%02d\"=dword:%08x\r\n", i, i));
        for (int i = 0; i < MANY_COUNT; i++) many.append(String.format("\r\n[%s\\K%02d]\r\n", toolKey(CU, MANY), i));
        RegistryTool.importText(scratch, many.toString());
        // Imported from a UTF-8 file: command-line arguments would depend on the locale.
        RegistryTool.importText(scratch, "[" + toolKey(CU, UNICODE) + "]\r\n"
                + "\"Größe\"=\"café €\"\r\n"
                + "\"ßßßßßßßß\"=dword:00000007\r\n"
                + "\r\n[" + toolKey(CU, UNICODE + "\\Kind ß") + "]\r\n"
                + "\r\n[" + toolKey(CU, UNICODE + "\\ÄÖÜäöüßÄÖÜ") + "]\r\n");
        for (String hive : List.of("HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", "HKEY_CURRENT_USER",
                "HKEY_LOCAL_MACHINE", "HKEY_USERS")) {
            RegistryTool.addValue(toolKey(hive, hiveKey(hive)), "Hive", "REG_SZ", hive);
        }
        run = new LookupRun(scratch.resolve("child"), CASES.stream().map(Case::call).toList());
    }

    static Stream<Case> cases() {
        return CASES.stream();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void lookUp(Case c) {
        int index = CASES.indexOf(c);
        assertTrue(index < run.outcomes.size(), () -> "the child stopped before this case:\n" + run.stderr);
        LookupRun.Outcome outcome = run.outcomes.get(index);
        assertEquals(c.expected(), outcome.result());
        assertEquals(c.reports(), outcome.output().size(), () -> "output: " + outcome.output());
        for (String line : outcome.output()) {
            assertTrue(line.startsWith(PREFIX), line);
            String text = line.substring(PREFIX.length());
            // The codes the registry returns here all have system text, on one line.
            assertFalse(text.isEmpty() || text.matches("error -?\\d+") || text.contains("\r"), line);
        }
    }

    @Test
    void threadsLookUpAtTheSameTime() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try {
            List<Future<?>> runs = new ArrayList<>();
            for (int t = 0; t < 8; t++) {
                runs.add(pool.submit(() -> {
                    for (int i = 0; i < 50; i++) {
                        assertEquals(305419896, RMRegistryLookUp.getIntValue(CU, VALUES, "Number"));
                        assertEquals("café €", RMRegistryLookUp.getValue(CU, UNICODE, "Größe"));
                        assertEquals(MANY_COUNT, RMRegistryLookUp.getKeyNames(CU, MANY).length);
                    }
                    return null;
                }));
            }
            for (Future<?> run : runs) run.get(120, TimeUnit.SECONDS);
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void childRanEveryCaseWithoutJniComplaints() {
        assertEquals(0, run.exitCode, run.stderr);
        assertEquals(CASES.size(), run.outcomes.size(), run.stderr);
        assertFalse(run.stderr.contains("WARNING") || run.stderr.contains("FATAL"), run.stderr);
    }
}
