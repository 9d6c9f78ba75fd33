package com.halvex.corvane.resourcemanagement.cmframework;

import java.io.File;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Runs a batch of look-up calls in a child JVM (see {@link LookupChild}) with JNI checking on,
 * and parses its output.
 */
final class LookupRun {
    /** One call: its rendered result and the lines the natives wrote to standard output. */
    record Outcome(String result, List<String> output) {}

    final List<Outcome> outcomes = new ArrayList<>();
    final String stderr;
    final int exitCode;

    /** Each call is the native's name followed by its arguments (null for a null argument). */
    LookupRun(Path workDir, List<List<String>> calls) throws Exception {
        Files.createDirectories(workDir);
        Path script = workDir.resolve("calls.txt");
        Path errors = workDir.resolve("stderr.txt");
        List<String> lines = new ArrayList<>();
        for (List<String> call : calls) {
            List<String> fields = new ArrayList<>();
            for (String f : call) fields.add(f == null ? LookupChild.NULL : f);
            lines.add(String.join("\t", fields));
        }
        Files.write(script, lines, StandardCharsets.UTF_8);

        String classPath = location(LookupChild.class) + File.pathSeparator + location(RMRegistryLookUp.class);
        ProcessBuilder pb = new ProcessBuilder(
                System.getProperty("java.home") + "/bin/java",
                "-Xcheck:jni",
                "-XX:+DisplayVMOutputToStderr",
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-Dfile.encoding=UTF-8",
                "-cp", classPath,
                LookupChild.class.getName(),
                script.toString());
        pb.redirectError(errors.toFile());
        pb.redirectInput(ProcessBuilder.Redirect.from(new File("/dev/null")));
        Process child = pb.start();
        byte[] out = child.getInputStream().readAllBytes();
        if (!child.waitFor(120, TimeUnit.SECONDS)) {
            child.destroyForcibly();
            throw new IllegalStateException("look-up child did not finish");
        }
        exitCode = child.exitValue();
        stderr = Files.readString(errors, StandardCharsets.UTF_8);
        parse(new String(out, StandardCharsets.UTF_8));
    }

    private void parse(String stdout) {
        List<String> output = null;
        for (String line : stdout.split("\n", -1)) {
            if (line.equals(LookupChild.CALL)) {
                output = new ArrayList<>();
            } else if (output != null && line.startsWith(LookupChild.RESULT)) {
                outcomes.add(new Outcome(line.substring(LookupChild.RESULT.length()), output));
                output = null;
            } else if (output != null) {
                output.add(line);
            }
        }
    }

    private static String location(Class<?> c) throws URISyntaxException {
        return new File(c.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
    }
}
