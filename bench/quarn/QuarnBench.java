import com.halvex.tolvik.quarn.client.wendax.IArtifactJNI;
import com.halvex.tolvik.quarn.client.wendax.IArtifactProxy;
import com.halvex.tolvik.quarn.client.wendax.IArtifactTypeJNI;
import com.halvex.tolvik.quarn.client.wendax.IArtifactTypeProxy;
import com.halvex.tolvik.quarn.client.wendax.ISessionProxy;
import com.halvex.tolvik.quarn.client.wendax.Quarn_COMBridgeObjectProxy;
import com.halvex.wendax.Dispatch;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.WendaxUtilities;
import java.util.function.LongSupplier;

/**
 * Java-to-COM calls through the generated stubs of Quarn_COMBridge against their floors, on the
 * artifact server's objects: IArtifactType.getClassID (shape ()N) and IArtifact.getName (shape
 * ()S) through the stub and through the Java proxy, against a bare JNI native of the same shape
 * doing the same work; and the stub against the same call late-bound through Dispatch.
 */
public final class QuarnBench {
    static native int bareClassId(long type);
    static native String bareName(long artifact);

    static volatile long sink;

    // Nanoseconds per call of the best of five rounds (the first rounds warm up).
    static double time(int n, LongSupplier body) {
        double best = Double.MAX_VALUE;
        for (int round = 0; round < 5; round++) {
            long t0 = System.nanoTime();
            long s = 0;
            for (int i = 0; i < n; i++) {
                s += body.getAsLong();
            }
            long t1 = System.nanoTime();
            sink += s;
            best = Math.min(best, (t1 - t0) / (double) n);
        }
        return best;
    }

    public static void main(String[] args) throws Exception {
        for (String library : new String[] {"wendax.artifactServer", "wendax.bridge"}) {
            Process p = new ProcessBuilder(System.getProperty("wendax.regsvr"), "/s", System.getProperty(library))
                    .inheritIO().start();
            if (p.waitFor() != 0) {
                throw new IllegalStateException("cannot register " + library);
            }
        }
        WendaxUtilities.loadWendax();
        Quarn_COMBridgeObjectProxy.load();
        System.loadLibrary("WendaxQuarnBenchNatives");
        int n = args.length > 0 ? Integer.parseInt(args[0]) : 2_000_000;

        ISessionProxy session = ISessionProxy.of(NativeObject.NewInstance(
                NativeObject.CLSIDFromProgID("Quarn.ArtifactServer"), ISessionProxy.IID, null));
        IArtifactProxy artifact = (IArtifactProxy) session.LocateArtifact("doc-1");
        IArtifactTypeProxy type = (IArtifactTypeProxy) artifact.getType();
        long a = artifact.nativeObject(null), t = type.nativeObject(null);

        double stubN = time(n, () -> IArtifactTypeJNI.getClassID(t));
        double proxyN = time(n, () -> type.getClassID());
        double bareN = time(n, () -> bareClassId(t));
        double stubS = time(n, () -> IArtifactJNI.getName(a).length());
        double proxyS = time(n, () -> artifact.getName().length());
        double bareS = time(n, () -> bareName(a).length());
        System.out.printf("()N getClassID: stub %.1f ns, proxy %.1f ns, bare JNI native %.1f ns; stub/bare %.2f, proxy/bare %.2f%n",
                stubN, proxyN, bareN, stubN / bareN, proxyN / bareN);
        System.out.printf("()S getName:    stub %.1f ns, proxy %.1f ns, bare JNI native %.1f ns; stub/bare %.2f, proxy/bare %.2f%n",
                stubS, proxyS, bareS, stubS / bareS, proxyS / bareS);
        System.out.printf("ratio: stub ()N getClassID / bare JNI native = %.2f (goal <= 1.30)%n", stubN / bareN);
        System.out.printf("ratio: stub ()S getName / bare JNI native = %.2f (goal <= 1.30)%n", stubS / bareS);

        int m = Math.max(1, n / 10);
        try (Dispatch late = Dispatch.of(artifact); Dispatch lateType = Dispatch.of(type)) {
            double dispatchS = time(m, () -> ((String) late.call("getName")).length());
            double dispatchN = time(m, () -> (Integer) lateType.call("getClassID"));
            System.out.printf("late-bound Dispatch.call: getName %.1f ns (%.1fx the stub), getClassID %.1f ns (%.1fx the stub)%n",
                    dispatchS, dispatchS / stubS, dispatchN, dispatchN / stubN);
            System.out.printf("ratio: Dispatch.call getName / stub = %.2f (goal -)%n", dispatchS / stubS);
            System.out.printf("ratio: Dispatch.call getClassID / stub = %.2f (goal -)%n", dispatchN / stubN);
        }
        if (sink == 0) {
            throw new IllegalStateException("no calls counted");
        }
        type.release();
        artifact.release();
        session.release();
    }
}
