package com.halvex.wendax;

import java.lang.ref.Reference;
import java.math.BigDecimal;
import java.util.Iterator;
import java.util.Map;
import java.util.NoSuchElementException;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Late binding to any automation object: members are called by name through the object's
 * IDispatch. Member names are resolved once per object and kept. A COM object arrives as a
 * {@link ComObjectProxy} (wrap it with {@link #of} to call it late-bound, or ask for
 * {@code Dispatch.class} as the result type) and a Java object that went to COM arrives as itself.
 *
 * <h2>Values</h2>
 * <table>
 * <caption>Java types and VARTYPEs of arguments and results</caption>
 * <tr><th>Java argument</th><th>VARTYPE sent</th><th>VARTYPE received</th><th>Java result</th></tr>
 * <tr><td>null</td><td>VT_EMPTY</td><td>VT_EMPTY, VT_NULL</td><td>null</td></tr>
 * <tr><td>{@link MissingVariant#VALUE}</td><td>VT_ERROR DISP_E_PARAMNOTFOUND (an omitted optional argument)</td>
 *     <td>the same</td><td>{@link MissingVariant#VALUE}</td></tr>
 * <tr><td>{@code Boolean}</td><td>VT_BOOL</td><td>VT_BOOL</td><td>{@code Boolean}</td></tr>
 * <tr><td>{@code Byte}</td><td>VT_UI1</td><td>VT_UI1, VT_I1</td><td>{@code Byte} (the same 8 bits)</td></tr>
 * <tr><td>{@code Character}</td><td>VT_UI2</td><td>VT_UI2</td><td>{@code Character}</td></tr>
 * <tr><td>{@code Short}</td><td>VT_I2</td><td>VT_I2</td><td>{@code Short}</td></tr>
 * <tr><td>{@code Integer}</td><td>VT_I4</td><td>VT_I4, VT_INT</td><td>{@code Integer}</td></tr>
 * <tr><td></td><td></td><td>VT_UI4, VT_UINT</td><td>{@code Long} (0 to 2<sup>32</sup>-1)</td></tr>
 * <tr><td>{@code Long}</td><td>VT_I8</td><td>VT_I8</td><td>{@code Long}</td></tr>
 * <tr><td>{@code BigInteger}</td><td>VT_I8 within 64 bits, else VT_DECIMAL (scale 0)</td>
 *     <td>VT_UI8</td><td>{@code Long}, or {@code BigInteger} from 2<sup>63</sup> on</td></tr>
 * <tr><td>{@code Float}, {@code Double}</td><td>VT_R4, VT_R8</td><td>VT_R4, VT_R8</td><td>{@code Float}, {@code Double}</td></tr>
 * <tr><td>{@code BigDecimal}</td><td>VT_DECIMAL, exact, with its scale (trailing zeros beyond 28
 *     places dropped; more digits than 96 bits hold or more than 28 places: {@code IllegalArgumentException})</td>
 *     <td>VT_DECIMAL</td><td>{@code BigDecimal} with the decimal's scale</td></tr>
 * <tr><td>{@link #currency(BigDecimal)}</td><td>VT_CY, exact to 4 places</td><td>VT_CY</td>
 *     <td>{@code BigDecimal} of scale 4</td></tr>
 * <tr><td>{@code String}</td><td>VT_BSTR</td><td>VT_BSTR</td><td>{@code String}</td></tr>
 * <tr><td>{@code java.util.Date}, {@code Instant}</td><td>VT_DATE: the wall-clock time of the JVM's
 *     default zone, to the millisecond</td><td>VT_DATE</td><td>{@code java.util.Date} (ask for
 *     {@code Instant.class} or {@code LocalDateTime.class} to get those)</td></tr>
 * <tr><td>{@code LocalDateTime}, {@code LocalDate}</td><td>VT_DATE, to the millisecond</td><td></td><td></td></tr>
 * <tr><td>{@code byte[]}</td><td>VT_ARRAY|VT_UI1</td><td>VT_ARRAY|VT_UI1</td><td>{@code byte[]}</td></tr>
 * <tr><td>{@code long[]}</td><td>VT_ARRAY|VT_I8</td><td>VT_ARRAY|VT_I8, VT_ARRAY|VT_UI4</td><td>{@code long[]}</td></tr>
 * <tr><td>{@code Object[]}</td><td>VT_ARRAY|VT_VARIANT, each element by this table</td>
 *     <td>VT_ARRAY|VT_VARIANT</td><td>{@code Object[]}, each element by this table</td></tr>
 * <tr><td></td><td></td><td>VT_ARRAY|VT_CY, VT_ARRAY|VT_DECIMAL</td><td>{@code BigDecimal[]}</td></tr>
 * <tr><td>other primitive arrays, {@code String[]}, {@code Date[]}</td><td>VT_ARRAY of the element type</td>
 *     <td>the same</td><td>the same array type</td></tr>
 * <tr><td>{@code Dispatch}, {@link ComObjectProxy}</td><td>VT_DISPATCH (or VT_UNKNOWN) of the object</td>
 *     <td>VT_DISPATCH, VT_UNKNOWN</td><td>{@link ComObjectProxy} (or the Java object it wraps)</td></tr>
 * <tr><td>{@link Ref}</td><td>VT_BYREF with the VARTYPE of its value (an out or in-out argument)</td>
 *     <td></td><td>the holder receives what the server wrote</td></tr>
 * <tr><td>any other Java object</td><td>VT_DISPATCH of a COM object that calls it late-bound</td><td></td><td></td></tr>
 * </table>
 *
 * <p>{@link #call(Class, String, Object...)} and {@link #get(Class, String, Object...)} ask for a
 * result type: the result is changed to that type's VARTYPE above as VariantChangeType changes it
 * (so {@code Integer.class} rounds 2.5 to 2 and fails with DISP_E_OVERFLOW beyond 32 bits).
 *
 * <pre>{@code
 * try (Dispatch catalog = Dispatch.create("Wendax.Catalog")) {
 *     long units = (Long) catalog.call("AddUnits", 4_000_000_000L, 1L);
 *     BigDecimal total = (BigDecimal) catalog.call("DecimalTotal", new BigDecimal("19.9900"), 3);
 *     Instant when = catalog.call(Instant.class, "Echo", Instant.now());
 *     Ref<Integer> count = new Ref<>(1);
 *     catalog.call("Advance", count, 2);   // count.get() is 3
 * }
 * }</pre>
 *
 * <h2>Errors, references, threads</h2>
 * <p>A failing call throws {@link ComException} with the HRESULT and, when the object described
 * the failure, its source and description.
 *
 * <p>A {@code Dispatch} owns one reference to the object's IDispatch, given up by {@link #close()}
 * or, for an instance that becomes unreachable first, by the runtime's cleaner through
 * {@link NativeObject#ReleaseInSTA}. Like any COM pointer it belongs to the apartment of the
 * thread that made it; {@link ComThread} runs work on the runtime's apartment threads.
 */
public final class Dispatch implements INativeObject, AutoCloseable, Iterable<Object> {
    /** {@link #invoke} flag: call a method. */
    public static final int DISPATCH_METHOD = 0x1;
    /** {@link #invoke} flag: read a property. */
    public static final int DISPATCH_PROPERTYGET = 0x2;
    /** {@link #invoke} flag: set a property to a value. */
    public static final int DISPATCH_PROPERTYPUT = 0x4;
    /** {@link #invoke} flag: set a property to an object by reference. */
    public static final int DISPATCH_PROPERTYPUTREF = 0x8;

    static final String IID_IDISPATCH = "{00020400-0000-0000-C000-000000000046}";
    private static final Object[] NO_ARGS = new Object[0];

    private final ComObjectProxy reference;
    private final Map<String, Integer> ids = new ConcurrentHashMap<>();

    private Dispatch(long handle) {
        reference = new ComObjectProxy(handle);
    }

    /**
     * Creates an object by ProgID ("Wendax.Catalog.1") or by CLSID, with or without braces.
     *
     * @param progIdOrClsid the ProgID or CLSID
     * @return the new object's IDispatch
     * @throws ComException when the class is not registered or cannot be created
     */
    public static Dispatch create(String progIdOrClsid) {
        if (progIdOrClsid == null) {
            throw new IllegalArgumentException("progIdOrClsid is null");
        }
        return new Dispatch(createObject(progIdOrClsid));
    }

    /**
     * Binds the object a display name names (CoGetObject), for example "name:Server!Item".
     *
     * @param displayName the display name
     * @return the object's IDispatch
     * @throws ComException when the name does not bind
     */
    public static Dispatch bind(String displayName) {
        if (displayName == null) {
            throw new IllegalArgumentException("displayName is null");
        }
        return new Dispatch(bindObject(displayName));
    }

    /**
     * Late binding to the object another Java object stands for: a new reference to its
     * IDispatch, owned by the result; {@code object} keeps its own.
     *
     * @param object a COM object as Java holds it, such as a {@link ComObjectProxy}
     * @return the object's IDispatch
     */
    public static Dispatch of(INativeObject object) {
        if (object == null) {
            throw new IllegalArgumentException("object is null");
        }
        try {
            long handle = object.nativeObject(null);
            if (handle == 0) {
                throw new IllegalStateException("the object has no COM reference (released?)");
            }
            return new Dispatch(NativeObject.QueryInterface(handle, IID_IDISPATCH));
        } finally {
            // Until QueryInterface is done, the cleaner of a proxy that nothing else holds must
            // not give its reference back.
            Reference.reachabilityFence(object);
        }
    }

    /**
     * Attaches to the running object of a class, by ProgID or CLSID: the object its server
     * registered as active (GetActiveObject). Fails with MK_E_UNAVAILABLE (0x800401E3) when none
     * is registered.
     *
     * @param progIdOrClsid the class's ProgID, or its CLSID in braces
     * @return a new {@code Dispatch} over the running object
     */
    public static Dispatch active(String progIdOrClsid) {
        if (progIdOrClsid == null) {
            throw new IllegalArgumentException("progIdOrClsid is null");
        }
        return new Dispatch(activeObject(progIdOrClsid));
    }

    /**
     * A currency argument: the amount goes to COM as VT_CY (a {@code BigDecimal} by itself goes
     * as VT_DECIMAL). The amount must be exact to 4 decimal places and within the 64-bit range of
     * CY, else {@code IllegalArgumentException}.
     *
     * @param amount the amount
     * @return the argument to pass
     */
    public static Object currency(BigDecimal amount) {
        return new Values.Currency(amount);
    }

    /**
     * Calls a method (a parameterized property get also answers, as for script hosts).
     *
     * @param member the method's name
     * @param args the arguments, in order; {@link MissingVariant#VALUE} omits an optional one
     * @return the result as a Java value, null for none
     */
    public Object call(String member, Object... args) {
        return invoke(member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
    }

    /**
     * Calls a method and changes its result to {@code type} as VariantChangeType would: the
     * VARTYPE of the table above, with COM's rounding and errors (DISP_E_TYPEMISMATCH,
     * DISP_E_OVERFLOW as a {@link ComException}). {@code Object.class} changes nothing.
     *
     * @param <T> the result's Java type
     * @param type the class of the result
     * @param member the method's name
     * @param args the arguments, in order
     * @return the result, changed to {@code type}
     */
    public <T> T call(Class<T> type, String member, Object... args) {
        return invokeAs(type, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
    }

    /**
     * Reads a property, with the arguments of a parameterized property.
     *
     * @param property the property's name
     * @param args the arguments of a parameterized property, else none
     * @return the value
     */
    public Object get(String property, Object... args) {
        return invoke(property, DISPATCH_PROPERTYGET, args);
    }

    /**
     * Reads a property as {@code type}, as {@link #call(Class, String, Object...)} changes a result.
     *
     * @param <T> the value's Java type
     * @param type the class of the value
     * @param property the property's name
     * @param args the arguments of a parameterized property, else none
     * @return the value, changed to {@code type}
     */
    public <T> T get(Class<T> type, String property, Object... args) {
        return invokeAs(type, property, DISPATCH_PROPERTYGET, args);
    }

    /**
     * Sets a property to a value.
     *
     * @param property the property's name
     * @param value the value
     */
    public void put(String property, Object value) {
        invoke(property, DISPATCH_PROPERTYPUT, new Object[] {value});
    }

    /**
     * Sets a property to an object by reference.
     *
     * @param property the property's name
     * @param value the object
     */
    public void putRef(String property, Object value) {
        invoke(property, DISPATCH_PROPERTYPUTREF, new Object[] {value});
    }

    /**
     * Invokes a member with explicit DISPATCH_* flags.
     *
     * @param member the member's name
     * @param flags {@link #DISPATCH_METHOD}, {@link #DISPATCH_PROPERTYGET} ... or a combination
     * @param args the arguments, in order
     * @return the result as a Java value, null for none
     */
    public Object invoke(String member, int flags, Object... args) {
        return invokeAs(Object.class, member, flags, args);
    }

    private <T> T invokeAs(Class<T> type, String member, int flags, Object[] args) {
        if (type == null) {
            throw new IllegalArgumentException("type is null");
        }
        int vartype = Values.vartypeOf(type);
        Object[] given = args == null ? NO_ARGS : args;
        Values.ScalarSlots scalars = Values.ScalarSlots.of(given.length);
        Object raw;
        try {
            // The object stays referenced while it runs, even when the caller holds this
            // Dispatch nowhere else (the cleaner would release the object in mid-call); so do the
            // slots, which a nested call may replace as the thread's own.
            if (Values.encodeScalars(given, scalars.slots)) {
                raw = Values.decodeScalar(scalars.slots, 2 * given.length, invokeScalars(handle(), idOf(member), flags,
                        given.length, given, scalars.address, vartype));
            } else {
                raw = invokeEncoded(given, member, flags, vartype);
            }
        } finally {
            Reference.reachabilityFence(this);
            Reference.reachabilityFence(scalars);
        }
        @SuppressWarnings("unchecked")
        Class<T> boxed = (Class<T>) Values.boxed(type);
        return boxed.cast(Values.fromCom(raw, type));
    }

    /** The call with arguments of any kind, through the value layer; holders get what the server wrote. */
    private Object invokeEncoded(Object[] given, String member, int flags, int vartype) {
        Object[] encoded = new Object[given.length];
        for (int i = 0; i < given.length; i++) {
            encoded[i] = Values.toCom(given[i]);
        }
        Object raw = invokeValues(handle(), idOf(member), flags, encoded, vartype);
        for (int i = 0; i < given.length; i++) {
            if (given[i] instanceof Ref<?> ref) {
                Values.writeBack(ref, ((VariantValue) encoded[i]).out);
            }
        }
        return raw;
    }

    /**
     * Connects a listener to the object's events (its default source interface, else the first
     * of its connection points). Each event calls the listener's public method of the event's
     * name (in any case) with as many parameters as the event has arguments, the arguments
     * converted as results are; without such a method, a {@link ComEventListener} gets
     * {@code onEvent(name, args)}; other events are dropped. Events arrive on the thread that
     * fires them, which may be a thread of the server's own. An exception the listener throws
     * goes back to the server as the failure of its event call.
     *
     * <pre>{@code
     * try (EventConnection events = catalog.events(new Object() {
     *          public void itemAdded(String name) { System.out.println("added " + name); }
     *      })) {
     *     catalog.call("Add", "lamp", 12);   // prints "added lamp"
     * }
     * }</pre>
     *
     * @param listener the object whose methods receive the events
     * @return the connection, which stops the events when closed
     */
    public EventConnection events(Object listener) {
        return events(listener, null);
    }

    /**
     * {@link #events(Object)} for the outgoing interface of the IID given (with or without braces).
     *
     * @param listener the object whose methods receive the events
     * @param sourceIid the IID of the outgoing interface
     * @return the connection, which stops the events when closed
     */
    public EventConnection events(Object listener, String sourceIid) {
        if (listener == null) {
            throw new IllegalArgumentException("listener is null");
        }
        long[] connection;
        try {
            connection = adviseEvents(handle(), new EventSink(listener), sourceIid);
        } finally {
            Reference.reachabilityFence(this);
        }
        return new EventConnection(connection[0], (int) connection[1]);
    }

    static void unadvise(long point, int cookie) {
        unadviseEvents(point, cookie);
    }

    /**
     * The DISPID of a member name, asked of the object once and then kept.
     *
     * @param member the member's name
     * @return its DISPID
     * @throws ComException when the object has no such member
     */
    public int idOf(String member) {
        if (member == null) {
            throw new IllegalArgumentException("member is null");
        }
        Integer id = ids.get(member);
        if (id == null) {
            try {
                id = idOfName(handle(), member);
            } finally {
                Reference.reachabilityFence(this);
            }
            ids.put(member, id);
        }
        return id;
    }

    /**
     * The elements of the collection, walked through the enumerator of its DISPID_NEWENUM member.
     * Each iterator has an enumerator of its own, released when the walk reaches the end (or by
     * the cleaner when the iterator is dropped first). An empty or null element ends the walk, as
     * the enumerator natives report the end that way.
     */
    @Override
    public Iterator<Object> iterator() {
        try {
            return new Elements(new ComObjectProxy(newEnum(handle())));
        } finally {
            Reference.reachabilityFence(this);
        }
    }

    @Override
    public long nativeObject(Class<?> iface) {
        return reference.nativeObject(iface);
    }

    /**
     * Whether the object is still held.
     *
     * @return true until {@link #close()}
     */
    public boolean isOpen() {
        return reference.isAlive();
    }

    /** Gives up the reference at once, on the calling thread. Later calls do nothing. */
    @Override
    public void close() {
        reference.release();
    }

    @Override
    public String toString() {
        return "Dispatch[0x" + Long.toHexString(reference.nativeObject(null)) + "]";
    }

    private long handle() {
        long h = reference.nativeObject(null);
        if (h == 0) {
            throw new IllegalStateException("the Dispatch is closed");
        }
        return h;
    }

    private static final class Elements implements Iterator<Object> {
        private final ComObjectProxy enumerator;
        private Object next;
        private boolean fetched;

        Elements(ComObjectProxy enumerator) {
            this.enumerator = enumerator;
        }

        @Override
        public boolean hasNext() {
            if (!fetched) {
                if (!enumerator.isAlive()) {
                    return false;
                }
                try {
                    next = NativeObject.EnumNext(enumerator.nativeObject(null));
                } catch (RuntimeException e) {
                    enumerator.release();
                    throw e;
                } finally {
                    Reference.reachabilityFence(this);
                }
                fetched = true;
                if (next == null) {
                    enumerator.release();
                }
            }
            return next != null;
        }

        @Override
        public Object next() {
            if (!hasNext()) {
                throw new NoSuchElementException();
            }
            fetched = false;
            Object result = next;
            next = null;
            return result;
        }
    }

    private static native long createObject(String progIdOrClsid);
    private static native long bindObject(String displayName);
    private static native int idOfName(long handle, String name);
    private static native Object invokeValues(long handle, int dispid, int flags, Object[] args, int resultType);
    private static native Object invokeScalars(long handle, int dispid, int flags, int count, Object[] args,
            long slots, int resultType);

    /** The native address of a direct buffer. */
    static native long addressOf(java.nio.ByteBuffer buffer);
    private static native long activeObject(String progIdOrClsid);
    private static native long[] adviseEvents(long handle, Object sink, String sourceIid);
    private static native void unadviseEvents(long point, int cookie);
    private static native long newEnum(long handle);
}
