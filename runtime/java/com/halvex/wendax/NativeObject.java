package com.halvex.wendax;

/**
 * The natives of the runtime library {@code libWendaxRT.so}. Every handle that a native returns
 * carries one COM reference owned by the caller; natives that take a handle borrow it, except
 * {@link #Release} and {@link #ReleaseInSTA}, which consume it.
 *
 * <p>The library is loaded by {@link WendaxUtilities#loadWendax(String)} or
 * {@link WendaxUtilities#loadWendax()}, which also run {@link #Initialize}.
 */
public final class NativeObject {
    /** The version of the Java side; the runtime library compares it with its own. */
    public static final int MAJOR_VERSION = 2;
    public static final int MINOR_VERSION = 3;

    private NativeObject() {}

    public static native void Initialize(int major, int minor);
    public static native void Finalize();

    public static native String LoadWendaxBridge(String name, String clsid, String version);
    public static native void InitializeUniDirBridge(long bridge, String name, String clsid, String version);

    public static native long NewInstance(String clsid, String iid, Object javaObject);
    public static native long NewUnknown(Object javaObject);
    public static native long QueryInterface(long handle, String iid);
    public static native long QueryUnknown(long handle);
    public static native void Release(long handle);
    public static native void ReleaseInSTA(long handle);
    public static native void ReleaseAll();

    public static native Object EnumNext(long handle);
    public static native long EnumClone(long handle);
    public static native Object GetJavaObject(long handle);
    public static native String CLSIDFromProgID(String progId);

    public static native void EnableMultithreadingSupport();
    public static native boolean IsWendaxInMtaOnly();
    public static native void InitializeComThread();

    public static native long RegisterInterfaceInGlobal(long handle);
    public static native void RevokeInterfaceFromGlobal(long cookie);
    public static native long GetInterfaceFromGlobal(long cookie);

    /**
     * Publishes a class loader (a {@link ClassLoader}, or null for the JVM's own class path) in
     * the running object table under {@code name}; with {@code allowDuplicate} false a name that
     * is already running fails. See {@link WendaxUtilities#publishClassLoader}.
     */
    public static native void RegisterRunningServer(String name, Object loader, boolean allowDuplicate);
    /** Revokes every publication made under {@code name}. */
    public static native void UnregisterRunningServer(String name);
}
