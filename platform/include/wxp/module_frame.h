// The module frame of an in-process COM server: interface tables, the object base with its
// creators, the object map with cached class objects, the module lock count, and the functions
// that the server's DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer
// forward to.
//
// Everything here is compiled into the server library itself, so that each server has its own
// module, lock count and class objects. A server defines one Module and its exports:
//
//   const wxp::com::ClassEntry kClasses[] = {
//     {&CLSID_Thing, &wxp::com::Creator<Thing>::create, kThingScript, 0, u"Server.Thing.1", u"Thing Class"},
//   };
//   wxp::com::Module g_module(kClasses);
//   WXP_MODULE_EXPORTS(g_module)
//   WXP_MODULE_DLLMAIN(g_module)      // unless its DllMain does more
//
// A class implements its interfaces, answers `static const InterfaceEntry *interfaces()` and may
// define `static constexpr bool aggregatable = true`, `HRESULT final_construct()`,
// `void final_release()` and `HRESULT query_other(REFIID, void **)` (the interfaces its table
// lacks). Object<T> (alone) and AggregatedObject<T> (inside an outer object)
// supply IUnknown.
#pragma once
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "oleauto.h"
#include "unknwn.h"
#include "wxp/com_guid.h"
#include "wxp/com_ptr.h"
#include "wxp/com_memory.h"
#include "wxp/kernel_module.h"
#include "wxp/module_registrar.h"
#include "wxp/module_typelib.h"
#include "wxp/utf.h"

namespace wxp::com {

// ---------------------------------------------------------------------------------------------
// Interface tables.

// One row: the IID and how to reach that interface of the object. A row with `query` set hands
// the request to that function instead (for interfaces of an inner object, say). A row with a
// null iid ends the table; the first row answers IID_IUnknown.
struct InterfaceEntry {
  const IID *iid;
  void *(*cast)(void *self);
  HRESULT (*query)(void *self, REFIID riid, void **ppv);
};

template <class T, class Itf, class Via = Itf>
void *cast_to(void *self) {
  return static_cast<Itf *>(static_cast<Via *>(static_cast<T *>(self)));
}

#define WXP_INTERFACE_ENTRY(Class, Itf) {&IID_##Itf, &::wxp::com::cast_to<Class, Itf>, nullptr}
// For an interface reached through one of several bases (IDispatch through IFoo).
#define WXP_INTERFACE_ENTRY2(Class, Itf, Via) {&IID_##Itf, &::wxp::com::cast_to<Class, Itf, Via>, nullptr}
#define WXP_INTERFACE_ENTRY_FUNC(iidptr, fn) {iidptr, nullptr, fn}
#define WXP_INTERFACE_TABLE_END {nullptr, nullptr, nullptr}

// The interface pointer for riid, without a reference added; nullptr when the table lacks it.
// A `query` row is asked directly and returns its own result through *handled.
inline void *find_interface(void *self, const InterfaceEntry *table, REFIID riid, HRESULT *handled, void **ppv) {
  *handled = S_FALSE;
  if (!table || !table[0].iid) return nullptr;
  if (riid == IID_IUnknown) return table[0].cast ? table[0].cast(self) : nullptr;
  for (const InterfaceEntry *e = table; e->iid; ++e) {
    if (*e->iid != riid) continue;
    if (e->cast) return e->cast(self);
    if (e->query) {
      *handled = e->query(self, riid, ppv);
      return nullptr;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The module.

class Module;

namespace detail {
// The module of this library; each library that includes this header has its own.
__attribute__((visibility("hidden"))) inline Module *current_module = nullptr;
}  // namespace detail

using CreatorFn = HRESULT (*)(IUnknown *outer, REFIID riid, void **ppv);

// One class of the object map.
struct ClassEntry {
  const CLSID *clsid;
  CreatorFn create;
  const char16_t *script;       // registration script text, or nullptr
  WORD script_resource;         // or the id of a "REGISTRY" resource of the module; 0 for none
  const char16_t *progid;       // %PROGID% in the script, or nullptr
  const char16_t *description;  // %DESCRIPTION% in the script, or nullptr
};

inline LONG module_lock();
inline LONG module_unlock();

// The class object of every class: one per class, created on first request and kept by the
// module until it terminates. References beyond the module's own count as a module lock, so that
// a client holding the class object keeps the library loaded.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(CreatorFn create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ULONG n = refs_.fetch_add(1) + 1;
    if (n == 2) module_lock();
    return n;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = refs_.fetch_sub(1) - 1;
    if (n == 1) module_unlock();
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return create_(outer, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
    if (fLock) module_lock();
    else module_unlock();
    return S_OK;
  }

 private:
  CreatorFn create_;
  std::atomic<ULONG> refs_{1};  // the module's reference
};

class Module {
 public:
  template <size_t N>
  explicit Module(const ClassEntry (&classes)[N], const GUID *libid = nullptr) : Module(classes, N, libid) {}
  Module(const ClassEntry *classes, size_t count, const GUID *libid)
      : classes_(classes), count_(count), factories_(count, nullptr), libid_(libid) {
    detail::current_module = this;
  }
  ~Module() {
    term();
    if (detail::current_module == this) detail::current_module = nullptr;
  }
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;

  // From DllMain at the attach; without it the module finds its library from its own address.
  void init(HINSTANCE instance) { instance_ = instance; }
  // From DllMain at the detach: gives up the cached class objects and type library.
  void term() {
    std::vector<ClassFactory *> gone;
    {
      std::lock_guard lock(factories_lock_);
      for (auto &f : factories_) gone.push_back(std::exchange(f, nullptr));
    }
    for (ClassFactory *f : gone)
      if (f) f->Release();
    ITypeLib *typelib = nullptr;
    {
      std::lock_guard lock(typelib_lock_);
      typelib = std::exchange(typelib_, nullptr);
    }
    if (typelib) typelib->Release();
  }

  // The type information of an interface or class of the type library embedded in this library
  // (resource TYPELIB 1), as a dual object's IDispatch answers from it. The library is loaded at
  // the first request and kept until term().
  HRESULT type_info_of(REFGUID guid, ITypeInfo **out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(typelib_lock_);
    if (!typelib_) {
      const std::u16string path = file_name();
      HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &typelib_);
      if (FAILED(hr)) return hr;
    }
    return typelib_->GetTypeInfoOfGuid(guid, out);
  }

  HINSTANCE instance() {
    if (!instance_) {
      HMODULE self = nullptr;
      if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(this), &self))
        instance_ = self;
    }
    return instance_;
  }
  const GUID *libid() const { return libid_; }
  std::u16string file_name() {
    char16_t buf[4096];
    DWORD n = GetModuleFileNameW(instance(), buf, DWORD(std::size(buf)));
    return std::u16string(buf, n < std::size(buf) ? n : 0);
  }

