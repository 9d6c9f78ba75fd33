package com.halvex.wendax.testing;

/** Test helpers in native code: apartments, alertable waits, reference counts, error information. */
public final class TestNatives {
    static {
        System.loadLibrary("WendaxTestNatives");
    }

    private TestNatives() {}

    /** OleInitialize on the calling thread; the HRESULT. */
    public static native int oleInitialize();
    public static native void oleUninitialize();
    /** CoInitializeEx(COINIT_MULTITHREADED) on the calling thread; the HRESULT. */
    public static native int coInitializeMta();
    public static native void coUninitialize();
    /** SleepEx(ms, TRUE): runs queued APCs; the result (0xC0 when an APC ran). */
    public static native int sleepAlertably(int ms);
    /** The reference count of the object behind a handle (not counting this query). */
    public static native int refCount(long handle);
    /** Sets COM error information on the calling thread (null texts stay null). */
    public static native void setComErrorInfo(String source, String description);
    /** The Java object bound into a COM object's IJavaObject, or null. */
    public static native Object boundObject(long handle);
    /** IJavaObject::SetObject on the handle's object: {code, error source, error description}. */
    public static native Object[] bindObject(long handle, Object object);

    /** Loads the COM test server and registers it in the registry; the HRESULT. */
    public static native int registerServer(String path);
    /** Live objects of the test server. */
    public static native int liveObjects();
    /** What the throwing test object throws from (bits: 1 QueryInterface, 2 Release, 4 Next, 8 Clone). */
    public static native void setThrowMode(int mode);
    /** Makes creation of the failing test class fail with hr, with error information when a text is given. */
    public static native void setFailure(int hr, String source, String description);
    /**
     * Throws {@code thrown} (none when null) and lets the service object of the last test bridge
     * report it: {Integer code, error source, error description}.
     */
    public static native Object[] reportJavaException(Throwable thrown);
    /** A new Java proxy of the handle's object, made with the generic proxy info of the last test bridge's service. */
    public static native Object newGenericProxy(long handle);
    /** How many times test bridges were finalized. */
    public static native int bridgeFinalizations();
    /** What the test bridges' Finalize returns from now on. */
    public static native void setBridgeFinalizeResult(int hr);
    /** What the test bridges' GetHINSTANCE returns from now on (0: the module handle). */
    public static native void setBridgeHinstanceResult(int hr);
    /** Moves, resets and locks JNI support references to a and b; true when each step behaved. */
    public static native boolean exerciseJniReferences(Object a, Object b);
    /** What the JVM's JNI global references refer to ("Lpkg/Cls;", or "class Lpkg/Cls;" for a class object). */
    public static native String[] jniGlobalRefTargets();

    // The service's conversions and COM proxies, driven as a bridge or a COM client would (the
    // service of the last test bridge).

    /** The VARIANT that toVariant makes of a value: "VT_I4 5", "VT_ARRAY|VT_VARIANT [VT_I4 1]", ... */
    public static native String describeVariant(Object value);
    /** toVariant and back through toJavaObject. */
    public static native Object roundTrip(Object value);
    /** toJavaObject of a VARIANT built from a spec: "UI4:0xFFFFFFFF", "ARRAY:BSTR:1:a,b", "ARRAY2D:I4". */
    public static native Object fromVariant(String spec);
    /** toJavaArray of count copies of a handle as interface elements, with a typed proxy info record. */
    public static native Object typedArray(Class<?> iface, Class<?> proxy, long handle, int count);
    /** IDispatch::Invoke by a COM client on a Java object: {hr, result, excepinfo, by-reference arrays after the call...}. */
    public static native String[] dispatchInvoke(Object target, String member, int flags, Object[] args,
                                                 boolean byRefArrays, int namedArgs);
    /** GetIDsOfNames on a Java object's IDispatch: {hr, first id}. */
    /** A one-argument method called with an array of VARIANTs by reference: {hr, the array after}. */
    public static native String[] dispatchByRefArray(Object target, String member, Object[] values);
    public static native int[] dispatchIdsOfNames(Object target, String[] names);
    /** The HRESULT of QueryInterface on the COM wrapper of a Java object. */
    public static native int queryWrapper(Object target, String iid);
    /** Service operation 5 with an optional CLSID and IID: "hr object" or "hr null". */
    public static native String comObject(String clsid, String iid, Object value);
    /** Service operation 15: "hr" and the SAFEARRAY described, or "hr null". */
    public static native String safeArrayOf(Object array, int elementType);
    /** Next(count) of a Java enumeration seen as IEnumVARIANT: {"hr fetched", elements...}; with clone: {hr of Clone, error text, hr of Reset}. */
    /** Drives a Java enumeration's IEnumVARIANT with "S<n>" (Skip), "N<n>" (Next) and "C" (Clone) steps. */
    public static native String[] driveEnumeration(java.util.Enumeration<?> enumeration, String script);
    public static native String[] enumerate(java.util.Enumeration<?> enumeration, int count, boolean clone);
    /** For Each of a COM client over a Java object: {"hr fetched" of Next(count), elements...}, or the failing HRESULT. */
    public static native String[] forEach(Object target, int count);
    /** toJavaArray of the array of a VARIANT built from a spec ("ARRAY:I4:0:1,2"), read as elementType. */
    public static native Object javaArrayOf(String spec, int elementType);
}
