package com.halvex.wendax;

import java.lang.annotation.Annotation;
import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Objects;
import java.util.TreeMap;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Late binding over a Java object, or over the static members of a class: what scripting
 * clients and automation controllers see through the runtime's dispatch proxy.
 *
 * <p>Names compare without regard to case, as IDispatch names do. The names of an object are the
 * public methods, public fields and JavaBean properties ({@code getX}/{@code isX}/{@code setX}
 * as {@code X}) of its class; each name has one id for the life of the class.
 */
public class WendaxDispatch {
    /** {@link #invoke} flag: call a method. */
    public static final int DISPATCH_METHOD = 0x1;
    /** {@link #invoke} flag: read a property or field. */
    public static final int DISPATCH_PROPERTYGET = 0x2;
    /** {@link #invoke} flag: set a property or field to a value. */
    public static final int DISPATCH_PROPERTYPUT = 0x4;
    /** {@link #invoke} flag: set a property or field to an object by reference. */
    public static final int DISPATCH_PROPERTYPUTREF = 0x8;

    /** DISPID_NEWENUM: an enumeration over an Iterable, an array or an Enumeration. */
    public static final int DISPID_NEWENUM = -4;

    static final int DISP_E_MEMBERNOTFOUND = 0x80020003;
    static final int DISP_E_TYPEMISMATCH = 0x80020005;
    static final int DISP_E_UNKNOWNNAME = 0x80020006;
    static final int DISP_E_BADPARAMCOUNT = 0x8002000E;

    private static final String SOURCE = "WendaxDispatch";

    private final Object target;
    private final Members members;
    // The number of the member table for the runtime's direct calls (see directMethod); 0 for a
    // subclass, whose invoke may do more than the table says.
    private final int directTable;

    /**
     * Late binding over an object, or over the static members of a class.
     *
     * @param object the object, or with {@code staticMembers} the {@link Class} whose static
     *     members are offered
     * @param staticMembers whether the static members of the class {@code object} are offered
     */
    public WendaxDispatch(Object object, boolean staticMembers) {
        if (staticMembers && !(object instanceof Class)) {
            throw new IllegalArgumentException("a dispatch over static members needs a Class");
        }
        this.target = staticMembers ? null : object;
        Class<?> cls = staticMembers ? (Class<?>) object : (object == null ? Object.class : object.getClass());
        this.members = Members.of(cls, staticMembers);
        this.wrapped = object;
        this.directTable = getClass() == WendaxDispatch.class ? members.serial : 0;
    }

    private final Object wrapped;

    /**
     * The object this dispatch stands for.
     *
     * @return the object, or the class for a dispatch over static members
     */
    public Object getWrappedObject() {
        return wrapped;
    }

    /**
     * The id of a member name, compared without regard to case.
     *
     * @param name the member's name
     * @return its id
     * @throws ComException with DISP_E_UNKNOWNNAME when there is no such member
     */
    public int getIdOfName(String name) {
        Integer id = name == null ? null : members.idsByName.get(fold(name));
        if (id == null) {
            throw new ComException(DISP_E_UNKNOWNNAME, SOURCE, "Unknown name: " + name);
        }
        return id;
    }

    /**
     * Invokes member {@code id} with the given flags. An exception of the called member is thrown
     * as it is, so a ComException keeps its code and texts.
     *
     * @param id the member's id from {@link #getIdOfName}, or {@link #DISPID_NEWENUM}
     * @param flags {@link #DISPATCH_METHOD}, {@link #DISPATCH_PROPERTYGET} ... or a combination
     * @param args the arguments in order, or null for none
     * @return the result, null for none
     */
    public Object invoke(int id, int flags, Object[] args) {
        Object[] a = args == null ? new Object[0] : args;
        flags &= 0xFFFF;
        if (id == DISPID_NEWENUM) {
            return enumerationOf(wrapped);
        }
        Member m = members.byId.get(id);
        if (m == null) {
            throw new ComException(DISP_E_MEMBERNOTFOUND, SOURCE, "No member with id " + id);
        }
        CallKey key = new CallKey(id, flags, a);
        Resolution r = members.resolutions.computeIfAbsent(key, k -> resolve(m, k.flags, a));
        return r.call(this, a);
    }

