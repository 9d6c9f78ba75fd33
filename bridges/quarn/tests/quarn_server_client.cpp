// A COM client of the Java implementation of the artifact model (examples/quarn-server), run as
// a child process per scenario so that each gets the JVM the runtime creates in it:
//
//   typed         walks the model through the typed vtables: one line "<call> = <result>" each
//   edges         null output pointers, null results, Java exceptions, QueryInterface
//   roundtrips    a Java object handed to COM and back; a COM object of the artifact server
//                 handed into Java
//   latebound     one method of every shape through IDispatch
//   threads       8 threads calling one proxy at once
//   every         every method of the 34 interfaces through its vtable slot
//
// Failures print their HRESULT; the driver compares the lines.
#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#define QUARN_COM_DEFINE_GUIDS
#include "Quarn_COM_h.h"
#define WENDAXRTLIB_DEFINE_GUIDS
#include "WendaxRT_h.h"
#include "objbase.h"
#include "oleauto.h"
#include "windows.h"
#include "wxp/com_ptr.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_variant.h"
#include "wxp/utf.h"

namespace {

template <class T>
using Ptr = wxp::ComPtr<T>;

// The cast to unsigned matches %X, since HRESULT is signed. "0x" and eight digits need 11 bytes
// with the terminator, so the buffer is large enough; E_POINTER comes out as 0x80004003.
std::string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// The length comes from the BSTR's own prefix, so characters after an embedded null are kept. A
// null BSTR prints as "(null)" and stays distinct from an empty one. The caller keeps ownership of
// b.
std::string utf8(BSTR b) { return b ? wxp::utf16_to_utf8(std::u16string(b, SysStringLen(b))) : "(null)"; }

// The thread's error information: "source: description".
std::string errorInfo() {
  // GetErrorInfo hands the error object over and clears it for the thread, so a second call for
  // the same failure gives "(none)". With nothing set it returns S_FALSE, which SUCCEEDED would
  // accept; hence the comparison with S_OK.
  Ptr<IErrorInfo> info;
  if (GetErrorInfo(0, info.receive()) != S_OK || !info) return "(none)";
  wxp::ScopedBstr source, description;
  info->GetSource(source.receive());
  info->GetDescription(description.receive());
  return utf8(source.get()) + ": " + utf8(description.get());
}

void line(const std::string &what, const std::string &result) { std::cout << what << " = " << result << "\n"; }

// Converts into a separate variant, so the caller's value stays as it was. VT_EMPTY is caught
// first because the conversion would turn it into an empty string. A value with no text form shows
// its type number, such as "vt 9" for a VT_DISPATCH that cannot be converted.
std::string variantText(const VARIANT *v) {
  wxp::ScopedVariant copy;
  if (V_VT(v) == VT_EMPTY) return "empty";
  if (FAILED(VariantChangeType(copy.receive(), v, 0, VT_BSTR))) return "vt " + std::to_string(V_VT(v));
  return utf8(V_BSTR(copy.get()));
}

// Prints a call's result: the value on success, the HRESULT and error information on failure.
template <class Fn>
void show(const std::string &what, Fn &&fn) {
  // The callback may fill value before it knows whether its call worked, because the text is
  // dropped on failure. The error information is read straight after the call, before another COM
  // call on this thread can replace it.
  std::string value;
  HRESULT hr = fn(value);
  line(what, SUCCEEDED(hr) ? value : hex(hr) + " " + errorInfo());
}

// Takes over the BSTR: it is freed here and *b is left dangling, so the caller must neither read
// nor free it again. Returning S_OK lets a callback end with this call.
HRESULT text(BSTR *b, std::string &out) {
  out = utf8(*b);
  SysFreeString(*b);
  return S_OK;
}

// The view points into a temporary UTF-16 string, which lives until the end of the full expression
// and so outlasts the construction of the ScopedBstr.
wxp::ScopedBstr bstr(const char *s) { return wxp::ScopedBstr(std::u16string_view(wxp::utf8_to_utf16(s))); }

// Finds the class through its registered ProgID and creates it in this process, so COM must
// already be initialized on the calling thread. On failure the reason is printed here and callers
// need only test the HRESULT.
HRESULT session(Ptr<ISession> &out) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(u"Quarn.JavaSession", &clsid);
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISession, out.receive_void());
  if (FAILED(hr)) std::cout << "cannot create Quarn.JavaSession: " << hex(hr) << " " << errorInfo() << "\n";
  return hr;
}

// A failure is printed and shows up to the caller as a null pointer, not as an HRESULT. A scenario
// that needs the HRESULT or the error information of a failed lookup calls LocateArtifact itself.
Ptr<IArtifact> locate(ISession *s, const char *name) {
  Ptr<IArtifact> a;
  auto n = bstr(name);
  HRESULT hr = s->LocateArtifact(n.get(), a.receive());
  if (FAILED(hr)) std::cout << "LocateArtifact(" << name << "): " << hex(hr) << "\n";
  return a;
}

// A long result as text.
#define LONG_OF(expr)        \
  [&](std::string &out) {    \
    LONG n = -1;             \
    HRESULT hr = (expr);     \
    out = std::to_string(n); \
    return hr;               \
  }
