package com.corvane.resourcemanagement.cmframework;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The version-control double of the tests: its automation library registered in the private
 * registry of the run, the installation key, and the repository state file that the library and
 * versictl share. Commands the double receives are read back from its log.
 */
final class Double {
    static final String KEY = "HKLM\\SOFTWARE\\Morwen\\Versilo\\CurrentVersion";
    static final Path HOME = Path.of(System.getProperty("versilo.home"));
    static final Path OVI = Path.of(System.getProperty("versilo.ovi"));
    static final Path BIN = Path.of(System.getProperty("wendax.bin"));
    static final Path SCRATCH = Path.of(System.getenv("WX_TEST_SCRATCH"));
    static final Path STATE = SCRATCH.resolve("versilo.state");
    static final Path LOG = SCRATCH.resolve("versilo.state.log");

    /** The repository of most tests. */
    static final String REPOSITORY = String.join("\n",
            "elem\t/vob/src\t1\t0\toid-dir",
            "elem\t/vob/src/a.c\t3\t0\toid-a",
            "elem\t/vob/src/co.c\t2\t1\toid-co",
            "elem\t/vob/src/aborted.c\t1\t0\toid-ab",
            "private\t/vob/src/new file.c",
            "elem\t/vob/doc\t1\t0\toid-doc",
            "elem\t/vob/doc/readme\t5\t0\toid-readme",
            "vob\t/vob\tfam-1",
            "view\tdev_view\t/vob\t1\t0\tact1\tdev_stream",
            "view\torbit_view\t/orbit\t0\t1\t\torbit_stream",
            "activity\tdev_view\tact1\tFix the build",
            "activity\tdev_view\tact2\tSecond",
            "project\tdev_stream\tproj1",
            "istream\tproj1\tpvob\tproj1_int",
            "changed\t/vob/src/co.c",
            "");

    private static boolean registered;

    private Double() {}

    static void tool(String program, String... args) {
        int code = run(program, args);
        if (code != 0) throw new IllegalStateException(program + " failed (" + code + "): " + Arrays.toString(args));
    }

    /** Runs one of the platform's tools; its exit code. */
    static int run(String program, String... args) {
        List<String> command = new ArrayList<>();
        command.add(BIN.resolve(program).toString());
        command.addAll(Arrays.asList(args));
        try {
            Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
            String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            if (!p.waitFor(60, TimeUnit.SECONDS)) {
                p.destroyForcibly();
                throw new IllegalStateException(program + " did not finish: " + command);
            }
            if (p.exitValue() != 0) System.err.println(command + ": " + output);
            return p.exitValue();
        } catch (IOException | InterruptedException e) {
            throw new IllegalStateException(e);
        }
    }

    static void setValue(String name, String type, String data) {
        tool("wendax-reg", "add", KEY, "/v", name, "/t", type, "/d", data, "/f");
    }

    /** Deletes the value when it is there. */
    static void deleteValue(String name) {
        run("wendax-reg", "delete", KEY, "/v", name, "/f");
    }

    static void register() {
        tool("wendax-regsvr", "/s", OVI.toString());
    }

    static void unregister() {
        tool("wendax-regsvr", "/u", "/s", OVI.toString());
    }

    /** A complete installation with the double's state file; the library connected to it. */
    static void install() {
        if (!registered) {
            register();
            registered = true;
        }
        setValue("ProductHome", "REG_SZ", HOME.toString());
        setValue("InstallConfiguration", "REG_BINARY", "0100");
        setValue("VersiloMajorVersion", "REG_SZ", "7");
        setValue("DoubleStateFile", "REG_SZ", STATE.toString());
        state(REPOSITORY);
        reconnect();
    }

    /** Discards the library's client and connects a new one; the result of startOvi. */
    static int reconnect() {
        VersiloConnection.stopOvi(0);
        return VersiloConnection.startOvi();
    }

    /** Writes the repository state and empties the command log. */
    static void state(String text) {
        try {
            Files.writeString(STATE, text, StandardCharsets.UTF_8);
            Files.deleteIfExists(LOG);
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    /** The repository state with extra lines. */
    static void stateWith(String... lines) {
        state(REPOSITORY + String.join("\n", lines) + "\n");
    }

    /** The commands received since the last state(), in order. */
    static List<String> received() {
        try {
            if (!Files.exists(LOG)) return List.of();
            String log = Files.readString(LOG, StandardCharsets.UTF_8);
            List<String> records = new ArrayList<>(Arrays.asList(log.split("\0", -1)));
            records.remove(records.size() - 1);
            return records;
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    static String repositoryState() {
        try {
            return Files.readString(STATE, StandardCharsets.UTF_8);
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }
}
