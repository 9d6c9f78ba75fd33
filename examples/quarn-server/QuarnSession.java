package com.halvex.wendax.examples.quarn;

import com.halvex.tolvik.quarn.client.wendax.IAdapterCollection;
import com.halvex.tolvik.quarn.client.wendax.IArtifact;
import com.halvex.tolvik.quarn.client.wendax.IArtifactLocator;
import com.halvex.tolvik.quarn.client.wendax.IArtifactLocatorCollection;
import com.halvex.tolvik.quarn.client.wendax.ISession;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;

/**
 * A session of a small Java repository of artifacts, served to COM clients as the artifact model
 * of Quarn_COM. Register it with Ostrel (a ProgID, a CLSID, this class and a JVM registered with
 * Ventrel whose class path holds this jar and Quarn_COMBridge.jar); a COM client then creates it
 * by ProgID and gets the bridge's typed proxy of {@code ISession}, whose methods hand out the
 * bridge's proxies of the other interfaces. The session is also the collection of the default
 * locators of its artifacts, which COM clients reach by asking it for IArtifactLocatorCollection.
 */
public class QuarnSession implements ISession, IArtifactLocatorCollection {
    private final Repository repo = new Repository();
    private final Locators locators;
    private boolean terminated;

    public QuarnSession() {
        List<IArtifactLocator> all = new ArrayList<>();
        for (Artifact a : repo.artifacts()) {
            all.add(a.CreateLocator(1));
        }
        locators = new Locators(all);
    }

    @Override
    public Enumeration<Object> getEnumeration() {
        return locators.getEnumeration();
    }

    @Override
    public int getCount() {
        return locators.getCount();
    }

    @Override
    public IArtifactLocator getItem(int index) {
        return locators.getItem(index);
    }

    @Override
    public int getFindFirstIndex(String searchString) {
        return locators.getFindFirstIndex(searchString);
    }

    @Override
    public int getFindNextIndex(int startIndex, String searchString) {
        return locators.getFindNextIndex(startIndex, searchString);
    }

    @Override
    public IAdapterCollection getAdapters() {
        return new Adapters(List.of(repo.adapter));
    }

    @Override
    public IArtifactLocator CreateArtifactLocator(String locatorString) {
        return new Locator(repo, locatorString == null ? "" : locatorString, null);
    }

    @Override
    public IArtifact LocateArtifact(String artifactID) {
        return repo.find(String.valueOf(artifactID));
    }

    @Override
    public void HibernateAll() {}

    @Override
    public void GarbageCollect() {}

    @Override
    public void SessionTerminate() {
        terminated = true;
    }

    @Override
    public int IsLoggingEnabled() {
        return terminated ? 0 : 1;
    }

    /** Appends a line to the session's log; a null text is refused with a Java error. */
    @Override
    public void WriteStringToLog(String text) {
        repo.log.add(text.trim());
    }
}
