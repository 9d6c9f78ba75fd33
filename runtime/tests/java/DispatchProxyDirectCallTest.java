import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.wendax.ComException;
import com.halvex.wendax.WendaxDispatch;
import com.halvex.wendax.testing.RuntimeBalance;
import com.halvex.wendax.testing.TestNatives;
import java.util.ArrayList;
import java.util.Calendar;
import java.util.Collections;
import java.util.Date;
import java.util.GregorianCalendar;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The dispatch proxy after the first call of a member whose method the classes of the arguments
 * decide: later calls reach the method without WendaxDispatch.invoke, with the same results,
 * failures and effects; the calls whose method depends on more go through invoke every time.
 */
@ExtendWith(RuntimeBalance.class)
class DispatchProxyDirectCallTest extends TestServerSession {
    static final int METHOD = 1, GET = 2, PUT = 4;
    static final String OK = "0x00000000";

    /** Members of every shape. Each notes whether WendaxDispatch.invoke called it. */
    public static class Shapes {
        static final ThreadLocal<Boolean> THROUGH_INVOKE = ThreadLocal.withInitial(() -> true);
        public int last;

        static void note() {
            boolean through = StackWalker.getInstance()
                    .walk(frames -> frames.anyMatch(f -> f.getClassName().equals(WendaxDispatch.class.getName())));
            THROUGH_INVOKE.set(through);
        }

        public int add(int a, int b) {
            note();
            return a + b;
        }

        public boolean not(boolean b) {
            note();
            return !b;
        }

        public byte inc(byte b) {
            note();
            return (byte) (b + 1);
        }

        public char upper(char c) {
            note();
            return Character.toUpperCase(c);
        }

        public short neg(short s) {
            note();
            return (short) -s;
        }

        public float half(float f) {
            note();
            return f / 2;
        }

        public double twice(double d) {
            note();
            return d * 2;
        }

        public String join(String a, String b) {
            note();
            return a + b;
        }

        public String nothing() {
            note();
            return null;
        }

        public String kind(Object o) {
            note();
            return o == null ? "null" : o.getClass().getSimpleName() + " " + o;
        }

        public String pair(Object a, Object b) {
            note();
            return (a == null ? "null" : a.getClass().getSimpleName()) + "," + (b == null ? "null" : b.getClass().getSimpleName());
        }

        public int[] range(int n) {
            note();
            int[] r = new int[n];
            for (int i = 0; i < n; i++) {
                r[i] = i;
            }
            return r;
        }

        public int year(Date d) {
            note();
            Calendar c = new GregorianCalendar();
            c.setTime(d);
            return c.get(Calendar.YEAR);
        }

        public static int square(int n) {
            note();
            return n * n;
        }

        public int getAnswer() {
            note();
            return 42;
        }

        public void setLast(int n) {
            note();
            last = n;
        }

        public String describe(int n) {
            note();
            return "int " + n;
        }

        public String describe(String s) {
            note();
            return "string " + s;
        }

        public String pick(int i) {
            note();
            return "picked " + i;
        }

        public int check(int n) {
            note();
            if (n < 0) {
                throw new ComException(0x80070057, "Shapes", "negative: " + n);
            }
            return n;
        }

        public int fail(int n) {
            note();
            if (n < 0) {
                throw new IllegalStateException("broken " + n);
            }
            return n;
        }
    }

    /** A Java object that reaches COM as an object and comes back as itself. */
    public static class Marker {
        @Override
        public String toString() {
            return "marker";
        }
    }

    /** A dispatch that does more than its member table says. */
    public static class CountingDispatch extends WendaxDispatch {
        int calls;

        CountingDispatch(Object o) {
            super(o, false);
        }

        @Override
        public Object invoke(int id, int flags, Object[] args) {
            calls++;
            return super.invoke(id, flags, args);
        }
    }

    // {hr, result, excepinfo}, through a new dispatch proxy over `target` (a WendaxDispatch is used
    // as it is); Shapes.THROUGH_INVOKE tells how the method was reached.
    static String[] call(Object target, String member, int flags, Object... args) {
        Shapes.THROUGH_INVOKE.set(true);
        return TestNatives.dispatchInvoke(target, member, flags, args, false, 0);
    }

