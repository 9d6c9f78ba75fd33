package com.halvex.wendax;

import java.math.BigDecimal;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.LongBuffer;
import java.math.BigInteger;
import java.math.RoundingMode;
import java.time.Instant;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.ZoneId;
import java.time.temporal.ChronoUnit;
import java.util.Date;

/**
 * The value layer of {@link Dispatch}: the Java types that the runtime's general conversions
 * leave out, encoded as {@link VariantValue}s for the natives and decoded from them. Everything
 * else passes through to the general conversions unchanged.
 */
final class Values {
    static final int VT_EMPTY = 0;
    static final int VT_I2 = 2;
    static final int VT_I4 = 3;
    static final int VT_R4 = 4;
    static final int VT_R8 = 5;
    static final int VT_CY = 6;
    static final int VT_DATE = 7;
    static final int VT_BSTR = 8;
    static final int VT_DISPATCH = 9;
    static final int VT_BOOL = 11;
    static final int VT_VARIANT = 12;
    static final int VT_UNKNOWN = 13;
    static final int VT_DECIMAL = 14;
    static final int VT_I1 = 16;
    static final int VT_UI1 = 17;
    static final int VT_UI2 = 18;
    static final int VT_UI4 = 19;
    static final int VT_I8 = 20;
    static final int VT_UI8 = 21;
    static final int VT_ARRAY = 0x2000;
    static final int VT_BYREF = 0x4000;
    /** With a VARTYPE: the empty value of that type (an [out] holder before the call). */
    static final int EMPTY_OF = 0x8000;

    // Tags of scalars in the slots of invokeScalars: the box kinds in the natives' order (the bits
    // of their primitive value), then the others.
    static final int SCALAR_BOOLEAN = 0;
    static final int SCALAR_BYTE = 1;
    static final int SCALAR_CHAR = 2;
    static final int SCALAR_SHORT = 3;
    static final int SCALAR_INT = 4;
    static final int SCALAR_FLOAT = 5;
    static final int SCALAR_DOUBLE = 6;
    static final int SCALAR_EMPTY = 7;
    static final int SCALAR_LONG = 8;
    /** VT_UI4 or VT_UINT, a result only: a Long of 0 to 2^32-1. */
    static final int SCALAR_UNSIGNED = 9;
    static final int SCALAR_STRING = 10;
    static final int SCALAR_MISSING = 11;

    /** Day 0 of DATE. */
    private static final LocalDate DATE_EPOCH = LocalDate.of(1899, 12, 30);
    private static final long MILLIS_PER_DAY = 86_400_000L;
    /** 0100-01-01 and 9999-12-31, the days DATE can hold. */
    private static final double DATE_MIN = -657434.0;
    private static final double DATE_MAX = 2958466.0;
    private static final BigInteger MAX_DECIMAL = BigInteger.ONE.shiftLeft(96).subtract(BigInteger.ONE);
    private static final BigInteger UNSIGNED_64 = BigInteger.ONE.shiftLeft(64);

    private Values() {}

    // --- Java to COM -------------------------------------------------------------------------

    /** The argument as the natives take it. */
    static Object toCom(Object value) {
        if (value instanceof Ref<?> ref) {
            Object inner;
            if (ref.isVariant()) {
                inner = toCom(ref.get());
            } else if (ref.get() == null) {
                inner = new VariantValue(EMPTY_OF | vartypeOf(ref.type()), 0, 0, 0, false, null);
            } else {
                inner = toCom(ref.get());
            }
            if (ref.get() instanceof Ref<?>) {
                throw new IllegalArgumentException("a Ref cannot hold a Ref");
            }
            return new VariantValue(VT_BYREF, 0, ref.isVariant() ? 1 : 0, 0, false, inner);
        }
        if (value instanceof Long l) {
            return new VariantValue(VT_I8, l, 0, 0, false, null);
        }
        if (value instanceof BigDecimal d) {
            return decimal(d);
        }
        if (value instanceof BigInteger i) {
            return i.bitLength() < 64 ? new VariantValue(VT_I8, i.longValue(), 0, 0, false, null) : decimal(new BigDecimal(i));
        }
        if (value instanceof Currency c) {
            return new VariantValue(VT_CY, c.scaled, 0, 0, false, null);
        }
        if (value instanceof Date d) {
            // By its milliseconds: java.sql.Date has no toInstant().
            return date(LocalDateTime.ofInstant(Instant.ofEpochMilli(d.getTime()), ZoneId.systemDefault()));
        }
        if (value instanceof Instant i) {
            return date(LocalDateTime.ofInstant(i, ZoneId.systemDefault()));
        }
        if (value instanceof LocalDateTime t) {
            return date(t);
        }
        if (value instanceof LocalDate d) {
            return date(d.atStartOfDay());
        }
        if (value instanceof long[] a) {
            return new VariantValue(VT_ARRAY | VT_I8, 0, 0, 0, false, a.clone());
        }
        // Arrays of references go as VARIANT arrays (String[] and Date[] keep their own element types).
        if (value instanceof Object[] a && !(value instanceof String[]) && !(value instanceof Date[])) {
            Object[] encoded = new Object[a.length];
            boolean changed = false;
            for (int i = 0; i < a.length; i++) {
                if (a[i] instanceof Ref<?>) {
                    throw new IllegalArgumentException("an array element cannot be a Ref");
                }
                encoded[i] = toCom(a[i]);
                changed |= encoded[i] != a[i];
            }
            return changed ? new VariantValue(VT_ARRAY | VT_VARIANT, 0, 0, 0, false, encoded) : value;
        }
        return value;
    }