    // For the runtime's direct calls. The method that invoke called for `args`, when it calls the
    // same method for every argument list of the same classes, passing each argument as it is or
    // unboxed, and the runtime may call it itself (see directShape); else null. The runtime asks
    // after a call that went through invoke, so the resolution is the one invoke made.
    private Method directMethod(int id, int flags, Object[] args) {
        // A dispatch over null has no object to call anything on.
        if (directTable == 0 || id == DISPID_NEWENUM || (target == null && !members.statics)) {
            return null;
        }
        Resolution r = members.resolutions.get(new CallKey(id, flags & 0xFFFF, args == null ? new Object[0] : args));
        return r instanceof Resolution.MethodCall ? ((Resolution.MethodCall) r).direct : null;
    }

    // The shape of a direct call of `m` for the runtime: its receiver ('I' this dispatch's object;
    // 'S' a static method of the class of a dispatch over static members; 'C' a static method
    // through an instance), one code per parameter (Z B C S I J F D, or L for a reference), ':'
    // and the result's code (V, a primitive code, T for String, or L).
    private String directShape(Method m) {
        char receiver = !Modifier.isStatic(m.getModifiers()) ? 'I' : members.statics ? 'S' : 'C';
        StringBuilder shape = new StringBuilder().append(receiver);
        for (Class<?> p : m.getParameterTypes()) {
            shape.append(code(p));
        }
        Class<?> r = m.getReturnType();
        return shape.append(':').append(r == String.class ? 'T' : code(r)).toString();
    }

    private static char code(Class<?> c) {
        if (!c.isPrimitive()) {
            return 'L';
        }
        if (c == void.class) {
            return 'V';
        }
        if (c == boolean.class) {
            return 'Z';
        }
        if (c == long.class) {
            return 'J';
        }
        return Character.toUpperCase(c.getName().charAt(0));  // byte char short int float double
    }

