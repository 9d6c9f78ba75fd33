import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.halvex.tolvik.quarn.client.wendax.*;
import com.halvex.wendax.ComException;
import com.halvex.wendax.INativeObject;
import com.halvex.wendax.NativeObject;
import com.halvex.wendax.WendaxBridgeProvider;
import com.halvex.wendax.WendaxUtilities;
import com.halvex.wendax.testing.TestNatives;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.ServiceLoader;
import java.util.TreeSet;
import java.util.function.Supplier;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Quarn_COMBridge from Java: every stub through the generated proxies against the artifact
 * server, whose answers follow from its repository (testing/artifact_server/repository.cpp).
 */
class QuarnBridgeTest {
    static final String PACKAGE = "com.halvex.tolvik.quarn.client.wendax.";
    static final int E_FAIL = 0x80004005;
    static final int E_INVALIDARG = 0x80070057;
    static final int E_NOINTERFACE = 0x80004002;
    static final int QUARN_E_NOTFOUND = 0x80040301;
    static final int QUARN_E_TERMINATED = 0x80040302;
    static final int QUARN_E_BADINDEX = 0x80040303;
    static final String SERVER = "Quarn.ArtifactServer";
    static final String STAMP = " 8/24/2006 1:27:31 PM";

    static String sessionClsid;

    @BeforeAll
    static void loadBridge() throws Exception {
        WendaxUtilities.loadWendax();
        assertEquals(0, TestNatives.registerServer(System.getProperty("wendax.artifactServer")));
        String bridge = System.getProperty("wendax.bridge");
        Process p = new ProcessBuilder(System.getProperty("wendax.regsvr"), "/s", bridge).inheritIO().start();
        assertEquals(0, p.waitFor(), "wendax-regsvr registered the bridge");
        sessionClsid = NativeObject.CLSIDFromProgID(SERVER);

        // Before the runtime initialized the bridge: natives bound, no handle, no proxy information.
        System.load(bridge);
        assertEquals(0, Quarn_COMBridgeObjectProxy.getUniDirBridgeHandle());
        assertThrows(IllegalStateException.class, Quarn_COMBridgeObjectProxy::initializeProxyInfo);
        assertFalse(Quarn_COMBridgeObjectProxy.isLoaded());

        // A stamp without its leading blank is refused with the bridge's own error information.
        ComException refused = assertThrows(ComException.class, () -> NativeObject.LoadWendaxBridge(
                "Quarn_COMBridge", Quarn_COMBridgeObjectProxy.CLSID, STAMP.substring(1)));
        assertEquals(E_FAIL, refused.getCode());
        assertEquals("Quarn_COMBridge", refused.getSource());
        assertEquals("\"Quarn_COMBridge.dll\" and \"Quarn_COMBridge.jar\" versions mismatch: \"" + STAMP
                + "\" and \"" + STAMP.substring(1) + "\"", refused.getDescription());

        String file = Quarn_COMBridgeObjectProxy.load();
        assertEquals(bridge, file);
        assertSame(file, Quarn_COMBridgeObjectProxy.load(), "loaded once per process");
        assertEquals(0, Quarn_COMBridgeObjectProxy.getUniDirBridgeHandle());
    }

    static ISession newSession() {
        return ISessionProxy.of(NativeObject.NewInstance(sessionClsid, ISessionProxy.IID, null));
    }

    @Test
    void providerIsFoundThroughServiceLoader() {
        List<WendaxBridgeProvider> found = new ArrayList<>();
        ServiceLoader.load(WendaxBridgeProvider.class).forEach(found::add);
        assertEquals(1, found.size());
        WendaxBridgeProvider provider = found.get(0);
        assertEquals(Quarn_COMBridgeProvider.class, provider.getClass());
        assertTrue(provider.bridges(IArtifact.class));
        assertTrue(provider.bridges(IArtifactLocatorCollection.class));
        assertFalse(provider.bridges(IArtifactProxy.class));
        assertFalse(provider.bridges(Runnable.class));
        provider.load();  // already loaded: nothing happens
        assertTrue(Quarn_COMBridgeObjectProxy.isLoaded());
    }

    // ---------------------------------------------------------------------------------------------
    // Every stub, once at least.

    static final class Rows {
        final Map<String, Supplier<Object>> calls = new LinkedHashMap<>();
        final Map<String, Object> expected = new LinkedHashMap<>();

        void add(String key, Object want, Supplier<Object> call) {
            if (calls.put(key, call) != null) {
                throw new IllegalArgumentException("two rows for " + key);
            }
            expected.put(key, want);
        }

        void run(String key, Runnable call) {
            add(key, "ran", () -> {
                call.run();
                return "ran";
            });
        }
    }

    static int count(Enumeration<Object> e) {
        int n = 0;
        while (e.hasMoreElements()) {
            assertNotNull(e.nextElement());
            n++;
        }
        return n;
    }

