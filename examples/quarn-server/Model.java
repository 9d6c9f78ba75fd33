package com.halvex.wendax.examples.quarn;

import com.halvex.tolvik.quarn.client.wendax.*;
import com.halvex.wendax.ComException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Enumeration;
import java.util.List;
import java.util.function.Function;

/** The repository behind the session: types, artifacts, their properties and relationships. */
final class Repository {
    static final int E_INVALIDARG = 0x80070057;
    static final int E_NOTIMPL = 0x80004001;
    static final String SOURCE = "Quarn.JavaServer";
    static final short VT_I4 = 3;
    static final short VT_BSTR = 8;

    final Adapter adapter;
    final Type item;
    final Type folder;
    final Type document;
    final PropertyType title;
    final PropertyType size;
    final RelationshipType contains;
    final RelationshipType references;
    final GraphicsFormat png = new GraphicsFormat("png", "Portable Network Graphics", "image/png");
    final LocatorType path;
    final Artifact root;
    final Artifact readme;
    final Artifact notes;
    final List<String> log = new ArrayList<>();

    Repository() {
        adapter = new Adapter(this, "files", "1.0");
        item = new Type(this, "Item", "item", 3, true, null);
        folder = new Type(this, "Folder", "folder", 2, false, item);
        document = new Type(this, "Document", "doc", 1, false, item);
        title = new PropertyType(item, "Title", "title", 1, VT_BSTR, 80);
        size = new PropertyType(item, "Size", "size", 2, VT_I4, 0);
        item.properties.add(title);
        item.properties.add(size);
        folder.properties.addAll(item.properties);
        document.properties.addAll(item.properties);
        contains = new RelationshipType(folder, document, "Contains", "contains", 10);
        folder.relationships.add(contains);
        references = new RelationshipType(document, document, "References", "refs", 11);
        document.relationships.add(references);
        path = new LocatorType(this, "path", 1);
        root = new Artifact(this, folder, null, "root", null);
        readme = new Artifact(this, document, root, "readme", "Read this first");
        notes = new Artifact(this, document, root, "notes", "Working notes");
        root.values.put(title, "The root");
        root.values.put(size, 2);
        readme.values.put(title, "Read me");
        readme.values.put(size, 120);
        notes.values.put(title, "Notes");
        notes.values.put(size, 4000);
        root.children.add(readme);
        root.children.add(notes);
        readme.hotSpots = new HotSpotMap(readme, new int[] {1, 2, 3, 4},
                List.of(new HotSpot(notes, new int[] {5, 6, 7, 8}, List.of(new Point(10, 20), new Point(30, 40)))));
    }

    List<Artifact> artifacts() {
        return List.of(root, readme, notes);
    }

    Type typeOf(int classID) {
        for (Type t : List.of(item, folder, document)) {
            if (t.classID == classID) {
                return t;
            }
        }
        throw new ComException(E_INVALIDARG, SOURCE, "no artifact type with class ID " + classID);
    }

    Artifact find(String name) {
        for (Artifact a : artifacts()) {
            if (a.name.equals(name)) {
                return a;
            }
        }
        throw new ComException(E_INVALIDARG, SOURCE, "no artifact \"" + name + "\"");
    }

    static int bool(boolean b) {
        return b ? 1 : 0;
    }
}

/** A list of model objects as the collections of the model show it. */
abstract class Items<T> {
    final List<T> items;
    private final Function<T, String> name;

    Items(List<T> items, Function<T, String> name) {
        this.items = items;
        this.name = name;
    }

    public Enumeration<Object> getEnumeration() {
        return Collections.enumeration(new ArrayList<Object>(items));
    }

    public int getCount() {
        return items.size();
    }

    T item(int index) {
        if (index < 0 || index >= items.size()) {
            throw new ComException(Repository.E_INVALIDARG, Repository.SOURCE,
                    "index " + index + " is outside 0.." + (items.size() - 1));
        }
        return items.get(index);
    }

    public int getFindFirstIndex(String searchString) {
        return getFindNextIndex(-1, searchString);
    }

    /** The first index after {@code startIndex} whose element has the name, or -1. */
    public int getFindNextIndex(int startIndex, String searchString) {
        for (int i = Math.max(startIndex + 1, 0); i < items.size(); i++) {
            if (name.apply(items.get(i)).equals(searchString)) {
                return i;
            }
        }
        return -1;
    }
}