// The expression must write to a variable named b, as it must write to n in LONG_OF. On failure
// the callback returns before b is touched; on success text() consumes it. LONG_OF starts n at -1,
// so a call that succeeds without writing its output shows up as -1.
#define TEXT_OF(expr)     \
  [&](std::string &out) { \
    BSTR b = nullptr;     \
    HRESULT hr = (expr);  \
    if (FAILED(hr)) return hr; \
    return text(&b, out); \
  }

// Each object is obtained from an earlier one, so the order of the steps matters. A call that
// fails inside show() only changes its printed line; status 1 is kept for a few objects without
// which the walk cannot go on.
int typed(ISession *s) {
  show("ISession.IsLoggingEnabled", LONG_OF(s->IsLoggingEnabled(&n)));
  auto hello = bstr("hello");
  // WriteStringToLog has no output, so "ok" is set in advance; show() discards it if the call
  // fails.
  show("ISession.WriteStringToLog", [&](std::string &out) { out = "ok"; return s->WriteStringToLog(hello.get()); });
  show("ISession.HibernateAll", [&](std::string &out) { out = "ok"; return s->HibernateAll(); });
  Ptr<IAdapterCollection> adapters;
  if (FAILED(s->getAdapters(adapters.receive()))) return 1;
  show("IAdapterCollection.getCount", LONG_OF(adapters->getCount(&n)));
  auto files = bstr("files");
  show("IAdapterCollection.getFindFirstIndex", LONG_OF(adapters->getFindFirstIndex(files.get(), &n)));
  show("IAdapterCollection.getFindNextIndex", LONG_OF(adapters->getFindNextIndex(0, files.get(), &n)));
  Ptr<IAdapter> adapter;
  if (FAILED(adapters->getItem(0, adapter.receive()))) return 1;
  show("IAdapter.getName", TEXT_OF(adapter->getName(&b)));
  show("IAdapter.getVersionString", TEXT_OF(adapter->getVersionString(&b)));
  Ptr<IArtifactType> document;
  if (FAILED(adapter->GetStaticArtifactType_ID(1, document.receive()))) return 1;
  show("IArtifactType.getName", TEXT_OF(document->getName(&b)));
  show("IArtifactType.getKey", TEXT_OF(document->getKey(&b)));
  show("IArtifactType.getClassID", LONG_OF(document->getClassID(&n)));
  show("IArtifactType.IsAbstractType", LONG_OF(document->IsAbstractType(&n)));
  show("IArtifactType.SupportsHotSpotMap", LONG_OF(document->SupportsHotSpotMap(&n)));
  Ptr<IArtifactTypeCollection> supers;
  document->getSuperClasses(supers.receive());
  Ptr<IArtifactType> item;
  supers->getItem(0, item.receive());
  show("IArtifactType.IsDerivedFrom(Item)", LONG_OF(document->IsDerivedFrom(item.get(), &n)));
  show("IArtifactType.IsDerivedFrom(null)", LONG_OF(document->IsDerivedFrom(nullptr, &n)));
  Ptr<IArtifactPropertyTypeCollection> propertyTypes;
  document->getPropertyTypes(propertyTypes.receive());
  Ptr<IArtifactPropertyType> titleType;
  propertyTypes->getItem(0, titleType.receive());
  SHORT vt = 0;
  // Written out because this output is a SHORT, while LONG_OF passes the address of a LONG.
  show("IArtifactPropertyType.getDataType", [&](std::string &out) {
    HRESULT hr = titleType->getDataType(&vt);
    out = std::to_string(vt);
    return hr;
  });
  show("IArtifactPropertyType.getMaxSize", LONG_OF(titleType->getMaxSize(&n)));
  Ptr<IArtifact> readme = locate(s, "readme");
  if (!readme) return 1;
  show("IArtifact.getName", TEXT_OF(readme->getName(&b)));
  show("IArtifact.getDescription", TEXT_OF(readme->getDescription(&b)));
  show("IArtifact.GetDefaultArtifactID", TEXT_OF(readme->GetDefaultArtifactID(1, &b)));
  show("IArtifact.GetPropertyValue(Title)", [&](std::string &out) {
    wxp::ScopedVariant v;
    HRESULT hr = readme->GetPropertyValue(titleType.get(), v.receive());
    out = variantText(v.get());
    return hr;
  });
  // Addresses a property by two numbers, where the call above passes the property type object
  // taken from getPropertyTypes.
  show("IArtifact.GetPropertyValue_ID(1, 2)", [&](std::string &out) {
    wxp::ScopedVariant v;
    HRESULT hr = readme->GetPropertyValue_ID(1, 2, v.receive());
    out = variantText(v.get());
    return hr;
  });
  Ptr<IArtifactGraphicsFormatTypeCollection> formats;
  document->getGraphicsFormats(formats.receive());
  Ptr<IArtifactGraphicsFormatType> png;
  formats->getItem(0, png.receive());
  show("IArtifactGraphicsFormatType.getFormat", TEXT_OF(png->getFormat(&b)));
  auto file = bstr("out.png");
  show("IArtifact.RenderToFileEx", TEXT_OF(readme->RenderToFileEx(png.get(), file.get(), &b)));
  show("IArtifact.RenderToFile", [&](std::string &out) { out = "ok"; return readme->RenderToFile(png.get(), file.get()); });
  Ptr<IArtifact> root;
  readme->getParent(root.receive());
  Ptr<IArtifactType> folder;
  root->getType(folder.receive());
  Ptr<IRelationshipTypeCollection> relationships;
  folder->GetRelationshipTypes(0, relationships.receive());
  Ptr<IRelationshipType> contains;
  relationships->getItem(0, contains.receive());
  show("IRelationshipType.getName", TEXT_OF(contains->getName(&b)));
  show("IRelationshipType.getRelationshipID", LONG_OF(contains->getRelationshipID(&n)));
  Ptr<IArtifactFilter> filter;
  contains->CreateArtifactFilter(filter.receive());
  auto notes = bstr("not");
  // The filter gathers state through the rest of this function. GetRelatedArtifacts sees it with
  // the string "not" and the logical operator 2; the two ArtifactApplies calls further down also
  // see the comparison on Size that AddComparison adds. Moving a step changes the printed results.
  filter->SetFilterString(notes.get());
  show("IArtifactFilter.GetFilterString", TEXT_OF(filter->GetFilterString(&b)));
  filter->setLogicalOp(2);
  show("IArtifactFilter.getLogicalOp", LONG_OF(filter->getLogicalOp(&n)));
  Ptr<IArtifactCollection> related;
  root->GetRelatedArtifacts(contains.get(), filter.get(), nullptr, related.receive());
  show("IArtifact.GetRelatedArtifacts(filter).getCount", LONG_OF(related->getCount(&n)));
  Ptr<IArtifactCollection> all;
  // Passes no filter, unlike the call before it. This collection is then listed twice, once by its
  // iterator and once by its COM enumerator, so the two name lists can be compared.
  root->GetRelatedArtifacts_ID(2, 10, nullptr, nullptr, all.receive());
  show("IArtifact.GetRelatedArtifacts_ID.getCount", LONG_OF(all->getCount(&n)));
  Ptr<IArtifactIterator> iterator;
  all->GetIterator(iterator.receive());
  std::string names;
  // A fresh pointer in each pass releases the previous artifact. A failing HasNext, Next or
  // getName just ends the loop, so an error shows as a shorter list of names and not as an
  // HRESULT.
  for (LONG more = 0; SUCCEEDED(iterator->HasNext(&more)) && more;) {
    Ptr<IArtifact> a;
    BSTR b = nullptr;
    if (FAILED(iterator->Next(a.receive())) || FAILED(a->getName(&b))) break;
    std::string name;
    text(&b, name);
    names += name + " ";
  }
  line("IArtifactIterator", names);
  show("IArtifactCollection.getEnumeration", [&](std::string &out) {
    Ptr<IUnknown> unknown;
    HRESULT hr = all->getEnumeration(unknown.receive());
    if (FAILED(hr)) return hr;
    Ptr<IEnumVARIANT> e;
    // The enumerator is delivered as a plain IUnknown, so its enumeration interface has to be
    // requested before Next can be called.
    hr = unknown->QueryInterface(IID_IEnumVARIANT, e.receive_void());
    if (FAILED(hr)) return hr;
    ULONG fetched = 0;
    // Fetches one element at a time until Next returns something other than S_OK, normally S_FALSE
    // at the end. v.reset() runs between passes and releases the element's reference before the
    // next one is written into the same variant. An element that is not an IArtifact is left out
    // of the list.
    for (wxp::ScopedVariant v; e->Next(1, v.receive(), &fetched) == S_OK; v.reset()) {
      Ptr<IArtifact> a;
      BSTR b = nullptr;
      if (V_VT(v.get()) == VT_DISPATCH && SUCCEEDED(V_DISPATCH(v.get())->QueryInterface(IID_IArtifact, a.receive_void())) &&
          SUCCEEDED(a->getName(&b))) {
        std::string name;
        text(&b, name);
        out += name + " ";
      }
    }
    return S_OK;
  });
  auto value = wxp::ScopedVariant(120);
  auto sizeName = bstr("Size");
  Ptr<IFilterComparison> comparison;
  show("IArtifactFilter.AddComparison", [&](std::string &out) {
    // The VARIANT is passed by value as a shallow copy, so value still owns the original. The line
    // prints what comparison->getValue returns, not the local 120, and so shows that the number
    // went in and came back.
    HRESULT hr = filter->AddComparison(sizeName.get(), 0, *value.get(), comparison.receive());
    if (FAILED(hr)) return hr;
    wxp::ScopedVariant v;
    hr = comparison->getValue(v.receive());
    out = variantText(v.get());
    return hr;
  });
  show("IArtifactFilter.ArtifactApplies(readme)", LONG_OF(filter->ArtifactApplies(readme.get(), &n)));
  Ptr<IArtifact> notesArtifact = locate(s, "notes");
  show("IArtifactFilter.ArtifactApplies(notes)", LONG_OF(filter->ArtifactApplies(notesArtifact.get(), &n)));
  Ptr<IHotSpotMap> map;
  readme->getHotSpotMap(map.receive());
  show("IHotSpotMap.getRightMargin", LONG_OF(map->getRightMargin(&n)));
  Ptr<IHotSpotCollection> spots;
  map->GetHotSpots(spots.receive());
  Ptr<IHotSpot> spot;
  spots->getItem(0, spot.receive());
  Ptr<IHotSpotPointCollection> points;
  spot->GetPoints(points.receive());
  Ptr<IHotSpotPoint> point;
  points->getItem(1, point.receive());
  show("IHotSpotPoint.getYPosition", LONG_OF(point->getYPosition(&n)));
  Ptr<IArtifactLocator> locator;
  readme->CreateLocator(1, locator.receive());
  show("IArtifactLocator.IsResolved", LONG_OF(locator->IsResolved(&n)));
  Ptr<IArtifactArgumentCollection> arguments;
  locator->getArguments(arguments.receive());
  Ptr<IArtifactArgument> argument;
  arguments->getItem(0, argument.receive());
  show("IArtifactArgument.setValue/getValue", [&](std::string &out) {
    wxp::ScopedVariant seven(7);
    HRESULT hr = argument->setValue(*seven.get());
    if (FAILED(hr)) return hr;
    wxp::ScopedVariant v;
    hr = argument->getValue(v.receive());
    out = variantText(v.get());
    return hr;
  });
  Ptr<IArtifactPersist> persist;
  readme->getPersist(persist.receive());
  show("IArtifactPersist.CanRefresh", LONG_OF(persist->CanRefresh(&n)));
  Ptr<IArtifactGUI> gui;
  readme->getGUI(gui.receive());
  // Nothing is written to out, so a success prints an empty value and only a failure puts text
  // after the equals sign.
  show("IArtifactGUI.Show", [&](std::string &out) { return gui->Show(); });
  // Output to a pipe is buffered. Flushing here delivers the lines before the objects are released
  // and COM is shut down.
  std::cout.flush();
  return 0;
}

