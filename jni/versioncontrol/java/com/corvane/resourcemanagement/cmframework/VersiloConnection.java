package com.corvane.resourcemanagement.cmframework;

/**
 * Version-control operations through the natives of the library {@code Farnholt}, which drives
 * the product's automation library and its command-line tool.
 *
 * <p>Call {@link #startOvi} first, on the thread that makes the later calls. The natives throw
 * nothing: the action operations return a status (0 success; 1 or 2 failure or a cancelled
 * command, as each operation documents) and hand the command's output to an optional result
 * object with a {@code setMessage(String)} method, such as {@link VersiloResult}; the query
 * operations return the output text.
 */
public final class VersiloConnection {
    static {
        System.loadLibrary("Farnholt");
    }

    private VersiloConnection() {}

    // Connection and installation.
    /** 0 connected, 1 COM initialization failed on this thread, 2 not connected. */
    public static native int startOvi();
    /** 1: nothing; 2: leaves COM on this thread; other: also discards the connection. Returns 0. */
    public static native int stopOvi(int mode);
    public static native String getVSLVersion();
    public static native String getVSLExtendedPathSeparator();
    public static native String getVSLInstallDir();
    public static native String getVSLProduct();

    // Actions: status, output to the sink.
    public static native int vslCheckIn(String path, Object sink);
    public static native int addToSrc(String path);
    public static native int oviCheckOut(String path, boolean reserved, Object sink);
    public static native int oviCommand(String command, Object sink);
    public static native int oviAdd(String path, boolean keepCheckedOut, Object sink);
    public static native int oviMkDir(String path, boolean makePath, Object sink);
    public static native int oviUndoCheckOut(String path, Object sink);
    public static native int oviListRecursive(String path, Object sink);
    public static native int oviRmname(String path, Object sink);
    public static native int oviMove(String from, String to, Object sink);
    public static native int oviSetActivity(String view, String activity, Object sink);
    public static native int oviDump(String path, Object sink);
    public static native int oviDescribe(String objectId, Object sink);

    // Queries: the output text.
    public static native String oviDiffPredecessor(String path);
    public static native String oviUpdatePrintSnapshot(String path);
    public static native String oviGetActivities(String view);
    public static native String oviGetOID(String path);
    public static native String oviGetVobFamily(String vobObjectId);
    public static native String oviGetVobTags();
    public static native String oviGetViewTags();
    public static native String oviGetVSLProjRoot(String objectId, String vob);
    public static native String oviGetStream(String view);
    public static native String oviGetOrbitProjectTag(String stream);
    public static native String oviGetOrbitIntegStreamTag(String project, String projectVob);

    /** Runs the tool's "diff -pred" as a process; its exit code, or -1 when it cannot start. */
    public static native int oviVerifyDiff(String path);

    // Status and views.
    /** 2 not an element, 4 checked in, 8 checked out, -1 no status. */
    public static native int getOviStatus(String path);
    /** Lists the folders of the quoted paths; 0, or -1 when the text holds no complete quoted path. */
    public static native int startBulkOviStatus(String quotedPaths);
    /** The status from the last {@link #startBulkOviStatus}, or -1. */
    public static native int getBulkOviStatus(String path);
    public static native String oviGetViewInfo(String path);

    // File attributes and file systems.
    /** 0 when the attributes were set, 1 otherwise. */
    public static native int setFileWriteable(String path);
    public static native int setFileReadOnly(String path);
    public static native String getMountPoints(String device);
    public static native String oviGetFileSystem(String rootPath);
}