final class Adapters extends Items<IAdapter> implements IAdapterCollection {
    Adapters(List<IAdapter> l) { super(l, IAdapter::getName); }
    public IAdapter getItem(int i) { return item(i); }
}

final class Artifacts extends Items<IArtifact> implements IArtifactCollection {
    Artifacts(List<IArtifact> l) { super(l, IArtifact::getName); }
    public IArtifact getItem(int i) { return item(i); }
    public IArtifactIterator GetIterator() { return new Iterator(items); }
}

final class Types extends Items<IArtifactType> implements IArtifactTypeCollection {
    Types(List<IArtifactType> l) { super(l, IArtifactType::getName); }
    public IArtifactType getItem(int i) { return item(i); }
}

final class Locators extends Items<IArtifactLocator> implements IArtifactLocatorCollection {
    Locators(List<IArtifactLocator> l) { super(l, x -> x.GetArtifactID(1)); }
    public IArtifactLocator getItem(int i) { return item(i); }
}

final class LocatorTypes extends Items<IArtifactLocatorType> implements IArtifactLocatorTypeCollection {
    LocatorTypes(List<IArtifactLocatorType> l) { super(l, IArtifactLocatorType::getName); }
    public IArtifactLocatorType getItem(int i) { return item(i); }
}

final class Arguments extends Items<IArtifactArgument> implements IArtifactArgumentCollection {
    Arguments(List<IArtifactArgument> l) { super(l, IArtifactArgument::getArgumentName); }
    public IArtifactArgument getItem(int i) { return item(i); }
}

final class Properties extends Items<IArtifactProperty> implements IArtifactPropertyCollection {
    Properties(List<IArtifactProperty> l) { super(l, x -> x.getType().getName()); }
    public IArtifactProperty getItem(int i) { return item(i); }
}

final class PropertyTypes extends Items<IArtifactPropertyType> implements IArtifactPropertyTypeCollection {
    PropertyTypes(List<IArtifactPropertyType> l) { super(l, IArtifactPropertyType::getName); }
    public IArtifactPropertyType getItem(int i) { return item(i); }
}

final class RelationshipTypes extends Items<IRelationshipType> implements IRelationshipTypeCollection {
    RelationshipTypes(List<IRelationshipType> l) { super(l, IRelationshipType::getName); }
    public IRelationshipType getItem(int i) { return item(i); }
}

final class Filters extends Items<IArtifactFilter> implements IArtifactFilterCollection {
    Filters(List<IArtifactFilter> l) { super(l, IArtifactFilter::GetFilterString); }
    public IArtifactFilter getItem(int i) { return item(i); }
}

final class Comparisons extends Items<IFilterComparison> implements IFilterComparisonCollection {
    Comparisons(List<IFilterComparison> l) { super(l, IFilterComparison::getPropertyName); }
    public IFilterComparison getItem(int i) { return item(i); }
}

final class GraphicsFormats extends Items<IArtifactGraphicsFormatType> implements IArtifactGraphicsFormatTypeCollection {
    GraphicsFormats(List<IArtifactGraphicsFormatType> l) { super(l, IArtifactGraphicsFormatType::getName); }
    public IArtifactGraphicsFormatType getItem(int i) { return item(i); }
}

final class HotSpots extends Items<IHotSpot> implements IHotSpotCollection {
    HotSpots(List<IHotSpot> l) { super(l, x -> x.GetLinkedArtifact().getName()); }
    public IHotSpot getItem(int i) { return item(i); }
}

final class Points extends Items<IHotSpotPoint> implements IHotSpotPointCollection {
    Points(List<IHotSpotPoint> l) { super(l, x -> x.getXPosition() + "," + x.getYPosition()); }
    public IHotSpotPoint getItem(int i) { return item(i); }
}

final class Iterator implements IArtifactIterator {
    private final List<IArtifact> items;
    private int next;
    Iterator(List<IArtifact> items) { this.items = items; }
    public int HasNext() { return Repository.bool(next < items.size()); }
    public IArtifact Next() {
        if (next >= items.size()) {
            throw new ComException(Repository.E_INVALIDARG, Repository.SOURCE, "the iterator is at its end");
        }
        return items.get(next++);
    }
}

