import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.wendax.ComException;
import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.Dispatch;
import com.halvex.wendax.INativeObject;
import com.halvex.wendax.MissingVariant;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.testing.RuntimeBalance;
import com.halvex.wendax.testing.TestNatives;
import java.lang.ref.WeakReference;
import java.math.BigDecimal;
import java.util.ArrayList;
import java.util.Date;
import java.util.GregorianCalendar;
import java.util.Iterator;
import java.util.List;
import java.util.NoSuchElementException;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;
import org.junit.jupiter.api.extension.ExtendWith;

/**
 * Late binding from Java with {@link Dispatch}: against the example catalog server, and against
 * Java objects that the runtime hands to COM (so both directions of late binding meet).
 */
@ExtendWith(RuntimeBalance.class)
class DispatchTest extends CatalogSession {
    static final String CATALOG_CLSID = "{3E7B5C20-8D41-4F6A-9C0E-5A1D2B3C4D10}";
    static final int DISP_E_EXCEPTION = 0x80020009;
    static final int DISP_E_UNKNOWNNAME = 0x80020006;
    static final int DISP_E_MEMBERNOTFOUND = 0x80020003;
    static final int MK_E_SYNTAX = 0x800401E4;
    static final int CO_E_CLASSSTRING = 0x800401F3;
    static final int E_NOINTERFACE = 0x80004002;

    static Date day(int year, int month, int dayOfMonth) {
        return new GregorianCalendar(year, month - 1, dayOfMonth).getTime();
    }

    /** A catalog with three items. */
    static Dispatch sample() {
        Dispatch c = Dispatch.create("Wendax.Catalog.1");
        release(c.call("Add", "lamp", "12.50", day(2024, 3, 1)));
        release(c.call("Add", "chair", 40, day(2024, 5, 20)));
        release(c.call("Add", "desk", 99.99, MissingVariant.VALUE));
        return c;
    }

    static void release(Object comObject) {
        ((ComObjectProxy) comObject).release();
    }

    static ComException comException(Runnable r) {
        return assertThrows(ComException.class, r::run);
    }

    // --- creation and binding --------------------------------------------------------------

    @ParameterizedTest
    @ValueSource(strings = {"Wendax.Catalog.1", "Wendax.Catalog", CATALOG_CLSID,
        // without braces, as NativeObject.CLSIDFromProgID gives it
        "3E7B5C20-8D41-4F6A-9C0E-5A1D2B3C4D10"})
    void createsByProgIdOrClsid(String name) {
        try (Dispatch c = Dispatch.create(name)) {
            assertEquals(0, c.get("Count"));
            assertEquals("Catalog", c.get("Title"));
        }
    }

    @ParameterizedTest
    @CsvSource({
        "create, No.Such.Class, 0x800401F3",
        "create, 3E7B5C20-8D41-4F6A-9C0E-5A1D2B3C4D11, 0x80040154",
        "bind,   nosuchname:item, 0x800401E4",
    })
    void creationFailuresRaiseTheirHresult(String how, String name, String code) {
        ComException e = comException(() -> {
            if (how.equals("create")) {
                Dispatch.create(name);
            } else {
                Dispatch.bind(name);
            }
        });
        assertEquals(Integer.parseUnsignedInt(code.substring(2), 16), e.getCode());
    }

    @Test
    void ofAnObjectWithoutIDispatchFails() {
        long unknown = NativeObject.NewInstance(RuntimeNativesTest.COUNTED, RuntimeNativesTest.IUNKNOWN, null);
        ComObjectProxy proxy = new ComObjectProxy(unknown);
        assertEquals(E_NOINTERFACE, comException(() -> Dispatch.of(proxy)).getCode());
        proxy.release();
        assertThrows(IllegalStateException.class, () -> Dispatch.of(proxy), "a released object has no handle");
    }

    // --- methods, properties, optional arguments --------------------------------------------

    @Test
    void methodsAndPropertiesOfTheCatalog() {
        try (Dispatch c = sample()) {
            assertEquals(3, c.get("Count"));
            c.put("Title", "Office");
            assertEquals("Office", c.get("Title"));
            // Item is a parameterized property: by position or by name; call() reaches it too.
            try (Dispatch lamp = Dispatch.of((INativeObject) c.get("Item", 1));
                 Dispatch desk = Dispatch.of((INativeObject) c.call("Item", "desk"))) {
                assertEquals("lamp", lamp.get("Name"));
                assertEquals(new BigDecimal("12.5"), lamp.get("Price"), "a decimal arrives as a BigDecimal");
                assertEquals(day(2024, 3, 1), lamp.get("Added"));
                assertEquals(day(2000, 1, 1), desk.get("Added"), "an omitted date takes the default");
                lamp.put("Price", 15);
                assertEquals(BigDecimal.valueOf(15), lamp.get("Price"));
                lamp.put("Added", day(2025, 12, 31));
                assertEquals(day(2025, 12, 31), lamp.get("Added"));
            }
            assertEquals(160.0, c.call("Quote", 2, 4));
        }
    }

