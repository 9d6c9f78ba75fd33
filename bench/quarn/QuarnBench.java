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

    // Nanoseconds per call of one round of n calls.
    static double time(int n, LongSupplier body) {
        long t0 = System.nanoTime();
        long s = 0;
        for (int i = 0; i < n; i++) {
            s += body.getAsLong();
        }
        long t1 = System.nanoTime();
        sink += s;
        return (t1 - t0) / (double) n;
    }

    // The call and its floor timed in turn in every repetition, so that both see the same load.
    static void report(String what, String floor, String goal, int n, LongSupplier call, LongSupplier floorCall)
            throws Exception {
        BenchFigures.report(what, floor, goal, () -> new double[] {time(n, call), time(n, floorCall)});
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

        LongSupplier bareN = () -> bareClassId(t);
        LongSupplier bareS = () -> bareName(a).length();
        report("stub ()N getClassID", "bare JNI native", "<= 1.30", n, () -> IArtifactTypeJNI.getClassID(t), bareN);
        report("stub ()S getName", "bare JNI native", "<= 1.30", n, () -> IArtifactJNI.getName(a).length(), bareS);
        report("Java proxy ()N getClassID", "bare JNI native", "-", n, () -> type.getClassID(), bareN);
        report("Java proxy ()S getName", "bare JNI native", "-", n, () -> artifact.getName().length(), bareS);

        int m = Math.max(1, n / 10);
        try (Dispatch late = Dispatch.of(artifact); Dispatch lateType = Dispatch.of(type)) {
            report("Dispatch.call getName", "the stub", "-", m, () -> ((String) late.call("getName")).length(),
                    () -> IArtifactJNI.getName(a).length());
            report("Dispatch.call getClassID", "the stub", "-", m, () -> (Integer) lateType.call("getClassID"),
                    () -> IArtifactTypeJNI.getClassID(t));
        }
        if (sink == 0) {
            throw new IllegalStateException("no calls counted");
        }
        type.release();
        artifact.release();
        session.release();
    }
}
