package com.halvex.wendax;

/**
 * A listener for every event of a COM object, by name: the alternative to a method per event
 * for {@link Dispatch#events(Object)}.
 */
@FunctionalInterface
public interface ComEventListener {
    /**
     * One event: its name in the object's type information ("#" and its DISPID when the object
     * has none) and its arguments, converted as {@link Dispatch} converts results.
     */
    void onEvent(String name, Object[] args);
}
