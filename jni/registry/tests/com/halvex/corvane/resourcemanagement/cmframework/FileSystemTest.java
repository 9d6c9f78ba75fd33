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
        Stream<Path> paths = Stream.of(
                Path.of("/"),
                temporary,
                Path.of(System.getenv("WX_TEST_SCRATCH")),
                Path.of(System.getProperty("java.home")),
                Path.of("/proc"));
        // A path beyond ASCII crosses as the bytes of the default character set (UTF-8); the JDK
        // can create it only when its file names are UTF-8 too.
        if ("UTF-8".equalsIgnoreCase(System.getProperty("sun.jnu.encoding"))) {
            Path nonAscii = Files.createDirectories(Path.of(System.getenv("WX_TEST_SCRATCH"), "Ördner ß"));
            paths = Stream.concat(paths, Stream.of(nonAscii));
        }
        return paths;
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
