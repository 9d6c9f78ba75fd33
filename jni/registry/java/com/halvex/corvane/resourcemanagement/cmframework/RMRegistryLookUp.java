package com.halvex.corvane.resourcemanagement.cmframework;

/**
 * Read-only access to the registry and one file-system query, through the natives of the
 * library {@code Dornwick}.
 *
 * <p>Strings cross into the library as the bytes of the JVM's default character set. Every
 * registry native returns its failure value (-1 for {@link #getIntValue}, {@code null} for the
 * strings and arrays, 0 for the counts) when the hive name is not one of {@code
 * HKEY_CLASSES_ROOT}, {@code HKEY_CURRENT_CONFIG}, {@code HKEY_CURRENT_USER}, {@code
 * HKEY_LOCAL_MACHINE} or {@code HKEY_USERS} (exact case), or when the registry refuses the
 * request; a registry error is also reported as one line on the process's standard output.
 */
public final class RMRegistryLookUp {
    static {
        System.loadLibrary("Dornwick");
        initIDs();
    }

    private RMRegistryLookUp() {}

    /** Caches the method IDs the other natives rely on; the class runs it once when it loads. */
    private static native void initIDs();

    /** The REG_DWORD number of a value, or -1. */
    public static native int getIntValue(String hive, String subKey, String valueName);

    /** The text of a REG_SZ value, or null. */
    public static native String getValue(String hive, String subKey, String valueName);

    /** The number of values of a key, or 0. */
    public static native int getValueCount(String hive, String subKey);

    /** The names of the values of a key, or null. */
    public static native String[] getValueNames(String hive, String subKey);

    /** The number of subkeys of a key, or 0. */
    public static native int getKeyCount(String hive, String subKey);

    /** The names of the subkeys of a key, or null. */
    public static native String[] getKeyNames(String hive, String subKey);

    /**
     * The file-system name of the volume that holds a path (the current directory's for null),
     * or the empty string when the volume cannot be read.
     */
    public static native String getFileSystem(String rootPath);
}