final class Adapter implements IAdapter {
    private final Repository repo;
    private final String name;
    private final String version;
    Adapter(Repository repo, String name, String version) {
        this.repo = repo;
        this.name = name;
        this.version = version;
    }
    public String getName() { return name; }
    public String getVersionString() { return version; }
    public IArtifactTypeCollection getStaticArtifactTypes() { return new Types(List.of(repo.item, repo.folder, repo.document)); }
    /** One of this repository's artifacts (the very object, handed back), or one named by a string. */
    public IArtifact FindCorrespondingArtifact(Object obj) {
        for (Artifact a : repo.artifacts()) {
            if (a == obj) {
                return a;
            }
        }
        if (obj instanceof String) {
            return repo.find((String) obj);
        }
        return null;
    }
    public IArtifactType GetStaticArtifactType_ID(int classID) { return repo.typeOf(classID); }
    public void Hibernate() {}
}

final class Type implements IArtifactType {
    final Repository repo;
    final String name;
    final String key;
    final int classID;
    final boolean isAbstract;
    final Type base;
    final List<IArtifactPropertyType> properties = new ArrayList<>();
    final List<IRelationshipType> relationships = new ArrayList<>();
    Type(Repository repo, String name, String key, int classID, boolean isAbstract, Type base) {
        this.repo = repo;
        this.name = name;
        this.key = key;
        this.classID = classID;
        this.isAbstract = isAbstract;
        this.base = base;
    }
    public String getName() { return name; }
    public IArtifactLocator CreateLocator(int locatorTypeID) { return new Locator(repo, "", null); }
    public int IsDynamicType() { return 0; }
    public IArtifactPropertyTypeCollection getPropertyTypes() { return new PropertyTypes(properties); }
    public IRelationshipTypeCollection GetRelationshipTypes(int category) {
        List<IRelationshipType> out = new ArrayList<>();
        for (IRelationshipType r : relationships) {
            if (category == 0 || r.getCategory() == category) {
                out.add(r);
            }
        }
        return new RelationshipTypes(out);
    }
    public IArtifactTypeCollection GetRelatedTypes(int category) {
        List<IArtifactType> out = new ArrayList<>();
        for (IRelationshipType r : relationships) {
            if (category == 0 || r.getCategory() == category) {
                out.add(r.GetRelatedArtifactType());
            }
        }
        return new Types(out);
    }
    public IRelationshipTypeCollection GetRelationshipsOfType(int category, IArtifactType relatedType, int cardinality) {
        List<IRelationshipType> out = new ArrayList<>();
        for (IRelationshipType r : relationships) {
            if ((category == 0 || r.getCategory() == category) && r.GetRelatedArtifactType() == relatedType) {
                out.add(r);
            }
        }
        return new RelationshipTypes(out);
    }
    public IArtifactTypeCollection getSuperClasses() { return new Types(base == null ? List.of() : List.of(base)); }
    public IArtifactTypeCollection getSubClasses() {
        return new Types(this == repo.item ? List.of(repo.folder, repo.document) : List.of());
    }
    public int IsDerivedFrom(IArtifactType baseType) {
        for (Type t = this; t != null; t = t.base) {
            if (t == baseType) {
                return 1;
            }
        }
        return 0;
    }
    public IArtifactGraphicsFormatTypeCollection getGraphicsFormats() { return new GraphicsFormats(List.of(repo.png)); }
    public String getKey() { return key; }
    public int getClassID() { return classID; }
    public int IsAbstractType() { return Repository.bool(isAbstract); }
    public IArtifactLocatorTypeCollection getLocatorTypes() { return new LocatorTypes(List.of(repo.path)); }
    public IArtifactLocator CreateLocatorEx(IArtifactLocatorType locatorType, IArtifactLocator context) {
        return new Locator(repo, "", context);
    }
    public IArtifactLocator CreateLocatorEx_ID(int classID, int locatorTypeID, IArtifactLocator context) {
        return repo.typeOf(classID).CreateLocatorEx(repo.path, context);
    }
    public int SupportsHotSpotMap() { return Repository.bool(this == repo.document); }
}

final class PropertyType implements IArtifactPropertyType {
    final Type type;
    final String name;
    final String key;
    final int id;
    final short dataType;
    final int maxSize;
    PropertyType(Type type, String name, String key, int id, short dataType, int maxSize) {
        this.type = type;
        this.name = name;
        this.key = key;
        this.id = id;
        this.dataType = dataType;
        this.maxSize = maxSize;
    }
    public String getName() { return name; }
    public IArtifactType getArtifactType() { return type; }
    public short getDataType() { return dataType; }
    public int getSemanticDataType() { return 0; }
    public int getMaxSize() { return maxSize; }
    public int IsDynamicType() { return 0; }
    public String getKey() { return key; }
    public int getPropertyID() { return id; }
}

