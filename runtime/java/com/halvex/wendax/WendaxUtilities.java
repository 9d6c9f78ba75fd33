package com.halvex.wendax;

import java.io.File;

/** Start-up of the Java side of the runtime. */
public final class WendaxUtilities {
    /** The file name of the runtime library in the platform's library folders. */
    public static final String LIBRARY_NAME = "WendaxRT";

    private static final Object LOAD_LOCK = new Object();
    private static String loadedFrom;

    private WendaxUtilities() {}

    /**
     * Loads the runtime library from its full path into this JVM and initializes the runtime
     * with this side's version. Loading the same library again only initializes again, which
     * the runtime ignores while it is initialized.
     */
    public static void loadWendax(String libraryPath) {
        if (libraryPath == null) {
            throw new IllegalArgumentException("libraryPath is null");
        }
        synchronized (LOAD_LOCK) {
            String path = new File(libraryPath).getAbsolutePath();
            if (loadedFrom == null) {
                System.load(path);
                loadedFrom = path;
            }
        }
        NativeObject.Initialize(NativeObject.MAJOR_VERSION, NativeObject.MINOR_VERSION);
    }

    /** Loads the runtime library from {@code java.library.path} and initializes the runtime. */
    public static void loadWendax() {
        synchronized (LOAD_LOCK) {
            if (loadedFrom == null) {
                System.loadLibrary(LIBRARY_NAME);
                loadedFrom = System.mapLibraryName(LIBRARY_NAME);
            }
        }
        NativeObject.Initialize(NativeObject.MAJOR_VERSION, NativeObject.MINOR_VERSION);
    }
}
