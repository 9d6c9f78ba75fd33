package com.halvex.wendax.hostingtest;

import com.halvex.wendax.ComException;

/** A plain Java class that COM clients create and call late-bound. */
public class Greeter {
    public String greet(String name) {
        return "hello " + name;
    }

    public int add(int a, int b) {
        return a + b;
    }

    /** The system property {@code name}, or "(unset)". */
    public String property(String name) {
        return System.getProperty(name, "(unset)");
    }

    /** The name of the loader that loaded this class ("app" for the JVM's own class path). */
    public String loader() {
        ClassLoader l = getClass().getClassLoader();
        return l == null ? "(boot)" : String.valueOf(l.getName());
    }

    /** The number of class path entries of the loader that loaded this class, when it has URLs. */
    public int loaderUrls() {
        ClassLoader l = getClass().getClassLoader();
        return l instanceof java.net.URLClassLoader ? ((java.net.URLClassLoader) l).getURLs().length : -1;
    }

    /** The identity of this class, to tell apart loads of the same class. */
    public int classIdentity() {
        return System.identityHashCode(getClass());
    }

    public void fail() {
        throw new ComException(0x80004005, "Greeter", "greeting failed");
    }

    public void exit(int code) {
        System.exit(code);
    }
}