final class RelationshipType implements IRelationshipType {
    final Type from;
    final Type to;
    final String name;
    final String key;
    final int id;
    RelationshipType(Type from, Type to, String name, String key, int id) {
        this.from = from;
        this.to = to;
        this.name = name;
        this.key = key;
        this.id = id;
    }
    public String getName() { return name; }
    public int getCardinality() { return 2; }
    public int getCategory() { return 1; }
    public IArtifactType GetRelatedArtifactType() { return to; }
    public int IsDynamicType() { return 0; }
    public IArtifactFilter CreateArtifactFilter() { return new Filter(to, 0); }
    public IArtifactSort CreateArtifactSort() { return new Sort(to); }
    public String getKey() { return key; }
    public int getRelationshipID() { return id; }
    public IArtifactType getArtifactType() { return from; }
}

final class GraphicsFormat implements IArtifactGraphicsFormatType {
    private final String name;
    private final String description;
    private final String format;
    GraphicsFormat(String name, String description, String format) {
        this.name = name;
        this.description = description;
        this.format = format;
    }
    public String getName() { return name; }
    public String getDescription() { return description; }
    public String getFormat() { return format; }
}

final class LocatorType implements IArtifactLocatorType {
    private final Repository repo;
    private final String name;
    private final int id;
    LocatorType(Repository repo, String name, int id) {
        this.repo = repo;
        this.name = name;
        this.id = id;
    }
    public String getTypeName() { return "Path"; }
    public String getAdapterName() { return repo.adapter.getName(); }
    public String getName() { return name; }
    public IArtifactArgumentCollection getArguments() { return new Arguments(List.of(new Argument("path", ""))); }
    public IArtifactType LocateArtifactType() { return repo.item; }
    public int IsDefault(int classID) { return 1; }
    public int SupportsLocatorType(int locatorTypeID) { return Repository.bool(locatorTypeID == id); }
    public int IsRelative() { return 0; }
    public int getLocatorTypeID() { return id; }
    public IArtifactType getRelativeArtifactType() { return null; }
}

final class Argument implements IArtifactArgument {
    private final String name;
    private Object value;
    Argument(String name, Object value) {
        this.name = name;
        this.value = value;
    }
    public String getArgumentName() { return name; }
    public String getArtifactTypeName() { return "Item"; }
    public int getRequired() { return 1; }
    public Object getValue() { return value; }
    public void setValue(Object value) { this.value = value; }
    public Object getDefaultValue() { return ""; }
    public short getDataType() { return Repository.VT_BSTR; }
    public int getSemanticDataType() { return 0; }
}

/** Locates an artifact by its name; a relative locator names it from its context's artifact. */
final class Locator implements IArtifactLocator {
    private final Repository repo;
    private final IArtifactLocator context;
    private IArtifactLocatorType type;
    private String id;
    Locator(Repository repo, String id, IArtifactLocator context) {
        this.repo = repo;
        this.id = id;
        this.context = context;
        this.type = repo.path;
    }
    public IArtifactLocatorType getLocatorType() { return type; }
    public void setLocatorType(IArtifactLocatorType locatorType) { type = locatorType; }
    public IArtifactLocatorTypeCollection getAvailableLocatorTypes() { return new LocatorTypes(List.of(repo.path)); }
    public IArtifactLocator getContextLocator() { return context; }
    public IArtifact LocateArtifact() { return repo.find(id); }
    public String GetArtifactID(int locatorTypeID) { return id; }
    /** This locator's ID as seen from {@code base}, which may be any locator, a COM object's included. */
    public String GetRelativeArtifactID(IArtifactLocator base, int locatorTypeID) {
        String from = base == null ? "" : base.GetArtifactID(locatorTypeID);
        return from + "/" + id;
    }
    public IArtifactLocator CreateRelativeLocator(String relativeID) { return new Locator(repo, relativeID, this); }
    public IArtifactArgumentCollection getArguments() { return new Arguments(List.of(new Argument("path", id))); }
    public int IsResolved() {
        for (Artifact a : repo.artifacts()) {
            if (a.name.equals(id)) {
                return 1;
            }
        }
        return 0;
    }
}

