// The artifact-access server: an in-process COM server implementing the 34 interfaces of
// Quarn_COM over the repository of repository.cpp. It stands for the outside component that the
// bridge calls: objects are real dual objects (IDispatch over the embedded type library
// Quarn_COM), failures carry COM error information with the source "Quarn.ArtifactServer", and
// every object counts in WendaxTest_LiveObjects so that tests can check that clients gave every
// reference back.
//
// Creatable classes: "Quarn.ArtifactServer.1" (a session over a fresh repository) and
// "Quarn.LocatorCollection.1" (the default locators of every artifact of a fresh repository; no
// method of the model returns a locator collection).
#define QUARN_COM_DEFINE_GUIDS
#include "Quarn_COM_h.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "oleauto.h"
#include "repository.h"
#include "windows.h"
#include "wxp/com_ptr.h"
#include "wxp/module_frame.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_variant.h"
#include "wxp/utf.h"

namespace artifacts {
namespace {

using Repo = std::shared_ptr<Repository>;
using Lock = std::lock_guard<std::recursive_mutex>;

// Raised and lowered by the constructors and destructors of Dual, ItemEnum and BareUnknown. It is
// atomic because clients may create and release objects on different threads.
std::atomic<LONG> g_live{0};

// CLSIDs of the creatable classes.
const CLSID CLSID_ArtifactServer = {0x6A1E5C40, 0x2B7D, 0x4F0A, {0x9E, 0x61, 0x0C, 0x4D, 0x3B, 0x2A, 0x1F, 0x40}};
const CLSID CLSID_LocatorCollection = {0x6A1E5C40, 0x2B7D, 0x4F0A, {0x9E, 0x61, 0x0C, 0x4D, 0x3B, 0x2A, 0x1F, 0x41}};

// The server's own view of its objects: which record an object stands for. Model objects handed
// back to the server (as arguments) are recognized through it.
enum class Kind { adapter, artifact, type, propertyType, relationshipType, locatorType, graphicsFormat, locator, filter, comparison, sort, other };
// Being a COM interface, it is reached by QueryInterface, so a foreign object simply fails the
// query instead of being cast blindly. What the index counts depends on the class: for an artifact
// it is its own record, for a comparison the property, for a filter or sort the artifact type.
// Check the kind before using the index.
struct IRecord : IUnknown {
  virtual Kind recordKind() = 0;
  virtual int recordIndex() = 0;
};
const IID IID_IRecord = {0x6A1E5C4F, 0x2B7D, 0x4F0A, {0x9E, 0x61, 0x0C, 0x4D, 0x3B, 0x2A, 0x1F, 0x4F}};

// ---------------------------------------------------------------------------------------------
// Helpers.

HRESULT fail(HRESULT code, const std::u16string &description) {
  // The HRESULT alone cannot carry text, so the description travels as the thread's COM error
  // object. If that object cannot be created, the caller still gets the code. Returning the code
  // unchanged lets methods write return fail(...) in one step.
  wxp::ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.receive()))) {
    // SetSource and SetDescription take non-const string pointers, hence the local mutable copies
    // of the constant and the argument.
    std::u16string source = kErrorSource, text = description;
    create->SetSource(source.data());
    create->SetDescription(text.data());
    wxp::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.query(info))) SetErrorInfo(0, info.get());
  }
  return code;
}

// A null BSTR is a valid empty string in COM and reads as one here. The length comes from
// SysStringLen, so embedded zero characters survive. Code that must tell null from empty, such as
// SetFilterString, has to look at the BSTR itself.
std::u16string text_of(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }
std::u16string number(LONG n) { return wxp::utf8_to_utf16(std::to_string(n)); }

HRESULT put(BSTR *out, const std::u16string &s) {
  // The put overloads finish nearly all getters: they check the out pointer, store the value and
  // give the HRESULT. This one allocates a BSTR that the caller must free. An empty string still
  // yields a non-null BSTR, so null after the allocation means that memory ran out.
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}
HRESULT put(LONG *out, LONG v) {
  if (!out) return E_POINTER;
  *out = v;
  return S_OK;
}
HRESULT put(SHORT *out, SHORT v) {
  if (!out) return E_POINTER;
  *out = v;
  return S_OK;
}
template <class Itf>
HRESULT put(Itf **out, const wxp::ComPtr<Itf> &p) {
  // An empty ComPtr is stored as null with S_OK, which is how getParent answers for an artifact
  // without a parent. Otherwise the caller receives a reference of its own, independent of the one
  // p holds.
  if (!out) return E_POINTER;
  *out = p.get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// The record an object argument stands for, or -1 when it is not one of this server's objects
// of that kind.
int record_of(IUnknown *object, Kind kind) {
  // A null argument gives -1 like a foreign one, so callers need a single test for both. Where
  // null has a meaning of its own, as in GetRelationshipsOfType, it must be tested beforehand.
  if (!object) return -1;
  wxp::ComPtr<IRecord> record;
  if (FAILED(object->QueryInterface(IID_IRecord, record.receive_void())) || !record) return -1;
  // The kind has to match as well: index 1 of a property type and index 1 of an artifact are
  // unrelated records, and mixing them would read the wrong vector.
  return record->recordKind() == kind ? record->recordIndex() : -1;
}

// ---------------------------------------------------------------------------------------------
// Type information for IDispatch, loaded once from the type library embedded in this library.

std::mutex g_typelib_lock;
ITypeLib *g_typelib = nullptr;  // released at the detach

HRESULT type_info_of(REFIID iid, ITypeInfo **out) {
  *out = nullptr;
  // The lock spans both the test and the load, so two threads asking at once cannot each load the
  // library and lose one reference.
  std::lock_guard lock(g_typelib_lock);
  if (!g_typelib) {
    wxp::com::Module *module = wxp::com::detail::current_module;
    if (!module) return E_UNEXPECTED;
    // The library is read from this module's own file. REGKIND_NONE loads it without writing a
    // registration, so using the server leaves the registry alone.
    HRESULT hr = LoadTypeLibEx(module->file_name().c_str(), REGKIND_NONE, &g_typelib);
    if (FAILED(hr)) return hr;
  }
  return g_typelib->GetTypeInfoOfGuid(iid, out);
}

// Every object of the server: a dual interface with IDispatch over its type information,
// ISupportErrorInfo and the record it stands for.
template <class Itf, Kind K = Kind::other>
class Dual : public Itf, public ISupportErrorInfo, public IRecord {
 public:
  // Counting in the constructor and destructor keeps the two in balance for derived classes too,
  // whatever way an object comes to its end.
  Dual() { ++g_live; }
  virtual ~Dual() { --g_live; }

  // One table per instantiation, shared by the classes derived from it. IDispatch is reached
  // through Itf because the model interfaces are dual, so both queries lead to the same base. A
  // class that adds an interface would need its own table, or QueryInterface would not find it.
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        {&wxp::IIDOf<Itf>::get(), &wxp::com::cast_to<Dual, Itf>, nullptr},
        {&IID_IDispatch, &wxp::com::cast_to<Dual, IDispatch, Itf>, nullptr},
        {&IID_ISupportErrorInfo, &wxp::com::cast_to<Dual, ISupportErrorInfo>, nullptr},
        {&IID_IRecord, &wxp::com::cast_to<Dual, IRecord>, nullptr},
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }

  // The kind is fixed by the template argument and the index by View. Collections take the default
  // kind and leave the index at -1, so record_of does not mistake them for a model record.
  Kind recordKind() override { return K; }
  int recordIndex() override { return index_; }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override {
    if (!n) return E_INVALIDARG;
    *n = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID, ITypeInfo **ti) override {
    if (!ti) return E_INVALIDARG;
    *ti = nullptr;
    // There is one type info, matching the count of 1 above, so 0 is the sole valid index.
    if (i != 0) return DISP_E_BADINDEX;
    return info(ti);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT n, LCID, DISPID *ids) override {
    // Names are resolved against the type library rather than a table in this code, so a method
    // becomes callable by name through its declaration in the library.
    wxp::ComPtr<ITypeInfo> ti;
    HRESULT hr = info(ti.receive());
    return FAILED(hr) ? hr : DispGetIDsOfNames(ti.get(), names, n, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *p, VARIANT *r, EXCEPINFO *e,
                                   UINT *a) override {
    wxp::ComPtr<ITypeInfo> ti;
    HRESULT hr = info(ti.receive());
    if (FAILED(hr)) return hr;
    // Clears error information left on the thread by an earlier call. Otherwise a failure that
    // sets none of its own could be reported with a stale description.
    SetErrorInfo(0, nullptr);
    // DispInvoke takes an untyped pointer and calls through the vtable that the type info
    // describes. The cast makes sure it gets the Itf base and not the address of another base or
    // of the whole object.
    return DispInvoke(static_cast<Itf *>(this), ti.get(), id, flags, p, r, e, a);
  }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    // Answers for the model interface alone: failures reached through IDispatch are described in
    // the EXCEPINFO of Invoke instead.
    return iid == wxp::IIDOf<Itf>::get() ? S_OK : S_FALSE;
  }

 protected:
  int index_ = -1;

 private:
  HRESULT info(ITypeInfo **out) {
    // The lookup runs once per object, even with several threads calling. Its result is kept, so
    // after a failed lookup this object repeats the same HRESULT without trying again, while a new
    // object makes a new attempt.
    std::call_once(info_once_, [&] { info_hr_ = type_info_of(wxp::IIDOf<Itf>::get(), info_.receive()); });
    if (FAILED(info_hr_)) return info_hr_;
    *out = info_.get();
    // info_ keeps its own reference for later calls, so the one handed out needs a separate
    // AddRef.
    info_->AddRef();
    return S_OK;
  }
  std::once_flag info_once_;
  HRESULT info_hr_ = E_UNEXPECTED;
  wxp::ComPtr<ITypeInfo> info_;
};