    /**
     * Encodes arguments that are all null, {@link MissingVariant#VALUE}, boxes, {@code Long} or
     * {@code String} as the natives' invokeScalars takes them: argument i's tag (SCALAR_*) in
     * slot {@code 2 i} and its bits in slot {@code 2 i + 1} (a string stays in the arguments).
     * The natives give them the VARTYPEs the general conversions give the same values.
     *
     * @return false when an argument needs the general conversions
     */
    static boolean encodeScalars(Object[] args, LongBuffer slots) {
        for (int i = 0; i < args.length; i++) {
            Object a = args[i];
            int tag;
            long bits = 0;
            if (a == null) {
                tag = SCALAR_EMPTY;
            } else if (a instanceof Integer v) {
                tag = SCALAR_INT;
                bits = v;
            } else if (a instanceof Double v) {
                tag = SCALAR_DOUBLE;
                bits = Double.doubleToRawLongBits(v);
            } else if (a instanceof String) {
                tag = SCALAR_STRING;
            } else if (a instanceof Boolean v) {
                tag = SCALAR_BOOLEAN;
                bits = v ? 1 : 0;
            } else if (a instanceof Long v) {
                tag = SCALAR_LONG;
                bits = v;
            } else if (a instanceof Short v) {
                tag = SCALAR_SHORT;
                bits = v;
            } else if (a instanceof Byte v) {
                tag = SCALAR_BYTE;
                bits = v;
            } else if (a instanceof Character v) {
                tag = SCALAR_CHAR;
                bits = v;
            } else if (a instanceof Float v) {
                tag = SCALAR_FLOAT;
                bits = Float.floatToRawIntBits(v);
            } else if (a == MissingVariant.VALUE) {
                tag = SCALAR_MISSING;
            } else {
                return false;
            }
            slots.put(2 * i, tag);
            slots.put(2 * i + 1, bits);
        }
        return true;
    }

    /**
     * The result that invokeScalars left in slot {@code at} (its tag) and slot {@code at + 1}
     * (its bits), boxed as the general conversions box it; {@code raw}, what the native returned,
     * for a result that is not a scalar.
     */
    static Object decodeScalar(LongBuffer slots, int at, Object raw) {
        long bits = slots.get(at + 1);
        switch ((int) slots.get(at)) {
            case SCALAR_EMPTY:
                return null;
            case SCALAR_BOOLEAN:
                return (byte) bits != 0;
            case SCALAR_BYTE:
                return (byte) bits;
            case SCALAR_CHAR:
                return (char) bits;
            case SCALAR_SHORT:
                return (short) bits;
            case SCALAR_INT:
                return (int) bits;
            case SCALAR_FLOAT:
                return Float.intBitsToFloat((int) bits);
            case SCALAR_DOUBLE:
                return Double.longBitsToDouble(bits);
            case SCALAR_LONG:
                return bits;
            case SCALAR_UNSIGNED:
                return bits & 0xFFFFFFFFL;
            default:
                return raw;
        }
    }

    /**
     * A thread's slots for invokeScalars: native memory that Java writes the arguments into and
     * the native the result, so that neither costs a JNI call. A call made on the same thread
     * during the call (from a callback) may use them too: the native reads every argument
     * before the object's Invoke and writes the result after it.
     */
    static final class ScalarSlots {
        private static final ThreadLocal<ScalarSlots> OF_THREAD = new ThreadLocal<>();

        /** The slots of two per argument and two for the result. */
        final LongBuffer slots;
        /** Their native address, for the natives. */
        final long address;
        private final int arguments;