    @Test
    void namesAreResolvedOncePerObjectAndCaseFree() {
        try (Dispatch c = sample()) {
            int id = c.idOf("Count");
            assertEquals(id, c.idOf("Count"));
            assertEquals(id, c.idOf("COUNT"), "IDispatch names ignore case");
            assertEquals(DISP_E_UNKNOWNNAME, comException(() -> c.call("NoSuchMember")).getCode());
        }
    }

    @Test
    void putRefHandsOverAnObject() {
        Target t = new Target();
        long h = NativeObject.NewUnknown(t);
        try (Dispatch d = Dispatch.of(new ComObjectProxy(h))) {
            Target other = new Target();
            d.putRef("Peer", other);
            assertSame(other, t.peer, "a Java object given by reference arrives as itself");
            assertSame(other, d.get("Peer"));
        }
    }

    // --- arrays and dates both ways -----------------------------------------------------------

    static Object[] decimals(String... values) {
        Object[] out = new Object[values.length];
        for (int i = 0; i < values.length; i++) {
            out[i] = new BigDecimal(values[i]);
        }
        return out;
    }

    @Test
    void arraysBothWays() {
        try (Dispatch c = sample()) {
            assertArrayEquals(new String[] {"lamp", "chair", "desk"}, (String[]) c.call("Names"));
            assertArrayEquals(decimals("12.5", "40", "99.99"), (Object[]) c.call("Prices"));
            assertEquals(3, c.call("SetPrices", new double[] {1.25, 2, 3, 4}), "extra prices are ignored");
            assertArrayEquals(decimals("1.25", "2", "3"), (Object[]) c.call("Prices"));
            assertEquals(2, c.call("SetPrices", (Object) new Object[] {"7.10", 8}));
            assertArrayEquals(decimals("7.1", "8", "3"), (Object[]) c.call("Prices"));
            ComException bad = comException(() -> c.call("SetPrices", (Object) new String[] {"5", "-1"}));
            assertEquals("A price cannot be negative", bad.getDescription());
            assertArrayEquals(decimals("7.1", "8", "3"), (Object[]) c.call("Prices"), "nothing was set");
        }
    }

    @Test
    void datesBothWays() {
        try (Dispatch c = sample()) {
            assertArrayEquals(new String[] {"lamp", "chair"},
                    (String[]) c.call("AddedBetween", day(2024, 1, 1), day(2024, 12, 31)));
            assertArrayEquals(new String[] {"desk"}, (String[]) c.call("AddedBetween", day(1999, 1, 1), day(2000, 1, 1)));
            assertArrayEquals(new String[0], (String[]) c.call("AddedBetween", day(2030, 1, 1), day(2031, 1, 1)));
        }
    }

    // --- iteration ----------------------------------------------------------------------------

    @Test
    void iteratesACollectionAndReleasesTheEnumerator() {
        try (Dispatch c = sample(); Dispatch lamp = Dispatch.of((INativeObject) c.get("Item", 1))) {
            long item = lamp.nativeObject(null);
            int before = TestNatives.refCount(item);
            List<String> names = new ArrayList<>();
            for (Object o : c) {
                try (Dispatch d = Dispatch.of((INativeObject) o)) {
                    names.add((String) d.get("Name"));
                }
                release(o);
            }
            assertEquals(List.of("lamp", "chair", "desk"), names);
            assertEquals(before, TestNatives.refCount(item), "the finished walk released its enumerator");

            Iterator<Object> it = c.iterator();
            Iterator<Object> other = c.iterator();
            release(it.next());
            release(other.next());
            release(it.next());
            release(it.next());
            assertFalse(it.hasNext());
            assertThrows(NoSuchElementException.class, it::next);
            assertTrue(other.hasNext(), "each iterator walks an enumerator of its own");
        }
    }

    @Test
    void iterationOfAnObjectWithoutACollectionFails() {
        long h = NativeObject.NewUnknown(new Visitor());
        try (Dispatch d = Dispatch.of(new ComObjectProxy(h))) {
            assertEquals(DISP_E_MEMBERNOTFOUND, comException(d::iterator).getCode());
        }
    }

