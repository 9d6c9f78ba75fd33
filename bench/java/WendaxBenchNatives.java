/** Timing loops in native code: each returns {operation ns, floor ns}. */
final class WendaxBenchNatives {
    static {
        System.loadLibrary("WendaxBenchNatives");
    }

    private WendaxBenchNatives() {}

    static native double[] toSafeArray(int[] array, int rounds);
    static native double[] getSafeArray(int length, int rounds);
    static native double[] bstrToString(int rounds);
    static native double[] dispatchCall(Object target, String member, String signature, int[] args, int rounds);
}