int edges(ISession *s) {
  Ptr<IArtifact> readme = locate(s, "readme");
  Ptr<IArtifact> root = locate(s, "root");
  if (!readme || !root) return 1;
  line("null BSTR output", hex(readme->getName(nullptr)));
  line("null interface output", hex(readme->getType(nullptr)));
  // Starts from an invalid non-null value so that the printed line tells whether the call wrote a
  // null: an output left alone reads "non-null". The marker is only compared, and must never be
  // freed or read through.
  BSTR description = reinterpret_cast<BSTR>(1);
  HRESULT hr = root->getDescription(&description);
  line("null String", hex(hr) + (description ? " non-null" : " null BSTR"));
  // The same marker for an interface output. It has to be a raw pointer, since a Ptr would call
  // Release on the address 1 when it is destroyed.
  IArtifact *parent = reinterpret_cast<IArtifact *>(1);
  hr = root->getParent(&parent);
  line("null interface", hex(hr) + (parent ? " non-null" : " null pointer"));
  Ptr<IArtifact> missing;
  auto name = bstr("missing");
  hr = s->LocateArtifact(name.get(), missing.receive());
  line("ComException", hex(hr) + " " + errorInfo());
  Ptr<IArtifactType> folder;
  root->getType(folder.receive());
  Ptr<IRelationshipTypeCollection> relationships;
  folder->GetRelationshipTypes(0, relationships.receive());
  Ptr<IRelationshipType> contains;
  relationships->getItem(0, contains.receive());
  Ptr<IArtifactFilter> filter;
  contains->CreateArtifactFilter(filter.receive());
  // The call is made with a null artifact and is meant to fail. A printed -1 means the failing
  // call left its output alone; another number means it wrote to it.
  LONG applies = -1;
  hr = filter->ArtifactApplies(nullptr, &applies);
  line("int output after a throw", hex(hr) + " " + std::to_string(applies));
  // The line above prints no error information, so that of the failed ArtifactApplies may still be
  // pending. Clearing it ensures that what errorInfo() reports next does not come from that
  // earlier call.
  SetErrorInfo(0, nullptr);
  hr = s->WriteStringToLog(nullptr);
  line("other Java exception", hex(hr) + " " + errorInfo());
  // One identity.
  Ptr<IUnknown> first, second;
  // COM requires that queries for IUnknown on one object give the same pointer each time. Both
  // references are held during the comparison, so equal addresses cannot come from a freed proxy
  // whose memory was reused.
  readme->QueryInterface(IID_IUnknown, first.receive_void());
  readme->QueryInterface(IID_IUnknown, second.receive_void());
  line("IUnknown twice", first.get() == second.get() ? "same" : "different");
  Ptr<IArtifactPersist> persist;
  hr = readme->QueryInterface(IID_IArtifactPersist, persist.receive_void());
  // Stays at -1 if the query fails, because CanUnload is then not called.
  LONG can = -1;
  if (SUCCEEDED(hr)) persist->CanUnload(&can);
  line("QueryInterface implemented", hex(hr) + " CanUnload " + std::to_string(can));
  Ptr<IArtifactType> notType;
  line("QueryInterface not implemented", hex(readme->QueryInterface(IID_IArtifactType, notType.receive_void())));
  std::cout.flush();
  return 0;
}

