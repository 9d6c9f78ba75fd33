package com.halvex.wendax;

import java.util.concurrent.Callable;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.Future;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * Apartments made easy. COM pointers belong to the apartment of the thread that made them: the
 * runtime's one single-threaded apartment (the thread that started the runtime) or the
 * multithreaded apartment that every other thread joins. This class starts and stops the runtime
 * and puts threads into apartments, so that code need not call {@link NativeObject#Initialize},
 * {@link NativeObject#InitializeComThread} or {@link NativeObject#ReleaseAll} itself.
 *
 * <pre>{@code
 * try (ComThread sta = ComThread.startSta()) {         // a thread of its own runs the runtime
 *     String title = sta.call(() -> {
 *         try (Dispatch catalog = Dispatch.create("Wendax.Catalog")) {
 *             return (String) catalog.get("Title");
 *         }
 *     });
 * }                                                     // the runtime stops with the thread
 *
 * ComThread.initializeSta();    // or: this thread is the STA thread ...
 * ComThread.initializeMta();    // ... and any other thread joins the MTA before using COM
 * ComThread.uninitializeSta();  // on the STA thread, when done
 * }</pre>
 *
 * <p>The STA thread of {@link #startSta()} runs the tasks given to it one at a time and, between
 * tasks, gives back the references that other threads released with
 * {@link NativeObject#ReleaseInSTA} (the cleaners of forgotten proxies among them): at once after
 * each task and otherwise every {@value #DRAIN_MILLIS} milliseconds. A thread that manages its own
 * STA calls {@link #releaseQueued()} now and then for the same purpose.
 *
 * <p>With the system property "WENDAX_IN_MTA_ONLY" set the runtime starts in the multithreaded
 * apartment and every thread, the runtime's first included, is an MTA thread.
 */
public final class ComThread implements AutoCloseable {
    /** How long the STA thread of {@link #startSta()} waits for a task before it gives back queued releases. */
    public static final int DRAIN_MILLIS = 20;

    private static final Object LOCK = new Object();  // guards owner
    private static Thread owner;  // the thread that started the runtime through this class

    private final Thread thread;
    private final LinkedBlockingQueue<Runnable> tasks = new LinkedBlockingQueue<>();
    private final CompletableFuture<Void> started = new CompletableFuture<>();
    private volatile boolean closing;

    private ComThread(String name) {
        thread = new Thread(this::loop, name);
        thread.setDaemon(true);
    }

    /**
     * Loads the runtime library when needed and starts the runtime on the calling thread, which
     * becomes its STA thread (an MTA thread when "WENDAX_IN_MTA_ONLY" is set). Fails with
     * {@code IllegalStateException} when the runtime already runs with another STA thread.
     */
    public static void initializeSta() {
        synchronized (LOCK) {
            Thread self = Thread.currentThread();
            if (owner == self) {
                return;
            }
            if (owner != null) {
                throw new IllegalStateException("the runtime already runs on the thread \"" + owner.getName() + "\"");
            }
            WendaxUtilities.loadWendax();  // Initialize does nothing when the runtime already runs
            if (NativeObject.IsWendaxInMtaOnly()) {
                NativeObject.InitializeComThread();
            } else if (!isStaThread()) {
                throw new IllegalStateException("the runtime already runs with another STA thread");
            }
            owner = self;
        }
    }

    /** Stops the runtime on its STA thread: every COM pointer of the runtime is then invalid. */
    public static void uninitializeSta() {
        synchronized (LOCK) {
            if (owner != Thread.currentThread()) {
                throw new IllegalStateException("only the runtime's STA thread stops it");
            }
            NativeObject.Finalize();
            owner = null;
        }
    }

    /**
     * Puts the calling thread into the multithreaded apartment, so that it may use COM objects;
     * on the STA thread it does nothing. The runtime must be running.
     */
    public static void initializeMta() {
        NativeObject.InitializeComThread();
    }

    /** True when the runtime runs every thread in the multithreaded apartment. */
    public static boolean isMtaOnly() {
        return NativeObject.IsWendaxInMtaOnly();
    }

    /** On the STA thread, gives back now the references other threads released; elsewhere nothing. */
    public static void releaseQueued() {
        NativeObject.ReleaseAll();
    }

    /** Starts a thread named "Wendax STA" that starts the runtime and runs tasks in its apartment. */
    public static ComThread startSta() {
        return startSta("Wendax STA");
    }

    /** {@link #startSta()} with a thread name of the caller's choice. */
    public static ComThread startSta(String name) {
        ComThread t = new ComThread(name);
        t.thread.start();
        try {
            t.started.get();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            t.close();
            throw new IllegalStateException("interrupted while the STA thread started", e);
        } catch (ExecutionException e) {
            throw rethrown(e.getCause());
        }
        return t;
    }

    /** The thread that runs the tasks. */
    public Thread thread() {
        return thread;
    }

    /**
     * Runs a task on the STA thread and waits for its result; the task's exception is thrown
     * here as it was thrown there. Called on the STA thread itself, the task runs at once.
     */
    public <T> T call(Callable<T> task) throws Exception {
        if (Thread.currentThread() == thread) {
            return task.call();
        }
        try {
            return submit(task).get();
        } catch (ExecutionException e) {
            Throwable cause = e.getCause();
            if (cause instanceof Exception checked) {
                throw checked;
            }
            throw (Error) cause;
        }
    }

    /** Runs an action on the STA thread and waits for it; its unchecked exception is thrown here. */
    public void run(Runnable action) {
        try {
            call(() -> {
                action.run();
                return null;
            });
        } catch (RuntimeException e) {
            throw e;
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    /** Queues a task for the STA thread. */
    public <T> Future<T> submit(Callable<T> task) {
        if (task == null) {
            throw new IllegalArgumentException("task is null");
        }
        CompletableFuture<T> result = new CompletableFuture<>();
        synchronized (this) {  // a task queued before close() runs before the thread ends
            if (closing) {
                throw new IllegalStateException("the STA thread is closed");
            }
            tasks.add(() -> {
                try {
                    result.complete(task.call());
                } catch (Throwable t) {
                    result.completeExceptionally(t);
                }
            });
        }
        return result;
    }

    /**
     * Runs the tasks queued so far, stops the runtime on the STA thread and waits for the thread
     * to end. Later calls do nothing.
     */
    @Override
    public void close() {
        synchronized (this) {
            if (closing) {
                return;
            }
            closing = true;
            tasks.add(() -> {});  // wakes the thread up
        }
        if (Thread.currentThread() == thread) {
            return;  // the loop ends after this task
        }
        boolean interrupted = false;
        while (thread.isAlive()) {
            try {
                thread.join();
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }

    private void loop() {
        try {
            initializeSta();
        } catch (Throwable t) {
            started.completeExceptionally(t);
            return;
        }
        started.complete(null);
        try {
            for (;;) {
                Runnable task;
                try {
                    task = tasks.poll(DRAIN_MILLIS, TimeUnit.MILLISECONDS);
                } catch (InterruptedException e) {
                    task = null;
                }
                releaseQueued();
                if (task != null) {
                    task.run();
                    releaseQueued();
                }
                if (closing && tasks.isEmpty()) {
                    break;
                }
            }
        } finally {
            uninitializeSta();
        }
    }

    private static native boolean isStaThread();

    private static RuntimeException rethrown(Throwable t) {
        if (t instanceof RuntimeException r) {
            return r;
        }
        if (t instanceof Error e) {
            throw e;
        }
        return new IllegalStateException(t);
    }
}
