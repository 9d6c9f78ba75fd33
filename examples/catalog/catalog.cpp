// The example automation server: Catalog (creatable, "Wendax.Catalog.1") and its items. Both
// interfaces are dual; IDispatch is answered from the type library embedded in this library
// (resource TYPELIB 1), so late-bound clients see exactly what the IDL describes. Failures carry
// COM error information with the source "Wendax.Catalog".
#define WENDAXCATALOGLIB_DEFINE_GUIDS
#include "Catalog_h.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oleauto.h"
#include "windows.h"
#include "wxp/com_ptr.h"
#include "wxp/module_connection_points.h"
#include "wxp/module_frame.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_safearray.h"
#include "wxp/scoped_variant.h"
#include "wxp/utf.h"


namespace {

// The catalog's own failure codes (FACILITY_ITF).
constexpr HRESULT CATALOG_E_NOITEM = static_cast<HRESULT>(0x80040201);
constexpr HRESULT CATALOG_E_BADPRICE = static_cast<HRESULT>(0x80040202);
constexpr char16_t kSource[] = u"Wendax.Catalog";
// 2000-01-01, the date of items added without one.
constexpr DATE kDefaultDate = 36526.0;

// Atomic because objects can be created on one thread and released on another, as with the worker
// of AddFromWorker.
std::atomic<LONG> g_live{0};

// ---------------------------------------------------------------------------------------------
// Type information, loaded once from this library's own type library.

std::mutex g_typelib_lock;
// Guarded by g_typelib_lock and null until the first object asks for its type information.
ITypeLib *g_typelib = nullptr;  // released at the detach

// Hands out the type information of one interface, with a reference that the caller owns. The lock
// covers both the loading and the look-up, so two threads creating their first objects together
// load the library once.
HRESULT type_info_of(REFIID iid, ITypeInfo **out) {
  *out = nullptr;
  std::lock_guard lock(g_typelib_lock);
  if (!g_typelib) {
    wxp::com::Module *module = wxp::com::detail::current_module;
    if (!module) return E_UNEXPECTED;
    std::u16string path = module->file_name();
    // REGKIND_NONE loads the library without writing anything to the registry.
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &g_typelib);
    if (FAILED(hr)) return hr;
  }
  return g_typelib->GetTypeInfoOfGuid(iid, out);
}

// Sets the calling thread's error object and returns the code it was given, so that a method can
// end with "return fail(...)". If the error object cannot be made, the code is still returned,
// just without a text.
HRESULT fail(HRESULT code, const std::u16string &description) {
  wxp::ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.receive()))) {
    create->SetSource(const_cast<LPOLESTR>(kSource));
    // SetDescription takes a non-const pointer, hence the copy of the text.
    std::u16string text = description;
    create->SetDescription(text.data());
    create->SetGUID(IID_ICatalog);
    wxp::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.query(info))) SetErrorInfo(0, info.get());
  }
  return code;
}

// A null BSTR reads as an empty string. The length comes from SysStringLen, so embedded null
// characters are kept.
std::u16string text_of(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }
// The caller owns the result. Null means that memory ran out: an empty string gives a valid BSTR
// of length 0.
BSTR bstr_of(const std::u16string &s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// Follows variants that point to other variants, as script clients pass them, down to the one that
// holds the value. Other by-reference types, such as VT_BYREF | VT_I4, come back as they are and
// are left to VariantChangeType.
const VARIANT *deref(const VARIANT *v) {
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  return v;
}

// Automation clients mark an omitted optional argument with VT_ERROR and DISP_E_PARAMNOTFOUND; an
// empty variant counts as omitted too.
bool is_missing(const VARIANT *v) {
  v = deref(v);
  return v->vt == VT_EMPTY || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND);
}

// A price from any number or numeric text; negative prices are refused.
HRESULT price_of(const VARIANT *v, DECIMAL *out) {
  VARIANT dec;
  VariantInit(&dec);
  // Converts into a variant of its own, so the client's argument stays unchanged. The output is
  // written only once both checks have passed.
  if (FAILED(VariantChangeType(&dec, const_cast<VARIANT *>(deref(v)), 0, VT_DECIMAL)))
    return fail(CATALOG_E_BADPRICE, u"A price must be a number");
  // The sign byte is 0 for zero and positive amounts, so a price of 0 is accepted.
  if (dec.decVal.sign) return fail(CATALOG_E_BADPRICE, u"A price cannot be negative");
  *out = dec.decVal;
  return S_OK;
}