int roundtrips(ISession *s) {
  Ptr<IArtifact> readme = locate(s, "readme");
  if (!readme) return 1;
  Ptr<IAdapterCollection> adapters;
  Ptr<IAdapter> adapter;
  s->getAdapters(adapters.receive());
  adapters->getItem(0, adapter.receive());
  // The proxy goes back to Java as the very Java object: the adapter recognizes its own artifact.
  Ptr<IArtifact> found;
  // The name is read from the artifact that comes back, not from readme. "(none)" with a success
  // code means that the adapter returned no artifact.
  HRESULT hr = adapter->FindCorrespondingArtifact(readme.get(), found.receive());
  BSTR b = nullptr;
  std::string name = "(none)";
  if (SUCCEEDED(hr) && found && SUCCEEDED(found->getName(&b))) text(&b, name);
  line("Java object back to Java", hex(hr) + " " + name);
  // A COM object of the artifact server arrives in Java as a Java proxy and is called through the
  // stubs.
  CLSID clsid;
  // From here on each step runs only while hr is a success, so the HRESULT printed at the end
  // belongs to the first step that failed.
  Ptr<IArtifactLocatorCollection> serverLocators;
  hr = CLSIDFromProgID(u"Quarn.LocatorCollection.1", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IArtifactLocatorCollection, serverLocators.receive_void());
  Ptr<IArtifactLocator> serverLocator;
  if (SUCCEEDED(hr)) hr = serverLocators->getItem(0, serverLocator.receive());
  BSTR serverId = nullptr;
  if (SUCCEEDED(hr)) hr = serverLocator->GetArtifactID(1, &serverId);
  // The id is first read directly from the server's object and later expected at the front of the
  // text Java returns. With the id "abc", GetRelativeArtifactID must give "abc/readme" to be
  // reported as "through the stubs"; other text is printed as it is. The outcome is in that line,
  // since the function returns 0 either way.
  std::string expected;
  if (SUCCEEDED(hr)) text(&serverId, expected);
  Ptr<IArtifactLocator> javaLocator;
  if (SUCCEEDED(hr)) hr = readme->CreateLocator(1, javaLocator.receive());
  std::string relative = "(none)";
  if (SUCCEEDED(hr)) hr = javaLocator->GetRelativeArtifactID(serverLocator.get(), 1, &b);
  if (SUCCEEDED(hr)) text(&b, relative);
  line("COM object into Java", hex(hr) + (relative == expected + "/readme" ? " through the stubs" : " " + relative));
  std::cout.flush();
  return 0;
}

