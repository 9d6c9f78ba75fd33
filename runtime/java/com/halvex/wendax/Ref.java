package com.halvex.wendax;

/**
 * A holder for an {@code [out]} or {@code [in, out]} argument of a {@link Dispatch} call. Passed
 * as an argument, it goes to COM by reference (VT_BYREF combined with the type of its value, as
 * the table of {@link Dispatch} gives it); when the call returns, it holds what the server wrote.
 *
 * <pre>{@code
 * Ref<Integer> count = new Ref<>(10);
 * catalog.call("Advance", count, 5);   // [in, out] long *count
 * count.get();                          // 15
 *
 * Ref<String> title = Ref.of(String.class);
 * Ref<Integer> items = Ref.of(Integer.class);
 * catalog.call("Describe", title, items);   // [out] BSTR *, [out] long *
 * }</pre>
 *
 * <p>The value's Java type decides the VARTYPE the server receives, and a typed parameter must
 * match it exactly (a {@code long*} parameter takes a {@code Ref<Integer>}, a {@code hyper*} a
 * {@code Ref<Long>}). A holder made by {@link #of(Class)} holds null until the call and passes
 * the empty value of its type (0, a null string, a null object), as an {@code [out]} parameter
 * expects; {@link #variant(Object)} passes a VARIANT by reference, for {@code VARIANT*} parameters.
 * The value written back is converted as a result of that type would be. A holder is not
 * thread-safe.
 *
 * @param <T> the Java type of the value
 */
public final class Ref<T> {
    private final Class<?> type;
    private final boolean variant;
    private T value;

    /** A holder of an initial value, passed by reference as the VARTYPE of that value. */
    public Ref(T value) {
        if (value == null) {
            throw new IllegalArgumentException("a Ref without a value needs its type: Ref.of(type) or Ref.variant(null)");
        }
        this.type = value.getClass();
        this.variant = false;
        this.value = value;
    }

    private Ref(Class<?> type, boolean variant, T value) {
        this.type = type;
        this.variant = variant;
        this.value = value;
    }

    /** An {@code [out]} holder of the given type, empty until the call. */
    public static <T> Ref<T> of(Class<T> type) {
        if (type == null) {
            throw new IllegalArgumentException("type is null");
        }
        Values.vartypeOf(type);  // refuses a type without a VARTYPE
        return new Ref<>(type, false, null);
    }

    /** A holder passed as VT_BYREF|VT_VARIANT: the server may write a value of any type. */
    public static Ref<Object> variant(Object initial) {
        return new Ref<>(Object.class, true, initial);
    }

    /** The value: the initial one until a call returns, then what the server wrote. */
    public T get() {
        return value;
    }

    public void set(T value) {
        this.value = value;
    }

    Class<?> type() {
        return type;
    }

    boolean isVariant() {
        return variant;
    }

    @SuppressWarnings("unchecked")
    void setFromCom(Object converted) {
        value = (T) converted;
    }

    @Override
    public String toString() {
        return "Ref[" + value + "]";
    }
}