    @Test
    void everyStubAnswersWhatTheRepositoryHolds() throws Exception {
        ISession session = newSession();
        IAdapterCollection adapters = session.getAdapters();
        IAdapter files = adapters.getItem(0);
        IArtifact spec = session.LocateArtifact("doc-1");
        IArtifact guide = session.LocateArtifact("doc-2");
        IArtifact ada = session.LocateArtifact("person-1");
        IArtifactType docType = spec.getType();
        IArtifactType personType = ada.getType();
        IArtifactType itemType = docType.getSuperClasses().getItem(0);
        IArtifactLocator locator = session.CreateArtifactLocator("doc-1");
        IArtifactLocatorType byId = locator.getLocatorType();
        IArtifactLocatorType byPath = docType.getLocatorTypes().getItem(1);
        IArtifactArgument idArgument = byId.getArguments().getItem(0);
        IArtifactPropertyType title = docType.getPropertyTypes().getItem(0);
        IArtifactProperty pages = spec.getProperties().getItem(1);
        IRelationshipType references = docType.GetRelationshipTypes(0).getItem(0);
        IArtifactFilter filter = references.CreateArtifactFilter();
        IArtifactSort sort = references.CreateArtifactSort();
        IArtifactGraphicsFormatType png = docType.getGraphicsFormats().getItem(0);
        IArtifactPersist persist = spec.getPersist();
        IArtifactGUI gui = spec.getGUI();
        IArtifactCollection written = ada.GetRelatedArtifacts_ID(102, 12, null, null);
        IArtifactIterator iterator = written.GetIterator();
        IHotSpotMap map = spec.getHotSpotMap();
        IHotSpot hotSpot = map.GetHotSpots().getItem(0);
        IHotSpotPoint point = hotSpot.GetPoints().getItem(1);
        IArtifactLocatorCollection locators = IArtifactLocatorCollectionProxy.of(NativeObject.NewInstance(
                NativeObject.CLSIDFromProgID("Quarn.LocatorCollection"), IArtifactLocatorCollectionProxy.IID, null));
        Rows r = new Rows();

        r.add("ISession.getAdapters", 2, () -> session.getAdapters().getCount());
        r.add("ISession.CreateArtifactLocator", 1, () -> session.CreateArtifactLocator("doc-2").IsResolved());
        r.add("ISession.LocateArtifact", "Ada", () -> session.LocateArtifact("person-1").getName());
        r.run("ISession.HibernateAll", session::HibernateAll);
        r.run("ISession.GarbageCollect", session::GarbageCollect);
        r.add("ISession.SessionTerminate", QUARN_E_TERMINATED, () -> {
            ISession other = newSession();
            other.SessionTerminate();
            return assertThrows(ComException.class, other::getAdapters).getCode();
        });
        r.add("ISession.IsLoggingEnabled", 1, session::IsLoggingEnabled);
        r.run("ISession.WriteStringToLog", () -> session.WriteStringToLog("a line"));

        r.add("IAdapter.getName", "Files", files::getName);
        r.add("IAdapter.getVersionString", "1.2", files::getVersionString);
        r.add("IAdapter.getStaticArtifactTypes", 3, () -> files.getStaticArtifactTypes().getCount());
        r.add("IAdapter.FindCorrespondingArtifact", "Specification", () -> files.FindCorrespondingArtifact(spec).getName());
        r.add("IAdapter.GetStaticArtifactType_ID", "Document", () -> files.GetStaticArtifactType_ID(101).getName());
        r.run("IAdapter.Hibernate", files::Hibernate);

        r.add("IArtifact.getAdapter", "Files", () -> spec.getAdapter().getName());
        r.add("IArtifact.getParent", "Specification", () -> guide.getParent().getName());
        r.add("IArtifact.getType", "Document", () -> spec.getType().getName());
        r.add("IArtifact.getRegisteredTypes", 2, () -> spec.getRegisteredTypes().getCount());
        r.add("IArtifact.CreateLocator", "doc-1", () -> spec.CreateLocator(1).GetArtifactID(1));
        r.add("IArtifact.GetDefaultArtifactID", "/doc-1", () -> spec.GetDefaultArtifactID(2));
        r.add("IArtifact.getPersist", 1, () -> spec.getPersist().CanRefresh());
        r.add("IArtifact.getGUI", 1, () -> spec.getGUI().CanShow());
        r.add("IArtifact.getName", "Specification", spec::getName);
        r.add("IArtifact.getDescription", "The system's specification", spec::getDescription);
        r.add("IArtifact.getProperties", 2, () -> spec.getProperties().getCount());
        r.add("IArtifact.GetPropertyValue", "Specification", () -> spec.GetPropertyValue(title));
        r.add("IArtifact.GetRelatedArtifacts", "Guide", () -> spec.GetRelatedArtifacts(references, null, null).getItem(0).getName());
        r.run("IArtifact.RenderToFile", () -> spec.RenderToFile(png, "out"));
        r.add("IArtifact.RenderToFileEx", "out.png", () -> spec.RenderToFileEx(png, "out"));
        r.add("IArtifact.GetPropertyValue_ID", 42, () -> spec.GetPropertyValue_ID(101, 2));
        r.add("IArtifact.GetRelatedArtifacts_ID", "Ada", () -> spec.GetRelatedArtifacts_ID(101, 11, null, null).getItem(0).getName());
        r.add("IArtifact.CreateLocatorEx", "doc-1", () -> spec.CreateLocatorEx(byId, null).GetArtifactID(1));
        r.add("IArtifact.CreateLocatorEx_ID", "/doc-1", () -> spec.CreateLocatorEx_ID(101, 2, locator).GetArtifactID(2));
        r.add("IArtifact.getHotSpotMap", 1, () -> spec.getHotSpotMap().getLeftMargin());

        r.add("IArtifactType.getName", "Document", docType::getName);
        r.add("IArtifactType.CreateLocator", 0, () -> docType.CreateLocator(1).IsResolved());
        r.add("IArtifactType.IsDynamicType", 1, personType::IsDynamicType);
        r.add("IArtifactType.getPropertyTypes", "Email", () -> personType.getPropertyTypes().getItem(1).getName());
        r.add("IArtifactType.GetRelationshipTypes", 1, () -> docType.GetRelationshipTypes(2).getCount());
        r.add("IArtifactType.GetRelatedTypes", 2, () -> docType.GetRelatedTypes(0).getCount());
        r.add("IArtifactType.GetRelationshipsOfType", "Owner", () -> docType.GetRelationshipsOfType(0, personType, 0).getItem(0).getName());
        r.add("IArtifactType.getSuperClasses", "Item", () -> docType.getSuperClasses().getItem(0).getName());
        r.add("IArtifactType.getSubClasses", 2, () -> itemType.getSubClasses().getCount());
        r.add("IArtifactType.IsDerivedFrom", 1, () -> docType.IsDerivedFrom(itemType));
        r.add("IArtifactType.getGraphicsFormats", 2, () -> docType.getGraphicsFormats().getCount());
        r.add("IArtifactType.getKey", "doc", docType::getKey);
        r.add("IArtifactType.getClassID", 101, docType::getClassID);
        r.add("IArtifactType.IsAbstractType", 1, itemType::IsAbstractType);
        r.add("IArtifactType.getLocatorTypes", 2, () -> docType.getLocatorTypes().getCount());
        r.add("IArtifactType.CreateLocatorEx", "ByPath", () -> docType.CreateLocatorEx(byPath, null).getLocatorType().getName());
        r.add("IArtifactType.CreateLocatorEx_ID", "doc-1", () -> docType.CreateLocatorEx_ID(101, 1, locator).getContextLocator().GetArtifactID(1));
        r.add("IArtifactType.SupportsHotSpotMap", 0, personType::SupportsHotSpotMap);

        r.add("IArtifactLocator.getLocatorType", "ById", () -> locator.getLocatorType().getName());
        r.add("IArtifactLocator.setLocatorType", "ByPath", () -> {
            IArtifactLocator l = session.CreateArtifactLocator("doc-1");
            l.setLocatorType(byPath);
            return l.getLocatorType().getName();
        });
        r.add("IArtifactLocator.getAvailableLocatorTypes", 2, () -> locator.getAvailableLocatorTypes().getCount());
        r.add("IArtifactLocator.getContextLocator", null, locator::getContextLocator);
        r.add("IArtifactLocator.LocateArtifact", "Specification", () -> locator.LocateArtifact().getName());
        r.add("IArtifactLocator.GetArtifactID", "doc-1", () -> locator.GetArtifactID(1));
        r.add("IArtifactLocator.GetRelativeArtifactID", "../doc-1", () -> locator.GetRelativeArtifactID(locator, 1));
        r.add("IArtifactLocator.CreateRelativeLocator", "Guide", () -> locator.CreateRelativeLocator("doc-2").LocateArtifact().getName());
        r.add("IArtifactLocator.getArguments", 1, () -> locator.getArguments().getCount());
        r.add("IArtifactLocator.IsResolved", 1, locator::IsResolved);

        r.add("IArtifactLocatorType.getTypeName", "Document", byId::getTypeName);
        r.add("IArtifactLocatorType.getAdapterName", "Files", byId::getAdapterName);
        r.add("IArtifactLocatorType.getName", "ById", byId::getName);
        r.add("IArtifactLocatorType.getArguments", 2, () -> byPath.getArguments().getCount());
        r.add("IArtifactLocatorType.LocateArtifactType", "Document", () -> byId.LocateArtifactType().getName());
        r.add("IArtifactLocatorType.IsDefault", 1, () -> byId.IsDefault(101));
        r.add("IArtifactLocatorType.SupportsLocatorType", 1, () -> byId.SupportsLocatorType(2));
        r.add("IArtifactLocatorType.IsRelative", 1, byPath::IsRelative);
        r.add("IArtifactLocatorType.getLocatorTypeID", 2, byPath::getLocatorTypeID);
        r.add("IArtifactLocatorType.getRelativeArtifactType", null, byId::getRelativeArtifactType);

        r.add("IArtifactArgument.getArgumentName", "id", idArgument::getArgumentName);
        r.add("IArtifactArgument.getArtifactTypeName", "Document", idArgument::getArtifactTypeName);
        r.add("IArtifactArgument.getRequired", 1, idArgument::getRequired);
        r.add("IArtifactArgument.getValue", "doc-1", idArgument::getValue);
        r.add("IArtifactArgument.setValue", 7, () -> {
            IArtifactArgument a = byPath.getArguments().getItem(1);
            a.setValue(7);
            return a.getValue();
        });
        r.add("IArtifactArgument.getDefaultValue", 1, () -> byPath.getArguments().getItem(1).getDefaultValue());
        r.add("IArtifactArgument.getDataType", (short) 8, idArgument::getDataType);
        r.add("IArtifactArgument.getSemanticDataType", 1, idArgument::getSemanticDataType);

        r.add("IArtifactPropertyType.getName", "Title", title::getName);
        r.add("IArtifactPropertyType.getArtifactType", "Document", () -> title.getArtifactType().getName());
        r.add("IArtifactPropertyType.getDataType", (short) 8, title::getDataType);
        r.add("IArtifactPropertyType.getSemanticDataType", 1, title::getSemanticDataType);
        r.add("IArtifactPropertyType.getMaxSize", 80, title::getMaxSize);
        r.add("IArtifactPropertyType.IsDynamicType", 0, title::IsDynamicType);
        r.add("IArtifactPropertyType.getKey", "title", title::getKey);
        r.add("IArtifactPropertyType.getPropertyID", 1, title::getPropertyID);

        r.add("IArtifactProperty.getArtifact", "Specification", () -> pages.getArtifact().getName());
        r.add("IArtifactProperty.getType", "Pages", () -> pages.getType().getName());
        r.add("IArtifactProperty.getValue", 42, pages::getValue);

        r.add("IRelationshipType.getName", "References", references::getName);
        r.add("IRelationshipType.getCardinality", 2, references::getCardinality);
        r.add("IRelationshipType.getCategory", 1, references::getCategory);
        r.add("IRelationshipType.GetRelatedArtifactType", "Document", () -> references.GetRelatedArtifactType().getName());
        r.add("IRelationshipType.IsDynamicType", 0, references::IsDynamicType);
        r.add("IRelationshipType.CreateArtifactFilter", 0, () -> references.CreateArtifactFilter().getLogicalOp());
        r.add("IRelationshipType.CreateArtifactSort", "", () -> references.CreateArtifactSort().getSortString());
        r.add("IRelationshipType.getKey", "refs", references::getKey);
        r.add("IRelationshipType.getRelationshipID", 10, references::getRelationshipID);
        r.add("IRelationshipType.getArtifactType", "Document", () -> references.getArtifactType().getName());

        r.add("IArtifactFilter.getArtifactType", "Document", () -> filter.getArtifactType().getName());
        r.add("IArtifactFilter.GetFilterString", null, filter::GetFilterString);
        r.add("IArtifactFilter.SetFilterString", "", () -> {
            IArtifactFilter f = references.CreateArtifactFilter();
            f.SetFilterString("");
            return f.GetFilterString();
        });
        r.add("IArtifactFilter.getLogicalOp", 0, filter::getLogicalOp);
        r.add("IArtifactFilter.setLogicalOp", 1, () -> {
            IArtifactFilter f = references.CreateArtifactFilter();
            f.setLogicalOp(1);
            return f.getLogicalOp();
        });
        r.add("IArtifactFilter.AddFilter", 1, () -> filter.AddFilter(1).getLogicalOp());
        r.add("IArtifactFilter.getFilters", 1, () -> filter.getFilters().getCount());
        r.add("IArtifactFilter.AddComparison", "Pages", () -> filter.AddComparison("Pages", 1, 10).getPropertyName());
        r.add("IArtifactFilter.getComparisons", 1, () -> filter.getComparisons().getCount());
        r.add("IArtifactFilter.ArtifactApplies", List.of(1, 0), () -> List.of(filter.ArtifactApplies(spec), filter.ArtifactApplies(guide)));
        r.add("IArtifactFilter.DeleteFilter", 0, () -> {
            filter.DeleteFilter(filter.getFilters().getItem(0));
            return filter.getFilters().getCount();
        });
        r.add("IArtifactFilter.DeleteComparison", List.of(0, 1), () -> {
            filter.DeleteComparison(filter.getComparisons().getItem(0));
            return List.of(filter.getComparisons().getCount(), filter.ArtifactApplies(guide));
        });

        IFilterComparison comparison = references.CreateArtifactFilter().AddComparison("Title", 2, "M");
        r.add("IFilterComparison.getPropertyName", "Title", comparison::getPropertyName);
        r.add("IFilterComparison.getComparisonOp", 2, comparison::getComparisonOp);
        r.add("IFilterComparison.getValue", "M", comparison::getValue);

        r.add("IArtifactSort.getArtifactType", "Document", () -> sort.getArtifactType().getName());
        r.add("IArtifactSort.getSortString", "", sort::getSortString);
        r.add("IArtifactSort.setSortString", List.of("Specification", "Guide"), () -> {
            IArtifactSort s = references.CreateArtifactSort();
            s.setSortString("-name");
            IArtifactCollection c = ada.GetRelatedArtifacts_ID(102, 12, null, s);
            return List.of(c.getItem(0).getName(), c.getItem(1).getName());
        });

        r.add("IArtifactGraphicsFormatType.getName", "PNG", png::getName);
        r.add("IArtifactGraphicsFormatType.getDescription", "Portable Network Graphics", png::getDescription);
        r.add("IArtifactGraphicsFormatType.getFormat", "png", png::getFormat);

        r.add("IArtifactPersist.CanRefresh", 1, persist::CanRefresh);
        r.add("IArtifactPersist.Refresh", 0, () -> {
            persist.Refresh();
            return persist.NeedsRefresh();
        });
        r.add("IArtifactPersist.NeedsRefresh", 1, () -> guide.getPersist().NeedsRefresh());
        r.add("IArtifactPersist.CanUnload", 0, () -> ada.getPersist().CanUnload());
        r.add("IArtifactPersist.Unload", 1, () -> {
            IArtifactPersist p = guide.getPersist();
            p.Refresh();
            p.Unload();
            return p.NeedsRefresh();
        });

        r.add("IArtifactGUI.CanShow", 1, gui::CanShow);
        r.run("IArtifactGUI.Show", gui::Show);

        r.add("IArtifactIterator.HasNext", 1, iterator::HasNext);
        r.add("IArtifactIterator.Next", List.of("Specification", "Guide", 0), () -> {
            IArtifactIterator i = written.GetIterator();
            return List.of(i.Next().getName(), i.Next().getName(), i.HasNext());
        });

        r.add("IHotSpotMap.AreMarginsEmpty", 0, map::AreMarginsEmpty);
        r.add("IHotSpotMap.getLeftMargin", 1, map::getLeftMargin);
        r.add("IHotSpotMap.getTopMargin", 2, map::getTopMargin);
        r.add("IHotSpotMap.getRightMargin", 3, map::getRightMargin);
        r.add("IHotSpotMap.getBottomMargin", 4, map::getBottomMargin);
        r.add("IHotSpotMap.GetArtifact", "Specification", () -> map.GetArtifact().getName());
        r.add("IHotSpotMap.GetHotSpots", 1, () -> map.GetHotSpots().getCount());

        r.add("IHotSpot.AreMarginsEmpty", 0, hotSpot::AreMarginsEmpty);
        r.add("IHotSpot.getLeftMargin", 5, hotSpot::getLeftMargin);
        r.add("IHotSpot.getTopMargin", 6, hotSpot::getTopMargin);
        r.add("IHotSpot.getRightMargin", 7, hotSpot::getRightMargin);
        r.add("IHotSpot.getBottomMargin", 8, hotSpot::getBottomMargin);
        r.add("IHotSpot.GetLinkedArtifact", "Guide", () -> hotSpot.GetLinkedArtifact().getName());
        r.add("IHotSpot.GetPoints", 2, () -> hotSpot.GetPoints().getCount());

        r.add("IHotSpotPoint.getXPosition", 30, point::getXPosition);
        r.add("IHotSpotPoint.getYPosition", 40, point::getYPosition);

        // The collections: enumerator, count, an item, and the finds where the shape has them.
        collection(r, "IAdapterCollection", adapters::getEnumeration, adapters::getCount, 2,
                () -> adapters.getItem(1).getName(), "Tracker",
                () -> List.of(adapters.getFindFirstIndex("Tracker"), adapters.getFindNextIndex(1, "Tracker")), List.of(1, -1));
        collection(r, "IArtifactCollection", written::getEnumeration, written::getCount, 2,
                () -> written.getItem(1).getName(), "Guide",
                () -> List.of(written.getFindFirstIndex("Guide"), written.getFindNextIndex(0, "Guide")), List.of(1, 1));
        r.add("IArtifactCollection.GetIterator", 1, () -> written.GetIterator().HasNext());
        IArtifactTypeCollection statics = files.getStaticArtifactTypes();
        collection(r, "IArtifactTypeCollection", statics::getEnumeration, statics::getCount, 3,
                () -> statics.getItem(2).getName(), "Person",
                () -> List.of(statics.getFindFirstIndex("Person"), statics.getFindNextIndex(-1, "Item")), List.of(2, 0));
        collection(r, "IArtifactLocatorCollection", locators::getEnumeration, locators::getCount, 3,
                () -> locators.getItem(2).GetArtifactID(1), "person-1",
                () -> List.of(locators.getFindFirstIndex("doc-2"), locators.getFindNextIndex(1, "doc-2")), List.of(1, -1));
        IArtifactLocatorTypeCollection locatorTypes = docType.getLocatorTypes();
        collection(r, "IArtifactLocatorTypeCollection", locatorTypes::getEnumeration, locatorTypes::getCount, 2,
                () -> locatorTypes.getItem(1).getName(), "ByPath", null, null);
        IArtifactArgumentCollection arguments = byPath.getArguments();
        collection(r, "IArtifactArgumentCollection", arguments::getEnumeration, arguments::getCount, 2,
                () -> arguments.getItem(1).getArgumentName(), "depth",
                () -> List.of(arguments.getFindFirstIndex("depth"), arguments.getFindNextIndex(0, "depth")), List.of(1, 1));
        IArtifactPropertyCollection properties = spec.getProperties();
        collection(r, "IArtifactPropertyCollection", properties::getEnumeration, properties::getCount, 2,
                () -> properties.getItem(0).getType().getName(), "Title",
                () -> List.of(properties.getFindFirstIndex("Pages"), properties.getFindNextIndex(1, "Pages")), List.of(1, -1));
        IArtifactPropertyTypeCollection propertyTypes = personType.getPropertyTypes();
        collection(r, "IArtifactPropertyTypeCollection", propertyTypes::getEnumeration, propertyTypes::getCount, 2,
                () -> propertyTypes.getItem(0).getKey(), "name",
                () -> List.of(propertyTypes.getFindFirstIndex("Email"), propertyTypes.getFindFirstIndex("Title")), List.of(1, -1));
        IRelationshipTypeCollection relationships = docType.GetRelationshipTypes(0);
        collection(r, "IRelationshipTypeCollection", relationships::getEnumeration, relationships::getCount, 2,
                () -> relationships.getItem(1).getName(), "Owner",
                () -> List.of(relationships.getFindFirstIndex("Owner"), relationships.getFindNextIndex(0, "References")), List.of(1, -1));
        IArtifactFilter twoFilters = references.CreateArtifactFilter();
        twoFilters.AddFilter(0);
        twoFilters.AddFilter(1);
        IArtifactFilterCollection subFilters = twoFilters.getFilters();
        collection(r, "IArtifactFilterCollection", subFilters::getEnumeration, subFilters::getCount, 2,
                () -> subFilters.getItem(1).getLogicalOp(), 1, null, null);
        IArtifactFilter twoComparisons = references.CreateArtifactFilter();
        twoComparisons.AddComparison("Pages", 0, 7);
        twoComparisons.AddComparison("Title", 0, "Guide");
        IFilterComparisonCollection comparisons = twoComparisons.getComparisons();
        collection(r, "IFilterComparisonCollection", comparisons::getEnumeration, comparisons::getCount, 2,
                () -> comparisons.getItem(1).getValue(), "Guide", null, null);
        IArtifactGraphicsFormatTypeCollection formats = docType.getGraphicsFormats();
        collection(r, "IArtifactGraphicsFormatTypeCollection", formats::getEnumeration, formats::getCount, 2,
                () -> formats.getItem(1).getFormat(), "svg",
                () -> List.of(formats.getFindFirstIndex("SVG"), formats.getFindNextIndex(1, "SVG")), List.of(1, -1));
        IHotSpotCollection hotSpots = map.GetHotSpots();
        collection(r, "IHotSpotCollection", hotSpots::getEnumeration, hotSpots::getCount, 1,
                () -> hotSpots.getItem(0).getLeftMargin(), 5,
                () -> List.of(hotSpots.getFindFirstIndex("Guide"), hotSpots.getFindNextIndex(0, "Guide")), List.of(0, -1));
        IHotSpotPointCollection points = hotSpot.GetPoints();
        collection(r, "IHotSpotPointCollection", points::getEnumeration, points::getCount, 2,
                () -> points.getItem(0).getXPosition(), 10,
                () -> List.of(points.getFindFirstIndex("30,40"), points.getFindNextIndex(0, "10,20")), List.of(1, -1));

        // The table covers the whole model: 212 methods of 34 interfaces.
        TreeSet<String> model = new TreeSet<>();
        for (Class<?> itf : modelInterfaces()) {
            for (Method m : itf.getDeclaredMethods()) {
                model.add(itf.getSimpleName() + "." + m.getName());
            }
        }
        assertEquals(212, model.size());
        assertEquals(model, new TreeSet<>(r.calls.keySet()));

        for (Map.Entry<String, Supplier<Object>> row : r.calls.entrySet()) {
            Object actual;
            try {
                actual = row.getValue().get();
            } catch (RuntimeException e) {
                throw new AssertionError(row.getKey() + " threw " + e, e);
            }
            assertEquals(r.expected.get(row.getKey()), actual, row.getKey());
        }
    }