    private Resolution resolve(Member m, int flags, Object[] a) {
        if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
            List<Method> setters = m.setters;
            if (a.length == 1 && m.field != null && !Modifier.isFinal(m.field.getModifiers())) {
                return Resolution.overloads(setters, a, Resolution.fieldPut(m.field));
            }
            if (setters.isEmpty()) {
                throw notFound(m, "property put");
            }
            return Resolution.overloads(setters, a, null);
        }
        List<Method> candidates = new ArrayList<>();
        if ((flags & DISPATCH_METHOD) != 0) {
            candidates.addAll(m.methods);
        }
        if ((flags & DISPATCH_PROPERTYGET) != 0) {
            candidates.addAll(m.getters);
            if ((flags & DISPATCH_METHOD) == 0) {
                candidates.addAll(m.methods);
            }
        }
        Resolution field = ((flags & DISPATCH_PROPERTYGET) != 0 && a.length == 0 && m.field != null)
                ? Resolution.fieldGet(m.field) : null;
        if (candidates.isEmpty() && field == null) {
            throw notFound(m, "call");
        }
        return Resolution.overloads(candidates, a, field);
    }

    private static ComException notFound(Member m, String what) {
        return new ComException(DISP_E_MEMBERNOTFOUND, SOURCE, "Member " + m.name + " does not support " + what);
    }

    private static Enumeration<?> enumerationOf(Object o) {
        if (o instanceof Enumeration) {
            return (Enumeration<?>) o;
        }
        if (o instanceof Iterable) {
            Iterator<?> it = ((Iterable<?>) o).iterator();
            return new Enumeration<Object>() {
                public boolean hasMoreElements() {
                    return it.hasNext();
                }

                public Object nextElement() {
                    return it.next();
                }
            };
        }
        if (o instanceof Map) {
            return Collections.enumeration(((Map<?, ?>) o).entrySet());
        }
        if (o instanceof Object[]) {
            return Collections.enumeration(Arrays.asList((Object[]) o));
        }
        throw new ComException(DISP_E_MEMBERNOTFOUND, SOURCE, "The object is not a collection");
    }

    static String fold(String name) {
        return name.toLowerCase(Locale.ROOT);
    }

    // ---------------------------------------------------------------------------------------
    // Members of a class, built once per class and kind.

    static final class Member {
        final String name;
        final List<Method> methods = new ArrayList<>();
        final List<Method> getters = new ArrayList<>();
        final List<Method> setters = new ArrayList<>();
        Field field;

        Member(String name) {
            this.name = name;
        }
    }

    static final class Members {
        private static final ConcurrentHashMap<Class<?>, Members> INSTANCE = new ConcurrentHashMap<>();
        private static final ConcurrentHashMap<Class<?>, Members> STATIC = new ConcurrentHashMap<>();

        final Map<String, Integer> idsByName = new HashMap<>();
        final Map<Integer, Member> byId = new HashMap<>();
        final ConcurrentHashMap<CallKey, Resolution> resolutions = new ConcurrentHashMap<>();

        private static final AtomicInteger SERIALS = new AtomicInteger();
        final int serial = SERIALS.incrementAndGet();
        final boolean statics;

        static Members of(Class<?> cls, boolean statics) {
            return (statics ? STATIC : INSTANCE).computeIfAbsent(cls, c -> new Members(c, statics));
        }

        private Members(Class<?> cls, boolean statics) {
            this.statics = statics;
            Map<String, Member> byName = new TreeMap<>();
            for (Method method : publicMethods(cls)) {
                // Instance dispatches also offer static methods, as Java lets an instance call them.
                if (statics && !Modifier.isStatic(method.getModifiers())) {
                    continue;
                }
                Method callable = accessible(cls, method);
                if (callable == null) {
                    continue;
                }
                member(byName, method.getName()).methods.add(callable);
                String property = propertyName(method);
                if (property != null) {
                    Member p = member(byName, property);
                    (method.getName().startsWith("set") ? p.setters : p.getters).add(callable);
                }
            }
            for (Field field : cls.getFields()) {
                if (statics && !Modifier.isStatic(field.getModifiers())) {
                    continue;
                }
                if (!isAccessible(field.getDeclaringClass())) {
                    continue;
                }
                Member m = member(byName, field.getName());
                if (m.field == null) {
                    m.field = field;
                }
            }
            int next = 1;
            for (Member m : byName.values()) {
                idsByName.put(fold(m.name), next);
                byId.put(next, m);
                next++;
            }
        }

        private static Member member(Map<String, Member> byName, String name) {
            return byName.computeIfAbsent(fold(name), k -> new Member(name));
        }

        // One method per signature: a declaration in an accessible class wins (the compiler's
        // visibility bridges make public methods of non-public superclasses callable), then a
        // non-bridge one.
        private static List<Method> publicMethods(Class<?> cls) {
            Map<String, Method> bySignature = new TreeMap<>();
            for (Method m : cls.getMethods()) {
                String key = m.getName() + Arrays.toString(m.getParameterTypes());
                Method old = bySignature.get(key);
                if (old == null || rank(m) > rank(old)) {
                    bySignature.put(key, m);
                }
            }
            return new ArrayList<>(bySignature.values());
        }

        private static int rank(Method m) {
            return (isAccessible(m.getDeclaringClass()) ? 2 : 0) + (m.isBridge() ? 0 : 1);
        }

        private static String propertyName(Method m) {
            String n = m.getName();
            int params = m.getParameterCount();
            if (n.length() > 3 && n.startsWith("get") && params == 0 && m.getReturnType() != void.class) {
                return n.substring(3);
            }
            if (n.length() > 2 && n.startsWith("is") && params == 0
                    && (m.getReturnType() == boolean.class || m.getReturnType() == Boolean.class)) {
                return n.substring(2);
            }
            if (n.length() > 3 && n.startsWith("set") && params == 1) {
                return n.substring(3);
            }
            return null;
        }

        private static boolean isAccessible(Class<?> c) {
            return Modifier.isPublic(c.getModifiers()) && c.getModule().isExported(c.getPackageName());
        }

        // A declaration of `m` that reflection may call: in a public, exported class or interface.
        private static Method accessible(Class<?> cls, Method m) {
            if (isAccessible(m.getDeclaringClass())) {
                return m;
            }
            for (Class<?> c = cls; c != null; c = c.getSuperclass()) {
                Method found = findIn(c, m);
                if (found != null) {
                    return found;
                }
                for (Class<?> i : c.getInterfaces()) {
                    Method inInterface = findInInterfaces(i, m);
                    if (inInterface != null) {
                        return inInterface;
                    }
                }
            }
            return null;
        }

        private static Method findInInterfaces(Class<?> i, Method m) {
            Method found = findIn(i, m);
            if (found != null) {
                return found;
            }
            for (Class<?> sup : i.getInterfaces()) {
                found = findInInterfaces(sup, m);
                if (found != null) {
                    return found;
                }
            }
            return null;
        }

        private static Method findIn(Class<?> c, Method m) {
            if (!isAccessible(c)) {
                return null;
            }
            try {
                return c.getMethod(m.getName(), m.getParameterTypes());
            } catch (NoSuchMethodException e) {
                return null;
            }
        }
    }

    // ---------------------------------------------------------------------------------------
    // Resolution of a call: cached per (member, flags, argument classes).

    static final class CallKey {
        final int id;
        final int flags;
        final Class<?>[] types;
        private final int hash;

        CallKey(int id, int flags, Object[] args) {
            this.id = id;
            this.flags = flags;
            this.types = new Class<?>[args.length];
            for (int i = 0; i < args.length; i++) {
                types[i] = args[i] == null ? null : args[i].getClass();
            }
            this.hash = Objects.hash(id, flags, Arrays.hashCode(types));
        }

        @Override
        public boolean equals(Object o) {
            if (!(o instanceof CallKey)) {
                return false;
            }
            CallKey k = (CallKey) o;
            return id == k.id && flags == k.flags && Arrays.equals(types, k.types);
        }

        @Override
        public int hashCode() {
            return hash;
        }
    }

    /**
     * The methods applicable to a call's argument types, best first, and a field access to fall
     * back on. Whether a number fits a narrower parameter depends on its value, so candidates that
     * need such a conversion are checked again at each call.
     */
    abstract static class Resolution {
        abstract Object call(WendaxDispatch d, Object[] args);

        static Resolution fieldGet(Field f) {
            return new Resolution() {
                Object call(WendaxDispatch d, Object[] args) {
                    try {
                        return f.get(d.target);
                    } catch (IllegalAccessException e) {
                        throw new ComException(DISP_E_MEMBERNOTFOUND, SOURCE, e.toString());
                    }
                }
            };
        }

        static Resolution fieldPut(Field f) {
            return new Resolution() {
                Object call(WendaxDispatch d, Object[] args) {
                    Object value = Conversion.convert(args[0], f.getType());
                    if (value == Conversion.NO) {
                        throw new ComException(DISP_E_TYPEMISMATCH, SOURCE, "Cannot assign to field " + f.getName());
                    }
                    try {
                        f.set(d.target, value);
                        return null;
                    } catch (IllegalAccessException e) {
                        throw new ComException(DISP_E_MEMBERNOTFOUND, SOURCE, e.toString());
                    }
                }
            };
        }

        static Resolution overloads(List<Method> candidates, Object[] args, Resolution fallback) {
            List<Method> sameCount = new ArrayList<>();
            for (Method m : candidates) {
                if (m.getParameterCount() == args.length && !sameCount.contains(m)) {
                    sameCount.add(m);
                }
            }
            if (sameCount.isEmpty()) {
                if (fallback != null) {
                    return fallback;
                }
                throw new ComException(DISP_E_BADPARAMCOUNT, SOURCE,
                        "No overload takes " + args.length + " argument(s)");
            }
            // Exact matches (instances, and boxes of their own primitive) before conversions.
            List<Method> exact = new ArrayList<>();
            List<Method> converting = new ArrayList<>();
            for (Method m : sameCount) {
                int fit = Conversion.applicability(m.getParameterTypes(), args);
                if (fit == Conversion.EXACT) {
                    exact.add(m);
                } else if (fit == Conversion.CONVERTING) {
                    converting.add(m);
                }
            }
            List<Method> ordered = new ArrayList<>(Conversion.mostSpecificFirst(exact));
            ordered.addAll(Conversion.mostSpecificFirst(converting));
            if (ordered.isEmpty()) {
                if (fallback != null) {
                    return fallback;
                }
                throw new ComException(DISP_E_TYPEMISMATCH, SOURCE, "The arguments do not fit any overload");
            }
            if (!exact.isEmpty()) {
                return new MethodCall(ordered.get(0));
            }
            // No method takes the argument classes as they are: which one fits depends on the values.
            return new Resolution() {
                Object call(WendaxDispatch d, Object[] a) {
                    for (Method m : ordered) {
                        if (Conversion.applicability(m.getParameterTypes(), a) != Conversion.NONE) {
                            return invokeMethod(d, m, a);
                        }
                    }
                    if (fallback != null) {
                        return fallback.call(d, a);
                    }
                    throw new ComException(DISP_E_TYPEMISMATCH, SOURCE, "The arguments do not fit any overload");
                }
            };
        }

        // The one method that takes the argument classes as they are.
        static final class MethodCall extends Resolution {
            final Method method;
            // The method again when the runtime may call it itself: not when it depends on who calls it.
            final Method direct;

            MethodCall(Method method) {
                this.method = method;
                this.direct = callerSensitive(method) ? null : method;
            }

            Object call(WendaxDispatch d, Object[] a) {
                return invokeMethod(d, method, a);
            }

            private static boolean callerSensitive(Method m) {
                for (Annotation a : m.getDeclaredAnnotations()) {
                    if (a.annotationType().getName().equals("jdk.internal.reflect.CallerSensitive")) {
                        return true;
                    }
                }
                return false;
            }
        }

        static Object invokeMethod(WendaxDispatch d, Method m, Object[] args) {
            Class<?>[] types = m.getParameterTypes();
            Object[] converted = new Object[args.length];
            for (int i = 0; i < args.length; i++) {
                converted[i] = Conversion.convert(args[i], types[i]);
                if (converted[i] == Conversion.NO) {
                    throw new ComException(DISP_E_TYPEMISMATCH, SOURCE, "Argument " + (i + 1) + " does not fit");
                }
            }
            try {
                return m.invoke(Modifier.isStatic(m.getModifiers()) ? null : d.target, converted);
            } catch (InvocationTargetException e) {
                throw WendaxDispatch.<RuntimeException>sneaky(e.getCause());
            } catch (IllegalAccessException e) {
                throw new ComException(DISP_E_MEMBERNOTFOUND, SOURCE, e.toString());
            }
        }
    }

    // Rethrows any throwable unchanged, checked ones included.
    @SuppressWarnings("unchecked")
    static <T extends Throwable> T sneaky(Throwable t) throws T {
        throw (T) t;
    }

    // ---------------------------------------------------------------------------------------
    // Argument conversion.

    static final class Conversion {
        static final int NONE = 0;
        static final int CONVERTING = 1;
        static final int EXACT = 2;
        static final Object NO = new Object();

        private static final Map<Class<?>, Class<?>> BOX = new LinkedHashMap<>();
        static {
            BOX.put(boolean.class, Boolean.class);
            BOX.put(byte.class, Byte.class);
            BOX.put(char.class, Character.class);
            BOX.put(short.class, Short.class);
            BOX.put(int.class, Integer.class);
            BOX.put(long.class, Long.class);
            BOX.put(float.class, Float.class);
            BOX.put(double.class, Double.class);
        }

        static Class<?> boxed(Class<?> c) {
            return c.isPrimitive() ? BOX.get(c) : c;
        }

        static int applicability(Class<?>[] params, Object[] args) {
            int result = EXACT;
            for (int i = 0; i < params.length; i++) {
                int fit = fit(params[i], args[i]);
                if (fit == NONE) {
                    return NONE;
                }
                result = Math.min(result, fit);
            }
            return result;
        }

        // null fits every reference type, Object parameters first, so that among overloads
        // such as append(Object) and append(char[]) the general one takes it.
        static int fit(Class<?> param, Object arg) {
            if (arg == null) {
                return param.isPrimitive() ? NONE : (param == Object.class ? EXACT : CONVERTING);
            }
            Class<?> target = boxed(param);
            if (target.isInstance(arg)) {
                return EXACT;
            }
            return convert(arg, param) == NO ? NONE : CONVERTING;
        }

        /** The argument as a value of the parameter type, or {@link #NO}. */
        static Object convert(Object arg, Class<?> param) {
            if (arg == null) {
                return param.isPrimitive() ? NO : null;
            }
            Class<?> target = boxed(param);
            if (target.isInstance(arg)) {
                return arg;
            }
            if (target == Character.class && arg instanceof String && ((String) arg).length() == 1) {
                return ((String) arg).charAt(0);
            }
            if (arg instanceof Number && Number.class.isAssignableFrom(target)) {
                return narrow((Number) arg, target);
            }
            return NO;
        }

        private static Object narrow(Number n, Class<?> target) {
            boolean integral = n instanceof Byte || n instanceof Short || n instanceof Integer || n instanceof Long;
            double d = n.doubleValue();
            if (target == Double.class) {
                return d;
            }
            if (target == Float.class) {
                return (Double.isFinite(d) && Math.abs(d) > Float.MAX_VALUE) ? NO : (Object) n.floatValue();
            }
            long l;
            if (integral) {
                l = n.longValue();
            } else {
                if (!Double.isFinite(d) || d != Math.rint(d) || d < Long.MIN_VALUE || d > Long.MAX_VALUE) {
                    return NO;
                }
                l = (long) d;
            }
            if (target == Long.class) {
                return l;
            }
            if (target == Integer.class) {
                return (l >= Integer.MIN_VALUE && l <= Integer.MAX_VALUE) ? (Object) (int) l : NO;
            }
            if (target == Short.class) {
                return (l >= Short.MIN_VALUE && l <= Short.MAX_VALUE) ? (Object) (short) l : NO;
            }
            if (target == Byte.class) {
                return (l >= Byte.MIN_VALUE && l <= Byte.MAX_VALUE) ? (Object) (byte) l : NO;
            }
            return NO;
        }

        private static final List<Class<?>> WIDENING =
                List.of(byte.class, short.class, char.class, int.class, long.class, float.class, double.class);

        // a is at least as specific as b: a value of type a can be passed where b is expected.
        private static boolean atLeastAsSpecific(Class<?> a, Class<?> b) {
            if (a == b) {
                return true;
            }
            if (a.isPrimitive() && b.isPrimitive()) {
                if (a == boolean.class || b == boolean.class) {
                    return false;
                }
                if (a == char.class && (b == byte.class || b == short.class)) {
                    return false;
                }
                if (b == char.class) {
                    return false;
                }
                return WIDENING.indexOf(a) <= WIDENING.indexOf(b);
            }
            return boxed(b).isAssignableFrom(boxed(a));
        }

        private static boolean moreSpecific(Method x, Method y) {
            Class<?>[] a = x.getParameterTypes();
            Class<?>[] b = y.getParameterTypes();
            for (int i = 0; i < a.length; i++) {
                if (!atLeastAsSpecific(a[i], b[i])) {
                    return false;
                }
            }
            return true;
        }

        /** Methods ordered so that one more specific than another comes first. */
        static List<Method> mostSpecificFirst(List<Method> methods) {
            List<Method> rest = new ArrayList<>(methods);
            List<Method> out = new ArrayList<>();
            while (!rest.isEmpty()) {
                // The first method that no other remaining one is strictly more specific than.
                Method best = rest.get(0);
                for (Method candidate : rest) {
                    boolean beaten = false;
                    for (Method other : rest) {
                        if (other != candidate && moreSpecific(other, candidate) && !moreSpecific(candidate, other)) {
                            beaten = true;
                            break;
                        }
                    }
                    if (!beaten) {
                        best = candidate;
                        break;
                    }
                }
                out.add(best);
                rest.remove(best);
            }
            return out;
        }
    }
}
