import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.wendax.ComException;
import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.MissingVariant;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.WendaxDispatch;
import com.halvex.wendax.WendaxUtilities;
import com.halvex.wendax.testing.RuntimeBalance;
import com.halvex.wendax.testing.TestNatives;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Calendar;
import java.util.Collections;
import java.util.Date;
import java.util.Enumeration;
import java.util.GregorianCalendar;
import java.util.List;
import java.util.Objects;
import java.util.Random;
import java.util.Vector;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.api.extension.ExtendWith;

/** Values, arrays and objects across the bridge, and the runtime's COM proxies over Java objects. */
@ExtendWith(RuntimeBalance.class)
class ConversionTest extends TestServerSession {
    static final String COUNTED = "{72FECA34-1ACF-4CED-B1A2-C16B46F10038}";
    static final String ENUM = "{620A015C-0B3D-4096-8F20-2064C4AC462B}";
    static final String IUNKNOWN = "{00000000-0000-0000-C000-000000000046}";
    static final String IENUMVARIANT = "{00020404-0000-0000-C000-000000000046}";
    static final String WRAPPER = "{35923016-09C5-48B1-B454-B9A69DAC4A92}";
    static final String IJAVAOBJECT = "{52437501-477C-4EDC-A994-5DEE26C50191}";
    static final String IDISPATCH = "{00020400-0000-0000-C000-000000000046}";
    static final String IPERSIST = "{0000010C-0000-0000-C000-000000000046}";
    static final int VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_DISPATCH = 9, VT_BOOL = 11, VT_UNKNOWN = 13,
            VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18;
    static final int E_INVALIDARG = 0x80070057;
    static final int METHOD = 1, GET = 2, PUT = 4;

    static Stream<Arguments> toVariantCases() {
        return Stream.of(
            Arguments.of(null, "VT_EMPTY"),
            Arguments.of(MissingVariant.VALUE, "VT_ERROR 0x80020004"),
            Arguments.of("abc", "VT_BSTR abc"),
            Arguments.of("", "VT_BSTR "),
            Arguments.of(true, "VT_BOOL true"),
            Arguments.of((byte) -1, "VT_UI1 255"),
            Arguments.of('A', "VT_UI2 65"),
            Arguments.of((short) -2, "VT_I2 -2"),
            Arguments.of(7, "VT_I4 7"),
            Arguments.of(1.5f, "VT_R4 1.5"),
            Arguments.of(2.25, "VT_R8 2.25"),
            Arguments.of(new int[] {1, 2}, "VT_ARRAY|VT_I4 [VT_I4 1, VT_I4 2]"),
            Arguments.of(new boolean[] {true, false}, "VT_ARRAY|VT_BOOL [VT_BOOL true, VT_BOOL false]"),
            Arguments.of(new String[] {"x", null}, "VT_ARRAY|VT_BSTR [VT_BSTR x, VT_BSTR (null)]"),
            Arguments.of(new Object[] {1, "y"}, "VT_ARRAY|VT_VARIANT [VT_I4 1, VT_BSTR y]"),
            Arguments.of(new int[0], "VT_EMPTY"),
            Arguments.of(5L, "VT_DISPATCH"),          // not a box kind: a wrapped Java object
            Arguments.of(new long[] {1}, "VT_DISPATCH"));
    }

    @ParameterizedTest
    @MethodSource("toVariantCases")
    void javaToVariant(Object value, String variant) {
        assertEquals(variant, TestNatives.describeVariant(value));
    }