    static void collection(Rows r, String name, Supplier<Enumeration<Object>> enumeration, Supplier<Integer> count,
                           int size, Supplier<Object> item, Object itemWant, Supplier<Object> finds, Object findsWant) {
        r.add(name + ".getEnumeration", size, () -> count(enumeration.get()));
        r.add(name + ".getCount", size, () -> count.get());
        r.add(name + ".getItem", itemWant, item);
        if (finds != null) {
            // one row calls both finds; the second key records that getFindNextIndex was called
            r.add(name + ".getFindFirstIndex", findsWant, finds);
            r.add(name + ".getFindNextIndex", findsWant, finds);
        }
    }

    static List<Class<?>> modelInterfaces() throws ClassNotFoundException {
        List<Class<?>> all = new ArrayList<>();
        for (String n : new String[] {"IArtifact", "IAdapter", "IArtifactType", "IArtifactTypeCollection",
                "IArtifactLocator", "IArtifactPersist", "IArtifactGUI", "IArtifactPropertyCollection",
                "IArtifactPropertyType", "IRelationshipType", "IArtifactFilter", "IArtifactSort", "IArtifactCollection",
                "IArtifactGraphicsFormatType", "IArtifactLocatorType", "IHotSpotMap", "IArtifactPropertyTypeCollection",
                "IRelationshipTypeCollection", "IArtifactGraphicsFormatTypeCollection", "IArtifactLocatorTypeCollection",
                "IArtifactArgumentCollection", "IArtifactArgument", "IArtifactFilterCollection",
                "IFilterComparisonCollection", "IFilterComparison", "IArtifactProperty", "IArtifactIterator",
                "IHotSpotCollection", "IHotSpot", "IHotSpotPointCollection", "IHotSpotPoint", "ISession",
                "IAdapterCollection", "IArtifactLocatorCollection"}) {
            all.add(Class.forName(PACKAGE + n));
        }
        return all;
    }