// A new object of class T (constructed with args) as its interface Itf, one reference owned.
template <class T, class... A>
auto make(A &&...args) {
  using Itf = typename T::Interface;
  // With std::nothrow a failed allocation gives null instead of an exception, which must not cross
  // a COM boundary. The result is then an empty pointer, and callers can turn it into
  // E_OUTOFMEMORY.
  auto *o = new (std::nothrow) wxp::com::Object<T>(std::forward<A>(args)...);
  // This is the reference that adopt takes over without adding another. Dropping it would leave
  // the pointer releasing a reference it does not own.
  if (o) o->AddRef();
  return wxp::ComPtr<Itf>::adopt(o ? static_cast<Itf *>(o) : nullptr);
}

// The one-step form for methods that return a fresh object. On success the single reference passes
// to the caller through release. On a failed allocation *out is not written, so a method that
// promises null on failure has to clear it first.
template <class T, class... A>
HRESULT make_into(typename T::Interface **out, A &&...args) {
  if (!out) return E_POINTER;
  auto p = make<T>(std::forward<A>(args)...);
  if (!p) return E_OUTOFMEMORY;
  *out = p.release();
  return S_OK;
}

// A plain object without IEnumVARIANT: the enumerator of collections that are told to hand out
// a broken one.
class BareUnknown : public IUnknown {
 public:
  using Interface = IUnknown;
  BareUnknown() { ++g_live; }
  virtual ~BareUnknown() { --g_live; }
  // With IUnknown as the sole entry, a query for IEnumVARIANT fails. That is the whole purpose:
  // getEnumeration succeeds and the client meets the error one step later.
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        {&IID_IUnknown, &wxp::com::cast_to<BareUnknown, IUnknown>, nullptr},
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }
};

// The enumerator of a collection: a snapshot of its items.
class ItemEnum : public IEnumVARIANT {
 public:
  using Interface = IEnumVARIANT;
  // The vector holds references, so the items stay alive even when the collection is released
  // during the enumeration. position lets Clone start a copy in the middle.
  explicit ItemEnum(std::vector<wxp::ComPtr<IDispatch>> items, size_t position = 0)
      : items_(std::move(items)), position_(position) {
    ++g_live;
  }
  virtual ~ItemEnum() { --g_live; }
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY(ItemEnum, IEnumVARIANT),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT *out, ULONG *fetched) override {
    // The count is set before the argument check, so a caller that ignores the HRESULT does not
    // read an undefined number.
    if (fetched) *fetched = 0;
    if (!out) return E_INVALIDARG;
    ULONG n = 0;
    // Stops at the requested count or at the end, whichever comes first. With 3 items and the
    // position at 2, Next(2) fills one VARIANT, reports 1 and returns S_FALSE; a further call
    // reports 0. VARIANTs past the reported count are not touched.
    for (; n < count && position_ < items_.size(); ++n, ++position_) {
      // The caller's array may be uninitialized, so it is initialized and not cleared:
      // VariantClear would try to free whatever the memory happens to hold.
      VariantInit(&out[n]);
      out[n].vt = VT_DISPATCH;
      out[n].pdispVal = items_[position_].get();
      // The VARIANT owns its pointer and the caller will clear it, so it needs a reference apart
      // from the one in items_.
      out[n].pdispVal->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Comparing with what is left avoids adding count to the position first, which could pass the
    // end. With 3 items at position 1, Skip(2) reaches the end with S_OK, while Skip(5) also stops
    // at 3 but returns S_FALSE.
    size_t left = items_.size() - position_;
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  // Copies the item references and the current position. Afterwards the two enumerators advance
  // independently.
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT **out) override { return make_into<ItemEnum>(out, items_, position_); }

 private:
  std::vector<wxp::ComPtr<IDispatch>> items_;
  size_t position_;
};

// The fourteen collections: items with the names that getFindFirstIndex and getFindNextIndex
// match (exactly), indexes from 0, -1 for no match. Collections of the short shape have no find
// methods in their interface, and only IArtifactCollection has GetIterator.
// The find methods override in the collections that have them and are plain members in the
// others, so they cannot carry `override`; clang's check of consistent overrides is off here.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
// items_ and names_ are parallel: entry i of one belongs to entry i of the other. add is the one
// place that extends them, and it runs while the collection is being filled; the interface methods
// do not change them, so indexes stay valid for the life of the collection.
template <class Coll, class Item>
class Collection : public Dual<Coll> {
 public:
  using Interface = Coll;
  void add(wxp::ComPtr<Item> item, std::u16string name) {
    items_.push_back(std::move(item));
    names_.push_back(std::move(name));
  }
  bool brokenEnumerator = false;

  HRESULT STDMETHODCALLTYPE getEnumeration(IUnknown **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Succeeds with an object that is no enumerator, so that a client's handling of the later
    // failed query can be exercised.
    if (brokenEnumerator) return make_into<BareUnknown>(out);
    std::vector<wxp::ComPtr<IDispatch>> items;
    // Item interfaces are dual, so this is a plain upcast and needs no query. The enumerator gets
    // its own list and does not depend on the collection staying alive.
    for (auto &i : items_) items.emplace_back(static_cast<IDispatch *>(i.get()));
    auto e = make<ItemEnum>(std::move(items));
    if (!e) return E_OUTOFMEMORY;
    // The query gives the caller a reference as IUnknown; the one held by e goes away on return,
    // leaving the caller as the sole owner.
    return e->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(out));
  }
  HRESULT STDMETHODCALLTYPE getCount(LONG *out) override { return put(out, static_cast<LONG>(items_.size())); }
  HRESULT STDMETHODCALLTYPE getItem(LONG index, Item **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The negative test comes first because a negative LONG cast to size_t becomes a huge number.
    // Asking for index 3 of three items fails with "No item at index 3 (the collection has 3)".
    if (index < 0 || static_cast<size_t>(index) >= items_.size())
      return fail(QUARN_E_BADINDEX, u"No item at index " + number(index) + u" (the collection has " +
                                        number(static_cast<LONG>(items_.size())) + u")");
    return put(out, items_[static_cast<size_t>(index)]);
  }
  // Starting after -1 means starting at 0, so the first search is the next search with a special
  // start.
  HRESULT STDMETHODCALLTYPE getFindFirstIndex(BSTR text, LONG *out) { return getFindNextIndex(-1, text, out); }
  HRESULT STDMETHODCALLTYPE getFindNextIndex(LONG start, BSTR text, LONG *out) {
    if (!out) return E_POINTER;
    *out = -1;
    const std::u16string wanted = text_of(text);
    // The search begins behind start, so passing back the previous result walks through
    // duplicates: with names A, B, A, a first search for A gives 0, start 0 gives 2 and start 2
    // gives -1. A missing name is no error; the result is -1 with S_OK.
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start) + 1; i < names_.size(); ++i)
      if (names_[i] == wanted) return put(out, static_cast<LONG>(i));
    return S_OK;
  }
  // Defined further down, where ArtifactObject is complete. The body casts items to IArtifact, so
  // it could not be instantiated for other item types; as a non-virtual member there, it is not
  // instantiated unless called.
  HRESULT STDMETHODCALLTYPE GetIterator(IArtifactIterator **out);  // IArtifactCollection only

 private:
  std::vector<wxp::ComPtr<Item>> items_;
  std::vector<std::u16string> names_;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// ---------------------------------------------------------------------------------------------
// Views of repository records.

template <class Itf, Kind K>
class View : public Dual<Itf, K> {
 public:
  using Interface = Itf;
  // Sharing the repository keeps it alive after the session is released, so a client may keep any
  // view on its own. The index is not checked here: it must be valid for the vector the derived
  // class reads, or -1 where the class does not use it. this-> is needed because the base depends
  // on the template arguments.
  View(Repo repo, int index) : repo_(std::move(repo)) { this->index_ = index; }
  const Repo &repository() const { return repo_; }

 protected:
  const Repo repo_;
};

class AdapterObject;
class ArtifactObject;
class TypeObject;
class PropertyTypeObject;
class RelationshipTypeObject;
class LocatorTypeObject;
class GraphicsFormatObject;
class ArgumentObject;
class LocatorObject;

// Declared early because the views hand out one another in circles: an artifact gives its type,
// the type gives locators, and a locator gives an artifact. The definitions need the complete
// classes and so come after them.
wxp::ComPtr<IArtifact> artifact_view(const Repo &r, int i);
wxp::ComPtr<IArtifactType> type_view(const Repo &r, int i);
wxp::ComPtr<IAdapter> adapter_view(const Repo &r, int i);

// Builds a complete collection at once: view_and_name turns an index into an item and the name
// that searches will match. The order of indexes becomes the order of the collection, and repeated
// indexes give repeated items.
template <class Coll, class Item, class F>
HRESULT collection_into(Coll **out, const std::vector<int> &indexes, F view_and_name, bool broken = false) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto c = make<Collection<Coll, Item>>();
  if (!c) return E_OUTOFMEMORY;
  // make returns the interface, but add and brokenEnumerator belong to the class. The downcast is
  // valid because the object was created as exactly this class two lines above.
  auto *coll = static_cast<Collection<Coll, Item> *>(c.get());
  coll->brokenEnumerator = broken;
  for (int i : indexes) {
    auto [item, name] = view_and_name(i);
    // An empty item means its allocation failed. Leaving here releases c with the items added so
    // far, and *out is still null, so the client does not see a partial collection.
    if (!item) return E_OUTOFMEMORY;
    coll->add(std::move(item), std::move(name));
  }
  *out = c.release();
  return S_OK;
}

// The views are new objects on each call. Two queries for the same type give different pointers
// for one record, so compare index and kind, as record_of allows, and not addresses.
HRESULT types_into(const Repo &r, IArtifactTypeCollection **out, const std::vector<int> &types) {
  return collection_into<IArtifactTypeCollection, IArtifactType>(out, types, [&](int t) {
    return std::make_pair(type_view(r, t), r->types[static_cast<size_t>(t)].name);
  });
}

