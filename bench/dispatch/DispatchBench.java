import com.halvex.wendax.Dispatch;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.WendaxUtilities;

/**
 * Dispatch.call("Quote", 2, 3) on the example catalog (names cached, arguments and result
 * converted by the runtime, IDispatch::Invoke through the catalog's type information) against a
 * typed JNI call of ICatalog::Quote through its vtable, the floor of any call from Java.
 */
public final class DispatchBench {
    static final String IID_ICATALOG = "{3E7B5C20-8D41-4F6A-9C0E-5A1D2B3C4D02}";

    static native double quote(long catalog, int position, int quantity);

    public static void main(String[] args) throws Exception {
        Process p = new ProcessBuilder(System.getProperty("wendax.regsvr"), "/s", System.getProperty("wendax.catalog"))
                .inheritIO().start();
        if (p.waitFor() != 0) {
            throw new IllegalStateException("cannot register the catalog");
        }
        WendaxUtilities.loadWendax();
        System.loadLibrary("WendaxDispatchBenchNatives");
        int n = args.length > 0 ? Integer.parseInt(args[0]) : 300_000;
        try (Dispatch catalog = Dispatch.create("Wendax.Catalog")) {
            catalog.call("Add", "lamp", 12, null);
            catalog.call("Add", "chair", "40.50", null);
            long typed = NativeObject.QueryInterface(catalog.nativeObject(null), IID_ICATALOG);
            double[] sink = new double[1];
            BenchFigures.report("Dispatch.call(\"Quote\", 2, 3)", "typed JNI call through the vtable", "<= 5.00", () -> {
                long t0 = System.nanoTime();
                for (int i = 0; i < n; i++) {
                    sink[0] += (Double) catalog.call("Quote", 2, 3);
                }
                long t1 = System.nanoTime();
                for (int i = 0; i < n; i++) {
                    sink[0] += quote(typed, 2, 3);
                }
                long t2 = System.nanoTime();
                return new double[] {(t1 - t0) / (double) n, (t2 - t1) / (double) n};
            });
            double expected = 2.0 * n * 121.5 * (BenchFigures.REPETITIONS + 1);
            if (sink[0] != expected) {
                throw new IllegalStateException("unexpected quote total " + sink[0]);
            }
            NativeObject.Release(typed);
        }
        NativeObject.Finalize();
    }
}