    static Date june2004() {
        return new GregorianCalendar(2004, Calendar.JUNE, 15, 12, 0, 0).getTime();
    }

    static Stream<Arguments> directCalls() {
        return Stream.of(
            Arguments.of("add", METHOD, new Object[] {2, 3}, "VT_I4 5"),
            Arguments.of("not", METHOD, new Object[] {true}, "VT_BOOL false"),
            Arguments.of("inc", METHOD, new Object[] {(byte) 7}, "VT_UI1 8"),
            Arguments.of("upper", METHOD, new Object[] {'q'}, "VT_UI2 81"),
            Arguments.of("neg", METHOD, new Object[] {(short) 4}, "VT_I2 -4"),
            Arguments.of("half", METHOD, new Object[] {3f}, "VT_R4 1.5"),
            Arguments.of("twice", METHOD, new Object[] {1.25}, "VT_R8 2.5"),
            Arguments.of("join", METHOD, new Object[] {"a\u00e9", "\u20ac"}, "VT_BSTR a\u00e9\u20ac"),
            Arguments.of("nothing", METHOD, new Object[0], "VT_EMPTY"),
            Arguments.of("kind", METHOD, new Object[] {5}, "VT_BSTR Integer 5"),
            Arguments.of("kind", METHOD, new Object[] {null}, "VT_BSTR null"),
            Arguments.of("kind", METHOD, new Object[] {""}, "VT_BSTR String "),
            Arguments.of("range", METHOD | GET, new Object[] {3}, "VT_ARRAY|VT_VARIANT [VT_I4 0, VT_I4 1, VT_I4 2]"),
            Arguments.of("year", METHOD, new Object[] {june2004()}, "VT_I4 2004"),
            Arguments.of("square", METHOD, new Object[] {6}, "VT_I4 36"),
            Arguments.of("Answer", METHOD | GET, new Object[0], "VT_I4 42"));
    }

    @ParameterizedTest
    @MethodSource("directCalls")
    void laterCallsGiveTheSameResultWithoutInvoke(String member, int flags, Object[] args, String expected) {
        String[] first = call(new Shapes(), member, flags, args);
        assertEquals(OK, first[0]);
        assertEquals(expected, first[1]);
        assertTrue(Shapes.THROUGH_INVOKE.get(), "the first call goes through invoke");
        for (int round = 0; round < 2; round++) {
            String[] later = call(new Shapes(), member, flags, args);
            assertEquals(OK, later[0]);
            assertEquals(expected, later[1]);
            assertFalse(Shapes.THROUGH_INVOKE.get(), "a later call is direct");
        }
    }

    @Test
    void staticMembersAndPropertyPutsAreDirectToo() {
        WendaxDispatch statics = new WendaxDispatch(Shapes.class, true);
        assertEquals("VT_I4 49", call(statics, "square", METHOD, 7)[1]);
        assertEquals("VT_I4 64", call(statics, "square", METHOD, 8)[1]);
        assertFalse(Shapes.THROUGH_INVOKE.get());

        Shapes shapes = new Shapes();
        assertEquals(OK, call(shapes, "Last", PUT, 8)[0]);
        assertEquals(8, shapes.last);
        assertEquals(OK, call(shapes, "Last", PUT, 9)[0]);
        assertEquals(9, shapes.last);
        assertFalse(Shapes.THROUGH_INVOKE.get());
    }

    // A direct call that throws reports the exception as invoke's would.
    @Test
    void exceptionsOfDirectCallsComeBackWithTheirCodesAndTexts() {
        Shapes shapes = new Shapes();
        assertEquals("VT_I4 1", call(shapes, "check", METHOD, 1)[1]);
        String[] refused = call(shapes, "check", METHOD, -1);
        assertFalse(Shapes.THROUGH_INVOKE.get());
        assertEquals("0x80070057", refused[0]);
        assertEquals("VT_EMPTY", refused[1]);
        assertEquals("0x80070057 Shapes: negative: -1", refused[2]);

        assertEquals("VT_I4 1", call(shapes, "fail", METHOD, 1)[1]);
        String[] broken = call(shapes, "fail", METHOD, -2);
        assertFalse(Shapes.THROUGH_INVOKE.get());
        assertEquals("0x80020009", broken[0]);
        assertEquals("0x80020009 JVM: java.lang.IllegalStateException: broken -2", broken[2]);
        assertEquals("VT_I4 3", call(shapes, "fail", METHOD, 3)[1], "the proxy goes on after a failure");
    }

