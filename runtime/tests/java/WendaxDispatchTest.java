import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.wendax.testing.RuntimeBalance;
import com.halvex.wendax.ComException;
import com.halvex.wendax.WendaxDispatch;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.api.extension.ExtendWith;

/** Late binding over Java classes that nobody wrote for COM. */
@ExtendWith(RuntimeBalance.class)
class WendaxDispatchTest {
    static final int METHOD = WendaxDispatch.DISPATCH_METHOD;
    static final int GET = WendaxDispatch.DISPATCH_PROPERTYGET;
    static final int PUT = WendaxDispatch.DISPATCH_PROPERTYPUT;
    static final int SCRIPT = METHOD | GET;  // what scripting clients send for obj.Name and obj.Name(args)

    /** A bean with a property, a read-only property, a public field and an overload pair. */
    public static class Bean {
        private String name = "initial";
        public int count;

        public String getName() {
            return name;
        }

        public void setName(String name) {
            this.name = name;
        }

        public boolean isEmpty() {
            return name.isEmpty();
        }

        public String describe(int n) {
            return "int " + n;
        }

        public String describe(long n) {
            return "long " + n;
        }

        public String describe(Object o) {
            return "object " + o;
        }

        public void fail(int code) {
            throw new ComException(code, "Bean", "failed on purpose");
        }
    }

    static Object call(WendaxDispatch d, String name, int flags, Object... args) {
        return d.invoke(d.getIdOfName(name), flags, args);
    }

    @Test
    void arrayListThroughScriptingFlags() {
        List<Object> list = new ArrayList<>();
        WendaxDispatch d = new WendaxDispatch(list, false);
        assertEquals(true, call(d, "Add", SCRIPT, "a"));
        call(d, "add", SCRIPT, 7);
        assertEquals(2, call(d, "SIZE", SCRIPT));
        assertEquals("a", call(d, "get", SCRIPT, 0));
        assertEquals(7, call(d, "Get", SCRIPT, 1.0), "a whole double fits an int index");
        assertSame(list, d.getWrappedObject());
        Enumeration<?> e = (Enumeration<?>) d.invoke(WendaxDispatch.DISPID_NEWENUM, GET, null);
        assertEquals("a", e.nextElement());
    }

    static Stream<Arguments> overloads() {
        return Stream.of(
            Arguments.of("x", "ax"),                // String, not char or Object
            Arguments.of(5, "a5"),                  // append(int)
            Arguments.of('q', "aq"),                // append(char)
            Arguments.of(2.5, "a2.5"),              // append(double)
            Arguments.of(true, "atrue"),            // append(boolean)
            Arguments.of(null, "anull"));           // a reference overload
    }

    @ParameterizedTest
    @MethodSource("overloads")
    void stringBuilderPicksTheMostSpecificAppend(Object arg, String expected) {
        StringBuilder b = new StringBuilder("a");
        WendaxDispatch d = new WendaxDispatch(b, false);
        call(d, "append", METHOD, arg);
        assertEquals(expected, b.toString());
        assertEquals(expected.length(), call(d, "length", SCRIPT));
    }

    @Test
    void beanPropertiesFieldsAndOverloads() {
        Bean bean = new Bean();
        WendaxDispatch d = new WendaxDispatch(bean, false);
        assertEquals("initial", call(d, "Name", SCRIPT));
        call(d, "name", PUT, "changed");
        assertEquals("changed", bean.getName());
        assertEquals(false, call(d, "Empty", GET));
        call(d, "COUNT", PUT, (short) 4);
        assertEquals(4, bean.count);
        assertEquals(4, call(d, "count", GET));
        assertEquals("int 3", call(d, "describe", METHOD, 3));
        assertEquals("long 3000000000", call(d, "describe", METHOD, 3000000000L));
        assertEquals("object abc", call(d, "describe", METHOD, "abc"));
        // A repeated call with other values of the same types takes the cached resolution.
        assertEquals("int 4", call(d, "describe", METHOD, 4));
    }

    @Test
    void staticMembersOfMath() {
        WendaxDispatch d = new WendaxDispatch(Math.class, true);
        assertEquals(7, call(d, "max", SCRIPT, 3, 7));
        assertEquals(2.5, call(d, "abs", METHOD, -2.5));
        assertEquals(Math.PI, call(d, "PI", GET));
        assertThrows(ComException.class, () -> d.getIdOfName("toString"), "instance members are not offered");
    }

    @Test
    void failuresCarryTheirHresults() {
        WendaxDispatch d = new WendaxDispatch(new Bean(), false);
        ComException unknown = assertThrows(ComException.class, () -> d.getIdOfName("noSuchMember"));
        assertEquals(0x80020006, unknown.getCode());
        ComException count = assertThrows(ComException.class, () -> call(d, "setName", METHOD));
        assertEquals(0x8002000E, count.getCode());
        ComException type = assertThrows(ComException.class, () -> call(d, "setName", METHOD, new HashMap<>()));
        assertEquals(0x80020005, type.getCode());
        ComException member = assertThrows(ComException.class, () -> d.invoke(9999, METHOD, null));
        assertEquals(0x80020003, member.getCode());
        ComException fromJava = assertThrows(ComException.class, () -> call(d, "fail", METHOD, 0x80004005));
        assertEquals(0x80004005, fromJava.getCode());
        assertEquals("failed on purpose", fromJava.getDescription());
        ComException noFit = assertThrows(ComException.class, () -> call(d, "describe", METHOD, 1, 2));
        assertEquals(0x8002000E, noFit.getCode());
        assertTrue(noFit.getMessage().contains("0x8002000e"));
        assertNull(call(d, "setName", METHOD, "x"));
    }
}