// Every method of the 34 interfaces, called through its vtable slot (DispCallFunc at the slot the
// model's type information gives) on a proxy of the Java implementation. The objects come from
// walking the model from the session: every interface result is kept, and every object is asked
// for every interface. Arguments: 0 for an index, 1 for other ints, "readme" for strings, the
// kept object of a parameter's interface, the VARIANT 1. A method has reached Java when it
// succeeds or fails with error information the Java side set.
int every(ISession *s) {
  Ptr<ITypeLib> library;
  // Loads version 1.0 of the model's type library for US English from the registry, so the library
  // must be registered on the machine.
  HRESULT hr = LoadRegTypeLib(LIBID_Quarn_COM, 1, 0, 0x409, library.receive());
  if (FAILED(hr)) return std::cout << "no type library " << hex(hr) << std::endl, 1;
  struct Kept {
    Ptr<ITypeInfo> info;
    Ptr<IUnknown> object;  // as the interface itself
  };
  // Filled completely before the walk begins. Later code changes only the object fields, so the
  // pointers kept() returns and the references held by the loops stay valid even when a nested
  // call stores a new object.
  std::vector<std::pair<IID, Kept>> kinds;
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    Ptr<ITypeInfo> info;
    TYPEATTR *attr = nullptr;
    if (FAILED(library->GetTypeInfo(i, info.receive())) || FAILED(info->GetTypeAttr(&attr))) continue;
    const GUID iid = attr->guid;
    // A dual interface is listed as a dispatch interface with the dual flag. Index -1 below asks
    // for its vtable twin, whose function descriptions give the real signatures: an HRESULT result
    // and a separate output parameter. The GUID and the flags are copied first because attr is
    // gone after ReleaseTypeAttr.
    const bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
    const bool plain = attr->typekind == TKIND_INTERFACE;
    info->ReleaseTypeAttr(attr);
    HREFTYPE vtable = 0;
    Ptr<ITypeInfo> part;  // the vtable part of a dual interface
    if (dual && SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable)) &&
        SUCCEEDED(info->GetRefTypeInfo(vtable, part.receive())))
      info = part;
    if (dual || plain) kinds.push_back({iid, Kept{info, {}}});
  }
  auto kept = [&](const GUID &iid) -> Kept * {
    for (auto &[g, k] : kinds)
      if (g == iid) return &k;
    return nullptr;
  };
  // The first object found for an interface stays; later ones, nulls and interfaces outside the
  // table are ignored. The query for iid is essential, since DispCallFunc indexes the vtable of
  // the stored pointer and another interface of the same object could have a different layout. The
  // stored reference is a new one, so the caller still releases its own.
  auto keep = [&](IUnknown *object, const IID &iid) {
    Kept *k = kept(iid);
    if (k && !k->object && object) {
      Ptr<IUnknown> typed;
      if (SUCCEEDED(object->QueryInterface(iid, typed.receive_void()))) k->object = typed;
    }
  };
  // The interface a pointer type names (IFoo* or IFoo**), or null.
  auto interfaceOf = [&](ITypeInfo *info, const TYPEDESC *t, GUID *out) {
    while (t->vt == VT_PTR) t = t->lptdesc;
    // Basic types carry no reference to resolve and give false. An hreftype has meaning only
    // within the type information it came from, so info must be the one that describes the method.
    if (t->vt != VT_USERDEFINED) return false;
    Ptr<ITypeInfo> ref;
    TYPEATTR *attr = nullptr;
    if (FAILED(info->GetRefTypeInfo(t->hreftype, ref.receive())) || FAILED(ref->GetTypeAttr(&attr))) return false;
    *out = attr->guid;
    ref->ReleaseTypeAttr(attr);
    return true;
  };
  int calls = 0, reached = 0;
  std::string failures;
  // One call of the method `f` of `k`; interface results are kept.
  auto callOne = [&](Kept &k, FUNCDESC *f, bool count) {
    // names[0] is the method and names[p + 1] its parameter p. The strings belong to the caller
    // and are freed once the arguments are built.
    BSTR names[16] = {};
    UINT nameCount = 0;
    k.info->GetNames(f->memid, names, 16, &nameCount);
    std::string method = utf8(names[0]);
    // Three parallel arrays in the form DispCallFunc takes. args gets its full size here and never
    // grows, because pointers holds the addresses of its elements.
    std::vector<VARIANT> args(f->cParams);
    std::vector<VARTYPE> types(f->cParams);
    std::vector<VARIANTARG *> pointers(f->cParams);
    LONG outLong = 0;
    SHORT outShort = 0;
    BSTR outText = nullptr;
    VARIANT outVariant;
    VariantInit(&outVariant);
    IUnknown *outObject = nullptr;
    GUID outIid{};
    bool outIsInterface = false;
    wxp::ScopedBstr readme(std::u16string_view(u"readme"));
    for (SHORT p = 0; p < f->cParams; ++p) {
      const ELEMDESC &e = f->lprgelemdescParam[p];
      VARIANT &v = args[p];
      VariantInit(&v);
      pointers[p] = &v;
      GUID iid;
      // The output parameter is itself a pointer, so the type it points to selects which local
      // receives the result, and the VARIANT carries that local's address. In the last branch an
      // IUnknown result has no interface description; it is released after the call but not kept.
      if (e.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) {
        types[p] = VT_PTR;
        const TYPEDESC *t = e.tdesc.lptdesc;
        V_VT(&v) = VT_PTR;
        if (t->vt == VT_I4) v.byref = &outLong;
        else if (t->vt == VT_I2) v.byref = &outShort;
        else if (t->vt == VT_BSTR) v.byref = &outText;
        else if (t->vt == VT_VARIANT) v.byref = &outVariant;
        else {
          v.byref = &outObject;
          outIsInterface = interfaceOf(k.info.get(), t, &outIid);
        }
      } else if (e.tdesc.vt == VT_I4) {
        types[p] = VT_I4;
        V_VT(&v) = VT_I4;
        // GetNames may return fewer names than there are parameters, hence the bound. Searching
        // for "ndex" matches both "Index" and "index": a parameter called startIndex gets 0, one
        // called classID gets 1.
        std::string name = p + 1 < static_cast<SHORT>(nameCount) ? utf8(names[p + 1]) : "";
        V_I4(&v) = name.find("ndex") != std::string::npos ? 0 : 1;
      } else if (e.tdesc.vt == VT_BSTR) {
        types[p] = VT_BSTR;
        V_VT(&v) = VT_BSTR;
        // Borrowed from readme above, just as interface arguments are borrowed from the table. For
        // that reason args is never passed to VariantClear, which would free the string and
        // release objects still in use.
        V_BSTR(&v) = readme.get();
      } else if (e.tdesc.vt == VT_VARIANT) {
        // With VT_VARIANT the whole VARIANT is passed by value, so the declared type and the type
        // inside v differ on purpose: the method receives a VARIANT holding the integer 1.
        types[p] = VT_VARIANT;
        V_VT(&v) = VT_I4;
        V_I4(&v) = 1;
      } else {
        types[p] = VT_UNKNOWN;
        V_VT(&v) = VT_UNKNOWN;
        // The argument is null while no object of that interface has been found. A method that
        // fails for this reason in an early round can succeed in a later one.
        Kept *arg = interfaceOf(k.info.get(), &e.tdesc, &iid) ? kept(iid) : nullptr;
        V_UNKNOWN(&v) = arg ? arg->object.get() : nullptr;
      }
    }
    for (UINT n = 0; n < nameCount; ++n) SysFreeString(names[n]);
    VARIANT result;
    VariantInit(&result);
    // Error information left by an earlier call could otherwise make a failure of this one look as
    // if it had come from Java.
    SetErrorInfo(0, nullptr);
    // There are two results: hr tells whether the call could be made at all, and the method's own
    // HRESULT arrives in result as a VT_ERROR. oVft is a byte offset, not a slot number.
    hr = DispCallFunc(k.object.get(), f->oVft, CC_STDCALL, VT_ERROR, f->cParams, types.data(), pointers.data(), &result);
    HRESULT call = SUCCEEDED(hr) ? V_ERROR(&result) : hr;
    std::string info = FAILED(call) ? errorInfo() : "";
    if (count) {
      ++calls;
      // An HRESULT alone does not tell where a failure arose, so the source at the start of
      // errorInfo() decides. "JVM: ..." counts as reached, while "(none)" does not and adds an
      // entry such as " getName=0x80004003" to the failures.
      if (SUCCEEDED(call) || info.rfind("Quarn.JavaServer:", 0) == 0 || info.rfind("JVM:", 0) == 0) ++reached;
      else failures += " " + method + "=" + hex(call);
    }
    SysFreeString(outText);
    VariantClear(&outVariant);
    // This reference belongs to the caller of the method. keep() takes its own if it stores the
    // object, so the release is due in both cases.
    if (outObject) {
      if (outIsInterface) keep(outObject, outIid);
      outObject->Release();
    }
  };
  keep(s, IID_ISession);
  // Walk until every interface has an object: results of every method, and every interface of
  // every object.
  for (int round = 0; round < 6; ++round) {
    // One round is not enough, because an object found late in the table may be needed by an entry
    // already passed. The six rounds run in full and their calls are not counted; they only
    // collect objects to serve as targets and arguments.
    for (auto &[iid, k] : kinds) {
      if (!k.object) continue;
      for (auto &[other, unused] : kinds) keep(k.object.get(), other);
      TYPEATTR *attr = nullptr;
      if (FAILED(k.info->GetTypeAttr(&attr))) continue;
      for (UINT m = 0; m < attr->cFuncs; ++m) {
        FUNCDESC *f = nullptr;
        if (FAILED(k.info->GetFuncDesc(m, &f))) continue;
        // Slots 0 to 2 belong to IUnknown and 3 to 6 to IDispatch, so the model's own methods
        // start at 7. With 8-byte pointers offset 56 gives 56 / 8 = 7 and is called, while offset
        // 48 is Invoke and is skipped.
        if (f->oVft / sizeof(void *) >= 7) callOne(k, f, false);
        k.info->ReleaseFuncDesc(f);
      }
      k.info->ReleaseTypeAttr(attr);
    }
  }
  int interfaces = 0;
  for (auto &[iid, k] : kinds) {
    // Such an interface is named in the output and its methods are not counted as calls. It
    // therefore lowers the number of interfaces printed but does not change the exit status.
    if (!k.object) {
      wxp::ScopedBstr name;
      k.info->GetDocumentation(MEMBERID_NIL, name.receive(), nullptr, nullptr, nullptr);
      std::cout << "no object of " << utf8(name.get()) << std::endl;
      continue;
    }
    ++interfaces;
    TYPEATTR *attr = nullptr;
    if (FAILED(k.info->GetTypeAttr(&attr))) continue;
    for (UINT m = 0; m < attr->cFuncs; ++m) {
      FUNCDESC *f = nullptr;
      if (FAILED(k.info->GetFuncDesc(m, &f))) continue;
      // The counting pass comes after the walk, when the table holds as many objects as the rounds
      // could find to pass as arguments.
      if (f->oVft / sizeof(void *) >= 7) callOne(k, f, true);
      k.info->ReleaseFuncDesc(f);
    }
    k.info->ReleaseTypeAttr(attr);
  }
  std::cout << "interfaces " << interfaces << " methods " << calls << " reached Java " << reached << "\n";
  std::cout << "not reached:" << failures << std::endl;
  return calls > 0 && calls == reached ? 0 : 1;
}

