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
    /** The major version of the Java side; the runtime library compares it with its own. */
    public static final int MAJOR_VERSION = 2;
    /** The minor version of the Java side. */
    public static final int MINOR_VERSION = 3;

    private NativeObject() {}

    /**
     * Initializes the runtime for this JVM and puts the calling thread into a COM apartment.
     *
     * @param major the major version of the Java side, {@link #MAJOR_VERSION}
     * @param minor the minor version of the Java side, {@link #MINOR_VERSION}
     */
    public static native void Initialize(int major, int minor);
    /** Finalizes the bridges and tears the runtime down; the next call starts afresh. */
    public static native void Finalize();

    /**
     * Loads and initializes a generated bridge library.
     *
     * @param name the bridge's name
     * @param clsid the CLSID of the bridge's module class
     * @param version the bridge version the caller was generated for
     * @return the bridge's answer, as the bridge defines it
     */
    public static native String LoadWendaxBridge(String name, String clsid, String version);
    /**
     * Initializes a one-way bridge that the caller has already created.
     *
     * @param bridge a handle to the bridge object
     * @param name the bridge's name
     * @param clsid the CLSID of the bridge's module class
     * @param version the bridge version the caller was generated for
     */
    public static native void InitializeUniDirBridge(long bridge, String name, String clsid, String version);

    /**
     * Creates a COM object.
     *
     * @param clsid the class, a GUID string with or without braces
     * @param iid the interface wanted
     * @param javaObject the Java object to bind when the new object wraps one and has none yet, or null
     * @return a handle to interface {@code iid} of the new object
     */
    public static native long NewInstance(String clsid, String iid, Object javaObject);
    /**
     * Makes a COM object of a Java object, to pass it where COM expects an object.
     *
     * @param javaObject the Java object
     * @return an IUnknown handle to a proxy bound to {@code javaObject}
     */
    public static native long NewUnknown(Object javaObject);
    /**
     * Asks an object for an interface.
     *
     * @param handle the object, borrowed
     * @param iid the interface wanted, a GUID string
     * @return a new handle to that interface
     */
    public static native long QueryInterface(long handle, String iid);
    /**
     * Asks an object for its IUnknown, its identity.
     *
     * @param handle the object, borrowed
     * @return a new handle to the object's IUnknown
     */
    public static native long QueryUnknown(long handle);
    /**
     * Gives up the reference of a handle at once, on the calling thread.
     *
     * @param handle the handle, consumed
     */
    public static native void Release(long handle);
    /**
     * Gives up the reference of a handle on the apartment thread that owns it: at once when
     * called there, else queued for that thread.
     *
     * @param handle the handle, consumed
     */
    public static native void ReleaseInSTA(long handle);
    /** Releases the references queued by {@link #ReleaseInSTA} from other threads. */
    public static native void ReleaseAll();

    /**
     * The next element of an enumerator.
     *
     * @param handle an IEnumVARIANT, borrowed
     * @return the element as a Java object, null at the end
     */
    public static native Object EnumNext(long handle);
    /**
     * A copy of an enumerator at its current position.
     *
     * @param handle an IEnumVARIANT, borrowed
     * @return a handle to the copy
     */
    public static native long EnumClone(long handle);
    /**
     * The Java object that a COM object wraps.
     *
     * @param handle the object, borrowed
     * @return the wrapped Java object, or null when it wraps none
     */
    public static native Object GetJavaObject(long handle);
    /**
     * The CLSID registered for a programmatic identifier.
     *
     * @param progId the ProgID
     * @return the CLSID, 36 upper-case characters without braces
     */
    public static native String CLSIDFromProgID(String progId);

    /** Lets wrapped Java objects be called with the environment of the calling thread. */
    public static native void EnableMultithreadingSupport();
    /**
     * Whether the runtime runs every thread in the multithreaded apartment.
     *
     * @return true when the system property WENDAX_IN_MTA_ONLY was set at initialization
     */
    public static native boolean IsWendaxInMtaOnly();
    /** Puts the calling thread, one other than the initializing thread, into the multithreaded apartment. */
    public static native void InitializeComThread();

    /**
     * Registers an interface in the global interface table, for use on other threads.
     *
     * @param handle the interface, borrowed
     * @return the cookie that names the registration
     */
    public static native long RegisterInterfaceInGlobal(long handle);
    /**
     * Removes a registration from the global interface table.
     *
     * @param cookie the cookie of {@link #RegisterInterfaceInGlobal}
     */
    public static native void RevokeInterfaceFromGlobal(long cookie);
    /**
     * The interface of a registration in the global interface table.
     *
     * @param cookie the cookie of {@link #RegisterInterfaceInGlobal}
     * @return a new handle to the interface
     */
    public static native long GetInterfaceFromGlobal(long cookie);

    /**
     * Publishes a class loader (a {@link ClassLoader}, or null for the JVM's own class path) in
     * the running object table under {@code name}; with {@code allowDuplicate} false a name that
     * is already running fails. See {@link WendaxUtilities#publishClassLoader}.
     *
     * @param name the name COM clients bind
     * @param loader the class loader, or null
     * @param allowDuplicate whether a name that is already running may be published again
     */
    public static native void RegisterRunningServer(String name, Object loader, boolean allowDuplicate);
    /**
     * Revokes every publication made under a name.
     *
     * @param name the name
     */
    public static native void UnregisterRunningServer(String name);
}