    // --- errors with EXCEPINFO ----------------------------------------------------------------

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        // filled at once by the server
        "Remove nope  | No item named 'nope' in the catalog",
        // handed out through a deferred fill-in
        "Item 9       | No item at position 9 (the catalog has 3)",
        "Add bad      | A price must be a number",
    })
    void failuresCarrySourceAndDescriptionOfTheExcepinfo(String call, String description) {
        try (Dispatch c = sample()) {
            ComException e = comException(() -> {
                switch (call.split(" ")[0]) {
                    case "Remove" -> c.call("Remove", "nope");
                    case "Item" -> c.get("Item", 9);
                    default -> c.call("Add", "x", "abc");
                }
            });
            assertEquals(DISP_E_EXCEPTION, e.getCode());
            assertEquals("Wendax.Catalog", e.getSource());
            assertEquals(description, e.getDescription());
        }
    }

    // --- callbacks: the server calls a Java object late-bound ---------------------------------

    /** A visitor the catalog calls through the runtime's dispatch proxy. */
    public static class Visitor {
        public final List<String> seen = new ArrayList<>();
        public int stopAfter = Integer.MAX_VALUE;
        public boolean fail;

        public boolean visit(Object item) {
            if (fail) {
                throw new ComException(0x80040777, "Visitor", "visitor refused the item");
            }
            try (Dispatch d = Dispatch.of((INativeObject) item)) {
                seen.add((String) d.get("Name"));
            }
            ((ComObjectProxy) item).release();
            return seen.size() < stopAfter;
        }
    }

    @Test
    void serverCallsBackIntoAJavaObject() {
        try (Dispatch c = sample()) {
            Visitor all = new Visitor();
            assertEquals(3, c.call("ForEach", all));
            assertEquals(List.of("lamp", "chair", "desk"), all.seen);

            Visitor two = new Visitor();
            two.stopAfter = 2;
            assertEquals(2, c.call("ForEach", two), "the visitor's false ends the walk");

            Visitor wrapped = new Visitor();
            try (Dispatch d = Dispatch.of(new ComObjectProxy(NativeObject.NewUnknown(wrapped)))) {
                assertEquals(3, c.call("ForEach", d), "a Dispatch argument passes the object it stands for");
            }
            assertEquals(3, wrapped.seen.size());

            Visitor failing = new Visitor();
            failing.fail = true;
            ComException e = comException(() -> c.call("ForEach", failing));
            assertEquals(DISP_E_EXCEPTION, e.getCode());
            assertEquals("Visitor: visitor refused the item", e.getDescription(),
                    "the Java exception went to the server as EXCEPINFO and came back");
        }
    }

    // --- Java objects called late-bound through COM -------------------------------------------

    public static class Target implements Iterable<Object> {
        public int value;
        public Target peer;

        public String join(Object a, Object b, Object c) {
            return a + "," + b + "," + c;
        }

        public String optional(Object a, Object b) {
            return a + "/" + (b == MissingVariant.VALUE ? "missing" : String.valueOf(b));
        }

        public int getValue() {
            return value;
        }

        public void setValue(int v) {
            value = v;
        }

        public String cell(int row, int column) {
            return row + ":" + column;
        }

        public Target getPeer() {
            return peer;
        }

        public void setPeer(Target p) {
            peer = p;
        }

        public Object self() {
            return this;
        }

        public int[] squares(int n) {
            int[] r = new int[n];
            for (int i = 0; i < n; i++) {
                r[i] = i * i;
            }
            return r;
        }

        public void explode() {
            throw new IllegalArgumentException("bad argument");
        }

        @Override
        public Iterator<Object> iterator() {
            return List.<Object>of("a", 2, "c").iterator();
        }
    }

    /** Calls itself late-bound from inside a late-bound call, with fewer and with more arguments. */
    public static class Nesting {
        Dispatch self;

        public int pair(int a, int b) {
            return a * b;
        }

        public int twelve(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l) {
            return a + b + c + d + e + f + g + h + i + j + k + l;
        }

        public int outer(int x) {
            int product = (Integer) self.call("pair", x, 7);
            int sum = (Integer) self.call("twelve", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
            return x * 1000 + product + sum;
        }
    }

    @Test
    void aCallFromInsideACallOnTheSameThreadLeavesTheOuterResultAlone() {
        Nesting n = new Nesting();
        try (Dispatch d = Dispatch.of(new ComObjectProxy(NativeObject.NewUnknown(n)))) {
            n.self = d;
            assertEquals(5000 + 35 + 78, d.call("outer", 5));
            assertEquals(6000 + 42 + 78, d.call("outer", 6), "again, once the inner call needed more room");
            n.self = null;
        }
    }

    @Test
    void javaObjectThroughComLateBinding() {
        Target t = new Target();
        try (Dispatch d = Dispatch.of(new ComObjectProxy(NativeObject.NewUnknown(t)))) {
            assertEquals("1,two,3.5", d.call("join", 1, "two", 3.5), "arguments keep the order written");
            assertEquals("x/missing", d.call("optional", "x", MissingVariant.VALUE));
            assertEquals("x/y", d.call("optional", "x", "y"));
            d.put("Value", 42);
            assertEquals(42, t.value);
            assertEquals(42, d.get("Value"));
            assertEquals("3:4", d.get("Cell", 3, 4), "a property with arguments");
            assertSame(t, d.call("self"), "a wrapped Java object comes back as itself");
            assertArrayEquals(new Object[] {0, 1, 4}, (Object[]) d.call("squares", 3));
            List<Object> elements = new ArrayList<>();
            d.forEach(elements::add);
            assertEquals(List.of("a", 2, "c"), elements);

            ComException e = comException(() -> d.call("explode"));
            assertEquals(DISP_E_EXCEPTION, e.getCode());
            assertEquals("JVM", e.getSource());
            assertTrue(e.getDescription().contains("bad argument"), e.getDescription());
            assertEquals(DISP_E_UNKNOWNNAME, comException(() -> d.call("nothing")).getCode());
        }
    }

    // --- references ---------------------------------------------------------------------------

    @Test
    void closeGivesBackTheReferenceOnce() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            long h = c.nativeObject(null);
            int base = TestNatives.refCount(h);
            Dispatch second = Dispatch.of(c);
            assertEquals(base + 1, TestNatives.refCount(h));
            assertEquals(0, second.get("Count"));
            second.close();
            second.close();
            assertEquals(base, TestNatives.refCount(h));
            assertFalse(second.isOpen());
            assertThrows(IllegalStateException.class, () -> second.get("Count"));
            release(c.call("Add", "x", 1));
            assertEquals(base, TestNatives.refCount(h), "a call keeps no reference");
        }
    }

    @Test
    void cleanerGivesBackTheReferenceOfAForgottenDispatch() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            long h = c.nativeObject(null);
            int base = TestNatives.refCount(h);
            forget(c);
            assertEquals(base + 2, TestNatives.refCount(h));
            for (int i = 0; i < 200 && TestNatives.refCount(h) > base; i++) {
                System.gc();
                TestNatives.sleepAlertably(10);  // ReleaseInSTA's APC runs on this thread
            }
            assertEquals(base, TestNatives.refCount(h));
        }
    }

    private static void forget(Dispatch c) {
        Dispatch.of(c);
        c.iterator();  // an abandoned walk: its enumerator holds no catalog reference
        Dispatch.of(c);
    }

    /** Visits one item; when told to, collects garbage meanwhile and notes whether the watched Dispatch went. */
    public static class Collector {
        WeakReference<Dispatch> watched;
        boolean collect;
        boolean collectedInCall;

        public boolean visit(Object item) {
            ((ComObjectProxy) item).release();
            for (int i = 0; collect && i < 3 && watched.get() != null; i++) {
                System.gc();
            }
            collectedInCall |= collect && watched.get() == null;
            return false;
        }
    }

    private static Object forEachThroughATemporaryDispatch(Dispatch catalog, Collector visitor) {
        Dispatch d = Dispatch.of(catalog);
        visitor.watched = new WeakReference<>(d);
        return d.call("ForEach", visitor);
    }

    @Test
    void aDispatchHeldNowhereElseStaysReachableWhileItsCallRuns() {
        try (Dispatch c = sample()) {
            Collector visitor = new Collector();
            // Compiled code forgets a local after its last use; warm the path up until it is compiled.
            for (int i = 0; i < 3000; i++) {
                forEachThroughATemporaryDispatch(c, visitor);
            }
            visitor.collect = true;
            for (int i = 0; i < 3; i++) {
                assertEquals(1, forEachThroughATemporaryDispatch(c, visitor));
            }
            assertFalse(visitor.collectedInCall, "collected, its cleaner would release the object in mid-call");
        }
    }

    @Test
    void nullResultsAndEmptyCollections() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            assertFalse(c.iterator().hasNext());
            long h = NativeObject.NewUnknown(new Target());
            try (Dispatch d = Dispatch.of(new ComObjectProxy(h))) {
                assertNull(d.get("Peer"));
            }
        }
    }
}