        private ScalarSlots(int arguments) {
            ByteBuffer memory = ByteBuffer.allocateDirect(16 * (arguments + 1)).order(ByteOrder.nativeOrder());
            this.slots = memory.asLongBuffer();
            this.address = Dispatch.addressOf(memory);
            this.arguments = arguments;
        }

        /** The calling thread's slots, for a call of {@code count} arguments. */
        static ScalarSlots of(int count) {
            ScalarSlots s = OF_THREAD.get();
            if (s == null || s.arguments < count) {
                s = new ScalarSlots(Math.max(count, 8));
                OF_THREAD.set(s);
            }
            return s;
        }
    }

    static VariantValue decimal(BigDecimal d) {
        BigDecimal v = d;
        if (v.scale() < 0) {
            v = v.setScale(0);
        }
        if (v.scale() > 28 || v.unscaledValue().abs().compareTo(MAX_DECIMAL) > 0) {
            v = v.stripTrailingZeros();
            if (v.scale() < 0) {
                v = v.setScale(0);
            }
        }
        BigInteger mantissa = v.unscaledValue().abs();
        if (v.scale() > 28 || mantissa.compareTo(MAX_DECIMAL) > 0) {
            throw new IllegalArgumentException(
                    d + " does not fit a DECIMAL exactly (96 bits of digits, 0 to 28 decimal places)");
        }
        return new VariantValue(VT_DECIMAL, mantissa.longValue(), mantissa.shiftRight(64).intValue(), v.scale(),
                v.signum() < 0, null);
    }

    static VariantValue date(LocalDateTime t) {
        long days = ChronoUnit.DAYS.between(DATE_EPOCH, t.toLocalDate());
        double fraction = (t.toLocalTime().toNanoOfDay() / 1_000_000L) / (double) MILLIS_PER_DAY;
        // Before day 0 the fraction still counts forward from midnight: -1.25 is 1899-12-29 06:00.
        double value = days >= 0 ? days + fraction : days - fraction;
        if (value < DATE_MIN || value >= DATE_MAX) {
            throw new IllegalArgumentException(t + " is outside the range of DATE (years 100 to 9999)");
        }
        return new VariantValue(VT_DATE, Double.doubleToRawLongBits(value), 0, 0, false, null);
    }

    /** A currency amount: exact to 4 decimal places, within the 64-bit range of CY. */
    static final class Currency {
        final long scaled;

        Currency(BigDecimal amount) {
            if (amount == null) {
                throw new IllegalArgumentException("amount is null");
            }
            try {
                scaled = amount.setScale(4, RoundingMode.UNNECESSARY).unscaledValue().longValueExact();
            } catch (ArithmeticException e) {
                throw new IllegalArgumentException(amount + " is not a currency amount (4 decimal places, 64 bits)");
            }
        }
    }

    // --- COM to Java -------------------------------------------------------------------------

    /** A result as its natural Java type. */
    static Object fromCom(Object raw) {
        return fromCom(raw, Object.class);
    }

    /** A result converted by the natives to the VARTYPE of {@code type}, as that type. */
    static Object fromCom(Object raw, Class<?> type) {
        if (raw instanceof VariantValue v) {
            return decode(v, type);
        }
        if (raw != null && raw.getClass() == Object[].class) {
            Object[] a = (Object[]) raw;
            for (int i = 0; i < a.length; i++) {
                a[i] = fromCom(a[i]);
            }
        }
        if (type == Dispatch.class && raw instanceof ComObjectProxy p) {
            try {
                return Dispatch.of(p);
            } finally {
                p.release();
            }
        }
        if (type == BigInteger.class && raw instanceof BigDecimal d) {
            return d.setScale(0, RoundingMode.HALF_EVEN).toBigIntegerExact();
        }
        return raw;
    }

