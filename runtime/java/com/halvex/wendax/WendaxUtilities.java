package com.halvex.wendax;

import java.io.File;
import java.net.URISyntaxException;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.ServiceConfigurationError;
import java.util.ServiceLoader;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;

/** Start-up of the Java side of the runtime. */
public final class WendaxUtilities {
    /** The file name of the runtime library in the platform's library folders. */
    public static final String LIBRARY_NAME = "WendaxRT";

    private static final Object LOAD_LOCK = new Object();
    private static String loadedFrom;

    /** Java interface served by a generated bridge -> {CLSID, IID} of its COM proxy coclass. */
    private static final Map<Class<?>, String[]> COM_PROXY_IDS = new ConcurrentHashMap<>();

    private WendaxUtilities() {}

    /**
     * Registers the COM proxy coclass of a Java interface: objects of classes implementing it are
     * handed to COM through that coclass. Generated bridges call this for each interface they serve.
     *
     * @param javaInterface the Java interface
     * @param clsid the CLSID of the coclass, as a GUID string
     * @param iid the IID of the COM interface it implements, as a GUID string
     */
    public static void registerComProxy(Class<?> javaInterface, String clsid, String iid) {
        if (javaInterface == null || clsid == null || iid == null) {
            throw new IllegalArgumentException("registerComProxy needs an interface, a CLSID and an IID");
        }
        COM_PROXY_IDS.put(javaInterface, new String[] {clsid, iid});
    }

    /**
     * Removes the registration of a Java interface, as a bridge that is finalized does.
     *
     * @param javaInterface the Java interface
     */
    public static void unregisterComProxy(Class<?> javaInterface) {
        COM_PROXY_IDS.remove(javaInterface);
    }

    /**
     * {CLSID, IID} of the COM proxy coclass for objects of {@code cls}: the registration of the
     * first registered interface found among the class's interfaces (and theirs) and then its
     * superclasses', in declaration order; null when there is none.
     *
     * @param cls the class of an object on its way to COM
     * @return {CLSID, IID}, or null
     */
    public static String[] getComProxyIds(Class<?> cls) {
        if (COM_PROXY_IDS.isEmpty()) {
            return null;
        }
        for (Class<?> c = cls; c != null; c = c.getSuperclass()) {
            String[] ids = COM_PROXY_IDS.get(c);
            if (ids == null) {
                ids = searchInterfaces(c.getInterfaces());
            }
            if (ids != null) {
                return ids.clone();
            }
        }
        return null;
    }

    private static String[] searchInterfaces(Class<?>[] interfaces) {
        for (Class<?> i : interfaces) {
            String[] ids = COM_PROXY_IDS.get(i);
            if (ids == null) {
                ids = searchInterfaces(i.getInterfaces());
            }
            if (ids != null) {
                return ids;
            }
        }
        return null;
    }

    /**
     * Loads the runtime library from its full path into this JVM and initializes the runtime
     * with this side's version. Loading the same library again only initializes again, which
     * the runtime ignores while it is initialized.
     *
     * @param libraryPath the path of {@code libWendaxRT.so}
     */
    public static void loadWendax(String libraryPath) {
        if (libraryPath == null) {
            throw new IllegalArgumentException("libraryPath is null");
        }
        synchronized (LOAD_LOCK) {
            String path = new File(libraryPath).getAbsolutePath();
            if (loadedFrom == null) {
                System.load(path);
                loadedFrom = path;
            }
        }
        NativeObject.Initialize(NativeObject.MAJOR_VERSION, NativeObject.MINOR_VERSION);
    }

    /**
     * Loads the runtime library and initializes the runtime: the library in the {@code bin}
     * folder beside the folder of the installed jar ({@code <prefix>/lib/WendaxRT.jar} finds
     * {@code <prefix>/bin/libWendaxRT.so}), else the one {@code java.library.path} gives.
     *
     * @throws UnsatisfiedLinkError naming every place looked in when neither holds the library
     */
    public static void loadWendax() {
        synchronized (LOAD_LOCK) {
            if (loadedFrom == null) {
                loadedFrom = loadInstalledLibrary();
            }
        }
        NativeObject.Initialize(NativeObject.MAJOR_VERSION, NativeObject.MINOR_VERSION);
    }

    private static String loadInstalledLibrary() {
        String fileName = System.mapLibraryName(LIBRARY_NAME);
        List<String> looked = new ArrayList<>();
        File jar = jarFile();
        if (jar != null && jar.getParentFile() != null && jar.getParentFile().getParentFile() != null) {
            File beside = new File(new File(jar.getParentFile().getParentFile(), "bin"), fileName);
            if (beside.isFile()) {
                System.load(beside.getAbsolutePath());
                return beside.getAbsolutePath();
            }
            looked.add(beside.getPath());
        }
        try {
            System.loadLibrary(LIBRARY_NAME);
            return fileName;
        } catch (UnsatisfiedLinkError e) {
            String path = System.getProperty("java.library.path", "");
            for (String dir : path.split(File.pathSeparator)) {
                if (!dir.isEmpty()) {
                    looked.add(new File(dir, fileName).getPath());
                }
            }
            UnsatisfiedLinkError error = new UnsatisfiedLinkError("cannot load " + fileName + "; looked in "
                    + (looked.isEmpty() ? "no folder (java.library.path is empty)" : String.join(", ", looked))
                    + ": " + e.getMessage());
            error.initCause(e);
            throw error;
        }
    }

