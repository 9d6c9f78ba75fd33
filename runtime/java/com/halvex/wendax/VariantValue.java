package com.halvex.wendax;

/**
 * A value in its COM representation, as the natives of {@link Dispatch} take and give the types
 * that the runtime's general conversions leave out (64-bit integers, currency, decimals, dates
 * with milliseconds, by-reference arguments, arrays of these). {@link Values} turns it into its
 * Java type and back.
 */
final class VariantValue {
    final int vt;
    /** VT_I8, VT_UI8, VT_UI4: the value; VT_CY: the amount times 10000; VT_DATE: the double's bits; VT_DECIMAL: the low 64 bits of the mantissa. */
    final long bits;
    /** VT_DECIMAL: the high 32 bits of the mantissa; VT_BYREF: 1 to pass a VARIANT by reference. */
    final int high;
    /** VT_DECIMAL: the scale, 0 to 28. */
    final int scale;
    /** VT_DECIMAL: the sign. */
    final boolean negative;
    /** VT_BYREF: the encoded value of the holder; VT_ARRAY: the Java array of (encoded) elements. */
    final Object inner;
    /** VT_BYREF: the value the server left, in the form the natives give results; set by the native. */
    Object out;

    VariantValue(int vt, long bits, int high, int scale, boolean negative, Object inner) {
        this.vt = vt;
        this.bits = bits;
        this.high = high;
        this.scale = scale;
        this.negative = negative;
        this.inner = inner;
    }
}
