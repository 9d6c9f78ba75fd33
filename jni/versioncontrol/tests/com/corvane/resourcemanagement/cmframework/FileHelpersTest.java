package com.corvane.resourcemanagement.cmframework;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.UserDefinedFileAttributeView;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import org.junit.jupiter.api.Test;

/** The attribute setters, the DOS device list and the file-system name. */
class FileHelpersTest {
    /** Where the platform keeps the hidden, system and archive attributes of a file. */
    private static final String ATTRIBUTES = "wendax.attributes";

    private static UserDefinedFileAttributeView view(Path file) {
        return Files.getFileAttributeView(file, UserDefinedFileAttributeView.class);
    }

    private static boolean writable(Path file) throws IOException {
        return Files.getPosixFilePermissions(file).contains(PosixFilePermission.OWNER_WRITE);
    }

    @Test
    void readOnlyThenWriteableReplaceAllAttributes() throws IOException {
        Path file = Files.writeString(Double.SCRATCH.resolve("hidden.txt"), "x");
        view(file).write(ATTRIBUTES, StandardCharsets.US_ASCII.encode("0x22"));  // hidden and archive
        assertEquals(List.of(ATTRIBUTES), view(file).list());

        assertEquals(0, VersiloConnection.setFileReadOnly(file.toString()));
        assertFalse(writable(file));
        assertEquals(List.of(), view(file).list(), "no longer hidden");

        assertEquals(0, VersiloConnection.setFileWriteable(file.toString()));
        assertTrue(writable(file));
        assertEquals(List.of(), view(file).list());
    }

    @Test
    void missingPathGivesOne() {
        String missing = Double.SCRATCH.resolve("no such file").toString();
        assertEquals(1, VersiloConnection.setFileReadOnly(missing));
        assertEquals(1, VersiloConnection.setFileWriteable(missing));
    }

    @Test
    void mountPoints() throws IOException {
        String all = VersiloConnection.getMountPoints("");
        assertTrue(all.endsWith("\n"), all);
        List<String> devices = Arrays.asList(all.split("\n"));
        assertTrue(devices.contains("/"), all);
        assertTrue(devices.contains("/proc"), all);
        assertFalse(devices.contains(""), all);

        String root = VersiloConnection.getMountPoints("/");
        assertTrue(root.endsWith("\n") && !root.isBlank(), root);
        assertEquals("", VersiloConnection.getMountPoints("/no/such/device"));
    }

    @Test
    void fileSystemName() throws IOException {
        assertEquals(Files.getFileStore(Path.of("/proc")).type(), VersiloConnection.oviGetFileSystem("/proc"));
        assertEquals(Files.getFileStore(Double.SCRATCH).type(), VersiloConnection.oviGetFileSystem(
                Double.SCRATCH.toString()));
        assertEquals("", VersiloConnection.oviGetFileSystem("/no/such/volume"));
    }
}