    static Stream<Arguments> fromVariantCases() {
        return Stream.of(
            Arguments.of("EMPTY", null),
            Arguments.of("NULL", null),
            Arguments.of("I1:-1", (byte) -1),
            Arguments.of("UI1:255", (byte) -1),
            Arguments.of("UI2:66", 'B'),
            Arguments.of("I2:-3", (short) -3),
            Arguments.of("UI4:0xFFFFFFFF", -1),
            Arguments.of("R8:0.5", 0.5),
            Arguments.of("BOOL:-1", true),
            Arguments.of("I8:5", null),
            Arguments.of("CY:1.5", null),
            Arguments.of("DECIMAL:12.0", 12),
            Arguments.of("DECIMAL:-7", -7),
            Arguments.of("DECIMAL:9.99", "9.99"),             // a fraction keeps its value as text
            Arguments.of("DECIMAL:3000000000", "3000000000"),  // beyond the 32-bit range
            Arguments.of("ERROR:0x80020004", MissingVariant.VALUE),
            Arguments.of("ERROR:0x80004005", null),
            Arguments.of("ARRAY:BSTR:1:a,b", new String[] {"a", "b"}),
            Arguments.of("ARRAY:I4:1:10,20", new int[] {10, 20}),
            Arguments.of("ARRAY:UI4:0:0xFFFFFFFF", new int[] {-1}),
            Arguments.of("ARRAY:BOOL:0:-1,0,1", new boolean[] {true, false, true}),
            Arguments.of("ARRAY:VARIANT:0:I4:1,BSTR:z,EMPTY", new Object[] {1, "z", null}),
            Arguments.of("ARRAY:BSTR:0:", new String[0]),
            Arguments.of("ARRAY:I4:0:", null),                // no first element to copy from
            Arguments.of("ARRAY:CY:0:1", null),
            Arguments.of("ARRAY2D:I4", null));
    }

    @ParameterizedTest
    @MethodSource("fromVariantCases")
    void variantToJava(String spec, Object expected) {
        Object actual = TestNatives.fromVariant(spec);
        if (expected instanceof Object[]) {
            assertArrayEquals((Object[]) expected, (Object[]) actual);
            assertEquals(expected.getClass(), actual.getClass());
        } else if (expected instanceof int[]) {
            assertArrayEquals((int[]) expected, (int[]) actual);
        } else if (expected instanceof boolean[]) {
            assertArrayEquals((boolean[]) expected, (boolean[]) actual);
        } else if (expected == MissingVariant.VALUE) {
            assertSame(MissingVariant.VALUE, actual);
        } else {
            assertEquals(expected, actual);
        }
    }

    @Test
    void datesKeepTheirWallClockFieldsWithoutMilliseconds() {
        Date date = new GregorianCalendar(2026, Calendar.DECEMBER, 18, 23, 59, 58).getTime();
        Date withMillis = new Date(date.getTime() + 789);
        assertEquals(date, TestNatives.roundTrip(withMillis));
        Date[] dates = (Date[]) TestNatives.roundTrip(new Date[] {date, date});
        assertArrayEquals(new Date[] {date, date}, dates);
    }

    @Test
    void objectsComeBackAsThemselves() {
        Object mine = new ArrayList<String>();
        assertSame(mine, TestNatives.roundTrip(mine), "a wrapped Java object converts back to itself");
        long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        ComObjectProxy proxy = new ComObjectProxy(h);
        Object back = TestNatives.roundTrip(proxy);
        assertTrue(back instanceof ComObjectProxy, "a COM object comes back as a new proxy");
        assertEquals(h, ((ComObjectProxy) back).nativeObject(null), "of the very same COM object");
        ((ComObjectProxy) back).release();
        proxy.release();
        long u = NativeObject.NewUnknown(mine);
        assertSame(mine, NativeObject.GetJavaObject(u));
        NativeObject.Release(u);
    }

    public interface Served {}

    public static class ServedBase implements Served {}

    public static class ServedImpl extends ServedBase {}

    @Test
    void objectsOfARegisteredInterfaceGoThroughItsComProxyCoclass() {
        Object served = new ServedImpl();
        assertEquals("VT_DISPATCH", TestNatives.describeVariant(served), "unregistered: an unknown proxy, with IDispatch");
        WendaxUtilities.registerComProxy(Served.class, WRAPPER, IJAVAOBJECT);
        try {
            // The test wrapper coclass answers IJavaObject only, so it arrives as VT_UNKNOWN.
            assertEquals("VT_UNKNOWN", TestNatives.describeVariant(served));
            assertSame(served, TestNatives.roundTrip(served), "the coclass is bound to the object");
            WendaxUtilities.registerComProxy(Served.class, "not-a-guid", IJAVAOBJECT);
            assertEquals("VT_UNKNOWN (null)", TestNatives.describeVariant(served), "a CLSID that does not parse");
        } finally {
            WendaxUtilities.unregisterComProxy(Served.class);
        }
    }