    // ---------------------------------------------------------------------------------------------
    // The worked examples and the edge cases of the stubs, called on the natives themselves.

    @Test
    void workedExamplesThroughTheNatives() {
        ISessionProxy session = (ISessionProxy) newSession();
        IArtifactProxy spec = (IArtifactProxy) session.LocateArtifact("doc-1");
        long self = spec.nativeObject(null);
        // getName, ()S, slot 15
        assertEquals("Specification", IArtifactJNI.getName(self));
        // GetPropertyValue, (p)O, slot 18
        IArtifactPropertyTypeProxy pagesType = (IArtifactPropertyTypeProxy) spec.getType().getPropertyTypes().getItem(1);
        assertEquals(42, IArtifactJNI.GetPropertyValue(self, pagesType.nativeObject(null)));
        ComException noType = assertThrows(ComException.class, () -> IArtifactJNI.GetPropertyValue(self, 0));
        assertEquals(E_INVALIDARG, noType.getCode());
        assertEquals("GetPropertyValue needs a property type of this server", noType.getDescription());
        // AddComparison, (siv)P, slot 15
        IArtifactFilterProxy filter = (IArtifactFilterProxy) spec.getType().GetRelationshipTypes(0).getItem(0).CreateArtifactFilter();
        long comparison = IArtifactFilterJNI.AddComparison(filter.nativeObject(null), "Pages", 1, 10);
        assertTrue(comparison != 0);
        IFilterComparison c = IFilterComparisonProxy.of(comparison);
        assertEquals(List.of("Pages", 1, 10), List.of(c.getPropertyName(), c.getComparisonOp(), c.getValue()));
        ComException badProperty = assertThrows(ComException.class,
                () -> IArtifactFilterJNI.AddComparison(filter.nativeObject(null), "Colour", 0, "red"));
        assertEquals(QUARN_E_NOTFOUND, badProperty.getCode());
        assertEquals("Quarn.ArtifactServer", badProperty.getSource());
        assertEquals("No property 'Colour' in the artifact type 'Document'", badProperty.getDescription());
        // getFindNextIndex, (is)N, slot 11
        IArtifactCollectionProxy written = (IArtifactCollectionProxy) session.LocateArtifact("person-1")
                .GetRelatedArtifacts_ID(102, 12, null, null);
        assertEquals(1, IArtifactCollectionJNI.getFindNextIndex(written.nativeObject(null), 0, "Guide"));
        assertEquals(-1, IArtifactCollectionJNI.getFindNextIndex(written.nativeObject(null), 1, "Guide"));
    }