// A dual object's IDispatch over its interface's type information.
template <class Itf>
class DualBase : public Itf, public ISupportErrorInfo {
 public:
  // Counts the object only after its type information is in hand. The flag lets final_release skip
  // the decrement for an object that was not counted, which keeps g_live balanced.
  HRESULT final_construct() {
    HRESULT hr = type_info_of(wxp::IIDOf<Itf>::get(), info_.receive());
    if (FAILED(hr)) return hr;
    g_live.fetch_add(1);
    counted_ = true;
    return S_OK;
  }
  void final_release() {
    if (counted_) g_live.fetch_sub(1);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override {
    if (!n) return E_INVALIDARG;
    *n = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID, ITypeInfo **ti) override {
    if (!ti) return E_INVALIDARG;
    *ti = nullptr;
    if (i != 0) return DISP_E_BADINDEX;
    *ti = info_.get();
    // This reference is the client's; info_ keeps its own for the life of the object.
    info_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT n, LCID, DISPID *ids) override {
    return DispGetIDsOfNames(info_.get(), names, n, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *p, VARIANT *r, EXCEPINFO *e,
                                   UINT *a) override {
    // Clears the thread's error object first. DispInvoke fills the EXCEPINFO from it when the
    // method fails, so a text left by an earlier call would otherwise be reported for this one.
    SetErrorInfo(0, nullptr);
    // DispInvoke calls through the vtable that the type information describes, so the pointer has
    // to be the one of the dual interface, hence the cast.
    return DispInvoke(static_cast<Itf *>(this), info_.get(), id, flags, p, r, e, a);
  }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    // Clients ask this before they trust the thread's error object; S_FALSE tells them that it
    // does not belong to the interface they called.
    return iid == wxp::IIDOf<Itf>::get() ? S_OK : S_FALSE;
  }

 protected:
  wxp::ComPtr<ITypeInfo> info_;
  bool counted_ = false;
};

// ---------------------------------------------------------------------------------------------
// Items.

class CatalogItem : public DualBase<ICatalogItem> {
 public:
  // IDispatch is answered through ICatalogItem, which derives from it, so early-bound and
  // late-bound clients reach the same methods.
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY(CatalogItem, ICatalogItem),
        WXP_INTERFACE_ENTRY2(CatalogItem, IDispatch, ICatalogItem),
        WXP_INTERFACE_ENTRY(CatalogItem, ISupportErrorInfo),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }

  // The fields are public because Catalog fills them in directly in Add, after it has checked the
  // values itself.
  std::u16string name;
  // Not negative: price_of guards the values that Catalog stores and put_Price those set on the
  // item.
  DECIMAL price{};
  DATE added = kDefaultDate;