    static Stream<Arguments> comObjectCases() {
        return Stream.of(
            Arguments.of(null, null, null, "0x00000000 null"),
            Arguments.of(WRAPPER, null, new Object(), "0x80004003 null"),        // a CLSID needs an IID
            Arguments.of(WRAPPER, IJAVAOBJECT, new Object(), "0x00000000 object"),
            Arguments.of(null, IDISPATCH, new Object(), "0x00000000 object"),    // the unknown proxy's IDispatch
            Arguments.of(null, IPERSIST, new Object(), "0x80004002 null"),
            Arguments.of(null, null, new WendaxDispatch(new Object(), false), "0x00000000 object"));
    }

    @ParameterizedTest
    @MethodSource("comObjectCases")
    void comObjectOfAJavaObject(String clsid, String iid, Object value, String expected) {
        assertEquals(expected, TestNatives.comObject(clsid, iid, value));
    }

    @Test
    void comObjectAndSafeArrayOfAComObjectProxyUseTheComObjectItself() {
        long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        ComObjectProxy proxy = new ComObjectProxy(h);
        assertEquals("0x00000000 object", TestNatives.comObject(null, IPERSIST, proxy));
        assertEquals("0x80004002 null", TestNatives.comObject(null, IDISPATCH, proxy), "not a wrapper of the proxy");
        assertEquals("0x00000000 [VT_UNKNOWN, VT_UNKNOWN (null)]",
                TestNatives.safeArrayOf(new Object[] {proxy, null}, VT_UNKNOWN));
        proxy.release();
    }

    static Stream<Arguments> safeArrayCases() {
        return Stream.of(
            Arguments.of(new int[] {1, 2}, VT_I4, "0x00000000 [VT_I4 1, VT_I4 2]"),
            Arguments.of(new int[0], VT_I4, "0x00000000 null"),
            Arguments.of(null, VT_I4, "0x00000000 null"),
            Arguments.of(new Object[] {"a"}, VT_DISPATCH, "0x80004005 null"),
            Arguments.of(new byte[] {-1}, VT_I1, "0x80004005 null"),
            // Each primitive kind, its extremes in every element.
            Arguments.of(new boolean[] {true, false, true}, VT_BOOL,
                    "0x00000000 [VT_BOOL true, VT_BOOL false, VT_BOOL true]"),
            Arguments.of(new byte[] {-1, 0, 127}, VT_UI1, "0x00000000 [VT_UI1 255, VT_UI1 0, VT_UI1 127]"),
            Arguments.of(new char[] {'A', '\uFFFF'}, VT_UI2, "0x00000000 [VT_UI2 65, VT_UI2 65535]"),
            Arguments.of(new short[] {Short.MIN_VALUE, 7}, VT_I2, "0x00000000 [VT_I2 -32768, VT_I2 7]"),
            Arguments.of(new int[] {Integer.MIN_VALUE, -1, Integer.MAX_VALUE}, VT_I4,
                    "0x00000000 [VT_I4 -2147483648, VT_I4 -1, VT_I4 2147483647]"),
            Arguments.of(new float[] {1.5f, -0.25f}, VT_R4, "0x00000000 [VT_R4 1.5, VT_R4 -0.25]"),
            Arguments.of(new double[] {2.25, 1e300}, VT_R8, "0x00000000 [VT_R8 2.25, VT_R8 1e+300]"),
            // An array of another kind than the element type is refused, whatever its element size.
            Arguments.of(new byte[] {1, 2, 3}, VT_I4, hex(E_INVALIDARG) + " null"),
            Arguments.of(new double[] {1}, VT_I4, hex(E_INVALIDARG) + " null"),
            Arguments.of(new int[] {1}, VT_R4, hex(E_INVALIDARG) + " null"),
            Arguments.of(new short[] {1}, VT_UI2, hex(E_INVALIDARG) + " null"),
            Arguments.of(new byte[] {1}, VT_BOOL, hex(E_INVALIDARG) + " null"),
            Arguments.of(new Object[] {1}, VT_I4, hex(E_INVALIDARG) + " null"));
    }