    @Test
    void stringsPassWholeAndNullStaysNull() {
        ISession session = newSession();
        // U+0000 inside a String reaches COM with the string's full length, and comes back whole.
        String withNul = "doc\u0000-1";
        IArtifactLocator locator = session.CreateArtifactLocator(withNul);
        assertEquals(withNul, locator.GetArtifactID(1));
        assertEquals(0, locator.IsResolved(), "the ID is not cut at U+0000");
        // A null BSTR result is a Java null, an empty one an empty string; a null String reaches COM
        // as a null BSTR.
        IArtifactFilter filter = session.LocateArtifact("doc-1").getType().GetRelationshipTypes(0).getItem(0).CreateArtifactFilter();
        assertNull(filter.GetFilterString());
        filter.SetFilterString("");
        assertEquals("", filter.GetFilterString());
        filter.SetFilterString(null);
        assertNull(filter.GetFilterString());
        ComException nullId = assertThrows(ComException.class, () -> session.CreateArtifactLocator(null));
        assertEquals(E_INVALIDARG, nullId.getCode());
    }

    @Test
    void objectArgumentsConvertThroughTheRuntime() {
        ISession session = newSession();
        IArtifactArgument argument = session.CreateArtifactLocator("doc-1").getArguments().getItem(0);
        argument.setValue(null);  // VT_EMPTY
        assertNull(argument.getValue());
        argument.setValue("doc-2");
        assertEquals("doc-2", argument.getValue());
        // A value the runtime cannot convert leaves its exception pending: the COM method is not
        // called, and the caller sees that exception alone.
        IllegalStateException thrown = assertThrows(IllegalStateException.class,
                () -> argument.setValue(new Unconvertible()));
        assertEquals("no handle", thrown.getMessage());
        assertEquals("doc-2", argument.getValue(), "setValue was not called");
    }

