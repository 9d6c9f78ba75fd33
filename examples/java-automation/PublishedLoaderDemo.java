package com.halvex.wendax.examples;

import com.halvex.wendax.ComException;
import com.halvex.wendax.Dispatch;
import com.halvex.wendax.WendaxUtilities;

/**
 * A Java program publishes its class loader in the running object table, and Java classes are
 * then bound by display name, as any COM client in the process binds them: a new instance
 * ("name:Class"), the static members ("name:Class.static") and the class object ("name:Class.class"),
 * each called late-bound.
 */
public final class PublishedLoaderDemo {
    /** A class of this program, reached through the published loader. */
    public static final class Greeter {
        public String greet(String who) {
            return "hello, " + who;
        }
    }

    private PublishedLoaderDemo() {}

    public static void main(String[] args) {
        WendaxUtilities.loadWendax();
        String name = "JavaDemo";
        WendaxUtilities.publishClassLoader(name, PublishedLoaderDemo.class.getClassLoader());
        System.out.println("published this program's class loader as \"" + name + "\"");
        try {
            try (Dispatch map = Dispatch.bind(name + ":java.util.TreeMap")) {
                map.call("put", "pear", 3);
                map.call("put", "apple", 5);
                System.out.println(name + ":java.util.TreeMap  firstKey() = " + map.call("firstKey")
                                   + ", size() = " + map.call("size"));
            }
            try (Dispatch math = Dispatch.bind(name + ":java.lang.Math.static")) {
                System.out.println(name + ":java.lang.Math.static  max(3, 7) = " + math.call("max", 3, 7));
            }
            try (Dispatch cls = Dispatch.bind(name + ":java.util.TreeMap.class")) {
                System.out.println(name + ":java.util.TreeMap.class  getSimpleName() = " + cls.call("getSimpleName"));
            }
            String greeter = name + ":" + Greeter.class.getName();
            try (Dispatch g = Dispatch.bind(greeter)) {
                System.out.println(greeter + "  greet(\"COM\") = " + g.call("greet", "COM"));
            }
            try {
                Dispatch.bind(name + ":no.such.Class").close();
            } catch (ComException e) {
                System.out.printf("%s:no.such.Class  fails with 0x%08X (MK_E_NOOBJECT)%n", name, e.getCode());
            }
        } finally {
            WendaxUtilities.unpublishClassLoader(name);
        }
    }
}
