// CClassLoaderItemContainer: what the running object table holds under a published name. A client
// binds "name:Item"; the container's GetObject makes the COM object of the item: a new instance of
// a class ("Class"), the class object itself ("Class.class"), or a dispatch over the class's
// static members ("Class.static"). Every failure to bind an item is MK_E_NOOBJECT, with the reason
// in the trace.
#include "item_container.h"

#include <atomic>
#include <new>
#include <string>

#include "../java_to_com/service_impl.h"
#include "module.h"
#include "wxp/utf.h"

namespace wendax {

namespace {

// What an item asks for, and the word the trace of its success uses.
enum class ItemMode { kInstance, kClass, kStatic };

struct ItemRequest {
  ItemMode mode;
  std::u16string_view className;
  std::u16string_view traceWord;
};

ItemRequest splitItem(std::u16string_view item) {
  constexpr std::u16string_view kClassSuffix = u".class";
  constexpr std::u16string_view kStaticSuffix = u".static";
  // A bare suffix is a class name of its own, not an empty one.
  if (item.size() > kClassSuffix.size() && item.ends_with(kClassSuffix))
    return {ItemMode::kClass, item.substr(0, item.size() - kClassSuffix.size()), u"found"};
  if (item.size() > kStaticSuffix.size() && item.ends_with(kStaticSuffix))
    return {ItemMode::kStatic, item.substr(0, item.size() - kStaticSuffix.size()), u"created static dispatch for"};
  return {ItemMode::kInstance, item, u"instantiated"};
}

// Class names go to the class loader in the ANSI code page, in a buffer of this size.
constexpr int kClassNameBytes = 512;

std::u16string guidText(REFIID iid) {
  OLECHAR text[CHARS_IN_GUID];
  return StringFromGUID2(iid, text, CHARS_IN_GUID) ? std::u16string(text) : std::u16string();
}

class CClassLoaderItemContainer final : public IOleItemContainer {
 public:
  CClassLoaderItemContainer(std::u16string name, GlobalRef<jobject> loader)
      : name_(std::move(name)), loader_(std::move(loader)) {
    WendaxModule::lockModule();
  }
  ~CClassLoaderItemContainer() {
    // Without an environment (the library is unloading, or the JVM is gone) the reference stays
    // with the JVM.
    if (loader_) loader_.reset(WendaxModule::instance().GetThreadEnv());
    WendaxModule::unlockModule();
  }
  CClassLoaderItemContainer(const CClassLoaderItemContainer &) = delete;
  CClassLoaderItemContainer &operator=(const CClassLoaderItemContainer &) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IParseDisplayName && riid != IID_IOleContainer &&
        riid != IID_IOleItemContainer)
      return E_NOINTERFACE;
    *ppv = static_cast<IOleItemContainer *>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // ":Item" becomes the item moniker of Item; the whole text is eaten.
  STDMETHODIMP ParseDisplayName(IBindCtx *pbc, LPOLESTR displayName, ULONG *eaten, IMoniker **out) override {
    if (eaten) *eaten = 0;
    if (out) *out = nullptr;
    if (!pbc || !displayName || !eaten || !out) return E_INVALIDARG;
    const size_t length = wxp::u16len(displayName);
    if (length < 2 || displayName[0] != u':') return MK_E_SYNTAX;
    HRESULT hr = CreateItemMoniker(u":", displayName + 1, out);
    if (SUCCEEDED(hr)) *eaten = static_cast<ULONG>(length);
    return hr;
  }