  HRESULT STDMETHODCALLTYPE get_Name(BSTR *out) override {
    if (!out) return E_POINTER;
    *out = bstr_of(name);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR value) override {
    // SysStringLen gives 0 for a null BSTR as well, so null and empty names are both refused and
    // the old name stays.
    if (SysStringLen(value) == 0) return fail(E_INVALIDARG, u"An item needs a name");
    name = text_of(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Price(DECIMAL *out) override {
    if (!out) return E_POINTER;
    *out = price;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Price(DECIMAL value) override {
    // The same sign rule as in price_of, repeated because this value arrives as a DECIMAL and
    // needs no conversion.
    if (value.sign) return fail(CATALOG_E_BADPRICE, u"A price cannot be negative");
    price = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Added(DATE *out) override {
    if (!out) return E_POINTER;
    *out = added;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Added(DATE value) override {
    added = value;
    return S_OK;
  }
};

using Item = wxp::com::Object<CatalogItem>;

// The enumerator of a catalog: a snapshot of its items taken by _NewEnum.
class ItemEnum : public IEnumVARIANT {
 public:
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY(ItemEnum, IEnumVARIANT),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }
  // Nothing here can fail, so the count needs no flag like the one in DualBase.
  HRESULT final_construct() {
    g_live.fetch_add(1);
    return S_OK;
  }
  void final_release() { g_live.fetch_sub(1); }

  // Each entry holds a reference, so an item removed from the catalog during an enumeration stays
  // alive until the enumerator goes.
  std::vector<wxp::ComPtr<Item>> items;
  // Index of the next item to hand out, from 0 up to items.size(), which means the end.
  size_t position = 0;

  // Hands out up to count items, each with a reference that the client releases. S_FALSE says that
  // fewer were left: with three items and position 2, Next(2) fills one variant, sets fetched to 1
  // and leaves the position at 3.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT *out, ULONG *fetched) override {
    if (fetched) *fetched = 0;
    if (!out) return E_INVALIDARG;
    ULONG n = 0;
    for (; n < count && position < items.size(); ++n, ++position) {
      VariantInit(&out[n]);
      out[n].vt = VT_DISPATCH;
      out[n].pdispVal = static_cast<ICatalogItem *>(items[position].get());
      out[n].pdispVal->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    size_t left = items.size() - position;
    // Stops at the end, so that the subtraction above cannot wrap on a later call. With three
    // items and position 1, Skip(5) finds two left, moves to 3 and returns S_FALSE.
    position += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position = 0;
    return S_OK;
  }
  // The clone starts at the same position and shares the items by reference; from then on the two
  // advance independently.
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    wxp::com::Object<ItemEnum> *copy = nullptr;
    HRESULT hr = wxp::com::Object<ItemEnum>::create_instance(&copy);
    if (FAILED(hr)) return hr;
    copy->items = items;
    copy->position = position;
    return copy->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void **>(out));
  }
};

// Texts of failed look-ups are built only when the client asks for them (deferred fill-in):
// they wait here, per thread, for the client's call of pfnDeferredFillIn.
thread_local std::u16string t_deferred_description;

// Must run on the thread whose Invoke failed, since the text is kept per thread. The client owns
// both strings and frees them.
HRESULT STDMETHODCALLTYPE fill_in_later(EXCEPINFO *e) {
  if (!e) return E_POINTER;
  e->bstrSource = SysAllocString(kSource);
  e->bstrDescription = bstr_of(t_deferred_description);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The catalog.

// DISPIDs of the event interface _CatalogEvents.
constexpr DISPID kItemAdded = 1;
constexpr DISPID kItemRemoved = 2;

class Catalog : public DualBase<ICatalog>, public wxp::com::ConnectionPointContainer {
 public:
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY(Catalog, ICatalog),
        WXP_INTERFACE_ENTRY2(Catalog, IDispatch, ICatalog),
        WXP_INTERFACE_ENTRY(Catalog, ISupportErrorInfo),
        WXP_INTERFACE_ENTRY(Catalog, IConnectionPointContainer),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }

  // fire_about looks the connection point up by this same DIID, so it has to exist before the
  // first event.
  Catalog() { add_connection_point(DIID__CatalogEvents); }

  // Failed look-ups of Item (DISPID 0) hand their texts out through a deferred fill-in.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS *p, VARIANT *r,
                                   EXCEPINFO *e, UINT *a) override {
    // The base class makes the call and has already filled in the EXCEPINFO when it returns
    // DISP_E_EXCEPTION. Other failures, other members and calls without an EXCEPINFO pass through
    // unchanged.
    HRESULT hr = DualBase<ICatalog>::Invoke(id, riid, lcid, flags, p, r, e, a);
    if (hr == DISP_E_EXCEPTION && e && id == DISPID_VALUE && e->scode == CATALOG_E_NOITEM) {
      // The text is copied before its BSTR is freed. For a look-up of "pen" it is "No item named
      // 'pen' in the catalog", which fill_in_later gives back if the client asks.
      t_deferred_description = text_of(e->bstrDescription);
      SysFreeString(e->bstrSource);
      SysFreeString(e->bstrDescription);
      // Cleared because the client frees whatever strings it finds here; the freed pointers would
      // be freed twice.
      e->bstrSource = nullptr;
      e->bstrDescription = nullptr;
      e->pfnDeferredFillIn = &fill_in_later;
    }
    return hr;
  }

  // Name, price and date are all checked before the item is made, so a refused Add leaves the list
  // as it was and fires no event. Duplicate names are accepted.
  HRESULT STDMETHODCALLTYPE Add(BSTR name, VARIANT price, VARIANT added, ICatalogItem **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (SysStringLen(name) == 0) return fail(E_INVALIDARG, u"An item needs a name");
    DECIMAL dec;
    HRESULT hr = price_of(&price, &dec);
    if (FAILED(hr)) return hr;
    DATE when = kDefaultDate;
    // An omitted date leaves the default in place; any other value must convert to a date.
    if (!is_missing(&added)) {
      VARIANT d;
      VariantInit(&d);
      if (FAILED(VariantChangeType(&d, const_cast<VARIANT *>(deref(&added)), 0, VT_DATE)))
        return fail(DISP_E_TYPEMISMATCH, u"The date added must be a date");
      when = d.date;
    }
    Item *item = nullptr;
    hr = Item::create_instance(&item);
    if (FAILED(hr)) return hr;
    // Keeps the item alive through the rest of the method, even if a client that handles the event
    // removes it from the catalog.
    wxp::ComPtr<Item> held(item);
    item->name = text_of(name);
    item->price = dec;
    item->added = when;
    items_.push_back(held);
    *out = held.get();
    (*out)->AddRef();
    // Fired last, so a handler that calls back into the catalog already finds the item there.
    fire_about(kItemAdded, item->name);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Count(LONG *count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }

  // A string is taken as a name, anything else is converted to a position that counts from 1. The
  // text "2" therefore looks for an item named 2, while the number 2.0 gives the second item.
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, ICatalogItem **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    Item *found = nullptr;
    const VARIANT *v = deref(&index);
    if (v->vt == VT_BSTR) {
      found = find(text_of(v->bstrVal));
      if (!found) return fail(CATALOG_E_NOITEM, u"No item named '" + text_of(v->bstrVal) + u"' in the catalog");
    } else {
      VARIANT n;
      VariantInit(&n);
      if (FAILED(VariantChangeType(&n, const_cast<VARIANT *>(v), 0, VT_I4)))
        return fail(DISP_E_TYPEMISMATCH, u"An item is named by its position or its name");
      found = at(n.lVal);
      if (!found)
        return fail(CATALOG_E_NOITEM, u"No item at position " + wxp::utf8_to_utf16(std::to_string(n.lVal)) +
                                          u" (the catalog has " +
                                          wxp::utf8_to_utf16(std::to_string(items_.size())) + u")");
    }
    *out = found;
    found->AddRef();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    wxp::com::Object<ItemEnum> *e = nullptr;
    HRESULT hr = wxp::com::Object<ItemEnum>::create_instance(&e);
    if (FAILED(hr)) return hr;
    // Copying the vector copies references, not items. Later calls of Add and Remove do not change
    // the enumeration, but a changed name or price shows through it.
    e->items = items_;
    return e->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(out));
  }