// One method of every shape through IDispatch.
int latebound(ISession *s) {
  Ptr<IArtifact> readme = locate(s, "readme");
  if (!readme) return 1;
  Ptr<IArtifactType> type;
  readme->getType(type.receive());
  Ptr<IArtifactPropertyTypeCollection> types;
  type->getPropertyTypes(types.receive());
  Ptr<IArtifactPropertyType> title;
  types->getItem(0, title.receive());
  // Resolves the name to a DISPID and invokes it, as a script would. The arguments are borrowed:
  // neither this function nor the helpers below clear them, so their owners must outlive the call.
  auto call = [&](IDispatch *object, const char16_t *member, std::vector<VARIANT> args) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(member)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    std::string name = wxp::utf16_to_utf8(member);
    if (FAILED(hr)) return line(name, hex(hr));
    // DISPPARAMS expects the last argument first. The call GetPropertyValue_ID(1, 2) is therefore
    // passed as the array {2, 1}.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    wxp::ScopedVariant result;
    EXCEPINFO info{};
    // When the method itself fails, Invoke usually returns DISP_E_EXCEPTION and puts the real code
    // in info.scode. Both are printed, since hr alone would look the same for different
    // exceptions.
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.receive(), &info, nullptr);
    std::string shown = SUCCEEDED(hr) ? variantText(result.get()) : hex(hr) + " " + hex(info.scode) + " " + utf8(info.bstrDescription);
    // Objects are shown only as present or null, replacing whatever variantText made of them,
    // because their text form says nothing about the call.
    if (SUCCEEDED(hr) && V_VT(result.get()) == VT_DISPATCH) shown = V_DISPATCH(result.get()) ? "object" : "null object";
    if (SUCCEEDED(hr) && V_VT(result.get()) == VT_UNKNOWN) shown = V_UNKNOWN(result.get()) ? "unknown" : "null unknown";
    // The strings in EXCEPINFO belong to the caller. They are null if nothing was reported, which
    // SysFreeString accepts.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    line(name, shown);
  };
  auto i4 = [](LONG n) { VARIANT v; V_VT(&v) = VT_I4; V_I4(&v) = n; return v; };
  wxp::ScopedBstr readmeName(std::u16string_view(u"readme")), log(std::u16string_view(u"late"));
  auto str = [](BSTR b) { VARIANT v; V_VT(&v) = VT_BSTR; V_BSTR(&v) = b; return v; };
  auto obj = [](IDispatch *d) { VARIANT v; V_VT(&v) = VT_DISPATCH; V_DISPATCH(&v) = d; return v; };
  call(s, u"IsLoggingEnabled", {});                            // ()N
  call(readme.get(), u"getName", {});                          // ()S
  call(readme.get(), u"getType", {});                          // ()P
  call(readme.get(), u"CreateLocator", {i4(1)});               // (i)P
  call(s, u"LocateArtifact", {str(readmeName.get())});         // (s)P
  call(s, u"WriteStringToLog", {str(log.get())});              // (s)0
  call(s, u"HibernateAll", {});                                // ()0
  call(readme.get(), u"GetPropertyValue", {obj(title.get())});  // (p)O
  call(readme.get(), u"GetPropertyValue_ID", {i4(1), i4(2)});  // (ii)O
  call(type.get(), u"IsDerivedFrom", {obj(type.get())});       // (p)N
  call(types.get(), u"getEnumeration", {});                    // ()E
  call(title.get(), u"getDataType", {});                       // ()H
  call(s, u"LocateArtifact", {str(log.get())});                // a Java exception
  std::cout.flush();
  return 0;
}