HRESULT artifacts_into(const Repo &r, IArtifactCollection **out, const std::vector<int> &artifacts) {
  return collection_into<IArtifactCollection, IArtifact>(out, artifacts, [&](int a) {
    return std::make_pair(artifact_view(r, a), r->artifacts[static_cast<size_t>(a)].name);
  });
}

class GraphicsFormatObject : public View<IArtifactGraphicsFormatType, Kind::graphicsFormat> {
 public:
  using View::View;
  const GraphicsFormat &f() { return repo_->formats[static_cast<size_t>(index_)]; }
  HRESULT STDMETHODCALLTYPE getName(BSTR *out) override { return put(out, f().name); }
  HRESULT STDMETHODCALLTYPE getDescription(BSTR *out) override { return put(out, f().description); }
  HRESULT STDMETHODCALLTYPE getFormat(BSTR *out) override { return put(out, f().format); }
};

class ArgumentObject : public View<IArtifactArgument, Kind::other> {
 public:
  using View::View;
  const Argument &a() { return repo_->arguments[static_cast<size_t>(index_)]; }
  HRESULT STDMETHODCALLTYPE getArgumentName(BSTR *out) override { return put(out, a().name); }
  HRESULT STDMETHODCALLTYPE getArtifactTypeName(BSTR *out) override { return put(out, a().artifactTypeName); }
  // Flags cross this interface as LONG 1 or 0, not as VARIANT_BOOL, whose true value is -1. The
  // other yes-or-no methods of the server follow the same form.
  HRESULT STDMETHODCALLTYPE getRequired(LONG *out) override { return put(out, a().required ? 1 : 0); }
  HRESULT STDMETHODCALLTYPE getValue(VARIANT *out) override {
    if (!out) return E_POINTER;
    // VariantCopy clears its destination first. Without the initialization it could free random
    // memory from an out parameter the caller left unset.
    VariantInit(out);
    if (!set_) return getDefaultValue(out);
    return VariantCopy(out, value_.get());
  }
  HRESULT STDMETHODCALLTYPE setValue(VARIANT value) override {
    // The caller keeps its VARIANT, so a copy is stored. It is made in a local first: if copying
    // fails, the earlier value stays in force.
    wxp::ScopedVariant copy;
    HRESULT hr = copy.copy_from(value);
    if (FAILED(hr)) return hr;
    value_ = std::move(copy);
    // A separate flag is needed because an empty VARIANT is a legal value to set and must not fall
    // back to the default. The value belongs to this object, so another view of the same argument
    // still answers the default.
    set_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE getDefaultValue(VARIANT *out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    // The record holds text, and the data type decides its form: depth gives VT_I4 with 1, id
    // gives VT_BSTR with "doc-1". Types other than VT_I4 are answered as text.
    if (a().dataType == VT_I4) {
      out->vt = VT_I4;
      out->lVal = std::stol(wxp::utf16_to_utf8(a().defaultValue));
      return S_OK;
    }
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(a().defaultValue.data(), static_cast<UINT>(a().defaultValue.size()));
    return out->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE getDataType(SHORT *out) override { return put(out, a().dataType); }
  HRESULT STDMETHODCALLTYPE getSemanticDataType(LONG *out) override { return put(out, a().semanticDataType); }

 private:
  wxp::ScopedVariant value_;
  bool set_ = false;
};

HRESULT arguments_into(const Repo &r, IArtifactArgumentCollection **out, const std::vector<int> &args) {
  return collection_into<IArtifactArgumentCollection, IArtifactArgument>(out, args, [&](int i) {
    return std::make_pair(make<ArgumentObject>(r, i), r->arguments[static_cast<size_t>(i)].name);
  });
}

class LocatorTypeObject : public View<IArtifactLocatorType, Kind::locatorType> {
 public:
  using View::View;
  const LocatorType &l() { return repo_->locatorTypes[static_cast<size_t>(index_)]; }
  HRESULT STDMETHODCALLTYPE getTypeName(BSTR *out) override { return put(out, l().typeName); }
  HRESULT STDMETHODCALLTYPE getAdapterName(BSTR *out) override { return put(out, l().adapterName); }
  HRESULT STDMETHODCALLTYPE getName(BSTR *out) override { return put(out, l().name); }
  HRESULT STDMETHODCALLTYPE getArguments(IArtifactArgumentCollection **out) override {
    return arguments_into(repo_, out, l().arguments);
  }
  HRESULT STDMETHODCALLTYPE LocateArtifactType(IArtifactType **out) override { return put(out, type_view(repo_, l().artifactType)); }
  // Locator type ID 1 counts as the default, and just for the artifact type this record names.
  // ById answers 1 for class 101, ByPath answers 0 for it, and class 102 gets 0 from both although
  // Person lists ById too.
  HRESULT STDMETHODCALLTYPE IsDefault(LONG classId, LONG *out) override {
    return put(out, l().id == 1 && repo_->types[static_cast<size_t>(l().artifactType)].classId == classId ? 1 : 0);
  }
  // Asks about the artifact type behind this locator type, not about this locator type itself:
  // ByPath answers 1 for ID 1, because Document lists both.
  HRESULT STDMETHODCALLTYPE SupportsLocatorType(LONG id, LONG *out) override {
    for (int t : repo_->types[static_cast<size_t>(l().artifactType)].locatorTypes)
      if (repo_->locatorTypes[static_cast<size_t>(t)].id == id) return put(out, 1);
    return put(out, 0);
  }
  HRESULT STDMETHODCALLTYPE IsRelative(LONG *out) override { return put(out, l().relative ? 1 : 0); }
  HRESULT STDMETHODCALLTYPE getLocatorTypeID(LONG *out) override { return put(out, l().id); }
  // A locator type that is not relative answers null with S_OK, so clients must test the pointer
  // and not just the HRESULT.
  HRESULT STDMETHODCALLTYPE getRelativeArtifactType(IArtifactType **out) override {
    return put(out, l().relative ? type_view(repo_, l().artifactType) : wxp::ComPtr<IArtifactType>());
  }
};

HRESULT locator_types_into(const Repo &r, IArtifactLocatorTypeCollection **out, const std::vector<int> &types) {
  return collection_into<IArtifactLocatorTypeCollection, IArtifactLocatorType>(out, types, [&](int i) {
    return std::make_pair(make<LocatorTypeObject>(r, i), r->locatorTypes[static_cast<size_t>(i)].name);
  });
}

// A locator: an artifact ID of a locator type, resolved when the repository knows the ID.
class LocatorObject : public View<IArtifactLocator, Kind::locator> {
 public:
  // repo is copied to the base and not moved, because the same argument list also dereferences it
  // and the order of evaluation is not fixed. The base is initialized before the members, so
  // findArtifact still sees id before it is moved into id_. The lookup happens once, here; an
  // unknown or empty ID leaves index_ at -1.
  LocatorObject(Repo repo, std::u16string id, int locatorType, wxp::ComPtr<IArtifactLocator> context)
      : View(repo, repo->findArtifact(id)), id_(std::move(id)), type_(locatorType), context_(std::move(context)) {}

  HRESULT STDMETHODCALLTYPE getLocatorType(IArtifactLocatorType **out) override {
    return put(out, make<LocatorTypeObject>(repo_, type_));
  }
  HRESULT STDMETHODCALLTYPE setLocatorType(IArtifactLocatorType *type) override {
    // Validated before the assignment, so type_ remains a usable index after a refused call.
    // Changing the type does not resolve the ID anew.
    int t = record_of(type, Kind::locatorType);
    if (t < 0) return fail(E_INVALIDARG, u"setLocatorType needs a locator type of this server");
    type_ = t;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE getAvailableLocatorTypes(IArtifactLocatorTypeCollection **out) override {
    // Goes from the locator type to its artifact type and takes that type's whole list, so the
    // current locator type is among the choices.
    int artifactType = repo_->locatorTypes[static_cast<size_t>(type_)].artifactType;
    return locator_types_into(repo_, out, repo_->types[static_cast<size_t>(artifactType)].locatorTypes);
  }
  HRESULT STDMETHODCALLTYPE getContextLocator(IArtifactLocator **out) override { return put(out, context_); }
  HRESULT STDMETHODCALLTYPE LocateArtifact(IArtifact **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Creating a locator for an unknown ID succeeds; the failure appears here. IsResolved tells a
    // client in advance which case it has.
    if (index_ < 0) return fail(QUARN_E_NOTFOUND, u"No artifact with the ID '" + id_ + u"'");
    return put(out, artifact_view(repo_, index_));
  }
  // The form follows the argument and not the locator's own type: for doc-1, 1 gives "doc-1" and 2
  // gives "/doc-1". This is pure formatting of id_, so it works for unresolved locators as well.
  HRESULT STDMETHODCALLTYPE GetArtifactID(LONG locatorType, BSTR *out) override {
    if (locatorType == 1) return put(out, id_);
    if (locatorType == 2) return put(out, u"/" + id_);
    return fail(QUARN_E_NOTFOUND, u"No locator type " + number(locatorType));
  }
  // Just the presence of base matters; its own ID is not read. With locator type 1, doc-1 becomes
  // "../doc-1" when a base is given and stays "doc-1" when it is null.
  HRESULT STDMETHODCALLTYPE GetRelativeArtifactID(IArtifactLocator *base, LONG locatorType, BSTR *out) override {
    wxp::ScopedBstr id;
    HRESULT hr = GetArtifactID(locatorType, id.receive());
    if (FAILED(hr)) return hr;
    return put(out, (base ? u"../" : u"") + text_of(id.get()));
  }
  // The new locator looks the given text up as an ID and keeps this one as its context. References
  // run from the new locator to the older one, so a chain of contexts cannot form a cycle.
  HRESULT STDMETHODCALLTYPE CreateRelativeLocator(BSTR relative, IArtifactLocator **out) override {
    return make_into<LocatorObject>(out, repo_, text_of(relative), type_, wxp::ComPtr<IArtifactLocator>(this));
  }
  HRESULT STDMETHODCALLTYPE getArguments(IArtifactArgumentCollection **out) override {
    return arguments_into(repo_, out, repo_->locatorTypes[static_cast<size_t>(type_)].arguments);
  }
  HRESULT STDMETHODCALLTYPE IsResolved(LONG *out) override { return put(out, index_ >= 0 ? 1 : 0); }

 private:
  std::u16string id_;
  int type_;
  wxp::ComPtr<IArtifactLocator> context_;
};

// A new locator for `id` (empty for none yet) of locator type `locatorType`, which must be one of
// the artifact type `classId`'s.
HRESULT new_locator(const Repo &repo, LONG classId, LONG locatorType, std::u16string id, IArtifactLocator *context,
                    IArtifactLocator **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  int type = repo->findType(classId);
  int l = repo->findLocatorType(locatorType);
  if (type < 0) return fail(QUARN_E_NOTFOUND, u"No artifact type with class ID " + number(classId));
  const auto &allowed = repo->types[static_cast<size_t>(type)].locatorTypes;
  // The list holds indexes, which is why the ID is turned into one first. For class 102 and
  // locator type 2, l is 1 while Person allows just 0, so the call fails. Knowing the locator type
  // is not enough; the artifact type has to offer it.
  if (l < 0 || std::find(allowed.begin(), allowed.end(), l) == allowed.end())
    return fail(QUARN_E_NOTFOUND, u"The artifact type '" + repo->types[static_cast<size_t>(type)].name +
                                      u"' has no locator type " + number(locatorType));
  return make_into<LocatorObject>(out, repo, std::move(id), l, wxp::ComPtr<IArtifactLocator>(context));
}

// The same for a locator type object of this server.
HRESULT new_locator(const Repo &repo, LONG classId, IArtifactLocatorType *type, std::u16string id,
                    IArtifactLocator *context, IArtifactLocator **out) {
  // The object is reduced to its ID and then takes the same path as the ID form, so a locator type
  // of another artifact type is refused there by the same rule.
  int l = record_of(type, Kind::locatorType);
  if (l < 0) return fail(E_INVALIDARG, u"CreateLocatorEx needs a locator type of this server");
  return new_locator(repo, classId, repo->locatorTypes[static_cast<size_t>(l)].id, std::move(id), context, out);
}

class PropertyTypeObject : public View<IArtifactPropertyType, Kind::propertyType> {
 public:
  using View::View;
  const PropertyType &p() { return repo_->properties[static_cast<size_t>(index_)]; }
  HRESULT STDMETHODCALLTYPE getName(BSTR *out) override { return put(out, p().name); }
  HRESULT STDMETHODCALLTYPE getArtifactType(IArtifactType **out) override { return put(out, type_view(repo_, p().type)); }
  HRESULT STDMETHODCALLTYPE getDataType(SHORT *out) override { return put(out, p().dataType); }
  HRESULT STDMETHODCALLTYPE getSemanticDataType(LONG *out) override { return put(out, p().semanticDataType); }
  HRESULT STDMETHODCALLTYPE getMaxSize(LONG *out) override { return put(out, p().maxSize); }
  HRESULT STDMETHODCALLTYPE IsDynamicType(LONG *out) override { return put(out, p().dynamic ? 1 : 0); }
  HRESULT STDMETHODCALLTYPE getKey(BSTR *out) override { return put(out, p().key); }
  HRESULT STDMETHODCALLTYPE getPropertyID(LONG *out) override { return put(out, p().id); }
};

// The value of property `p` of artifact `a`: text as VT_BSTR, numbers as VT_I4.
HRESULT property_value(const Repo &r, int a, int p, VARIANT *out) {
  if (!out) return E_POINTER;
  // Initialized before the checks, so each failure after this point leaves VT_EMPTY, which the
  // caller can clear without harm.
  VariantInit(out);
  const Artifact &art = r->artifacts[static_cast<size_t>(a)];
  const ArtifactType &type = r->types[static_cast<size_t>(art.type)];
  // p may come from a property type object of a different artifact type. The name property of
  // Person has index 2, which is not in Document's list {0, 1}, so asking a document for it fails
  // instead of looking like a property without a value.
  if (p < 0 || std::find(type.properties.begin(), type.properties.end(), p) == type.properties.end())
    return fail(QUARN_E_NOTFOUND, u"The property is not one of the artifact type '" + type.name + u"'");
  // Text and numbers live in separate maps keyed by the property index, and the map that has the
  // entry decides the VARIANT type. For the guide, property 0 gives the text "Guide" and property
  // 1 gives VT_I4 with 7.
  if (auto t = art.textValues.find(p); t != art.textValues.end()) {
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(t->second.data(), static_cast<UINT>(t->second.size()));
    return out->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  if (auto n = art.numberValues.find(p); n != art.numberValues.end()) {
    out->vt = VT_I4;
    out->lVal = n->second;
  }
  return S_OK;  // a property without a value: VT_EMPTY
}

class PropertyObject : public View<IArtifactProperty, Kind::other> {
 public:
  // The index kept in the base is the artifact's, and the property is stored apart. The kind is
  // other, so record_of does not take this object for the artifact or for a property type.
  PropertyObject(Repo repo, int artifact, int property) : View(std::move(repo), artifact), property_(property) {}
  HRESULT STDMETHODCALLTYPE getArtifact(IArtifact **out) override { return put(out, artifact_view(repo_, index_)); }
  HRESULT STDMETHODCALLTYPE getType(IArtifactPropertyType **out) override {
    return put(out, make<PropertyTypeObject>(repo_, property_));
  }
  // Read from the repository on each call and not cached, so the object needs no updating if the
  // record changes.
  HRESULT STDMETHODCALLTYPE getValue(VARIANT *out) override { return property_value(repo_, index_, property_, out); }

 private:
  int property_;
};

class ComparisonObject : public View<IFilterComparison, Kind::comparison> {
 public:
  // The base index is the property's. op must already be 0, 1 or 2 and property must belong to the
  // filter's type; AddComparison checks both before creating the object.
  ComparisonObject(Repo repo, int property, LONG op, wxp::ScopedVariant value)
      : View(std::move(repo), property), op_(op), value_(std::move(value)) {}
  HRESULT STDMETHODCALLTYPE getPropertyName(BSTR *out) override {
    return put(out, repo_->properties[static_cast<size_t>(index_)].name);
  }
  HRESULT STDMETHODCALLTYPE getComparisonOp(LONG *out) override { return put(out, op_); }
  HRESULT STDMETHODCALLTYPE getValue(VARIANT *out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return VariantCopy(out, value_.get());
  }
  // Whether artifact `a` passes: 0 equal, 1 greater, 2 less; text compares as text, numbers as
  // numbers.
  bool applies(int a) {
    wxp::ScopedVariant actual;
    // An artifact whose type lacks the property does not pass, and the filter goes on. The failure
    // is not passed to the client as an error.
    if (FAILED(property_value(repo_, a, index_, actual.receive()))) return false;
    int order;
    if (actual.type() == VT_BSTR) {
      wxp::ScopedVariant wanted;
      // The wanted value is converted to the type of the actual one, not the reverse, and in a
      // copy, so that getValue still answers what the client gave. A value that cannot be
      // converted makes the comparison fail to match.
      if (FAILED(wanted.copy_from(*value_.get())) || FAILED(wanted.change_type(VT_BSTR))) return false;
      std::u16string x = text_of(actual->bstrVal), y = text_of(wanted->bstrVal);
      order = x < y ? -1 : x > y ? 1 : 0;
    } else if (actual.type() == VT_I4) {
      wxp::ScopedVariant wanted;
      // Numbers compare after conversion: the text "42" matches a page count of 42, and 7 is less
      // than "42", although as text "7" would sort after it.
      if (FAILED(wanted.copy_from(*value_.get())) || FAILED(wanted.change_type(VT_I4))) return false;
      // Two comparisons instead of a subtraction, which could overflow for LONG values far apart.
      order = actual->lVal < wanted->lVal ? -1 : actual->lVal > wanted->lVal ? 1 : 0;
    } else {
      // A property without a value arrives as VT_EMPTY and passes none of the operators, not even
      // equality.
      return false;
    }
    return op_ == 0 ? order == 0 : op_ == 1 ? order > 0 : order < 0;
  }

 private:
  LONG op_;
  wxp::ScopedVariant value_;
};

// A filter over the artifacts of one type: comparisons and nested filters combined by the
// logical operator (0 and, 1 or). A filter whose filter string is "no-enumerator" hands out
// collections whose enumerator lacks IEnumVARIANT.
class FilterObject : public View<IArtifactFilter, Kind::filter> {
 public:
  // The base index is the artifact type whose properties the comparisons may name. op is taken as
  // it is: AddFilter checks it first, and CreateArtifactFilter passes 0.
  FilterObject(Repo repo, int type, LONG op) : View(std::move(repo), type), op_(op) {}

  HRESULT STDMETHODCALLTYPE getArtifactType(IArtifactType **out) override { return put(out, type_view(repo_, index_)); }
  // A filter string that was never set, or set to a null BSTR, reads as a null BSTR.
  HRESULT STDMETHODCALLTYPE GetFilterString(BSTR *out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return textIsNull_ ? S_OK : put(out, text_);
  }
  HRESULT STDMETHODCALLTYPE SetFilterString(BSTR text) override {
    // Text and nullness are kept apart because text_of maps a null BSTR to an empty string, and
    // GetFilterString has to give back the one that was set. The text plays no part in applies.
    text_ = text_of(text);
    textIsNull_ = text == nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE getLogicalOp(LONG *out) override { return put(out, op_); }
  HRESULT STDMETHODCALLTYPE setLogicalOp(LONG op) override {
    if (op != 0 && op != 1) return fail(E_INVALIDARG, u"A logical operator is 0 (and) or 1 (or), not " + number(op));
    op_ = op;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE getFilters(IArtifactFilterCollection **out) override {
    // collection_into works on indexes, so the positions 0 to n-1 are listed. The items are the
    // filter's own objects and not copies: changing the operator of one fetched here changes the
    // result of this filter. The list itself is a snapshot.
    std::vector<int> all(filters_.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    return collection_into<IArtifactFilterCollection, IArtifactFilter>(
        out, all, [&](int i) { return std::make_pair(filters_[static_cast<size_t>(i)], std::u16string()); },
        text_ == u"no-enumerator");
  }
  HRESULT STDMETHODCALLTYPE getComparisons(IFilterComparisonCollection **out) override {
    std::vector<int> all(comparisons_.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    return collection_into<IFilterComparisonCollection, IFilterComparison>(
        out, all, [&](int i) { return std::make_pair(comparisons_[static_cast<size_t>(i)], std::u16string()); },
        text_ == u"no-enumerator");
  }
  HRESULT STDMETHODCALLTYPE AddFilter(LONG op, IArtifactFilter **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (op != 0 && op != 1) return fail(E_INVALIDARG, u"A logical operator is 0 (and) or 1 (or), not " + number(op));
    // A nested filter works on the same artifact type as its parent. The parent's list and the
    // client hold references to one object, so conditions added later through the returned pointer
    // take effect in the parent.
    auto f = make<FilterObject>(repo_, index_, op);
    if (!f) return E_OUTOFMEMORY;
    filters_.push_back(f);
    return put(out, f);
  }
  // Checks come before changes: the list grows after the name, the operator, the copy of the value
  // and the allocation have all succeeded, so a failed call leaves the filter as it was.
  HRESULT STDMETHODCALLTYPE AddComparison(BSTR name, LONG op, VARIANT value, IFilterComparison **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const std::u16string wanted = text_of(name);
    int property = -1;
    // The name is searched among the properties of the filter's own type. "Title" is found for
    // Document and refused for Person.
    for (int p : repo_->types[static_cast<size_t>(index_)].properties)
      if (repo_->properties[static_cast<size_t>(p)].name == wanted) property = p;
    if (property < 0)
      return fail(QUARN_E_NOTFOUND, u"No property '" + wanted + u"' in the artifact type '" +
                                        repo_->types[static_cast<size_t>(index_)].name + u"'");
    if (op < 0 || op > 2) return fail(E_INVALIDARG, u"A comparison operator is 0, 1 or 2, not " + number(op));
    // The VARIANT belongs to the caller, who may clear it right after the call; the comparison
    // needs a value of its own.
    wxp::ScopedVariant copy;
    HRESULT hr = copy.copy_from(value);
    if (FAILED(hr)) return hr;
    auto c = make<ComparisonObject>(repo_, property, op, std::move(copy));
    if (!c) return E_OUTOFMEMORY;
    comparisons_.push_back(c);
    return put(out, c);
  }
  HRESULT STDMETHODCALLTYPE DeleteFilter(IArtifactFilter *filter) override { return remove(filters_, filter, u"filter"); }
  HRESULT STDMETHODCALLTYPE DeleteComparison(IFilterComparison *comparison) override {
    return remove(comparisons_, comparison, u"comparison");
  }
  HRESULT STDMETHODCALLTYPE ArtifactApplies(IArtifact *artifact, LONG *out) override {
    int a = record_of(artifact, Kind::artifact);
    if (a < 0) return fail(E_INVALIDARG, u"ArtifactApplies needs an artifact of this server");
    return put(out, applies(a) ? 1 : 0);
  }

  // Comparisons and nested filters count alike. Results false and true give true under or and
  // false under and. With no conditions at all everything passes, under either operator; a nested
  // filter without conditions therefore counts as true and makes an or filter pass.
  bool applies(int a) {
    bool any = false, all = true, empty = true;
    auto take = [&](bool result) {
      empty = false;
      any = any || result;
      all = all && result;
    };
    // The casts rely on the lists being filled by AddComparison and AddFilter alone, which put in
    // this server's own classes. A list that accepted objects from clients would break them.
    for (auto &c : comparisons_) take(static_cast<ComparisonObject *>(c.get())->applies(a));
    for (auto &f : filters_) take(static_cast<FilterObject *>(f.get())->applies(a));
    return empty || (op_ == 0 ? all : any);
  }

 private:
  // Looks for the very object among the direct entries; a filter nested deeper has to be removed
  // from its own parent. Erasing gives up this filter's reference, so the client's pointer remains
  // usable. A null item matches nothing and ends in the error.
  template <class Itf>
  HRESULT remove(std::vector<wxp::ComPtr<Itf>> &list, Itf *item, const char16_t *what) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->get() != item) continue;
      list.erase(it);
      return S_OK;
    }
    return fail(QUARN_E_NOTFOUND, std::u16string(u"The ") + what + u" is not part of this filter");
  }
  LONG op_;
  std::u16string text_;
  bool textIsNull_ = true;
  std::vector<wxp::ComPtr<IArtifactFilter>> filters_;
  std::vector<wxp::ComPtr<IFilterComparison>> comparisons_;
};

class SortObject : public View<IArtifactSort, Kind::sort> {
 public:
  using View::View;
  HRESULT STDMETHODCALLTYPE getArtifactType(IArtifactType **out) override { return put(out, type_view(repo_, index_)); }
  HRESULT STDMETHODCALLTYPE getSortString(BSTR *out) override { return put(out, text_); }
  HRESULT STDMETHODCALLTYPE setSortString(BSTR text) override {
    std::u16string s = text_of(text);
    // Validated before storing, so a refused string leaves the earlier order in place, and related
    // can rely on three possible values when it reads this object.
    if (!s.empty() && s != u"name" && s != u"-name")
      return fail(E_INVALIDARG, u"A sort string is \"name\", \"-name\" or empty, not \"" + s + u"\"");
    text_ = s;
    return S_OK;
  }
  const std::u16string &text() const { return text_; }

 private:
  std::u16string text_;
};

class RelationshipTypeObject : public View<IRelationshipType, Kind::relationshipType> {
 public:
  using View::View;
  const RelationshipType &r() { return repo_->relationships[static_cast<size_t>(index_)]; }
  HRESULT STDMETHODCALLTYPE getName(BSTR *out) override { return put(out, r().name); }
  HRESULT STDMETHODCALLTYPE getCardinality(LONG *out) override { return put(out, r().cardinality); }
  HRESULT STDMETHODCALLTYPE getCategory(LONG *out) override { return put(out, r().category); }
  HRESULT STDMETHODCALLTYPE GetRelatedArtifactType(IArtifactType **out) override {
    return put(out, type_view(repo_, r().related));
  }
  HRESULT STDMETHODCALLTYPE IsDynamicType(LONG *out) override { return put(out, r().dynamic ? 1 : 0); }
  // Filter and sort apply to the type at the far end of the relationship: for Owner, which leads
  // from Document to Person, conditions name properties of Person. The new filter starts with the
  // and operator and is not tied to the relationship; the client passes it to GetRelatedArtifacts.
  HRESULT STDMETHODCALLTYPE CreateArtifactFilter(IArtifactFilter **out) override {
    return make_into<FilterObject>(out, repo_, r().related, 0);
  }
  HRESULT STDMETHODCALLTYPE CreateArtifactSort(IArtifactSort **out) override {
    return make_into<SortObject>(out, repo_, r().related);
  }
  HRESULT STDMETHODCALLTYPE getKey(BSTR *out) override { return put(out, r().key); }
  HRESULT STDMETHODCALLTYPE getRelationshipID(LONG *out) override { return put(out, r().id); }
  HRESULT STDMETHODCALLTYPE getArtifactType(IArtifactType **out) override { return put(out, type_view(repo_, r().type)); }
};

HRESULT relationships_into(const Repo &r, IRelationshipTypeCollection **out, const std::vector<int> &rels) {
  return collection_into<IRelationshipTypeCollection, IRelationshipType>(out, rels, [&](int i) {
    return std::make_pair(make<RelationshipTypeObject>(r, i), r->relationships[static_cast<size_t>(i)].name);
  });
}

class TypeObject : public View<IArtifactType, Kind::type> {
 public:
  using View::View;
  const ArtifactType &t() { return repo_->types[static_cast<size_t>(index_)]; }
  HRESULT STDMETHODCALLTYPE getName(BSTR *out) override { return put(out, t().name); }
  HRESULT STDMETHODCALLTYPE CreateLocator(LONG locatorType, IArtifactLocator **out) override {
    return CreateLocatorEx_ID(t().classId, locatorType, nullptr, out);
  }
  HRESULT STDMETHODCALLTYPE IsDynamicType(LONG *out) override { return put(out, t().dynamic ? 1 : 0); }
  HRESULT STDMETHODCALLTYPE getPropertyTypes(IArtifactPropertyTypeCollection **out) override {
    return collection_into<IArtifactPropertyTypeCollection, IArtifactPropertyType>(out, t().properties, [&](int i) {
      return std::make_pair(make<PropertyTypeObject>(repo_, i), repo_->properties[static_cast<size_t>(i)].name);
    });
  }
  // Category 0 stands for every category, cardinality 0 for every cardinality.
  HRESULT STDMETHODCALLTYPE GetRelationshipTypes(LONG category, IRelationshipTypeCollection **out) override {
    // Null for the type and 0 for the cardinality switch those two conditions off, leaving the
    // category as the sole restriction.
    return GetRelationshipsOfType(category, nullptr, 0, out);
  }
  // Several relationships may lead to one type, so a type is added once, in the order first met.
  // Document gives itself and Person for category 0, and just Person for category 2.
  HRESULT STDMETHODCALLTYPE GetRelatedTypes(LONG category, IArtifactTypeCollection **out) override {
    std::vector<int> related;
    for (int r : t().relationships) {
      const RelationshipType &rel = repo_->relationships[static_cast<size_t>(r)];
      if ((category == 0 || rel.category == category) &&
          std::find(related.begin(), related.end(), rel.related) == related.end())
        related.push_back(rel.related);
    }
    return types_into(repo_, out, related);
  }
  HRESULT STDMETHODCALLTYPE GetRelationshipsOfType(LONG category, IArtifactType *relatedType, LONG cardinality,
                                                   IRelationshipTypeCollection **out) override {
    int related = relatedType ? record_of(relatedType, Kind::type) : -1;
    // Must be refused here: -1 means no restriction in the loop below, so a foreign object let
    // through would return relationships to any type.
    if (relatedType && related < 0) return fail(E_INVALIDARG, u"The related type is not an artifact type of this server");
    std::vector<int> found;
    for (int r : t().relationships) {
      const RelationshipType &rel = repo_->relationships[static_cast<size_t>(r)];
      // All active conditions have to hold. For Document, cardinality 2 leaves References; adding
      // Person as the related type leaves nothing, and the result is an empty collection, not an
      // error.
      if ((category == 0 || rel.category == category) && (related < 0 || rel.related == related) &&
          (cardinality == 0 || rel.cardinality == cardinality))
        found.push_back(r);
    }
    return relationships_into(repo_, out, found);
  }
  HRESULT STDMETHODCALLTYPE getSuperClasses(IArtifactTypeCollection **out) override { return types_into(repo_, out, t().supers); }
  HRESULT STDMETHODCALLTYPE getSubClasses(IArtifactTypeCollection **out) override { return types_into(repo_, out, t().subs); }
  HRESULT STDMETHODCALLTYPE IsDerivedFrom(IArtifactType *base, LONG *out) override {
    int b = record_of(base, Kind::type);
    if (b < 0) return fail(E_INVALIDARG, u"IsDerivedFrom needs an artifact type of this server");
    return put(out, derives(index_, b) ? 1 : 0);
  }
  HRESULT STDMETHODCALLTYPE getGraphicsFormats(IArtifactGraphicsFormatTypeCollection **out) override {
    return collection_into<IArtifactGraphicsFormatTypeCollection, IArtifactGraphicsFormatType>(out, t().formats, [&](int i) {
      return std::make_pair(make<GraphicsFormatObject>(repo_, i), repo_->formats[static_cast<size_t>(i)].name);
    });
  }
  HRESULT STDMETHODCALLTYPE getKey(BSTR *out) override { return put(out, t().key); }
  HRESULT STDMETHODCALLTYPE getClassID(LONG *out) override { return put(out, t().classId); }
  HRESULT STDMETHODCALLTYPE IsAbstractType(LONG *out) override { return put(out, t().abstract ? 1 : 0); }
  HRESULT STDMETHODCALLTYPE getLocatorTypes(IArtifactLocatorTypeCollection **out) override {
    return locator_types_into(repo_, out, t().locatorTypes);
  }
  HRESULT STDMETHODCALLTYPE CreateLocatorEx(IArtifactLocatorType *type, IArtifactLocator *context,
                                            IArtifactLocator **out) override {
    return new_locator(repo_, t().classId, type, std::u16string(), context, out);
  }
  // A locator of no artifact yet.
  HRESULT STDMETHODCALLTYPE CreateLocatorEx_ID(LONG classId, LONG locatorType, IArtifactLocator *context,
                                               IArtifactLocator **out) override {
    // The empty ID is what separates this from the method of the same name on an artifact, which
    // passes its own ID. classId need not be this type's: the locator type is checked against the
    // class given.
    return new_locator(repo_, classId, locatorType, std::u16string(), context, out);
  }
  HRESULT STDMETHODCALLTYPE SupportsHotSpotMap(LONG *out) override { return put(out, t().hotSpots ? 1 : 0); }

  // Walks up the supers, and a type counts as derived from itself. derives(1, 0) goes from
  // Document to its super 0 and finds it; derives(0, 1) ends at Item, which has no supers, with
  // false. There is no guard against loops, so the supers must stay free of cycles.
  bool derives(int type, int base) {
    if (type == base) return true;
    for (int s : repo_->types[static_cast<size_t>(type)].supers)
      if (derives(s, base)) return true;
    return false;
  }
};

class AdapterObject : public View<IAdapter, Kind::adapter> {
 public:
  using View::View;
  Adapter &a() { return repo_->adapters[static_cast<size_t>(index_)]; }
  HRESULT STDMETHODCALLTYPE getName(BSTR *out) override { return put(out, a().name); }
  HRESULT STDMETHODCALLTYPE getVersionString(BSTR *out) override { return put(out, a().version); }
  HRESULT STDMETHODCALLTYPE getStaticArtifactTypes(IArtifactTypeCollection **out) override {
    return types_into(repo_, out, a().staticTypes);
  }
  HRESULT STDMETHODCALLTYPE FindCorrespondingArtifact(IUnknown *object, IArtifact **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    int artifact = record_of(object, Kind::artifact);
    // Being an artifact of this server is not enough; it must belong to this adapter. The
    // artifacts of the fixed repository have adapter 0, so the second adapter finds none of them.
    if (artifact < 0 || repo_->artifacts[static_cast<size_t>(artifact)].adapter != index_)
      return fail(QUARN_E_NOTFOUND, u"The object is no artifact of the adapter '" + a().name + u"'");
    return put(out, artifact_view(repo_, artifact));
  }
  HRESULT STDMETHODCALLTYPE GetStaticArtifactType_ID(LONG classId, IArtifactType **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Searches this adapter's list and not all types: Tracker lists Person alone, so class 101
    // fails there although the repository knows it.
    for (int t : a().staticTypes)
      if (repo_->types[static_cast<size_t>(t)].classId == classId) return put(out, type_view(repo_, t));
    return fail(QUARN_E_NOTFOUND, u"No artifact type with class ID " + number(classId) + u" in the adapter '" +
                                      a().name + u"'");
  }
  HRESULT STDMETHODCALLTYPE Hibernate() override {
    // The counter is in the shared record, so views of the same adapter add to one number, and the
    // lock keeps increments from different threads from being lost.
    Lock lock(repo_->lock);
    ++a().hibernations;
    return S_OK;
  }
};

class PersistObject : public View<IArtifactPersist, Kind::other> {
 public:
  using View::View;
  Artifact &a() { return repo_->artifacts[static_cast<size_t>(index_)]; }
  HRESULT STDMETHODCALLTYPE CanRefresh(LONG *out) override { return put(out, 1); }
  HRESULT STDMETHODCALLTYPE Refresh() override {
    Lock lock(repo_->lock);
    // State is kept in the artifact's record. Another persist object for the same artifact sees
    // the refresh at once.
    a().needsRefresh = false;
    ++a().refreshes;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NeedsRefresh(LONG *out) override { return put(out, a().needsRefresh ? 1 : 0); }
  // 1 is the index of Document in the type list, not a class ID. Unload applies the same test, so
  // the answer here predicts whether it will be refused.
  HRESULT STDMETHODCALLTYPE CanUnload(LONG *out) override { return put(out, a().type == 1 ? 1 : 0); }
  HRESULT STDMETHODCALLTYPE Unload() override {
    if (a().type != 1) return fail(QUARN_E_UNSUPPORTED, u"The artifact '" + a().name + u"' cannot be unloaded");
    Lock lock(repo_->lock);
    ++a().unloads;
    // Unloading makes the artifact stale again, so NeedsRefresh answers 1 until the next Refresh.
    a().needsRefresh = true;
    return S_OK;
  }
};

class GuiObject : public View<IArtifactGUI, Kind::other> {
 public:
  using View::View;
  HRESULT STDMETHODCALLTYPE CanShow(LONG *out) override { return put(out, 1); }
  HRESULT STDMETHODCALLTYPE Show() override {
    Lock lock(repo_->lock);
    ++repo_->artifacts[static_cast<size_t>(index_)].shows;
    return S_OK;
  }
};

class IteratorObject : public View<IArtifactIterator, Kind::other> {
 public:
  // Holds indexes and creates a view when an artifact is reached. The repository pointer is empty
  // for an iterator over an empty collection, which works because the list is then empty too and
  // Next stops before using it.
  IteratorObject(Repo repo, std::vector<int> artifacts) : View(std::move(repo), -1), artifacts_(std::move(artifacts)) {}
  HRESULT STDMETHODCALLTYPE HasNext(LONG *out) override { return put(out, next_ < artifacts_.size() ? 1 : 0); }
  HRESULT STDMETHODCALLTYPE Next(IArtifact **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Running past the end is an error here, unlike the S_FALSE of the enumerator, so clients ask
    // HasNext first. A failed call does not move the position.
    if (next_ >= artifacts_.size()) return fail(QUARN_E_BADINDEX, u"The iterator is at its end");
    return put(out, artifact_view(repo_, artifacts_[next_++]));
  }

 private:
  std::vector<int> artifacts_;
  size_t next_ = 0;
};

class PointObject : public View<IHotSpotPoint, Kind::other> {
 public:
  // Carries a copy of the coordinates, so it needs no index into the hot spot's points.
  PointObject(Repo repo, Point p) : View(std::move(repo), -1), p_(p) {}
  HRESULT STDMETHODCALLTYPE getXPosition(LONG *out) override { return put(out, p_.x); }
  HRESULT STDMETHODCALLTYPE getYPosition(LONG *out) override { return put(out, p_.y); }

 private:
  Point p_;
};

// The margins of a hot-spot map or of one of its hot spots.
struct Margins {
  LONG left, top, right, bottom;
};

template <class Itf>
class MarginsView : public View<Itf, Kind::other> {
 public:
  using View<Itf, Kind::other>::View;
  // The one thing a derived class supplies. The getters below read it on each call, so they follow
  // the record instead of a stored copy.
  virtual Margins margins() = 0;
  HRESULT STDMETHODCALLTYPE AreMarginsEmpty(LONG *out) override {
    Margins m = margins();
    // Empty means that all four are zero: the guide's map answers 1, while the specification's
    // margins 1, 2, 3, 4 answer 0.
    return put(out, m.left == 0 && m.top == 0 && m.right == 0 && m.bottom == 0 ? 1 : 0);
  }
  HRESULT STDMETHODCALLTYPE getLeftMargin(LONG *out) override { return put(out, margins().left); }
  HRESULT STDMETHODCALLTYPE getTopMargin(LONG *out) override { return put(out, margins().top); }
  HRESULT STDMETHODCALLTYPE getRightMargin(LONG *out) override { return put(out, margins().right); }
  HRESULT STDMETHODCALLTYPE getBottomMargin(LONG *out) override { return put(out, margins().bottom); }
};

class HotSpotObject : public MarginsView<IHotSpot> {
 public:
  // Two indexes are needed to find a hot spot: the artifact, kept in the base, and the position
  // within that artifact's list.
  HotSpotObject(Repo repo, int artifact, int spot) : MarginsView(std::move(repo), artifact), spot_(spot) {}
  const HotSpot &h() { return repo_->artifacts[static_cast<size_t>(index_)].hotSpots[static_cast<size_t>(spot_)]; }
  Margins margins() override { return {h().left, h().top, h().right, h().bottom}; }
  HRESULT STDMETHODCALLTYPE GetLinkedArtifact(IArtifact **out) override { return put(out, artifact_view(repo_, h().linked)); }
  HRESULT STDMETHODCALLTYPE GetPoints(IHotSpotPointCollection **out) override {
    std::vector<int> all(h().points.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    return collection_into<IHotSpotPointCollection, IHotSpotPoint>(out, all, [&](int i) {
      const Point &p = h().points[static_cast<size_t>(i)];
      // A point has no name of its own, so its coordinates serve as the stored one: the point at
      // 10 and 20 is named "10,20".
      return std::make_pair(make<PointObject>(repo_, p), number(p.x) + u"," + number(p.y));
    });
  }

 private:
  int spot_;
};

class HotSpotMapObject : public MarginsView<IHotSpotMap> {
 public:
  using MarginsView::MarginsView;
  const Artifact &a() { return repo_->artifacts[static_cast<size_t>(index_)]; }
  Margins margins() override { return {a().left, a().top, a().right, a().bottom}; }
  HRESULT STDMETHODCALLTYPE GetArtifact(IArtifact **out) override { return put(out, artifact_view(repo_, index_)); }
  HRESULT STDMETHODCALLTYPE GetHotSpots(IHotSpotCollection **out) override {
    std::vector<int> all(a().hotSpots.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    return collection_into<IHotSpotCollection, IHotSpot>(out, all, [&](int i) {
      int linked = a().hotSpots[static_cast<size_t>(i)].linked;
      // A hot spot is stored under the name of the artifact it links to, so the one of the
      // specification is named "Guide".
      return std::make_pair(make<HotSpotObject>(repo_, index_, i), repo_->artifacts[static_cast<size_t>(linked)].name);
    });
  }
};

class ArtifactObject : public View<IArtifact, Kind::artifact> {
 public:
  using View::View;
  Artifact &a() { return repo_->artifacts[static_cast<size_t>(index_)]; }
  const ArtifactType &t() { return repo_->types[static_cast<size_t>(a().type)]; }

  HRESULT STDMETHODCALLTYPE getAdapter(IAdapter **out) override { return put(out, adapter_view(repo_, a().adapter)); }
  HRESULT STDMETHODCALLTYPE getParent(IArtifact **out) override {
    // Tested first because -1 stands for no parent and would otherwise be used as an index. The
    // client gets null with S_OK.
    return put(out, a().parent < 0 ? wxp::ComPtr<IArtifact>() : artifact_view(repo_, a().parent));
  }
  HRESULT STDMETHODCALLTYPE getType(IArtifactType **out) override { return put(out, type_view(repo_, a().type)); }
  // The artifact's type and the types it derives from.
  HRESULT STDMETHODCALLTYPE getRegisteredTypes(IArtifactTypeCollection **out) override {
    // The type itself comes first, followed by its direct supers: Document gives Document and
    // Item. Supers of supers are not followed here, in contrast to IsDerivedFrom.
    std::vector<int> types = {a().type};
    for (int s : t().supers) types.push_back(s);
    return types_into(repo_, out, types);
  }
  HRESULT STDMETHODCALLTYPE CreateLocator(LONG locatorType, IArtifactLocator **out) override {
    return CreateLocatorEx_ID(t().classId, locatorType, nullptr, out);
  }
  HRESULT STDMETHODCALLTYPE GetDefaultArtifactID(LONG locatorType, BSTR *out) override {
    wxp::ComPtr<IArtifactLocator> locator;
    // Going through a locator applies the check that the artifact's type offers this locator type.
    // The author, a Person, gets "person-1" for 1 and an error for 2, although GetArtifactID alone
    // would format both.
    HRESULT hr = CreateLocator(locatorType, locator.receive());
    return FAILED(hr) ? hr : locator->GetArtifactID(locatorType, out);
  }
  HRESULT STDMETHODCALLTYPE getPersist(IArtifactPersist **out) override { return make_into<PersistObject>(out, repo_, index_); }
  HRESULT STDMETHODCALLTYPE getGUI(IArtifactGUI **out) override { return make_into<GuiObject>(out, repo_, index_); }
  HRESULT STDMETHODCALLTYPE getName(BSTR *out) override { return put(out, a().name); }
  HRESULT STDMETHODCALLTYPE getDescription(BSTR *out) override { return put(out, a().description); }
  HRESULT STDMETHODCALLTYPE getProperties(IArtifactPropertyCollection **out) override {
    // The list comes from the type, so a property the artifact has no value for still appears, and
    // its value reads as VT_EMPTY.
    return collection_into<IArtifactPropertyCollection, IArtifactProperty>(out, t().properties, [&](int p) {
      return std::make_pair(make<PropertyObject>(repo_, index_, p), repo_->properties[static_cast<size_t>(p)].name);
    });
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(IArtifactPropertyType *type, VARIANT *out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    int p = record_of(type, Kind::propertyType);
    if (p < 0) return fail(E_INVALIDARG, u"GetPropertyValue needs a property type of this server");
    return property_value(repo_, index_, p, out);
  }
  HRESULT STDMETHODCALLTYPE GetRelatedArtifacts(IRelationshipType *rel, IArtifactFilter *filter, IArtifactSort *sort,
                                                IArtifactCollection **out) override {
    int r = record_of(rel, Kind::relationshipType);
    if (r < 0) return fail(E_INVALIDARG, u"GetRelatedArtifacts needs a relationship type of this server");
    return related(r, filter, sort, out);
  }
  HRESULT STDMETHODCALLTYPE RenderToFile(IArtifactGraphicsFormatType *format, BSTR file) override {
    // The answered file name is of no use to this caller, but the other method requires an out
    // pointer; the scoped string frees it.
    wxp::ScopedBstr ignored;
    return RenderToFileEx(format, file, ignored.receive());
  }
  // Renders nothing: records "<format>:<file>" and answers the file name with the format's
  // extension.
  HRESULT STDMETHODCALLTYPE RenderToFileEx(IArtifactGraphicsFormatType *format, BSTR file, BSTR *out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    int f = record_of(format, Kind::graphicsFormat);
    // -1 is tested along with the list, so null, a foreign object and a format the type does not
    // offer end in the same error. Item and Person have no formats, so their artifacts cannot be
    // rendered at all.
    if (f < 0 || std::find(t().formats.begin(), t().formats.end(), f) == t().formats.end())
      return fail(QUARN_E_UNSUPPORTED, u"The artifact '" + a().name + u"' cannot be rendered in that format");
    // SysStringLen gives 0 for a null BSTR, so this one test refuses null and empty names alike.
    if (SysStringLen(file) == 0) return fail(E_INVALIDARG, u"RenderToFile needs a file name");
    const GraphicsFormat &g = repo_->formats[static_cast<size_t>(f)];
    {
      // The braces limit the lock to the write of the shared record; the answer is built after it
      // is released. Rendering to "out" as SVG records "SVG:out" and answers "out.svg".
      Lock lock(repo_->lock);
      a().lastRendering = g.name + u":" + text_of(file);
    }
    return put(out, text_of(file) + u"." + g.format);
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue_ID(LONG classId, LONG propertyId, VARIANT *out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    int type = repo_->findType(classId);
    if (type < 0) return fail(QUARN_E_NOTFOUND, u"No artifact type with class ID " + number(classId));
    // A property ID has meaning only within a type, so the class comes first. property_value then
    // checks the index against the artifact's own type: class 102 with ID 1 is found as Name, but
    // a document still refuses it.
    int p = repo_->findProperty(type, propertyId);
    if (p < 0) return fail(QUARN_E_NOTFOUND, u"No property " + number(propertyId) + u" in the type " + number(classId));
    return property_value(repo_, index_, p, out);
  }
  HRESULT STDMETHODCALLTYPE GetRelatedArtifacts_ID(LONG classId, LONG relationshipId, IArtifactFilter *filter,
                                                   IArtifactSort *sort, IArtifactCollection **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    int type = repo_->findType(classId);
    // findRelationship uses type as an index, so an unknown class must not reach it. Both failures
    // end in the one message below.
    int r = type < 0 ? -1 : repo_->findRelationship(type, relationshipId);
    if (r < 0)
      return fail(QUARN_E_NOTFOUND, u"No relationship " + number(relationshipId) + u" in the type " + number(classId));
    return related(r, filter, sort, out);
  }
  HRESULT STDMETHODCALLTYPE CreateLocatorEx(IArtifactLocatorType *type, IArtifactLocator *context,
                                            IArtifactLocator **out) override {
    // The artifact's own ID goes along, so the new locator is resolved from the start.
    return new_locator(repo_, t().classId, type, a().id, context, out);
  }
  HRESULT STDMETHODCALLTYPE CreateLocatorEx_ID(LONG classId, LONG locatorType, IArtifactLocator *context,
                                               IArtifactLocator **out) override {
    return new_locator(repo_, classId, locatorType, a().id, context, out);
  }
  HRESULT STDMETHODCALLTYPE getHotSpotMap(IHotSpotMap **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!t().hotSpots) return fail(QUARN_E_UNSUPPORTED, u"Artifacts of the type '" + t().name + u"' have no hot-spot map");
    return make_into<HotSpotMapObject>(out, repo_, index_);
  }

 private:
  // The artifacts related through r that pass the filter, in the sort's order.
  HRESULT related(int r, IArtifactFilter *filter, IArtifactSort *sort, IArtifactCollection **out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A missing key and an empty list differ: the guide's References is an empty list and gives an
    // empty collection, while asking the author for References is an error, as that relationship
    // is not among its keys.
    auto it = a().related.find(r);
    if (it == a().related.end())
      return fail(QUARN_E_NOTFOUND, u"'" + repo_->relationships[static_cast<size_t>(r)].name +
                                        u"' is no relationship of the artifact '" + a().name + u"'");
    std::vector<int> found;
    for (int x : it->second) {
      // Starts as passed, so without a filter all related artifacts are taken.
      LONG passes = 1;
      if (filter) {
        wxp::ComPtr<IArtifact> candidate = artifact_view(repo_, x);
        // The filter is called through its interface and not cast to FilterObject, so it needs a
        // real artifact object to look at. Its error ends the whole query, since a partial result
        // could not be told from a complete one.
        HRESULT hr = filter->ArtifactApplies(candidate.get(), &passes);
        if (FAILED(hr)) return hr;
      }
      if (passes) found.push_back(x);
    }
    if (sort) {
      wxp::ScopedBstr order;
      HRESULT hr = sort->getSortString(order.receive());
      if (FAILED(hr)) return hr;
      // An empty sort string matches neither test below and leaves the stored order.
      std::u16string o = text_of(order.get());
      auto name = [&](int x) { return repo_->artifacts[static_cast<size_t>(x)].name; };
      // For the author's two written documents, "name" puts Guide before Specification and "-name"
      // reverses them. std::sort is not stable, so artifacts with equal names may come in either
      // order.
      if (o == u"name") std::sort(found.begin(), found.end(), [&](int x, int y) { return name(x) < name(y); });
      if (o == u"-name") std::sort(found.begin(), found.end(), [&](int x, int y) { return name(x) > name(y); });
    }
    return artifacts_into(repo_, out, found);
  }
};

template <class Coll, class Item>
HRESULT STDMETHODCALLTYPE Collection<Coll, Item>::GetIterator(IArtifactIterator **out) {
  std::vector<int> artifacts;
  // The items are turned back into indexes, so the iterator shares nothing with the collection and
  // can outlive it.
  for (auto &item : items_) artifacts.push_back(record_of(item.get(), Kind::artifact));
  Repo repo;
  // Items of one collection come from one repository, so the first speaks for all. The cast holds
  // because artifacts_into fills artifact collections with ArtifactObject views. An empty
  // collection leaves repo null, which the iterator tolerates.
  if (!items_.empty()) repo = static_cast<ArtifactObject *>(static_cast<IArtifact *>(items_[0].get()))->repository();
  return make_into<IteratorObject>(out, repo, artifacts);
}

wxp::ComPtr<IArtifact> artifact_view(const Repo &r, int i) { return make<ArtifactObject>(r, i); }
wxp::ComPtr<IArtifactType> type_view(const Repo &r, int i) { return make<TypeObject>(r, i); }
wxp::ComPtr<IAdapter> adapter_view(const Repo &r, int i) { return make<AdapterObject>(r, i); }

// ---------------------------------------------------------------------------------------------
// The creatable classes.

class SessionObject : public View<ISession, Kind::other> {
 public:
  // Each session builds a repository of its own, so counters, log and termination in one session
  // do not show in another.
  SessionObject() : View(makeRepository(), -1) {}

  HRESULT STDMETHODCALLTYPE getAdapters(IAdapterCollection **out) override {
    if (HRESULT hr = live(); FAILED(hr)) return hr;
    std::vector<int> all(repo_->adapters.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    return collection_into<IAdapterCollection, IAdapter>(out, all, [&](int i) {
      return std::make_pair(adapter_view(repo_, i), repo_->adapters[static_cast<size_t>(i)].name);
    });
  }
  HRESULT STDMETHODCALLTYPE CreateArtifactLocator(BSTR id, IArtifactLocator **out) override {
    if (HRESULT hr = live(); FAILED(hr)) return hr;
    // A null ID is refused, but an unknown one gives an unresolved locator that fails later in
    // LocateArtifact. The locator type is index 0, ById.
    if (!id) return fail(E_INVALIDARG, u"CreateArtifactLocator needs an artifact ID");
    return make_into<LocatorObject>(out, repo_, text_of(id), 0, wxp::ComPtr<IArtifactLocator>());
  }
  HRESULT STDMETHODCALLTYPE LocateArtifact(BSTR id, IArtifact **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = live(); FAILED(hr)) return hr;
    int a = repo_->findArtifact(text_of(id));
    // Here an unknown ID fails at once, in contrast to CreateArtifactLocator. Null reads as an
    // empty ID and ends in the same error.
    if (a < 0) return fail(QUARN_E_NOTFOUND, u"No artifact with the ID '" + text_of(id) + u"'");
    return put(out, artifact_view(repo_, a));
  }
  HRESULT STDMETHODCALLTYPE HibernateAll() override {
    if (HRESULT hr = live(); FAILED(hr)) return hr;
    Lock lock(repo_->lock);
    for (Adapter &a : repo_->adapters) ++a.hibernations;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GarbageCollect() override {
    if (HRESULT hr = live(); FAILED(hr)) return hr;
    Lock lock(repo_->lock);
    ++repo_->garbageCollections;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SessionTerminate() override {
    if (HRESULT hr = live(); FAILED(hr)) return hr;
    Lock lock(repo_->lock);
    // Nothing sets the flag back, so later calls on this session fail, a second SessionTerminate
    // included. Views handed out earlier do not test it and go on working.
    repo_->terminated = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsLoggingEnabled(LONG *out) override {
    if (HRESULT hr = live(); FAILED(hr)) return hr;
    return put(out, repo_->loggingEnabled ? 1 : 0);
  }
  // Each line written is kept whole.
  HRESULT STDMETHODCALLTYPE WriteStringToLog(BSTR text) override {
    if (HRESULT hr = live(); FAILED(hr)) return hr;
    Lock lock(repo_->lock);
    // Copied, because the BSTR belongs to the caller. A null one is recorded as an empty line.
    repo_->log.push_back(text_of(text));
    return S_OK;
  }

 private:
  // Session methods call this before touching the repository. It sets the error information
  // itself, so they can pass its result straight on.
  HRESULT live() {
    return repo_->terminated ? fail(QUARN_E_TERMINATED, u"The session is terminated") : S_OK;
  }
};

class LocatorCollectionClass : public Collection<IArtifactLocatorCollection, IArtifactLocator> {
 public:
  // Filling can fail, and a constructor has no HRESULT to report that with. The repository is a
  // local, but the locators share it and keep it alive as long as one of them exists.
  HRESULT final_construct() {
    Repo repo = makeRepository();
    for (const Artifact &a : repo->artifacts) {
      auto l = make<LocatorObject>(repo, a.id, 0, wxp::ComPtr<IArtifactLocator>());
      if (!l) return E_OUTOFMEMORY;
      // Stored under the ID and not the artifact's name, so a search for "doc-2" gives index 1
      // while "Guide" gives -1.
      add(std::move(l), a.id);
    }
    return S_OK;
  }
};

// Ties each CLSID to the function that creates the object and to its ProgID. A class missing here
// can be created inside the server but not by a client.
const wxp::com::ClassEntry kClasses[] = {
    {&CLSID_ArtifactServer, &wxp::com::Creator<SessionObject>::create, nullptr, 101, u"Quarn.ArtifactServer.1",
     u"Quarn artifact server session"},
    {&CLSID_LocatorCollection, &wxp::com::Creator<LocatorCollectionClass>::create, nullptr, 102,
     u"Quarn.LocatorCollection.1", u"Quarn artifact server locator collection"},
};

wxp::com::Module g_module(kClasses, &LIBID_Quarn_COM);

}  // namespace
}  // namespace artifacts

WXP_MODULE_EXPORTS(artifacts::g_module)

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Both reasons are handled separately, and thread notifications fall through to TRUE without any
  // work.
  if (reason == DLL_PROCESS_ATTACH) artifacts::g_module.init(instance);
  if (reason == DLL_PROCESS_DETACH) {
    artifacts::g_module.term();
    std::lock_guard lock(artifacts::g_typelib_lock);
    // The global is set to null before the release, so it does not keep pointing at a library that
    // is gone. It is still null if no object was ever asked for type information.
    if (artifacts::g_typelib) std::exchange(artifacts::g_typelib, nullptr)->Release();
  }
  return TRUE;
}

// Live objects of the server, for tests that check that clients gave every reference back (the
// name the tests' helper natives look for).
EXTERN_C WXP_API LONG WendaxTest_LiveObjects() { return artifacts::g_live.load(); }
