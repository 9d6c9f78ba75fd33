import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.halvex.wendax.ComException;
import com.halvex.wendax.ComObjectProxy;
import com.halvex.wendax.Dispatch;
import com.halvex.wendax.Ref;
import java.math.BigDecimal;
import java.math.BigInteger;
import java.time.Instant;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.util.Date;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The value layer of {@link Dispatch} against the example catalog: every automation value kind
 * there and back without loss, result types with VariantChangeType semantics, and holders for
 * out and in-out arguments.
 */
class DispatchValuesTest extends CatalogSession {
    static final int DISP_E_TYPEMISMATCH = 0x80020005;
    static final int DISP_E_OVERFLOW = 0x8002000A;
    static final int DISP_E_EXCEPTION = 0x80020009;

    static Stream<Arguments> valuesThatComeBackEqual() {
        return Stream.of(
                Arguments.of(Long.MAX_VALUE, "VT_I8 at its top"),
                Arguments.of(Long.MIN_VALUE, "VT_I8 at its bottom"),
                Arguments.of(-1L, "a small long stays a Long"),
                Arguments.of(new BigDecimal("12.3456"), "scale 4"),
                Arguments.of(new BigDecimal("1234567890.1234567890123456789"), "29 digits, scale 19"),
                Arguments.of(new BigDecimal("0.1234567890123456789012345678"), "28 digits, scale 28"),
                Arguments.of(new BigDecimal("-79228162514264337593543950335"), "the largest DECIMAL, negative"),
                Arguments.of(new BigDecimal("12.50"), "trailing zeros are part of the scale"),
                Arguments.of(new BigDecimal("0.000"), "zero with a scale"),
                Arguments.of(LocalDateTime.of(2024, 2, 29, 13, 45, 30, 123_000_000), "milliseconds stay"),
                Arguments.of(LocalDateTime.of(1899, 12, 29, 6, 0), "before day 0 of DATE"),
                Arguments.of(LocalDateTime.of(100, 1, 1, 0, 0), "the first day of DATE"),
                Arguments.of(LocalDateTime.of(9999, 12, 31, 23, 59, 59, 999_000_000), "the last millisecond of DATE"),
                Arguments.of(Instant.parse("2026-12-18T21:43:39.250Z"), "an Instant"),
                Arguments.of("text", "strings as before"),
                Arguments.of(42, "ints as before"));
    }