int threads(ISession *s) {
  // The printed number of calls is 8 * 500 = 4000 passes of the inner loop; a pass without failure
  // makes three COM calls.
  constexpr int kThreads = 8, kCalls = 500;
  Ptr<IArtifact> readme = locate(s, "readme");
  if (!readme) return 1;
  std::atomic<int> failures{0}, wrong{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&] {
      // The workers join the multithreaded apartment, while the proxies were created on the main
      // thread's single-threaded one. The pointers are used directly, without marshalling, so the
      // proxies must accept calls from foreign threads.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int k = 0; k < kCalls; ++k) {
        BSTR b = nullptr;
        LONG n = 0;
        Ptr<IArtifactType> type;
        if (FAILED(readme->getName(&b)) || FAILED(s->IsLoggingEnabled(&n)) || FAILED(readme->getType(type.receive()))) {
          ++failures;
          continue;
        }
        std::string name;
        text(&b, name);
        // Checks the values as well as the HRESULTs, so that threads receiving each other's
        // results would be noticed even though their calls succeed.
        if (name != "readme" || n != 1 || !type) ++wrong;
      }
      CoUninitialize();
    });
  }
  // The workers use readme, s and the counters by reference, so they must have finished before the
  // counters are read and the function returns.
  for (auto &t : pool) t.join();
  std::cout << "threads " << kThreads << " calls " << kThreads * kCalls << " failed " << failures << " wrong " << wrong << std::endl;
  return failures == 0 && wrong == 0 ? 0 : 1;
}

}  // namespace

// Exits with 2 for a missing or unknown scenario and with 1 when the session cannot be created;
// otherwise the scenario's own status is returned.
int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string scenario = argv[1];
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int status = 2;
  {
    // The enclosing block makes s release its session before CoUninitialize runs. Released later,
    // the pointer would call into a server that may already be unloaded.
    Ptr<ISession> s;
    if (SUCCEEDED(session(s))) {
      if (scenario == "typed") status = typed(s.get());
      if (scenario == "edges") status = edges(s.get());
      if (scenario == "roundtrips") status = roundtrips(s.get());
      if (scenario == "latebound") status = latebound(s.get());
      if (scenario == "threads") status = threads(s.get());
      if (scenario == "every") status = every(s.get());
    } else {
      status = 1;
    }
  }
  CoUninitialize();
  return status;
}