  // The module's own recursive lock: it guards the class-object cache, and a server may take it
  // for its own tables.
  std::recursive_mutex &object_table_lock() { return factories_lock_; }

  LONG lock() { return lock_count_.fetch_add(1) + 1; }
  LONG unlock() { return lock_count_.fetch_sub(1) - 1; }
  LONG lock_count() const { return lock_count_.load(); }

  // Variables the registration scripts of every class see besides MODULE, CLSID, PROGID and
  // DESCRIPTION.
  void add_replacement(std::u16string name, std::u16string value) {
    extra_.emplace_back(std::move(name), std::move(value));
  }

  HRESULT get_class_object(REFCLSID clsid, REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (size_t i = 0; i < count_; ++i) {
      if (*classes_[i].clsid != clsid) continue;
      std::lock_guard lock(factories_lock_);
      if (!factories_[i]) {
        factories_[i] = new (std::nothrow) ClassFactory(classes_[i].create);
        if (!factories_[i]) return E_OUTOFMEMORY;
      }
      return factories_[i]->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  }

  HRESULT can_unload_now() const { return lock_count() == 0 ? S_OK : S_FALSE; }

  // Runs every class's script (in map order), then registers the embedded type library when
  // asked and the module was given its library identifier.
  HRESULT register_server(bool with_typelib = true) {
    for (size_t i = 0; i < count_; ++i) {
      HRESULT hr = run_script(classes_[i], true);
      if (FAILED(hr)) return hr;
    }
    if (with_typelib && libid_) {
      if (TypeLibRegistrationFn fn = typelib_registration()) return fn(instance(), true);
    }
    return S_OK;
  }

  // Runs every class's script in removal mode (in reverse map order), then removes the type
  // library's registration when asked and the module was given its library identifier.
  HRESULT unregister_server(bool with_typelib = true) {
    HRESULT result = S_OK;
    for (size_t i = count_; i-- > 0;) {
      HRESULT hr = run_script(classes_[i], false);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    if (with_typelib && libid_) {
      if (TypeLibRegistrationFn fn = typelib_registration()) {
        HRESULT hr = fn(instance(), false);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
    return result;
  }

 private:
  HRESULT script_text(const ClassEntry &c, std::u16string &out) {
    if (c.script) {
      out = c.script;
      return S_OK;
    }
    if (!c.script_resource) return S_FALSE;
    HRSRC res = FindResourceW(instance(), MAKEINTRESOURCEW(c.script_resource), u"REGISTRY");
    if (!res) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    HGLOBAL data = LoadResource(instance(), res);
    DWORD size = SizeofResource(instance(), res);
    const char *bytes = static_cast<const char *>(LockResource(data));
    if (!bytes) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    out = decode_script(bytes, size);
    return S_OK;
  }

  // Scripts are stored as UTF-8 text, or as UTF-16 with its byte-order mark.
  static std::u16string decode_script(const char *bytes, DWORD size) {
    std::u16string text;
    if (size >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
      for (DWORD i = 2; i + 1 < size; i += 2)
        text.push_back(char16_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
      return text;
    }
    std::string_view utf8(bytes, size);
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    return wxp::utf8_to_utf16(utf8.substr(0, utf8.find('\0')));
  }

  HRESULT run_script(const ClassEntry &c, bool register_it) {
    std::u16string script;
    HRESULT hr = script_text(c, script);
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    std::u16string module = file_name();
    char16_t clsid[CHARS_IN_GUID];
    if (StringFromGUID2(*c.clsid, clsid, CHARS_IN_GUID) == 0) return E_UNEXPECTED;
    std::vector<Replacement> vars{{u"MODULE", module}, {u"CLSID", clsid}};
    if (c.progid) vars.push_back({u"PROGID", c.progid});
    if (c.description) vars.push_back({u"DESCRIPTION", c.description});
    for (auto &[name, value] : extra_) vars.push_back({name, value});
    return run_registration_script(script, vars.data(), vars.size(), register_it);
  }

  const ClassEntry *classes_;
  size_t count_;
  std::recursive_mutex factories_lock_;
  std::vector<ClassFactory *> factories_;
  std::vector<std::pair<std::u16string, std::u16string>> extra_;
  const GUID *libid_;
  HINSTANCE instance_ = nullptr;
  std::atomic<LONG> lock_count_{0};
  std::mutex typelib_lock_;  // guards typelib_
  ITypeLib *typelib_ = nullptr;
};

inline LONG module_lock() { return detail::current_module ? detail::current_module->lock() : 0; }
inline LONG module_unlock() { return detail::current_module ? detail::current_module->unlock() : 0; }

// ---------------------------------------------------------------------------------------------
// Objects.

namespace detail {
template <class T>
HRESULT construct(T *obj) {
  if constexpr (requires(T &t) { t.final_construct(); }) return obj->final_construct();
  return S_OK;
}
template <class T>
void finish(T *obj) {
  if constexpr (requires(T &t) { t.final_release(); }) obj->final_release();
}
// An interface the table lacks: the class's own `query_other` answers when it has one.
template <class T>
HRESULT query_other(T *obj, REFIID riid, void **ppv) {
  if constexpr (requires(T &t, const IID &r, void **p) { t.query_other(r, p); }) return obj->query_other(riid, ppv);
  return E_NOINTERFACE;
}
template <class T>
constexpr bool aggregatable() {
  if constexpr (requires { T::aggregatable; }) return T::aggregatable;
  return false;
}
}  // namespace detail

// A standalone object of class T; a live object holds one module lock.
template <class T>
class Object final : public T {
 public:
  template <class... Args>
  explicit Object(Args &&...args) : T(std::forward<Args>(args)...) {
    module_lock();
  }
  ~Object() { module_unlock(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT handled;
    void *itf = find_interface(static_cast<T *>(this), T::interfaces(), riid, &handled, ppv);
    if (!itf) return handled == S_FALSE ? detail::query_other(static_cast<T *>(this), riid, ppv) : handled;
    *ppv = itf;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
      refs_.store(1);  // guards against a release during final_release
      detail::finish(static_cast<T *>(this));
      delete this;
    }
    return n;
  }

  // A new object with no reference: the caller queries it (or deletes it after a failure).
  static HRESULT create_instance(Object **out) {
    *out = nullptr;
    auto *obj = new (std::nothrow) Object;
    if (!obj) return E_OUTOFMEMORY;
    obj->refs_.store(1);
    HRESULT hr = detail::construct(static_cast<T *>(obj));
    obj->refs_.store(0);
    if (FAILED(hr)) {
      delete obj;
      return hr;
    }
    *out = obj;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

// An object of class T inside an outer object: the interfaces of T delegate IUnknown to the outer
// unknown; the inner unknown (handed to the outer object only) owns the count.
template <class T>
class AggregatedObject final : public T {
 public:
  explicit AggregatedObject(IUnknown *outer) : outer_(outer), inner_(this) { module_lock(); }
  ~AggregatedObject() { module_unlock(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override { return outer_->QueryInterface(riid, ppv); }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

  IUnknown *inner() { return &inner_; }

  static HRESULT create_instance(IUnknown *outer, AggregatedObject **out) {
    *out = nullptr;
    auto *obj = new (std::nothrow) AggregatedObject(outer);
    if (!obj) return E_OUTOFMEMORY;
    obj->inner_.refs.store(1);
    HRESULT hr = detail::construct(static_cast<T *>(obj));
    obj->inner_.refs.store(0);
    if (FAILED(hr)) {
      delete obj;
      return hr;
    }
    *out = obj;
    return S_OK;
  }

 private:
  struct Inner final : IUnknown {
    explicit Inner(AggregatedObject *o) : owner(o) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown *>(this);
        AddRef();
        return S_OK;
      }
      HRESULT handled;
      void *itf = find_interface(static_cast<T *>(owner), T::interfaces(), riid, &handled, ppv);
      if (!itf) return handled == S_FALSE ? detail::query_other(static_cast<T *>(owner), riid, ppv) : handled;
      *ppv = itf;
      // The interface's own AddRef, which counts on the outer object.
      static_cast<IUnknown *>(itf)->AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
      ULONG n = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
      if (n == 0) {
        refs.store(1);
        detail::finish(static_cast<T *>(owner));
        delete owner;
      }
      return n;
    }
    AggregatedObject *owner;
    std::atomic<ULONG> refs{0};
  };

  IUnknown *outer_;
  Inner inner_;
};

// The creator of the object map: a standalone object, or with an outer unknown asking for
// IUnknown an aggregated one when T allows it; CLASS_E_NOAGGREGATION otherwise.
template <class T>
struct Creator {
  static HRESULT create(IUnknown *outer, REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) {
      if (riid != IID_IUnknown || !detail::aggregatable<T>()) return CLASS_E_NOAGGREGATION;
      AggregatedObject<T> *obj = nullptr;
      HRESULT hr = AggregatedObject<T>::create_instance(outer, &obj);
      if (FAILED(hr)) return hr;
      return obj->inner()->QueryInterface(riid, ppv);  // the first reference
    }
    Object<T> *obj = nullptr;
    HRESULT hr = Object<T>::create_instance(&obj);
    if (FAILED(hr)) return hr;
    hr = obj->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete obj;
    return hr;
  }
};

// IDispatch of a dual interface Itf, answered from Itf's type information in the type library
// embedded in the module (DispGetIDsOfNames, DispInvoke). A class derives from DualDispatch<IFoo>
// instead of IFoo and calls load_type_info() in its final_construct().
template <class Itf>
class DualDispatch : public Itf {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override {
    if (!n) return E_INVALIDARG;
    *n = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID, ITypeInfo **ti) override {
    if (!ti) return E_INVALIDARG;
    *ti = nullptr;
    if (i != 0) return DISP_E_BADINDEX;
    if (!type_info_) return E_UNEXPECTED;
    type_info_->AddRef();
    *ti = type_info_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT n, LCID, DISPID *ids) override {
    if (!type_info_) return E_UNEXPECTED;
    return DispGetIDsOfNames(type_info_.get(), names, n, ids);
  }
  // Error information left from an earlier call is cleared, so that what a failing member sets
  // is what the caller finds.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result,
                                   EXCEPINFO *excep, UINT *arg_err) override {
    if (!type_info_) return E_UNEXPECTED;
    SetErrorInfo(0, nullptr);
    return DispInvoke(static_cast<Itf *>(this), type_info_.get(), id, flags, params, result, excep, arg_err);
  }

 protected:
  HRESULT load_type_info() {
    Module *module = detail::current_module;
    return module ? module->type_info_of(IIDOf<Itf>::get(), type_info_.receive()) : E_UNEXPECTED;
  }

  ComPtr<ITypeInfo> type_info_;
};

}  // namespace wxp::com

// The four exports of a server, forwarding to its module.
#define WXP_MODULE_EXPORTS(module)                                                                     \
  STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {                                \
    return (module).get_class_object(rclsid, riid, ppv);                                               \
  }                                                                                                    \
  STDAPI DllCanUnloadNow(void) { return (module).can_unload_now(); }                                   \
  STDAPI DllRegisterServer(void) { return (module).register_server(true); }                            \
  STDAPI DllUnregisterServer(void) { return (module).unregister_server(true); }

// The DllMain of a server that needs nothing more at its attach and detach than its module.
#define WXP_MODULE_DLLMAIN(module)                                                                     \
  BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {                                      \
    if (reason == DLL_PROCESS_ATTACH) (module).init(instance);                                         \
    if (reason == DLL_PROCESS_DETACH) (module).term();                                                 \
    return TRUE;                                                                                       \
  }