  HRESULT STDMETHODCALLTYPE Names(SAFEARRAY **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The scoped array frees a partly filled array on an early return; release() at the end passes
    // it to the client. An empty catalog gives an array of length 0, not null.
    wxp::ScopedSafeArray array(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items_.size())));
    if (!array) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(items_.size()); ++i) {
      wxp::ScopedBstr name(std::u16string_view(items_[static_cast<size_t>(i)]->name));
      HRESULT hr = SafeArrayPutElement(array.get(), &i, name.get());  // copies the string
      if (FAILED(hr)) return hr;
    }
    *out = array.release();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Prices(SAFEARRAY **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Built like the array in Names, but with variants as elements, each holding a DECIMAL, so the
    // prices keep their exact value.
    wxp::ScopedSafeArray array(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items_.size())));
    if (!array) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(items_.size()); ++i) {
      wxp::ScopedVariant price;
      price.set(items_[static_cast<size_t>(i)]->price);
      HRESULT hr = SafeArrayPutElement(array.get(), &i, price.ptr());
      if (FAILED(hr)) return hr;
    }
    *out = array.release();
    return S_OK;
  }

  // Prices go to the items in list order. Too few leave the later items unchanged, and surplus
  // ones are ignored: five prices for three items set three and return a count of 3.
  HRESULT STDMETHODCALLTYPE SetPrices(VARIANT prices, LONG *count) override {
    if (!count) return E_POINTER;
    const VARIANT *v = deref(&prices);
    SAFEARRAY *array = nullptr;
    // A by-reference array holds a pointer to the array pointer, so it needs one more step, with a
    // check for null.
    if ((v->vt & VT_ARRAY) && (v->vt & VT_BYREF)) array = v->pparray ? *v->pparray : nullptr;
    else if (v->vt & VT_ARRAY) array = v->parray;
    if (!array || SafeArrayGetDim(array) != 1) return fail(DISP_E_TYPEMISMATCH, u"Prices come as an array of numbers");
    VARTYPE element = VT_EMPTY;
    HRESULT hr = SafeArrayGetVartype(array, &element);
    if (FAILED(hr)) return hr;
    // An empty array has an upper bound one below its lower bound. The loop then does not run, and
    // the call succeeds with a count of 0.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    // All prices are checked before any is set.
    std::vector<DECIMAL> values;
    // Starts at the array's own lower bound, which need not be 0, and stops as soon as there is a
    // price for each item; elements after that are not even read.
    for (LONG i = lower; i <= upper && values.size() < items_.size(); ++i) {
      wxp::ScopedVariant value;
      if (element == VT_VARIANT) {
        hr = SafeArrayGetElement(array, &i, value.receive());
      } else {
        // A typed array yields bare values, so the variant is put together by hand. A DECIMAL
        // covers the whole VARIANT, its type field included, while other values start at the
        // union.
        VARIANT *raw = value.receive();
        hr = SafeArrayGetElement(array, &i, element == VT_DECIMAL ? static_cast<void *>(&raw->decVal)
                                                                   : static_cast<void *>(&raw->lVal));
        // Set after the copy, because copying a DECIMAL overwrites the type field. It also lets
        // the scoped variant free an element that owns memory, such as a string.
        if (SUCCEEDED(hr)) raw->vt = element;
      }
      if (FAILED(hr)) return hr;
      DECIMAL dec;
      hr = price_of(value.get(), &dec);
      if (FAILED(hr)) return hr;
      values.push_back(dec);
    }
    for (size_t i = 0; i < values.size(); ++i) items_[i]->price = values[i];
    *count = static_cast<LONG>(values.size());
    return S_OK;
  }

  // Both ends belong to the range. The names come in list order, and no match gives an array of
  // length 0.
  HRESULT STDMETHODCALLTYPE AddedBetween(DATE from, DATE to, SAFEARRAY **out) override {
    if (!out) return E_POINTER;
    std::vector<const Item *> hits;
    for (const auto &item : items_)
      if (item->added >= from && item->added <= to) hits.push_back(item.get());
    *out = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(hits.size()));
    if (!*out) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(hits.size()); ++i) {
      wxp::ScopedBstr name(std::u16string_view(hits[static_cast<size_t>(i)]->name));
      SafeArrayPutElement(*out, &i, name.get());
    }
    return S_OK;
  }

  // Removes the first item with exactly this name; further items of the same name stay.
  HRESULT STDMETHODCALLTYPE Remove(BSTR name) override {
    std::u16string wanted = text_of(name);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if ((*it)->name != wanted) continue;
      // Invalidates the iterator and may free the item, so the event uses the copied name and the
      // loop ends here.
      items_.erase(it);
      fire_about(kItemRemoved, wanted);
      return S_OK;
    }
    return fail(CATALOG_E_NOITEM, u"No item named '" + wanted + u"' in the catalog");
  }

  // The visitor is called late-bound, as any client object would be: Visit(item) for every item
  // until one call returns false. A failing call ends the walk with the visitor's error.
  HRESULT STDMETHODCALLTYPE ForEach(IDispatch *visitor, LONG *visited) override {
    if (!visited) return E_POINTER;
    *visited = 0;
    if (!visitor) return fail(E_INVALIDARG, u"ForEach needs a visitor");
    // Holds the visitor for the whole walk, even if its own code gives up other references to it.
    wxp::ComPtr<IDispatch> keep(visitor);
    std::u16string member = u"Visit";
    LPOLESTR names[1] = {member.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = visitor->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return fail(hr, u"The visitor has no method Visit");
    // Visit may call Add or Remove on this catalog. Walking a copy keeps the loop valid, and an
    // item removed meanwhile is still visited.
    std::vector<wxp::ComPtr<Item>> snapshot = items_;
    for (const auto &item : snapshot) {
      wxp::ScopedVariant arg;
      arg.set(static_cast<IDispatch *>(static_cast<ICatalogItem *>(item.get())));
      DISPPARAMS params{const_cast<VARIANT *>(arg.get()), nullptr, 1, 0};
      wxp::ScopedVariant result;
      EXCEPINFO excep{};
      hr = visitor->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.receive(), &excep,
                           nullptr);
      // A callee may hold its texts back, as this catalog does in Invoke, so they must be fetched
      // before the strings are read.
      if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
      std::u16string description = excep.bstrDescription ? text_of(excep.bstrDescription) : u"";
      std::u16string source = excep.bstrSource ? text_of(excep.bstrSource) : u"";
      const SCODE scode = excep.scode;
      // These strings belong to the caller of Invoke and are freed on each pass; SysFreeString
      // accepts null.
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrDescription);
      SysFreeString(excep.bstrHelpFile);
      if (FAILED(hr)) {
        // Prefers the visitor's own code: DISP_E_EXCEPTION with an scode of 0x80040201 returns
        // 0x80040201. If the scode is no failure, the result of Invoke is returned.
        HRESULT code = (hr == DISP_E_EXCEPTION && FAILED(scode)) ? scode : hr;
        if (description.empty()) description = u"The visitor failed";
        if (!source.empty()) description = source + u": " + description;
        return fail(code, description);
      }
      // The item whose visit returned false is counted, one whose visit failed is not. With three
      // items and false on the second, the client gets 2.
      ++*visited;
      // Only a real Boolean false ends the walk; an empty result or the number 0 lets it go on.
      if (result.type() == VT_BOOL && result->boolVal == VARIANT_FALSE) break;
    }
    return S_OK;
  }

  // Calculates in floating point, so the amount can be rounded, unlike that of DecimalTotal. A
  // price of 2.5 and a quantity of 4 give 10; a negative quantity gives a negative amount.
  HRESULT STDMETHODCALLTYPE Quote(LONG position, LONG quantity, DOUBLE *amount) override {
    if (!amount) return E_POINTER;
    Item *item = at(position);
    if (!item) return fail(CATALOG_E_NOITEM, u"No item at that position");
    DOUBLE price = 0;
    VarR8FromDec(&item->price, &price);
    *amount = price * quantity;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Title(BSTR *out) override {
    if (!out) return E_POINTER;
    *out = bstr_of(title_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_Title(BSTR value) override {
    title_ = text_of(value);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Echo(VARIANT value, VARIANT *same) override {
    if (!same) return E_POINTER;
    VariantInit(same);
    // Resolves by-reference values, so the client gets a copy of the value itself rather than a
    // pointer into its own argument.
    return VariantCopyInd(same, &value);
  }

  HRESULT STDMETHODCALLTYPE AddUnits(LONGLONG a, LONGLONG b, LONGLONG *sum) override {
    if (!sum) return E_POINTER;
    // The builtin detects the overflow without relying on signed arithmetic that overflows. It
    // stores a wrapped sum even then, so the result counts only if the call succeeds.
    if (__builtin_add_overflow(a, b, sum)) return fail(DISP_E_OVERFLOW, u"The sum does not fit 64 bits");
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CurrencyTotal(CURRENCY price, LONG quantity, CURRENCY *total) override {
    if (!total) return E_POINTER;
    // A currency is an integer in ten-thousandths, and a plain quantity keeps that scale: 2.50 is
    // stored as 25000, times 3 gives 75000, which is 7.50.
    if (__builtin_mul_overflow(price.int64, static_cast<LONGLONG>(quantity), &total->int64))
      return fail(DISP_E_OVERFLOW, u"The total does not fit a currency amount");
    return S_OK;
  }

  // Exact: the 96-bit mantissa times the quantity keeps the price's scale, or fails.
  HRESULT STDMETHODCALLTYPE DecimalTotal(DECIMAL price, LONG quantity, DECIMAL *total) override {
    if (!total) return E_POINTER;
    using U128 = unsigned __int128;
    // Joins the two parts of the mantissa, with Hi32 above the 64 low bits. Example: 12.34 has
    // mantissa 1234 and scale 2; times -3 that gives 3702 with scale 2 and the sign set, so
    // -37.02.
    const U128 mantissa = (U128(price.Hi32) << 64) | price.Lo64;
    // Widened before the negation, because the opposite of the smallest LONG, -2147483648, does
    // not fit a LONG.
    const U128 factor = quantity < 0 ? U128(-static_cast<LONGLONG>(quantity)) : U128(quantity);
    const U128 product = mantissa * factor;  // below 2^128: 96 bits times 32 bits
    if (product >> 96) return fail(DISP_E_OVERFLOW, u"The total does not fit a decimal");
    DECIMAL out{};
    out.scale = price.scale;
    // Negative if exactly one factor is negative; a product of zero gets no sign.
    out.sign = static_cast<BYTE>((price.sign != 0) != (quantity < 0) && product != 0 ? DECIMAL_NEG : 0);
    out.Hi32 = static_cast<ULONG>(product >> 64);
    out.Lo64 = static_cast<ULONGLONG>(product);
    *total = out;
    return S_OK;
  }

  // The count is both input and output: the step is added to the value the client passes in.
  HRESULT STDMETHODCALLTYPE Advance(LONG *count, LONG step) override {
    if (!count) return E_POINTER;
    if (__builtin_add_overflow(*count, step, count)) return fail(DISP_E_OVERFLOW, u"The count overflows");
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Describe(BSTR *title, LONG *count) override {
    if (!title || !count) return E_POINTER;
    *title = bstr_of(title_);
    if (!*title) return E_OUTOFMEMORY;
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }

  // A registration keeps the catalog alive until it is revoked.
  HRESULT STDMETHODCALLTYPE SetActive(VARIANT_BOOL active) override {
    // A cookie of 0 means not registered. Together the two conditions make a repeated call with
    // the same value do nothing and return S_OK, so there is at most one registration.
    if (active && !active_cookie_)
      return RegisterActiveObject(static_cast<ICatalog *>(this), CLSID_Catalog, ACTIVEOBJECT_STRONG, &active_cookie_);
    if (!active && active_cookie_) return RevokeActiveObject(std::exchange(active_cookie_, 0), nullptr);
    return S_OK;
  }

  // Add, run on a thread of the catalog's own, so that its ItemAdded comes from that thread.
  HRESULT STDMETHODCALLTYPE AddFromWorker(BSTR name, VARIANT price) override {
    HRESULT hr = E_UNEXPECTED;
    // The lambda uses the parameters and hr by reference. That holds because join() waits for the
    // thread before this method returns, and it also keeps the calling thread off the list while
    // the worker changes it.
    std::thread worker([&] {
      // COM is initialized per thread, so the new thread needs its own call.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      wxp::ComPtr<ICatalogItem> item;
      // A value-initialized VARIANT is VT_EMPTY, which is_missing accepts as omitted, so the item
      // gets the default date.
      hr = Add(name, price, VARIANT{}, item.receive());
      CoUninitialize();
    });
    worker.join();
    return hr;
  }

 private:
  // Sends the item's name as the event's single argument. Callers change the list first, so
  // handlers see the new state.
  void fire_about(DISPID event, const std::u16string &name) {
    wxp::ScopedVariant arg;
    arg.set(std::u16string_view(name));
    connection_point(DIID__CatalogEvents)->fire(event, arg.get(), 1);
  }

  // Compares exactly, case included, and returns the first match in list order. The pointer is
  // borrowed: a caller that hands it out adds a reference.
  Item *find(const std::u16string &name) const {
    for (const auto &item : items_)
      if (item->name == name) return item.get();
    return nullptr;
  }
  // Turns a client's position, counted from 1, into an index. With three items, 3 gives items_[2],
  // while 0, 4 and negative positions give null.
  Item *at(LONG position) const {
    if (position < 1 || static_cast<size_t>(position) > items_.size()) return nullptr;
    return items_[static_cast<size_t>(position - 1)].get();
  }

  // In the order of adding, which is also the order of positions, enumeration and the arrays.
  std::vector<wxp::ComPtr<Item>> items_;
  std::u16string title_ = u"Catalog";
  DWORD active_cookie_ = 0;
};

// Clients can create the catalog alone; items and enumerators have no entry because the catalog
// makes them itself.
const wxp::com::ClassEntry kClasses[] = {
    {&CLSID_Catalog, &wxp::com::Creator<Catalog>::create, nullptr, 101, u"Wendax.Catalog.1",
     u"Wendax example catalog"},
};

wxp::com::Module g_module(kClasses, &LIBID_WendaxCatalogLib);

}  // namespace

WXP_MODULE_EXPORTS(g_module)

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module.init(instance);
  if (reason == DLL_PROCESS_DETACH) {
    g_module.term();
    // The same lock as in type_info_of. The pointer is set to null as it is released, so no stale
    // one remains.
    std::lock_guard lock(g_typelib_lock);
    if (g_typelib) std::exchange(g_typelib, nullptr)->Release();
  }
  return TRUE;
}

// Live catalogs, items and enumerators, for tests that check that clients gave every reference back.
EXTERN_C WXP_API LONG WendaxCatalog_LiveObjects() { return g_live.load(); }
