import com.halvex.wendax.NativeObject;
import com.halvex.wendax.testing.TestNatives;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Figures of the Java-to-COM natives, each against its floor measured in the same run:
 * QueryUnknown+Release of a handle against one bare native doing an AddRef/Release pair, and
 * ReleaseInSTA from 8 threads into a waiting STA thread against an uncontended append to a
 * locked list; array and string conversion against memcpy and NewString, and late-bound calls
 * through the dispatch proxy against the direct JNI call.
 */
public final class RuntimeBench {
    static final String COUNTED = "{72FECA34-1ACF-4CED-B1A2-C16B46F10038}";
    static final String IUNKNOWN = "{00000000-0000-0000-C000-000000000046}";

    public static void main(String[] args) throws Exception {
        System.loadLibrary("WendaxRT");
        if (TestNatives.registerServer(System.getProperty("wendax.testServer")) != 0) {
            throw new IllegalStateException("cannot register the test server");
        }
        Thread sta = new Thread(() -> {
            try {
                run();
            } catch (Exception e) {
                throw new RuntimeException(e);
            }
        }, "STA");
        sta.start();
        sta.join();
    }

    static void run() throws Exception {
        NativeObject.Initialize(2, 3);
        long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        final int n = 2_000_000;
        for (int round = 0; round < 2; round++) {  // the first round warms up
            long t0 = System.nanoTime();
            for (int i = 0; i < n; i++) {
                NativeObject.Release(NativeObject.QueryUnknown(h));
            }
            long t1 = System.nanoTime();
            for (int i = 0; i < n; i++) {
                TestNatives.refCount(h);
            }
            long t2 = System.nanoTime();
            if (round == 1) {
                double call = (t1 - t0) / (double) n;
                double floor = (t2 - t1) / (double) n;
                System.out.printf("QueryUnknown+Release: %.1f ns, floor (one native, AddRef+Release) %.1f ns, ratio %.2f%n",
                        call, floor, call / floor);
            }
        }
        NativeObject.Release(h);

        final int threads = 8;
        final int perThread = 20_000;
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
        long apcs = 0;
        long t0 = System.nanoTime();
        start.countDown();
        while (TestNatives.liveObjects() > base) {
            if (TestNatives.sleepAlertably(1) == 0xC0) {
                apcs++;
            }
        }
        long t1 = System.nanoTime();
        for (Thread w : workers) {
            w.join();
        }
        double perSecond = handles.length / ((t1 - t0) / 1e9);

        List<Long> list = new ArrayList<>();
        Object lock = new Object();
        long f0 = System.nanoTime();
        for (int i = 0; i < handles.length; i++) {
            synchronized (lock) {
                list.add((long) i);
            }
        }
        long f1 = System.nanoTime();
        double floorPerSecond = handles.length / ((f1 - f0) / 1e9);
        System.out.printf("ReleaseInSTA from %d threads: %.0f releases/s, %.4f APCs per release; floor (locked append) %.0f/s, ratio %.2f%n",
                threads, perSecond, apcs / (double) handles.length, floorPerSecond, floorPerSecond / perSecond);
        NativeObject.LoadWendaxBridge("bench", "{9C1E4A77-3F0B-4D2E-8B61-5A7D2C9E0F14}", "1.0");
        int[] million = new int[1_000_000];
        WendaxBenchNatives.toSafeArray(million, 20);  // warm-up
        report("toSafeArray of int[1000000]", "memcpy", WendaxBenchNatives.toSafeArray(million, 200));
        report("getSafeArray of 1000000 VT_I4", "memcpy", WendaxBenchNatives.getSafeArray(1_000_000, 200));
        report("toJavaObject of a 32-unit BSTR", "NewString", WendaxBenchNatives.bstrToString(1_000_000));
        StringBuilder builder = new StringBuilder("0123456789");
        WendaxBenchNatives.dispatchCall(builder, "length", "()I", new int[0], 100_000);
        report("DispatchProxy::Invoke StringBuilder.length()", "direct JNI call",
                WendaxBenchNatives.dispatchCall(builder, "length", "()I", new int[0], 1_000_000));
        Adder adder = new Adder();
        WendaxBenchNatives.dispatchCall(adder, "add", "(II)I", new int[] {2, 3}, 100_000);
        report("DispatchProxy::Invoke add(int,int)", "direct JNI call",
                WendaxBenchNatives.dispatchCall(adder, "add", "(II)I", new int[] {2, 3}, 1_000_000));
        NativeObject.Finalize();
    }

    public static final class Adder {
        public int add(int a, int b) {
            return a + b;
        }
    }

    static void report(String what, String floor, double[] figures) {
        System.out.printf("%s: %.1f ns, floor (%s) %.1f ns, ratio %.2f%n", what, figures[0], floor, figures[1],
                figures[0] / figures[1]);
    }
}