    private static Object decode(VariantValue v, Class<?> type) {
        switch (v.vt) {
            case VT_I8:
                return v.bits;
            case VT_UI4:
                return v.bits & 0xFFFFFFFFL;
            case VT_UI8:
                return v.bits >= 0 ? (Object) v.bits : BigInteger.valueOf(v.bits).add(UNSIGNED_64);
            case VT_CY:
                return BigDecimal.valueOf(v.bits, 4);
            case VT_DECIMAL: {
                BigInteger mantissa = BigInteger.valueOf(v.high & 0xFFFFFFFFL).shiftLeft(64)
                        .or(BigInteger.valueOf(v.bits).and(UNSIGNED_64.subtract(BigInteger.ONE)));
                BigDecimal d = new BigDecimal(v.negative ? mantissa.negate() : mantissa, v.scale);
                return type == BigInteger.class ? d.setScale(0, RoundingMode.HALF_EVEN).toBigIntegerExact() : d;
            }
            case VT_DATE: {
                LocalDateTime t = localDateTime(Double.longBitsToDouble(v.bits));
                if (type == LocalDateTime.class) {
                    return t;
                }
                if (type == LocalDate.class) {
                    return t.toLocalDate();
                }
                Instant i = t.atZone(ZoneId.systemDefault()).toInstant();
                return type == Instant.class ? i : Date.from(i);
            }
            case VT_ARRAY | VT_I8:
            case VT_ARRAY | VT_UI4: {
                Object[] elements = (Object[]) v.inner;
                long[] out = new long[elements.length];
                for (int i = 0; i < out.length; i++) {
                    out[i] = (Long) decode((VariantValue) elements[i], Object.class);
                }
                return out;
            }
            case VT_ARRAY | VT_CY:
            case VT_ARRAY | VT_DECIMAL: {
                Object[] elements = (Object[]) v.inner;
                BigDecimal[] out = new BigDecimal[elements.length];
                for (int i = 0; i < out.length; i++) {
                    out[i] = (BigDecimal) decode((VariantValue) elements[i], Object.class);
                }
                return out;
            }
            case VT_ARRAY | VT_UI8: {
                Object[] elements = (Object[]) v.inner;
                for (int i = 0; i < elements.length; i++) {
                    elements[i] = decode((VariantValue) elements[i], Object.class);
                }
                return elements;
            }
            default:
                throw new IllegalStateException("unexpected value kind " + v.vt);
        }
    }

    static LocalDateTime localDateTime(double date) {
        if (!(date >= DATE_MIN && date < DATE_MAX)) {
            throw new ComException(0x8002000A, "Wendax", "DATE " + date + " is outside the years 100 to 9999");
        }
        long days = (long) date;  // toward zero: the day; the fraction's size is the time of day
        long millis = Math.round(Math.abs(date - days) * MILLIS_PER_DAY);
        return DATE_EPOCH.plusDays(days).atStartOfDay().plus(millis, ChronoUnit.MILLIS);
    }

    /** The holder's result: as the holder's type, or natural for a VARIANT holder. */
    static void writeBack(Ref<?> ref, Object raw) {
        ref.setFromCom(fromCom(raw, ref.isVariant() ? Object.class : ref.type()));
    }

    // --- types ---------------------------------------------------------------------------------

    /** The VARTYPE a Java type stands for; VT_EMPTY for Object (no change). */
    static int vartypeOf(Class<?> type) {
        if (type == Object.class) {
            return VT_EMPTY;
        }
        if (type == Integer.class || type == int.class) {
            return VT_I4;
        }
        if (type == Long.class || type == long.class) {
            return VT_I8;
        }
        if (type == Short.class || type == short.class) {
            return VT_I2;
        }
        if (type == Byte.class || type == byte.class) {
            return VT_UI1;
        }
        if (type == Character.class || type == char.class) {
            return VT_UI2;
        }
        if (type == Boolean.class || type == boolean.class) {
            return VT_BOOL;
        }
        if (type == Float.class || type == float.class) {
            return VT_R4;
        }
        if (type == Double.class || type == double.class) {
            return VT_R8;
        }
        if (type == String.class) {
            return VT_BSTR;
        }
        if (type == BigDecimal.class || type == BigInteger.class) {
            return VT_DECIMAL;
        }
        if (type == Date.class || type == Instant.class || type == LocalDateTime.class || type == LocalDate.class) {
            return VT_DATE;
        }
        if (type == byte[].class) {
            return VT_ARRAY | VT_UI1;
        }
        if (type == Dispatch.class || type == ComObjectProxy.class) {
            return VT_DISPATCH;
        }
        throw new IllegalArgumentException("no VARTYPE stands for " + type.getName());
    }

    /** The box of a primitive type, so that a result can be cast to it. */
    static Class<?> boxed(Class<?> type) {
        if (!type.isPrimitive()) {
            return type;
        }
        if (type == int.class) {
            return Integer.class;
        }
        if (type == long.class) {
            return Long.class;
        }
        if (type == short.class) {
            return Short.class;
        }
        if (type == byte.class) {
            return Byte.class;
        }
        if (type == char.class) {
            return Character.class;
        }
        if (type == boolean.class) {
            return Boolean.class;
        }
        if (type == float.class) {
            return Float.class;
        }
        return Double.class;
    }
}
