package com.halvex.wendax;

/** A Java object that stands for a COM object. */
public interface INativeObject {
    /**
     * The handle of the COM object this Java object stands for. The reference stays with this
     * object: the caller must not release the handle.
     *
     * @param iface the Java interface the caller wants the object as, or null for any
     * @return the handle, 0 when the object has been released
     */
    long nativeObject(Class<?> iface);
}
