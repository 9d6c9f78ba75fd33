package com.halvex.corvane.resourcemanagement.cmframework;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Comparator;
import java.util.stream.Collectors;

/**
 * Runs look-ups in a JVM of its own so that the natives' report lines, written with C stdio, can
 * be read from its standard output. Reads one call a line from the UTF-8 file named by its
 * argument (fields separated by tabs, {@link #NULL} for a null argument) and writes, per call, a
 * {@link #CALL} line, the natives' output, and the rendered result after {@link #RESULT}.
 */
public final class LookupChild {
    static final String NULL = "<null>";
    static final String CALL = "@@call";
    static final String RESULT = "=> ";

    public static void main(String[] args) throws Exception {
        PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), false, StandardCharsets.UTF_8);
        for (String line : Files.readAllLines(Path.of(args[0]), StandardCharsets.UTF_8)) {
            String[] fields = line.split("\t", -1);
            String[] a = new String[fields.length - 1];
            for (int i = 1; i < fields.length; i++) {
                a[i - 1] = fields[i].equals(NULL) ? null : fields[i];
            }
            out.println(CALL);
            out.flush();
            String result = call(fields[0], a);
            out.println(RESULT + result);
            out.flush();
        }
    }

    private static String call(String method, String[] a) {
        switch (method) {
            case "getIntValue": return Integer.toString(RMRegistryLookUp.getIntValue(a[0], a[1], a[2]));
            case "getValue": return render(RMRegistryLookUp.getValue(a[0], a[1], a[2]));
            case "getValueCount": return Integer.toString(RMRegistryLookUp.getValueCount(a[0], a[1]));
            case "getKeyCount": return Integer.toString(RMRegistryLookUp.getKeyCount(a[0], a[1]));
            case "getValueNames": return render(RMRegistryLookUp.getValueNames(a[0], a[1]));
            case "getKeyNames": return render(RMRegistryLookUp.getKeyNames(a[0], a[1]));
            default: throw new IllegalArgumentException("unknown native " + method);
        }
    }

    /** A string in quotes, or null. */
    static String render(String s) {
        return s == null ? "null" : '"' + s + '"';
    }

    /** The elements in sorted order (the natives promise no order), or null. */
    static String render(String[] names) {
        if (names == null) return "null";
        return Arrays.stream(names)
                .sorted(Comparator.nullsFirst(Comparator.naturalOrder()))
                .map(LookupChild::render)
                .collect(Collectors.joining(",", "[", "]"));
    }
}
