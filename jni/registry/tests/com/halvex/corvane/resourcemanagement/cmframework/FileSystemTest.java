package com.halvex.corvane.resourcemanagement.cmframework;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** getFileSystem against the file-system types the JDK reads from the mount table. */
class FileSystemTest {
    static Stream<Path> existingPaths() throws IOException {
        Path temporary = Files.createTempDirectory("dornwick");
        temporary.toFile().deleteOnExit();
        return Stream.of(
                Path.of("/"),
                temporary,
                Path.of(System.getenv("WX_TEST_SCRATCH")),
                Path.of(System.getProperty("java.home")),
                Path.of("/proc"));
    }

    @ParameterizedTest
    @MethodSource("existingPaths")
    void namesTheFileSystemThatHoldsAPath(Path path) throws IOException {
        String expected = Files.getFileStore(path).type();
        assertFalse(expected.isEmpty());
        assertEquals(expected, RMRegistryLookUp.getFileSystem(path.toString()));
    }

    @Test
    void nullPathNamesTheCurrentDirectorysFileSystem() throws IOException {
        assertEquals(Files.getFileStore(Path.of(".")).type(), RMRegistryLookUp.getFileSystem(null));
    }

    @Test
    void pathThatDoesNotExistGivesTheEmptyString() {
        assertEquals("", RMRegistryLookUp.getFileSystem("/no/such/dornwick/volume"));
    }
}