    static final class Unconvertible implements INativeObject {
        @Override
        public long nativeObject(Class<?> iface) {
            throw new IllegalStateException("no handle");
        }
    }

    @Test
    void failingMethodsRaiseTheServersErrorInformation() {
        ISession session = newSession();
        ComException e = assertThrows(ComException.class, () -> session.LocateArtifact("nope"));
        assertEquals(QUARN_E_NOTFOUND, e.getCode());
        assertEquals("Quarn.ArtifactServer", e.getSource());
        assertEquals("No artifact with the ID 'nope'", e.getDescription());
        IAdapterCollection adapters = session.getAdapters();
        ComException index = assertThrows(ComException.class, () -> adapters.getItem(5));
        assertEquals(QUARN_E_BADINDEX, index.getCode());
        assertEquals("No item at index 5 (the collection has 2)", index.getDescription());
        ComException terminal = assertThrows(ComException.class, () -> {
            IArtifactIterator i = session.LocateArtifact("person-1").GetRelatedArtifacts_ID(102, 12, null, null).GetIterator();
            i.Next();
            i.Next();
            i.Next();
        });
        assertEquals("The iterator is at its end", terminal.getDescription());
    }

    @Test
    void anEnumeratorWithoutIEnumVariantFailsAndLeaksNothing() {
        ISession session = newSession();
        IArtifactFilter filter = session.LocateArtifact("doc-1").getType().GetRelationshipTypes(0).getItem(0).CreateArtifactFilter();
        filter.SetFilterString("no-enumerator");
        IArtifactFilterCollectionProxy filters = (IArtifactFilterCollectionProxy) filter.getFilters();
        int before = TestNatives.liveObjects();
        ComException e = assertThrows(ComException.class, filters::getEnumeration);
        assertEquals(E_NOINTERFACE, e.getCode());
        assertTrue(TestNatives.liveObjects() <= before, "the enumerator's IUnknown was released");
        assertEquals(1, TestNatives.refCount(filters.nativeObject(null)), "the collection keeps only the proxy's reference");
    }

