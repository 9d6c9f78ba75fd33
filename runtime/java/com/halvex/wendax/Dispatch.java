package com.halvex.wendax;

import java.lang.ref.Reference;
import java.util.Iterator;
import java.util.Map;
import java.util.NoSuchElementException;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Late binding to any automation object: members are called by name through the object's
 * IDispatch. Member names are resolved once per object and kept. Arguments are converted as the
 * runtime converts every value going to COM ({@link MissingVariant#VALUE} omits an optional
 * argument); results come back as the runtime converts every value from COM, so a COM object
 * arrives as a {@link ComObjectProxy} (wrap it with {@link #of} to call it late-bound) and a Java
 * object that went to COM arrives as itself.
 *
 * <p>A failing call throws {@link ComException} with the HRESULT and, when the object described
 * the failure, its source and description.
 *
 * <p>A {@code Dispatch} owns one reference to the object's IDispatch, given up by {@link #close()}
 * or, for an instance that becomes unreachable first, by the runtime's cleaner through
 * {@link NativeObject#ReleaseInSTA}. Like any COM pointer it belongs to the apartment of the
 * thread that made it.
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
        try {
            return invokeMember(handle(), idOf(member), flags, args == null ? NO_ARGS : args);
        } finally {
            // The object stays referenced while it runs, even when the caller holds this
            // Dispatch nowhere else (the cleaner would release the object in mid-call).
            Reference.reachabilityFence(this);
        }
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
    private static native Object invokeMember(long handle, int dispid, int flags, Object[] args);
    private static native long newEnum(long handle);
}