    static String hex(int hr) {
        return String.format("0x%08X", hr);
    }

    @ParameterizedTest
    @MethodSource("safeArrayCases")
    void safeArrayOfAJavaArray(Object array, int elementType, String expected) {
        assertEquals(expected, TestNatives.safeArrayOf(array, elementType));
    }

    static Stream<Object> largePrimitiveArrays() {
        // Large arrays of varied values: an element the conversion left unwritten would come back
        // as whatever the SAFEARRAY's memory held before.
        Random random = new Random(20);
        int n = 300_000;
        boolean[] bools = new boolean[n];
        byte[] bytes = new byte[n];
        char[] chars = new char[n];
        short[] shorts = new short[n];
        int[] ints = new int[n];
        float[] floats = new float[n];
        double[] doubles = new double[n];
        for (int i = 0; i < n; i++) {
            bools[i] = (i & 1) == 0;
            bytes[i] = (byte) random.nextInt();
            chars[i] = (char) random.nextInt();
            shorts[i] = (short) random.nextInt();
            ints[i] = random.nextInt();
            floats[i] = random.nextFloat() - 0.5f;
            doubles[i] = random.nextGaussian();
        }
        return Stream.of(bools, bytes, chars, shorts, ints, floats, doubles);
    }

    @ParameterizedTest
    @MethodSource("largePrimitiveArrays")
    void largePrimitiveArraysComeBackWhole(Object array) {
        Object back = TestNatives.roundTrip(array);
        assertEquals(array.getClass(), back.getClass());
        assertTrue(Objects.deepEquals(array, back), "every element made the round trip");
    }

    public interface Shape {}

    public static class ShapeProxy extends ComObjectProxy implements Shape {
        public ShapeProxy(long handle) {
            super(handle);
        }
    }

    @Test
    void interfaceArraysTakeTheRecordsComponentType() {
        long h = NativeObject.NewInstance(COUNTED, IUNKNOWN, null);
        Object array = TestNatives.typedArray(Shape.class, ShapeProxy.class, h, 2);
        assertEquals(Shape.class, array.getClass().getComponentType());
        for (Object o : (Object[]) array) {
            ((ComObjectProxy) o).release();
        }
        NativeObject.Release(h);
    }

    @Test
    void enumNextAndEnumClone() {
        long e = NativeObject.NewInstance(ENUM, IENUMVARIANT, null);
        assertEquals(1, NativeObject.EnumNext(e));
        long copy = NativeObject.EnumClone(e);
        assertEquals("two", NativeObject.EnumNext(e));
        assertNull(NativeObject.EnumNext(e), "VT_EMPTY");
        assertNull(NativeObject.EnumNext(e), "VT_NULL");
        assertEquals(4.5, NativeObject.EnumNext(e));
        assertNull(NativeObject.EnumNext(e), "the end");
        assertEquals("two", NativeObject.EnumNext(copy), "the clone goes on from where it was made");
        NativeObject.Release(copy);
        NativeObject.Release(e);
    }

    // --- The dispatch and unknown proxies, seen by a COM client -------------------------------

    /** A Java class written for nobody in particular. */
    public static class Calculator {
        public int last;

        public String join(String a, String b, String c) {
            return a + b + c;
        }

        public int[] range(int n) {
            int[] r = new int[n];
            for (int i = 0; i < n; i++) {
                r[i] = i;
            }
            return r;
        }

        public void doubleAll(int[] values) {
            for (int i = 0; i < values.length; i++) {
                values[i] *= 2;
            }
        }

        public void reverse(Object[] values) {
            Collections.reverse(Arrays.asList(values));
        }

        public void missing() {
            throw new ComException(0x80020003, "Calculator", "no such thing");
        }

        public void fail() {
            throw new IllegalStateException("broken");
        }
    }

    @Test
    void dispatchProxyPassesArgumentsInTheClientsOrder() {
        String[] r = TestNatives.dispatchInvoke(new Calculator(), "join", METHOD, new Object[] {"a", "b", "c"}, false, 0);
        assertEquals("0x00000000", r[0]);
        assertEquals("VT_BSTR abc", r[1]);
    }

