package com.halvex.wendax.hostingtest.server;

import com.halvex.wendax.WendaxClassLoader;

/** Lives on server A's class path; tells what its loader imports and reaches. */
public class AProbe {
    private WendaxClassLoader loader() {
        return (WendaxClassLoader) getClass().getClassLoader();
    }

    public String serverId() {
        return loader().getServerId();
    }

    /** The server ids of the loader's imports, in order, joined with commas. */
    public String imports() {
        StringBuilder sb = new StringBuilder();
        for (WendaxClassLoader imported : loader().getImports()) {
            if (sb.length() > 0) {
                sb.append(',');
            }
            sb.append(imported.getServerId());
        }
        return sb.toString();
    }

    /** Loads a class by name through this class's loader and names the server that defined it. */
    public String definedBy(String className) throws ClassNotFoundException {
        ClassLoader l = Class.forName(className, true, getClass().getClassLoader()).getClassLoader();
        return l instanceof WendaxClassLoader ? ((WendaxClassLoader) l).getServerId() : String.valueOf(l);
    }
}