final class Filter implements IArtifactFilter {
    private final Type type;
    private int op;
    private String text = "";
    private final List<IArtifactFilter> filters = new ArrayList<>();
    private final List<IFilterComparison> comparisons = new ArrayList<>();
    Filter(Type type, int op) {
        this.type = type;
        this.op = op;
    }
    public IArtifactType getArtifactType() { return type; }
    public String GetFilterString() { return text; }
    public void SetFilterString(String filter) { text = filter == null ? "" : filter; }
    public int getLogicalOp() { return op; }
    public void setLogicalOp(int op) { this.op = op; }
    public IArtifactFilterCollection getFilters() { return new Filters(filters); }
    public IFilterComparisonCollection getComparisons() { return new Comparisons(comparisons); }
    public IArtifactFilter AddFilter(int op) {
        Filter f = new Filter(type, op);
        filters.add(f);
        return f;
    }
    public IFilterComparison AddComparison(String propertyName, int comparisonOp, Object value) {
        Comparison c = new Comparison(propertyName, comparisonOp, value);
        comparisons.add(c);
        return c;
    }
    public void DeleteFilter(IArtifactFilter filter) { filters.remove(filter); }
    public void DeleteComparison(IFilterComparison comparison) { comparisons.remove(comparison); }
    /** 1 when every comparison (equality of a property's value) holds for one of this repository's artifacts. */
    public int ArtifactApplies(IArtifact artifact) {
        if (!(artifact instanceof Artifact)) {
            throw new ComException(Repository.E_INVALIDARG, Repository.SOURCE, "ArtifactApplies needs an artifact of this repository");
        }
        Artifact a = (Artifact) artifact;
        for (IFilterComparison c : comparisons) {
            Object actual = null;
            for (IArtifactPropertyType p : a.type.properties) {
                if (p.getName().equals(c.getPropertyName())) {
                    actual = a.values.get(p);
                }
            }
            if (actual == null || !actual.equals(c.getValue())) {
                return 0;
            }
        }
        return 1;
    }
}

final class Comparison implements IFilterComparison {
    private final String name;
    private final int op;
    private final Object value;
    Comparison(String name, int op, Object value) {
        this.name = name;
        this.op = op;
        this.value = value;
    }
    public String getPropertyName() { return name; }
    public int getComparisonOp() { return op; }
    public Object getValue() { return value; }
}

final class Sort implements IArtifactSort {
    private final Type type;
    private String text = "";
    Sort(Type type) { this.type = type; }
    public IArtifactType getArtifactType() { return type; }
    public String getSortString() { return text; }
    public void setSortString(String sort) { text = sort == null ? "" : sort; }
}

final class Gui implements IArtifactGUI {
    public int CanShow() { return 0; }
    public void Show() { throw new ComException(Repository.E_NOTIMPL, Repository.SOURCE, "this repository has no windows"); }
}

final class Property implements IArtifactProperty {
    private final Artifact artifact;
    private final PropertyType type;
    Property(Artifact artifact, PropertyType type) {
        this.artifact = artifact;
        this.type = type;
    }
    public IArtifact getArtifact() { return artifact; }
    public IArtifactPropertyType getType() { return type; }
    public Object getValue() { return artifact.values.get(type); }
}

final class Point implements IHotSpotPoint {
    private final int x;
    private final int y;
    Point(int x, int y) {
        this.x = x;
        this.y = y;
    }
    public int getXPosition() { return x; }
    public int getYPosition() { return y; }
}

final class HotSpot implements IHotSpot {
    private final IArtifact linked;
    private final int[] margins;
    private final List<IHotSpotPoint> points;
    HotSpot(IArtifact linked, int[] margins, List<IHotSpotPoint> points) {
        this.linked = linked;
        this.margins = margins;
        this.points = points;
    }
    public int AreMarginsEmpty() { return 0; }
    public int getLeftMargin() { return margins[0]; }
    public int getTopMargin() { return margins[1]; }
    public int getRightMargin() { return margins[2]; }
    public int getBottomMargin() { return margins[3]; }
    public IArtifact GetLinkedArtifact() { return linked; }
    public IHotSpotPointCollection GetPoints() { return new Points(points); }
}