    @Test
    void interfaceArgumentsOfOtherObjectsAreQueriedForTheInterface() {
        ISession session = newSession();
        IArtifact spec = session.LocateArtifact("doc-1");
        IAdapter files = session.getAdapters().getItem(0);
        IArtifactFilter filter = spec.getType().GetRelationshipTypes(0).getItem(0).CreateArtifactFilter();
        long unknown = NativeObject.QueryUnknown(((IArtifactProxy) spec).nativeObject(null));
        com.halvex.wendax.ComObjectProxy generic = new com.halvex.wendax.ComObjectProxy(unknown);
        // The untyped argument of FindCorrespondingArtifact takes any COM object.
        assertEquals("Specification", files.FindCorrespondingArtifact(generic).getName());
        // Another Java object standing for a COM object is asked for IArtifact, and the reference
        // the query added is given back after the call.
        IArtifact stranger = (IArtifact) java.lang.reflect.Proxy.newProxyInstance(getClass().getClassLoader(),
                new Class<?>[] {IArtifact.class, INativeObject.class}, (proxy, method, args) -> {
                    if (method.getName().equals("nativeObject")) {
                        return unknown;
                    }
                    throw new UnsupportedOperationException(method.getName());
                });
        int refs = TestNatives.refCount(unknown);
        assertEquals(1, filter.ArtifactApplies(stranger));
        assertEquals(refs, TestNatives.refCount(unknown));
        // A Java implementation reaches COM through the bridge's proxy class of IArtifact, which
        // the runtime finds through the registered proxy information: the server gets a COM
        // object that is none of its own and refuses it.
        IArtifact javaArtifact = (IArtifact) java.lang.reflect.Proxy.newProxyInstance(getClass().getClassLoader(),
                new Class<?>[] {IArtifact.class}, (proxy, method, args) -> {
                    throw new UnsupportedOperationException(method.getName());
                });
        ComException foreign = assertThrows(ComException.class, () -> filter.ArtifactApplies(javaArtifact));
        assertEquals(0x80070057, foreign.getCode());  // E_INVALIDARG from the server
        generic.release();
    }
}
