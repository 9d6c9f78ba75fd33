import com.halvex.wendax.NativeObject;
import com.halvex.wendax.testing.TestNatives;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;

/**
 * Figures of the Java-to-COM natives, each against its floor measured in the same run and
 * repeated (medians and spread, see BenchFigures). Section "natives": QueryUnknown+Release of a
 * handle against one bare native doing an AddRef/Release pair; ReleaseInSTA from 8 threads into
 * a waiting STA thread against an uncontended append to a locked list; strings both ways against
 * NewString and a BSTR made of the same units; late-bound calls through the dispatch proxy against
 * the direct JNI call (also alone, as section "dispatch"). Section "arrays" (run in a JVM of its
 * own, so that no earlier figure has shaped the allocator): toSafeArray against a memcpy of the
 * same bytes into a block allocated and freed each time, as the conversion's own is, and
 * getSafeArray against the JNI floor.
 */
public final class RuntimeBench {
    static final String COUNTED = "{72FECA34-1ACF-4CED-B1A2-C16B46F10038}";
    static final String IUNKNOWN = "{00000000-0000-0000-C000-000000000046}";

    public static void main(String[] args) throws Exception {
        final String section = args.length > 0 ? args[0] : "natives";
        System.loadLibrary("WendaxRT");
        if (TestNatives.registerServer(System.getProperty("wendax.testServer")) != 0) {
            throw new IllegalStateException("cannot register the test server");
        }
        Exception[] failure = new Exception[1];
        Thread sta = new Thread(() -> {
            try {
                NativeObject.Initialize(2, 3);
                NativeObject.LoadWendaxBridge("bench", "{9C1E4A77-3F0B-4D2E-8B61-5A7D2C9E0F14}", "1.0");
                if (section.equals("arrays")) {
                    arrays();
                } else if (section.equals("dispatch")) {
                    dispatchCalls();
                } else {
                    natives();
                }
                NativeObject.Finalize();
            } catch (Exception e) {
                failure[0] = e;
            }
        }, "STA");
        sta.start();
        sta.join();
        if (failure[0] != null) {
            throw failure[0];
        }
    }

    static void natives() throws Exception {
        long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        final int n = 1_000_000;
        BenchFigures.report("QueryUnknown+Release", "one native, AddRef+Release", "-", () -> {
            long t0 = System.nanoTime();
            for (int i = 0; i < n; i++) {
                NativeObject.Release(NativeObject.QueryUnknown(h));
            }
            long t1 = System.nanoTime();
            for (int i = 0; i < n; i++) {
                TestNatives.refCount(h);
            }
            long t2 = System.nanoTime();
            return new double[] {(t1 - t0) / (double) n, (t2 - t1) / (double) n};
        });
        NativeObject.Release(h);

        BenchFigures.report("ReleaseInSTA from 8 threads, per release", "locked append", "-", RuntimeBench::releaseInSta);

        for (int length : new int[] {1, 32, 1000}) {
            BenchFigures.report("toJavaObject of a BSTR of " + length + " units", "NewString", "-",
                    () -> WendaxBenchNatives.bstrToString(length, 1_000_000));
            char[] units = new char[length];
            Arrays.fill(units, 'x');
            String text = new String(units);
            BenchFigures.report("toVariant of a String of " + length + " units", "GetStringRegion+SysAllocStringLen",
                    "-", () -> WendaxBenchNatives.stringToBstr(text, 1_000_000));
        }

        dispatchCalls();
    }

    static void dispatchCalls() throws Exception {
        StringBuilder builder = new StringBuilder("0123456789");
        BenchFigures.report("DispatchProxy::Invoke StringBuilder.length()", "direct JNI call", "<= 5.00",
                () -> WendaxBenchNatives.dispatchCall(builder, "length", "()I", new int[0], 500_000));
        Adder adder = new Adder();
        BenchFigures.report("DispatchProxy::Invoke add(int,int)", "direct JNI call", "<= 5.00",
                () -> WendaxBenchNatives.dispatchCall(adder, "add", "(II)I", new int[] {2, 3}, 500_000));
    }

    // 800,000 objects released from 8 threads into the STA: about a quarter of a second of
    // releases, ended exactly when the last object is gone (each APC wakes the STA at once).
    static double[] releaseInSta() throws Exception {
        final int threads = 8;
        final int perThread = 100_000;
        int base = TestNatives.liveObjects();
        long[] handles = new long[threads * perThread];
        for (int i = 0; i < handles.length; i++) {
            handles[i] = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        }
        CountDownLatch start = new CountDownLatch(1);
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int from = t * perThread;
            Thread w = new Thread(() -> {
                try {
                    start.await();
                } catch (InterruptedException e) {
                    return;
                }
                for (int i = from; i < from + perThread; i++) {
                    NativeObject.ReleaseInSTA(handles[i]);
                }
            });
            workers.add(w);
            w.start();
        }
        long t0 = System.nanoTime();
        start.countDown();
        while (TestNatives.liveObjects() > base) {
            TestNatives.sleepAlertably(1000);
        }
        long t1 = System.nanoTime();
        for (Thread w : workers) {
            w.join();
        }
        List<Long> list = new ArrayList<>();
        Object lock = new Object();
        long f0 = System.nanoTime();
        for (int i = 0; i < handles.length; i++) {
            synchronized (lock) {
                list.add((long) i);
            }
        }
        long f1 = System.nanoTime();
        return new double[] {(t1 - t0) / (double) handles.length, (f1 - f0) / (double) handles.length};
    }

    static void arrays() throws Exception {
        // The arrays hold data, as the floor's source does: never-written memory could be read
        // from the kernel's shared zero page, far cheaper than real data.
        int[] million = new int[1_000_000];
        Arrays.fill(million, 7);
        BenchFigures.report("toSafeArray of int[1000000]", "malloc+memcpy+free", "<= 1.30",
                () -> WendaxBenchNatives.toSafeArray(million, WendaxBenchNatives.VT_I4, 100));
        int[] tenMillion = new int[10_000_000];
        Arrays.fill(tenMillion, 7);
        BenchFigures.report("toSafeArray of int[10000000]", "malloc+memcpy+free", "<= 1.30",
                () -> WendaxBenchNatives.toSafeArray(tenMillion, WendaxBenchNatives.VT_I4, 10));
        double[] doubles = new double[1_000_000];
        Arrays.fill(doubles, 7.5);
        BenchFigures.report("toSafeArray of double[1000000]", "malloc+memcpy+free", "<= 1.30",
                () -> WendaxBenchNatives.toSafeArray(doubles, WendaxBenchNatives.VT_R8, 100));
        String[] strings = new String[100_000];
        for (int i = 0; i < strings.length; i++) {
            strings[i] = "item " + i;
        }
        BenchFigures.report("toSafeArray of String[100000]", "GetObjectArrayElement+SysAllocStringLen", "-",
                () -> WendaxBenchNatives.toSafeArray(strings, WendaxBenchNatives.VT_BSTR, 20));
        BenchFigures.report("getSafeArray of 1000000 VT_I4", "NewIntArray+SetIntArrayRegion", "<= 1.20",
                () -> WendaxBenchNatives.getSafeArray(1_000_000, 100));
        BenchFigures.report("getSafeArray of 10000000 VT_I4", "NewIntArray+SetIntArrayRegion", "<= 1.20",
                () -> WendaxBenchNatives.getSafeArray(10_000_000, 10));
    }

    public static final class Adder {
        public int add(int a, int b) {
            return a + b;
        }
    }
}