final class HotSpotMap implements IHotSpotMap {
    private final IArtifact artifact;
    private final int[] margins;
    private final List<IHotSpot> spots;
    HotSpotMap(IArtifact artifact, int[] margins, List<IHotSpot> spots) {
        this.artifact = artifact;
        this.margins = margins;
        this.spots = spots;
    }
    public int AreMarginsEmpty() { return 0; }
    public int getLeftMargin() { return margins[0]; }
    public int getTopMargin() { return margins[1]; }
    public int getRightMargin() { return margins[2]; }
    public int getBottomMargin() { return margins[3]; }
    public IArtifact GetArtifact() { return artifact; }
    public IHotSpotCollection GetHotSpots() { return new HotSpots(spots); }
}

/** An artifact; it is also its own persistence, so COM clients reach IArtifactPersist from it too. */
final class Artifact implements IArtifact, IArtifactPersist {
    final Repository repo;
    final Type type;
    final Artifact parent;
    final String name;
    final String description;
    final java.util.Map<IArtifactPropertyType, Object> values = new java.util.HashMap<>();
    final List<IArtifact> children = new ArrayList<>();
    HotSpotMap hotSpots;
    private int refreshes;
    Artifact(Repository repo, Type type, Artifact parent, String name, String description) {
        this.repo = repo;
        this.type = type;
        this.parent = parent;
        this.name = name;
        this.description = description;
    }
    public IAdapter getAdapter() { return repo.adapter; }
    public IArtifact getParent() { return parent; }
    public IArtifactType getType() { return type; }
    public IArtifactTypeCollection getRegisteredTypes() { return repo.adapter.getStaticArtifactTypes(); }
    public IArtifactLocator CreateLocator(int locatorTypeID) { return new Locator(repo, name, null); }
    public String GetDefaultArtifactID(int locatorTypeID) { return name; }
    public IArtifactPersist getPersist() { return this; }
    public int CanRefresh() { return 1; }
    public void Refresh() { refreshes++; }
    public int NeedsRefresh() { return 0; }
    public int CanUnload() { return 0; }
    public void Unload() { throw new ComException(Repository.E_NOTIMPL, Repository.SOURCE, "artifacts stay loaded"); }
    public IArtifactGUI getGUI() { return new Gui(); }
    public String getName() { return name; }
    /** Null for an artifact without a description. */
    public String getDescription() { return description; }
    public IArtifactPropertyCollection getProperties() {
        List<IArtifactProperty> out = new ArrayList<>();
        for (IArtifactPropertyType p : type.properties) {
            out.add(new Property(this, (PropertyType) p));
        }
        return new Properties(out);
    }
    public Object GetPropertyValue(IArtifactPropertyType propertyType) { return values.get(propertyType); }
    /** The related artifacts the filter (any implementation, a COM object's included) lets through. */
    public IArtifactCollection GetRelatedArtifacts(IRelationshipType relationshipType, IArtifactFilter filter, IArtifactSort sort) {
        List<IArtifact> out = new ArrayList<>();
        if (relationshipType == repo.contains) {
            String text = filter == null ? "" : filter.GetFilterString();
            for (IArtifact a : children) {
                if (text == null || text.isEmpty() || a.getName().contains(text)) {
                    out.add(a);
                }
            }
        }
        return new Artifacts(out);
    }
    public void RenderToFile(IArtifactGraphicsFormatType format, String fileName) {
        throw new ComException(Repository.E_NOTIMPL, Repository.SOURCE, "rendering to files is not supported");
    }
    public String RenderToFileEx(IArtifactGraphicsFormatType format, String fileName) {
        return name + "." + format.getName();
    }
    public Object GetPropertyValue_ID(int classID, int propertyID) {
        for (IArtifactPropertyType p : repo.typeOf(classID).properties) {
            if (p.getPropertyID() == propertyID) {
                return values.get(p);
            }
        }
        throw new ComException(Repository.E_INVALIDARG, Repository.SOURCE, "no property " + propertyID);
    }
    public IArtifactCollection GetRelatedArtifacts_ID(int classID, int relationshipID, IArtifactFilter filter, IArtifactSort sort) {
        return GetRelatedArtifacts(relationshipID == repo.contains.id ? repo.contains : null, filter, sort);
    }
    public IArtifactLocator CreateLocatorEx(IArtifactLocatorType locatorType, IArtifactLocator context) {
        return new Locator(repo, name, context);
    }
    public IArtifactLocator CreateLocatorEx_ID(int classID, int locatorTypeID, IArtifactLocator context) {
        return new Locator(repo, name, context);
    }
    public IHotSpotMap getHotSpotMap() { return hotSpots; }
}
