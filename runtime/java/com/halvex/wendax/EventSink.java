package com.halvex.wendax;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * The Java side of an event sink: the natives call {@link #dispatch} for every event, on the
 * thread that fired it. It holds the listener only, never its {@link EventConnection}, so that a
 * forgotten connection becomes unreachable and its cleaner unadvises it.
 */
final class EventSink {
    private static final Method NO_METHOD;

    static {
        try {
            NO_METHOD = Object.class.getMethod("hashCode");
        } catch (NoSuchMethodException e) {
            throw new ExceptionInInitializerError(e);
        }
    }

    private final Object listener;
    private final Map<String, Method> methods = new ConcurrentHashMap<>();

    EventSink(Object listener) {
        this.listener = listener;
    }

    /** Called by the natives: a public method of the event's name (any case), else onEvent. */
    void dispatch(String name, int dispid, Object[] raw) throws Throwable {
        Object[] args = new Object[raw.length];
        for (int i = 0; i < raw.length; i++) {
            args[i] = Values.fromCom(raw[i]);
        }
        String event = name != null ? name : "#" + dispid;
        Method m = methods.computeIfAbsent(event.toLowerCase(Locale.ROOT) + "/" + args.length,
                key -> find(event, args.length));
        try {
            if (m != NO_METHOD) {
                m.invoke(listener, args);
            } else if (listener instanceof ComEventListener l) {
                l.onEvent(event, args);
            }
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    private Method find(String event, int count) {
        for (Method m : listener.getClass().getMethods()) {
            if (m.getName().equalsIgnoreCase(event) && m.getParameterCount() == count
                    && m.getDeclaringClass() != Object.class) {
                m.trySetAccessible();
                return m;
            }
        }
        return NO_METHOD;
    }
}
