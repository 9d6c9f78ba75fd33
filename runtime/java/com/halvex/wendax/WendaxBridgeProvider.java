package com.halvex.wendax;

/**
 * A generated bridge library as the Java side sees it. Each generated bridge jar declares one
 * implementation in {@code META-INF/services/com.halvex.wendax.WendaxBridgeProvider}, so that
 * {@code WendaxUtilities.forceBridgeLoad(Class)} can find and load the bridge that objects of a
 * class need before they are handed to COM.
 */
public interface WendaxBridgeProvider {
    /**
     * Whether this bridge has a COM proxy for the Java interface {@code javaInterface} (one of the
     * interfaces of its object model).
     *
     * @param javaInterface a Java interface
     * @return true when objects of that interface go to COM through this bridge
     */
    boolean bridges(Class<?> javaInterface);

    /**
     * Loads the bridge into the runtime and registers its proxy information. Called any number of
     * times; the bridge is loaded once per process.
     *
     * @throws ComException when the bridge cannot be loaded or initialized
     */
    void load();
}
