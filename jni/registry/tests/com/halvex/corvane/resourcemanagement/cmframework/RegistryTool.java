package com.halvex.corvane.resourcemanagement.cmframework;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/** Fills the private registry of the test run ($WENDAX_REGISTRY) through the registry tool. */
final class RegistryTool {
    private RegistryTool() {}

    /** The tool beside the libraries: in the first folder of the library path that holds it. */
    static Path program() {
        for (String folder : System.getProperty("java.library.path").split(File.pathSeparator)) {
            Path candidate = Path.of(folder, "wendax-reg");
            if (Files.isExecutable(candidate)) return candidate;
        }
        throw new IllegalStateException("wendax-reg not found in " + System.getProperty("java.library.path"));
    }

    /** Runs the tool with its arguments; a failure fails the test with the tool's output. */
    static void run(String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(program().toString());
        command.addAll(List.of(args));
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new IllegalStateException("wendax-reg did not finish: " + command);
        }
        if (p.exitValue() != 0) {
            throw new IllegalStateException("wendax-reg failed (" + p.exitValue() + "): " + command + "\n" + output);
        }
    }

    /** Creates a key (and its parents) without values. */
    static void addKey(String key) throws IOException, InterruptedException {
        run("add", key, "/f");
    }

    /** Sets a value; `data` is in the tool's notation for `type`. */
    static void addValue(String key, String name, String type, String data) throws IOException, InterruptedException {
        run("add", key, "/v", name, "/t", type, "/d", data, "/f");
    }

    /** Imports registry text ("Windows Registry Editor Version 5.00" format). */
    static void importText(Path scratch, String text) throws IOException, InterruptedException {
        Files.createDirectories(scratch);
        Path file = Files.createTempFile(scratch, "fixture", ".reg");
        Files.writeString(file, "Windows Registry Editor Version 5.00\r\n\r\n" + text, StandardCharsets.UTF_8);
        run("import", file.toString());
    }
}