    @Test
    void dispatchProxyResultsAndByReferenceArrays() {
        Calculator calc = new Calculator();
        String[] range = TestNatives.dispatchInvoke(calc, "range", METHOD | GET, new Object[] {3}, false, 0);
        assertEquals("VT_ARRAY|VT_VARIANT [VT_I4 0, VT_I4 1, VT_I4 2]", range[1], "int[] reaches the client as VARIANTs");
        String[] doubled = TestNatives.dispatchInvoke(calc, "doubleAll", METHOD, new Object[] {new int[] {1, 5}}, true, 0);
        assertEquals("0x00000000", doubled[0]);
        assertEquals("VT_ARRAY|VT_VARIANT [VT_I4 2, VT_I4 10]", doubled[3], "changed in place, as an array of VARIANTs");
        String[] put = TestNatives.dispatchInvoke(calc, "last", PUT, new Object[] {9}, false, 0);
        assertEquals("0x00000000", put[0]);
        assertEquals(9, calc.last);
    }

    @Test
    void dispatchProxyReplacesAnArrayPassedByReference() {
        String[] r = TestNatives.dispatchByRefArray(new Calculator(), "reverse", new Object[] {1, "two", 3.5});
        assertEquals("0x00000000", r[0]);
        assertEquals("[VT_R8 3.5, VT_BSTR two, VT_I4 1]", r[1], "the Java array's new contents replace the client's");
    }

    static Stream<Arguments> dispatchFailures() {
        return Stream.of(
            Arguments.of("last", PUT, new Object[] {1, 2}, 0, "0x8002000E", ""),
            Arguments.of("join", METHOD, new Object[] {"a", "b", "c"}, 1, "0x80020007", ""),
            Arguments.of("missing", METHOD, new Object[0], 0, "0x80020003", "0x80020003 Calculator: no such thing"),
            Arguments.of("fail", METHOD, new Object[0], 0, "0x80020009",
                    "0x80020009 JVM: java.lang.IllegalStateException: broken"));
    }

    @ParameterizedTest
    @MethodSource("dispatchFailures")
    void dispatchProxyFailures(String member, int flags, Object[] args, int named, String hr, String excepinfo) {
        String[] r = TestNatives.dispatchInvoke(new Calculator(), member, flags, args, false, named);
        assertEquals(hr, r[0]);
        assertEquals(excepinfo, r[2]);
    }

    @Test
    void getIdsOfNamesResolvesOneNameOnly() {
        int[] one = TestNatives.dispatchIdsOfNames(new Calculator(), new String[] {"JOIN"});
        assertEquals(0, one[0]);
        assertTrue(one[1] > 0);
        int[] two = TestNatives.dispatchIdsOfNames(new Calculator(), new String[] {"join", "a"});
        assertArrayEquals(new int[] {0x80020006, -1}, two);
        int[] unknown = TestNatives.dispatchIdsOfNames(new Calculator(), new String[] {"nothing"});
        assertEquals(0x80020006, unknown[0]);
    }

    @Test
    void unknownProxyAnswersIDispatchAndNothingUnregistered() {
        assertEquals(0, TestNatives.queryWrapper(new Calculator(), "{00020400-0000-0000-C000-000000000046}"));
        assertEquals(0x80004002, TestNatives.queryWrapper(new Calculator(), "{0000010C-0000-0000-C000-000000000046}"));
        WendaxDispatch statics = new WendaxDispatch(Math.class, true);
        String[] r = TestNatives.dispatchInvoke(statics, "max", METHOD | GET, new Object[] {3, 8}, false, 0);
        assertEquals("VT_I4 8", r[1], "a WendaxDispatch is used as it is");
    }

    // --- The enumeration proxy ------------------------------------------------------------------

