/** Timing loops in native code: each returns {operation ns, floor ns}. */
final class WendaxBenchNatives {
    static {
        System.loadLibrary("WendaxBenchNatives");
    }

    static final int VT_I4 = 3;
    static final int VT_R8 = 5;
    static final int VT_BSTR = 8;

    private WendaxBenchNatives() {}

    static native double[] toSafeArray(Object array, int vt, int rounds);
    static native double[] getSafeArray(int length, int rounds);
    static native double[] bstrToString(int length, int rounds);
    static native double[] stringToBstr(String text, int rounds);
    static native double[] dispatchCall(Object target, String member, String signature, int[] args, int rounds);
}
