import java.util.Arrays;

/**
 * Repeats a measurement of {operation ns, floor ns} and reports the medians, the ratio of the
 * medians and the spread of the ratio over the repetitions, in the ratio-line form that
 * scripts/bench.sh gathers ("ratio: what = value (goal ...)").
 */
final class BenchFigures {
    static final int REPETITIONS = 7;

    interface Measure {
        double[] run() throws Exception;
    }

    private BenchFigures() {}

    /** Runs {@code m} once to warm up, then {@link #REPETITIONS} times; goal is "<= 1.30" or "-". */
    static void report(String what, String floor, String goal, Measure m) throws Exception {
        m.run();
        double[] ops = new double[REPETITIONS];
        double[] floors = new double[REPETITIONS];
        double[] ratios = new double[REPETITIONS];
        for (int r = 0; r < REPETITIONS; r++) {
            double[] f = m.run();
            ops[r] = f[0];
            floors[r] = f[1];
            ratios[r] = f[0] / f[1];
        }
        double op = median(ops);
        double fl = median(floors);
        Arrays.sort(ratios);
        System.out.printf("%s: %.1f ns, floor (%s) %.1f ns, medians of %d runs%n", what, op, floor, fl, REPETITIONS);
        System.out.printf("ratio: %s = %.2f (goal %s) spread %.2f-%.2f%n", what, op / fl, goal, ratios[0],
                ratios[REPETITIONS - 1]);
    }

    static double median(double[] values) {
        double[] v = values.clone();
        Arrays.sort(v);
        return v[v.length / 2];
    }
}