    @Test
    void enumerationProxy() {
        String[] ten = TestNatives.enumerate(Collections.enumeration(List.of("a", "b", "c")), 10, false);
        assertEquals("0x00000001 3", ten[0]);
        assertEquals(Arrays.asList("VT_BSTR a", "VT_BSTR b", "VT_BSTR c"), Arrays.asList(ten).subList(1, 4));
        assertEquals("VT_EMPTY", ten[10]);
        assertArrayEquals(new String[] {"0x00000000 0"}, TestNatives.enumerate(Collections.enumeration(List.of("a")), 0, false));
        String[] stopsAtNull = TestNatives.enumerate(Collections.enumeration(Arrays.asList("a", null, "b")), 3, false);
        assertEquals("0x00000001 1", stopsAtNull[0]);
        String[] notCloneable = TestNatives.enumerate(Collections.enumeration(List.of("a")), 0, true);
        assertEquals("0x80020009", notCloneable[0]);
        assertTrue(notCloneable[1].contains("CloneNotSupportedException") || notCloneable[1].contains("NoSuchMethod")
                || notCloneable[1].contains("IllegalAccess"), notCloneable[1]);
        assertEquals("0x00000001", notCloneable[2], "Reset cannot restart a Java enumeration");
        assertArrayEquals(new String[] {"0x00000001"}, TestNatives.enumerate(null, 1, false));
        Vector<String> v = new Vector<>(List.of("x"));
        assertEquals("0x00000000 1", TestNatives.enumerate(v.elements(), 1, false)[0]);
    }

    /** Letters one by one; copies go on independently; the element at `failAt` throws. */
    public static class Letters implements Enumeration<Object>, Cloneable {
        private final String letters;
        private final int failAt;
        private int at;

        Letters(String letters, int failAt) {
            this.letters = letters;
            this.failAt = failAt;
        }

        @Override
        public boolean hasMoreElements() {
            return at < letters.length();
        }

        @Override
        public Object nextElement() {
            if (at == failAt) {
                throw new IllegalStateException("letter " + at);
            }
            return String.valueOf(letters.charAt(at++));
        }

        @Override
        public Letters clone() throws CloneNotSupportedException {
            return (Letters) super.clone();
        }
    }

    static Stream<Arguments> enumerationScripts() {
        return Stream.of(
            Arguments.of("abcd", -1, "S2 N1", List.of("0x00000000", "0x00000000 1, VT_BSTR c")),
            Arguments.of("abcd", -1, "S5 N1", List.of("0x00000001", "0x00000001 0, VT_EMPTY")),
            Arguments.of("abcd", -1, "N1 C N3", List.of("0x00000000 1, VT_BSTR a", "0x00000000",
                    "0x00000000 3, VT_BSTR b, VT_BSTR c, VT_BSTR d")),
            // A Java method that throws leaves no element behind, not even those taken before.
            Arguments.of("abc", 1, "N3", List.of("0x80020009 0, VT_EMPTY, VT_EMPTY, VT_EMPTY")),
            Arguments.of("abc", 0, "S2", List.of("0x80020009")));
    }

    @ParameterizedTest
    @MethodSource("enumerationScripts")
    void enumerationProxySkipsClonesAndFails(String letters, int failAt, String script, List<String> expected) {
        assertEquals(expected, Arrays.asList(TestNatives.driveEnumeration(new Letters(letters, failAt), script)));
    }

    @Test
    void forEachOverAJavaCollection() {
        String[] r = TestNatives.forEach(new ArrayList<>(List.of("a", "b")), 3);
        assertArrayEquals(new String[] {"0x00000001 2", "VT_BSTR a", "VT_BSTR b", "VT_EMPTY"}, r);
    }

    @Test
    void arraysAreReadOnlyAsTheTypeTheyHold() {
        assertArrayEquals(new int[] {1, 2}, (int[]) TestNatives.javaArrayOf("ARRAY:I4:0:1,2", 3));
        assertNull(TestNatives.javaArrayOf("ARRAY:I4:0:1,2", 2), "VT_I2 over 4-byte elements");
        assertNull(TestNatives.javaArrayOf("ARRAY:VARIANT:0:I4:1", 0x400C),
                "VARIANT elements are not read into interface slots");
        assertNull(TestNatives.javaArrayOf("ARRAY:BSTR:0:a", 7), "VT_DATE over BSTR elements");
    }
}