    /** The jar this class was loaded from, or null when it came from a folder or elsewhere. */
    private static File jarFile() {
        try {
            CodeSource source = WendaxUtilities.class.getProtectionDomain().getCodeSource();
            if (source == null || source.getLocation() == null) {
                return null;
            }
            File file = new File(source.getLocation().toURI());
            return file.isFile() ? file : null;
        } catch (URISyntaxException | IllegalArgumentException | SecurityException e) {
            return null;
        }
    }

    /**
     * Loads the generated bridges that objects of {@code cls} need before they are handed to COM:
     * every {@link WendaxBridgeProvider} declared to {@link ServiceLoader} (found through the class's
     * own loader and the runtime's) that bridges one of the interfaces the class implements (its
     * own, its superclasses', and their super-interfaces) is loaded, once per call. A class that
     * no provider bridges loads nothing.
     *
     * @param cls the class of an object on its way to COM, or null for none
     * @throws ComException when a bridge cannot be loaded
     */
    public static void forceBridgeLoad(Class<?> cls) {
        if (cls == null) {
            return;
        }
        Set<Class<?>> interfaces = interfacesOf(cls);
        if (interfaces.isEmpty()) {
            return;
        }
        Set<Class<?>> seen = new HashSet<>();
        for (WendaxBridgeProvider provider : providers(cls.getClassLoader())) {
            if (!seen.add(provider.getClass())) {
                continue;
            }
            for (Class<?> i : interfaces) {
                if (provider.bridges(i)) {
                    provider.load();
                    break;
                }
            }
        }
    }

    /** Every interface {@code cls} implements, directly or through superclasses and super-interfaces. */
    static Set<Class<?>> interfacesOf(Class<?> cls) {
        Set<Class<?>> out = new LinkedHashSet<>();
        List<Class<?>> pending = new ArrayList<>();
        for (Class<?> c = cls; c != null; c = c.getSuperclass()) {
            if (c.isInterface()) {
                pending.add(c);
            }
            for (Class<?> i : c.getInterfaces()) {
                pending.add(i);
            }
        }
        while (!pending.isEmpty()) {
            Class<?> i = pending.remove(pending.size() - 1);
            if (out.add(i)) {
                for (Class<?> s : i.getInterfaces()) {
                    pending.add(s);
                }
            }
        }
        return out;
    }

    private static List<WendaxBridgeProvider> providers(ClassLoader classLoader) {
        List<WendaxBridgeProvider> out = new ArrayList<>();
        ClassLoader own = WendaxUtilities.class.getClassLoader();
        addProviders(out, classLoader != null ? classLoader : ClassLoader.getSystemClassLoader());
        if (own != classLoader) {
            addProviders(out, own != null ? own : ClassLoader.getSystemClassLoader());
        }
        return out;
    }

    private static void addProviders(List<WendaxBridgeProvider> out, ClassLoader loader) {
        try {
            for (WendaxBridgeProvider provider : ServiceLoader.load(WendaxBridgeProvider.class, loader)) {
                out.add(provider);
            }
        } catch (ServiceConfigurationError e) {
            throw new ComException(0x80004005, "WendaxUtilities", "cannot load bridge providers: " + e.getMessage());
        }
    }

    /**
     * Publishes a class loader for COM clients: the running object table gets an entry under
     * {@code name}, through which a client binds the display names
     * <ul>
     * <li>{@code name:pkg.Class}, a new instance made with the class's parameterless constructor,
     * <li>{@code name:pkg.Class.class}, the {@link Class} object,
     * <li>{@code name:pkg.Class.static}, a dispatch over the class's static members,
     * </ul>
     * for example with {@code CoGetObject} or {@link Dispatch#bind}. The running object table is
     * the process's own, so clients in this process see the name. The loader stays reachable
     * until {@link #unpublishClassLoader} or the unloading of the runtime library. Call it on a
     * thread in a COM apartment: the one that initialized the runtime, or one that called
     * {@link NativeObject#InitializeComThread}.
     *
     * @param name the name, compared exactly (a running name that differs only in case counts as
     *     the same for clients, and is refused too)
     * @param loader the class loader; null publishes the JVM's own class path, whose classes are
     *     then named with {@code /} ({@code name:java/util/TreeMap})
     * @throws ComException when the name is already published, with the description
     *     "WendaxModule::RegisterRunningServer: server already registered: " and the name
     */
    public static void publishClassLoader(String name, ClassLoader loader) {
        if (name == null || name.isEmpty()) {
            throw new IllegalArgumentException("a published class loader needs a name");
        }
        NativeObject.RegisterRunningServer(name, loader, false);
    }

    /**
     * Withdraws the publication made under {@code name}.
     *
     * @param name the name it was published under
     * @throws ComException when nothing is published under the name, with the description
     *     "WendaxModule::UnregisterRunningServer: server not registered: " and the name
     */
    public static void unpublishClassLoader(String name) {
        if (name == null) {
            throw new IllegalArgumentException("name is null");
        }
        NativeObject.UnregisterRunningServer(name);
    }
}