    // Each combination of argument classes has a call of its own: the overload of the class, and
    // for Object parameters the argument as it came.
    @Test
    void eachCombinationOfArgumentClassesFindsItsOwnCall() {
        Shapes shapes = new Shapes();
        for (int round = 0; round < 2; round++) {
            assertEquals("VT_BSTR int 3", call(shapes, "describe", METHOD, 3)[1]);
            assertEquals("VT_BSTR string x", call(shapes, "describe", METHOD, "x")[1]);
        }
        assertFalse(Shapes.THROUGH_INVOKE.get());
        List<String> wrong = new ArrayList<>();
        for (int round = 0; round < 2; round++) {
            wrong.addAll(allPairs(shapes, round == 1));
        }
        assertEquals(List.of(), wrong);
    }

    // Threads that find and add the calls of the same keys at once, the table growing meanwhile.
    @Test
    void threadsShareTheCallsTheyFind() throws Exception {
        List<String> wrong = Collections.synchronizedList(new ArrayList<>());
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 4; t++) {
            threads.add(new Thread(() -> {
                for (int round = 0; round < 3; round++) {
                    wrong.addAll(allPairs(new Shapes(), false));
                }
            }));
        }
        threads.forEach(Thread::start);
        for (Thread t : threads) {
            t.join();
        }
        assertEquals(List.of(), wrong);
        assertEquals(List.of(), allPairs(new Shapes(), true), "every key was found");
    }

    // pair() with every combination of ten argument classes: what came back wrong, and with
    // `direct`, what went through invoke.
    static List<String> allPairs(Shapes shapes, boolean direct) {
        Object[] values = {1, (short) 2, (byte) 3, 'c', 1.5f, 2.5, true, "s", null, june2004()};
        String[] names = {"Integer", "Short", "Byte", "Character", "Float", "Double", "Boolean", "String", "null", "Date"};
        List<String> wrong = new ArrayList<>();
        for (int a = 0; a < values.length; a++) {
            for (int b = 0; b < values.length; b++) {
                String[] r = TestNatives.dispatchInvoke(shapes, "pair", METHOD, new Object[] {values[a], values[b]}, false, 0);
                String expected = "VT_BSTR " + names[a] + "," + names[b];
                boolean throughInvoke = Shapes.THROUGH_INVOKE.get();
                if (!r[1].equals(expected) || (direct && throughInvoke)) {
                    wrong.add(expected + " -> " + r[1] + (throughInvoke ? " through invoke" : ""));
                }
            }
        }
        return wrong;
    }

    // Where the method depends on the values, on the dispatch object or on the object passed, every
    // call goes through invoke.
    @Test
    void callsThatNeedInvokeKeepGoingThroughIt() {
        Shapes shapes = new Shapes();
        for (int round = 0; round < 2; round++) {
            assertEquals("VT_BSTR picked 2", call(shapes, "pick", METHOD, 2.0)[1], "a whole double fits an int");
            assertTrue(Shapes.THROUGH_INVOKE.get());
        }
        assertEquals("0x80020005", call(shapes, "pick", METHOD, 2.5)[0], "a fraction does not");

        CountingDispatch counting = new CountingDispatch(shapes);
        for (int round = 0; round < 2; round++) {
            assertEquals("VT_I4 5", call(counting, "add", METHOD, 2, 3)[1]);
        }
        assertEquals(2, counting.calls, "a subclass's invoke sees every call");

        for (int round = 0; round < 2; round++) {
            assertEquals("VT_BSTR Marker marker", call(shapes, "kind", METHOD, new Marker())[1]);
            assertTrue(Shapes.THROUGH_INVOKE.get(), "an object argument's class is the object's own");
        }
    }
}
