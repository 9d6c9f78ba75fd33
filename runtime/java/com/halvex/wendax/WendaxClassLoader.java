package com.halvex.wendax;

import java.net.URL;
import java.net.URLClassLoader;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * The class loader of a server: a {@link URLClassLoader} over the server's class path that, after
 * its parent, consults the loaders of the servers it imports, in the order given, before its own
 * class path. The runtime makes one per server id with {@link #newInstance}; {@link
 * #findExistingLoader} gives the one already made for an id.
 */
public final class WendaxClassLoader extends URLClassLoader {
    static {
        ClassLoader.registerAsParallelCapable();
    }

    private static final Map<String, WendaxClassLoader> LOADERS = new ConcurrentHashMap<>();

    private final String serverId;
    private final WendaxClassLoader[] imports;

    private WendaxClassLoader(String serverId, URL[] urls, WendaxClassLoader[] imports, ClassLoader parent) {
        super("wendax:" + serverId, urls, parent);
        this.serverId = serverId;
        this.imports = imports == null ? new WendaxClassLoader[0] : imports.clone();
    }

    /**
     * A loader for the server {@code serverId} over {@code urls}, consulting {@code imports} (or none
     * when null) in order; {@code parent} null stands for the system class loader, the loader of the
     * JVM's own class path. The new loader replaces the one known for the id.
     *
     * @param serverId the server's identifier
     * @param urls the server's class path
     * @param imports the loaders of the servers it imports, or null
     * @param parent the parent loader, or null for the system class loader
     * @return the new loader
     */
    public static WendaxClassLoader newInstance(String serverId, URL[] urls, WendaxClassLoader[] imports,
                                                ClassLoader parent) {
        if (serverId == null || urls == null) {
            throw new IllegalArgumentException("newInstance needs a server id and a class path");
        }
        if (imports != null) {
            for (WendaxClassLoader imported : imports) {
                if (imported == null) {
                    throw new IllegalArgumentException("server " + serverId + " has an import without a loader");
                }
            }
        }
        WendaxClassLoader loader = new WendaxClassLoader(serverId, urls, imports,
                parent != null ? parent : ClassLoader.getSystemClassLoader());
        LOADERS.put(serverId, loader);
        return loader;
    }

    /**
     * The loader made for a server.
     *
     * @param serverId the server's identifier
     * @return the loader made for {@code serverId}, or null
     */
    public static ClassLoader findExistingLoader(String serverId) {
        return serverId == null ? null : LOADERS.get(serverId);
    }

    /** Forgets every loader made so far: the runtime calls it when it is finalized. */
    static void releaseLoaders() {
        LOADERS.clear();
    }

    /**
     * The server this loader serves.
     *
     * @return the server's identifier
     */
    public String getServerId() {
        return serverId;
    }

    /**
     * The loaders of the imported servers.
     *
     * @return a copy of them, in the order they are consulted
     */
    public WendaxClassLoader[] getImports() {
        return imports.clone();
    }

    @Override
    protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
        synchronized (getClassLoadingLock(name)) {
            Class<?> c = findLoadedClass(name);
            if (c == null) {
                c = loadFromParent(name);
            }
            if (c == null) {
                c = loadFromImports(name);
            }
            if (c == null) {
                c = findClass(name);
            }
            if (resolve) {
                resolveClass(c);
            }
            return c;
        }
    }

    private Class<?> loadFromParent(String name) {
        try {
            return getParent().loadClass(name);
        } catch (ClassNotFoundException e) {
            return null;
        }
    }

    private Class<?> loadFromImports(String name) {
        for (WendaxClassLoader imported : imports) {
            try {
                return imported.loadClass(name);
            } catch (ClassNotFoundException e) {
                // the next import, then the own class path
            }
        }
        return null;
    }

    @Override
    public URL getResource(String name) {
        URL url = getParent().getResource(name);
        for (int i = 0; url == null && i < imports.length; i++) {
            url = imports[i].getResource(name);
        }
        return url != null ? url : findResource(name);
    }
}