  STDMETHODIMP EnumObjects(DWORD, IEnumUnknown **out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP LockContainer(BOOL) override { return E_NOTIMPL; }

  STDMETHODIMP GetObject(LPOLESTR item, DWORD, IBindCtx *pbc, REFIID riid, void **out) override {
    if (!item || !pbc || !out) return E_INVALIDARG;
    *out = nullptr;
    JNIEnv *env = WendaxModule::instance().GetThreadEnv();
    if (!env) return moduleErrorReport(u"CClassLoaderItemContainer::GetObject: JNIEnv is null");
    ServiceHold service;
    if (!service || !g_dispatchClassInfo)
      return moduleErrorReport(u"CClassLoaderItemContainer::GetObject: the Java side of the runtime is not initialized");
    LocalFrame frame(env, 16);
    if (!frame.ok()) {
      env->ExceptionClear();
      return E_OUTOFMEMORY;
    }
    HRESULT hr;
    try {
      hr = bindItem(env, service, std::u16string_view(item, wxp::u16len(item)), riid, out);
    } catch (const std::bad_alloc &) {
      hr = E_OUTOFMEMORY;
    }
    // Nothing Java threw stays pending on a thread that COM called.
    if (env->ExceptionCheck()) env->ExceptionClear();
    return hr;
  }

  STDMETHODIMP GetObjectStorage(LPOLESTR item, IBindCtx *pbc, REFIID, void **out) override {
    if (!item || !pbc || !out) return E_INVALIDARG;
    *out = nullptr;
    return MK_E_NOSTORAGE;
  }

  STDMETHODIMP IsRunning(LPOLESTR item) override { return item ? S_OK : E_INVALIDARG; }

 private:
  // The steps of GetObject inside its local frame, which owns every local reference made here.
  HRESULT bindItem(JNIEnv *env, WendaxServiceImpl *service, std::u16string_view item, REFIID riid, void **out) {
    const ItemRequest request = splitItem(item);
    const std::u16string className(request.className);
    auto traceFailure = [&](std::u16string_view reason) {
      service->trace(env, std::u16string(reason) + className);
      return MK_E_NOOBJECT;
    };

    char ansiName[kClassNameBytes];
    const int converted = className.empty() ? 0
                                            : WideCharToMultiByte(CP_ACP, 0, className.data(), static_cast<int>(className.size()),
                                                                  ansiName, kClassNameBytes - 1, nullptr, nullptr);
    jclass cls = nullptr;
    if (converted <= 0) return traceFailure(u"GetObject: class not found: ");
    ansiName[converted] = '\0';
    WendaxModule &module = WendaxModule::instance();
    if (FAILED(module.FindClass(env, loader_.get(), ansiName, &cls)) || !cls)
      return traceFailure(u"GetObject: class not found: ");
    if (FAILED(module.ForceBridgeLoad(env, cls, loader_.get())))
      return traceFailure(u"GetObject: ForceBridgeLoad() call failed for class: ");

    jobject object = nullptr;
    switch (request.mode) {
      case ItemMode::kClass:
        object = cls;
        break;
      case ItemMode::kStatic:
        // A failure here leaves no object, which the proxy step reports.
        object = env->NewObject(g_dispatchClassInfo->dispatchClass.get(), g_dispatchClassInfo->ctor, cls, JNI_TRUE);
        service->reportJavaException(env);
        break;
      case ItemMode::kInstance: {
        jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
        if (FAILED(service->reportJavaException(env)) || !ctor)
          return traceFailure(u"GetObject: parameterless constructor not found for class: ");
        object = env->NewObject(cls, ctor);
        if (FAILED(service->reportJavaException(env)) || !object)
          return traceFailure(u"GetObject: constructor call failed for class: ");
        break;
      }
    }

    wxp::ComPtr<IUnknown> com;
    HRESULT hr = service->getComObject(env, nullptr, nullptr, object, com.receive_void());
    if (FAILED(hr) || !com) return traceFailure(u"GetObject: failed to create proxy for class: ");
    hr = com->QueryInterface(riid, out);
    if (FAILED(hr)) {
      service->trace(env, u"GetObject: QueryInterface() call failed: class=" + className + u", iid=" + guidText(riid));
      return hr;
    }
    service->trace(env, u"GetObject: successfully " + std::u16string(request.traceWord) + u" class " + className);
    return hr;
  }

  std::atomic<ULONG> refs_{0};
  const std::u16string name_;  // the name it is published under
  GlobalRef<jobject> loader_;  // none: the JVM's own class path
};

}  // namespace

HRESULT createItemContainer(JNIEnv *env, std::u16string_view name, jobject loader, IOleItemContainer **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (loader && !env) return E_INVALIDARG;
  GlobalRef<jobject> loaderRef = GlobalRef<jobject>::make(env, loader);
  if (loader && !loaderRef) {
    env->ExceptionClear();
    return E_OUTOFMEMORY;
  }
  auto *container = new (std::nothrow) CClassLoaderItemContainer(std::u16string(name), std::move(loaderRef));
  if (!container) {
    loaderRef.reset(env);
    return E_OUTOFMEMORY;
  }
  return container->QueryInterface(IID_IOleItemContainer, reinterpret_cast<void **>(out));
}

}  // namespace wendax