    @ParameterizedTest(name = "{1}")
    @MethodSource("valuesThatComeBackEqual")
    void everyValueKindComesBackThroughAVariant(Object value, String why) {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            Object back = c.call(value.getClass(), "Echo", value);
            assertEquals(value, back, why);
            if (value instanceof BigDecimal d) {
                assertEquals(d.scale(), ((BigDecimal) back).scale(), "the scale is kept");
            }
        }
    }

    static Stream<Arguments> scalars() {
        return Stream.of(
                Arguments.of(true, "VT_BOOL true"),
                Arguments.of(false, "VT_BOOL false"),
                Arguments.of((byte) -1, "VT_UI1 keeps the 8 bits"),
                Arguments.of((short) -32768, "VT_I2 at its bottom"),
                Arguments.of('\u00e9', "VT_UI2"),
                Arguments.of('\uffff', "VT_UI2 at its top"),
                Arguments.of(Integer.MIN_VALUE, "VT_I4 at its bottom"),
                Arguments.of(-0.0f, "VT_R4 keeps its sign"),
                Arguments.of(Float.NaN, "VT_R4 NaN"),
                Arguments.of(-0.0d, "VT_R8 keeps its sign"),
                Arguments.of(Double.MAX_VALUE, "VT_R8 at its top"),
                Arguments.of(Long.MIN_VALUE + 1, "VT_I8"),
                Arguments.of("", "an empty BSTR"),
                Arguments.of("a\u0000b\ud83d\ude00", "a BSTR keeps zero units and surrogates"));
    }

    @ParameterizedTest(name = "{1}")
    @MethodSource("scalars")
    void scalarsComeBackAsTheirOwnKind(Object value, String why) {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            Object back = c.call("Echo", value);
            assertEquals(value, back, why);
            assertEquals(value.getClass(), back.getClass(), why);
            Object[] general = (Object[]) c.call("Echo", (Object) new Object[] {value, new BigDecimal("1.5")});
            assertEquals(value, general[0], "the same value through the general conversions: " + why);
        }
    }

    @Test
    void nullAndScalarResultsOfOtherKinds() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            assertNull(c.call("Echo", (Object) null));
            assertEquals(12.5, c.call(Double.class, "Echo", "12.5"), "a BSTR changed to VT_R8");
            assertEquals((short) 7, c.call(short.class, "Echo", 7.25));
            assertEquals('A', c.call(Character.class, "Echo", 65));
            assertEquals((byte) 200, c.call(byte.class, "Echo", 200));
            assertEquals(1.5f, c.call(Float.class, "Echo", "1.5"));
        }
    }

    @Test
    void naturalTypesOfResults() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            assertEquals(5_000_000_000L, c.call("Echo", 5_000_000_000L), "VT_I8 comes back as a Long");
            assertEquals(new BigDecimal("12.0"), c.call("Echo", new BigDecimal("12.0")), "a decimal is a BigDecimal");
            assertEquals(new BigDecimal("1.2300"), c.call("Echo", Dispatch.currency(new BigDecimal("1.23"))),
                    "VT_CY comes back with its 4 decimal places");
            Date when = Date.from(Instant.parse("2024-05-01T10:00:00.500Z"));
            assertEquals(when, c.call("Echo", when), "a Date keeps its milliseconds");
            assertEquals(LocalDate.of(2021, 6, 30), c.call(LocalDate.class, "Echo", java.sql.Date.valueOf("2021-06-30")),
                    "a subclass of Date too");
            assertArrayEquals(new byte[] {0, -1, 127}, (byte[]) c.call("Echo", (Object) new byte[] {0, -1, 127}));
            assertArrayEquals(new long[] {1L << 40, -5}, (long[]) c.call("Echo", (Object) new long[] {1L << 40, -5}));
            assertArrayEquals(new Object[] {7L, new BigDecimal("0.5"), "x", null},
                    (Object[]) c.call("Echo", (Object) new Object[] {7L, new BigDecimal("0.5"), "x", null}),
                    "VARIANT arrays convert their elements the same way");
            assertArrayEquals(new Object[] {1L, -2L}, (Object[]) c.call("Echo", (Object) new Long[] {1L, -2L}),
                    "so do arrays of any reference type");
            assertEquals(new BigInteger("18446744073709551615"), c.call(BigInteger.class, "Echo", new BigInteger("18446744073709551615")));
            assertEquals(LocalDate.of(2020, 1, 2), c.call(LocalDate.class, "Echo", LocalDate.of(2020, 1, 2)));
        }
    }

    @Test
    void typedParametersOfSixtyFourBitsCurrencyAndDecimal() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            assertEquals(Long.MAX_VALUE, c.call("AddUnits", Long.MAX_VALUE - 1, 1L));
            assertEquals(DISP_E_EXCEPTION, assertThrows(ComException.class,
                    () -> c.call("AddUnits", Long.MAX_VALUE, 1L)).getCode(), "the server refuses the overflow");
            assertEquals(new BigDecimal("370.3680"), c.call("CurrencyTotal", Dispatch.currency(new BigDecimal("123.456")), 3));
            assertEquals(new BigDecimal("370.3680"), c.call("CurrencyTotal", new BigDecimal("123.456"), 3),
                    "a decimal argument changes to the CURRENCY parameter");
            assertEquals(new BigDecimal("-3703703703.7037037037037037036"),
                    c.call("DecimalTotal", new BigDecimal("1234567901.2345679012345679012"), -3),
                    "28 significant digits survive the server's arithmetic");
            assertEquals(new BigDecimal("0.3000"), c.call("DecimalTotal", new BigDecimal("0.1000"), 3));
        }
    }

    @Test
    void resultTypesChangeAsVariantChangeTypeChangesThem() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            assertEquals(2, c.call(Integer.class, "Echo", 2.5), "banker's rounding");
            assertEquals(4, (int) c.call(int.class, "Echo", "3.5"));
            assertEquals("12.5", c.call(String.class, "Echo", new BigDecimal("12.5")));
            assertEquals(new BigDecimal("0.25"), c.call(BigDecimal.class, "Echo", 0.25));
            assertEquals(3_000_000_000L, c.call(Long.class, "Echo", "3000000000"));
            assertEquals(true, c.call(Boolean.class, "Echo", -1));
            assertEquals(0, c.call(Integer.class, "Echo", (Object) null), "VT_EMPTY changes to 0");
            assertEquals(DISP_E_OVERFLOW, assertThrows(ComException.class,
                    () -> c.call(Integer.class, "Echo", 5_000_000_000L)).getCode());
            assertEquals(DISP_E_TYPEMISMATCH, assertThrows(ComException.class,
                    () -> c.call(Integer.class, "Echo", "lamp")).getCode());
            try (Dispatch same = c.call(Dispatch.class, "Echo", c)) {
                assertEquals("Catalog", same.get("Title"), "an object result as a Dispatch of its own");
            }
            assertThrows(IllegalArgumentException.class, () -> c.call(Thread.class, "Echo", 1));
        }
    }

    @Test
    void valuesThatCannotTravelExactlyAreRefused() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            assertThrows(IllegalArgumentException.class,
                    () -> c.call("Echo", new BigDecimal("79228162514264337593543950336")), "97 bits");
            assertThrows(IllegalArgumentException.class,
                    () -> c.call("Echo", new BigDecimal("1E-29")), "29 decimal places");
            assertEquals(new BigDecimal("1.5"), c.call("Echo", new BigDecimal("1.500000000000000000000000000000")),
                    "trailing zeros beyond 28 places go, the value stays exact");
            assertEquals(new BigDecimal("1E+3").setScale(0), c.call("Echo", new BigDecimal("1E+3")));
            assertThrows(IllegalArgumentException.class, () -> Dispatch.currency(new BigDecimal("0.00001")));
            assertThrows(IllegalArgumentException.class, () -> c.call("Echo", LocalDateTime.of(99, 12, 31, 0, 0)));
        }
    }

    // --- out and in-out arguments ---------------------------------------------------------------

    @Test
    void inOutArgumentChangedByTheServer() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            Ref<Integer> count = new Ref<>(10);
            assertNull(c.call("Advance", count, 5));
            assertEquals(15, count.get());
            c.call("Advance", count, -20);
            assertEquals(-5, count.get());
            assertEquals(DISP_E_TYPEMISMATCH, assertThrows(ComException.class,
                    () -> c.call("Advance", new Ref<>(1L), 1)).getCode(), "a long* takes an int holder only");
            assertEquals(-5, count.get(), "a failed call leaves the holder alone");
        }
    }

    @Test
    void outArgumentsAndVariantHolders() {
        try (Dispatch c = Dispatch.create("Wendax.Catalog")) {
            c.put("Title", "Office");
            ComObjectProxy item = (ComObjectProxy) c.call("Add", "lamp", 1);
            item.release();
            Ref<String> title = Ref.of(String.class);
            Ref<Integer> count = Ref.of(Integer.class);
            c.call("Describe", title, count);
            assertEquals("Office", title.get());
            assertEquals(1, count.get());

            Ref<Object> any = Ref.variant(new BigDecimal("2.50"));
            assertEquals(new BigDecimal("2.50"), c.call("Echo", any), "a VARIANT holder passes its value");
            assertEquals(new BigDecimal("2.50"), any.get());
            assertThrows(IllegalArgumentException.class, () -> new Ref<Object>(null));
            assertThrows(IllegalArgumentException.class, () -> Ref.of(Thread.class));
        }
    }
}
