// A COM in-process server of test objects: reference counts the tests can read, an
// enumerator over a fixed list, an object that throws C++ exceptions on demand, objects that
// carry a Java object, and a class whose creation fails with a chosen HRESULT.
#include "test_server.h"

#include <jni.h>

#include <atomic>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "WendaxRT_h.h"
#include "oleauto.h"
#include "windows.h"
#include "wxp/com_ptr.h"
#include "wxp/guid_util.h"
#include "wxp/scoped_hkey.h"

namespace {

std::atomic<LONG> g_live{0};
std::atomic<LONG> g_locks{0};
std::atomic<LONG> g_throwMode{kThrowNone};
std::atomic<HRESULT> g_failure{E_FAIL};
std::optional<std::u16string> g_failureSource;
std::optional<std::u16string> g_failureDescription;
bool g_failureHasInfo = false;

// Reference counting and the live-object count shared by every test object.
template <class Self>
class Counted {
 public:
  Counted() { ++g_live; }
  virtual ~Counted() { --g_live; }
  ULONG addRef() { return ++refs_; }
  ULONG release() {
    ULONG n = --refs_;
    if (n == 0) delete static_cast<Self *>(this);
    return n;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

class TestCounted final : public IPersist, public Counted<TestCounted> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist) {
      *ppv = static_cast<IPersist *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
  STDMETHODIMP_(ULONG) Release() override { return release(); }
  STDMETHODIMP GetClassID(CLSID *out) override {
    if (!out) return E_POINTER;
    *out = CLSID_TestCounted;
    return S_OK;
  }
};

// An enumerator over a fixed list; the throwing variant throws where the mode says.
class TestEnum final : public IEnumVARIANT, public Counted<TestEnum> {
 public:
  explicit TestEnum(bool throwing, ULONG position = 0) : throwing_(throwing), position_(position) {}

  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    throwIf(kThrowQueryInterface);
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumVARIANT) {
      *ppv = static_cast<IEnumVARIANT *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
  STDMETHODIMP_(ULONG) Release() override {
    throwIf(kThrowRelease);
    return release();
  }
  STDMETHODIMP Next(ULONG celt, VARIANT *rgVar, ULONG *fetched) override {
    throwIf(kThrowNext);
    if (!rgVar) return E_POINTER;
    ULONG n = 0;
    while (n < celt && position_ < kCount) {
      VariantInit(&rgVar[n]);
      element(position_++, &rgVar[n]);
      ++n;
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override {
    ULONG left = kCount - position_;
    position_ += celt < left ? celt : left;
    return celt <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumVARIANT **out) override {
    throwIf(kThrowClone);
    if (!out) return E_POINTER;
    auto *copy = new (std::nothrow) TestEnum(throwing_, position_);
    if (!copy) return E_OUTOFMEMORY;
    copy->AddRef();
    *out = copy;
    return S_OK;
  }

 private:
  static constexpr ULONG kCount = 5;
  static void element(ULONG i, VARIANT *v) {
    switch (i) {
      case 0: v->vt = VT_I4; v->lVal = 1; break;
      case 1: v->vt = VT_BSTR; v->bstrVal = SysAllocString(u"two"); break;
      case 2: v->vt = VT_EMPTY; break;
      case 3: v->vt = VT_NULL; break;
      default: v->vt = VT_R8; v->dblVal = 4.5; break;
    }
  }
  void throwIf(LONG what) const {
    if (throwing_ && (g_throwMode.load() & what)) throw std::runtime_error("test object misbehaves on purpose");
  }

  bool throwing_;
  ULONG position_;
};

// Carries a Java object as IJavaObject does: the environment of the binding thread and a
// global reference.
class TestJavaObject final : public IJavaObject, public Counted<TestJavaObject> {
 public:
  explicit TestJavaObject(bool bindItself) {
    if (bindItself) bindOwnObject();
  }
  ~TestJavaObject() override {
    if (obj_ && env_) env_->DeleteGlobalRef(obj_);
  }
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IJavaObject) {
      *ppv = static_cast<IJavaObject *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
  STDMETHODIMP_(ULONG) Release() override { return release(); }
  STDMETHODIMP GetObject(LONG_PTR *env, LONG_PTR *obj) override {
    if (!env || !obj) return E_POINTER;
    *env = reinterpret_cast<LONG_PTR>(env_);
    *obj = reinterpret_cast<LONG_PTR>(obj_);
    return S_OK;
  }
  STDMETHODIMP SetObject(LONG_PTR env, LONG_PTR obj) override {
    auto *e = reinterpret_cast<JNIEnv *>(env);
    if (obj_ && env_) env_->DeleteGlobalRef(obj_);
    env_ = e;
    obj_ = (e && obj) ? e->NewGlobalRef(reinterpret_cast<jobject>(obj)) : nullptr;
    return S_OK;
  }

 private:
  // Binds a Java string of its own, made in the JVM of the process.
  void bindOwnObject() {
    HMODULE jvm = GetModuleHandleW(u"libjvm.so");
    auto getVMs = jvm ? reinterpret_cast<jint (*)(JavaVM **, jsize, jsize *)>(
                            reinterpret_cast<void *>(GetProcAddress(jvm, "JNI_GetCreatedJavaVMs")))
                      : nullptr;
    JavaVM *vm = nullptr;
    jsize count = 0;
    if (!getVMs || getVMs(&vm, 1, &count) != JNI_OK || count < 1) return;
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_2) != JNI_OK) return;
    jstring own = env->NewStringUTF("bound by itself");
    env_ = env;
    obj_ = env->NewGlobalRef(own);
    env->DeleteLocalRef(own);
  }

  JNIEnv *env_ = nullptr;
  jobject obj_ = nullptr;
};

std::atomic<void *> g_bridgeService{nullptr};
std::atomic<LONG> g_bridgeFinalizations{0};
std::atomic<HRESULT> g_bridgeFinalizeResult{S_OK};
std::atomic<HRESULT> g_bridgeHinstanceResult{S_OK};

HMODULE ownModule() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ownModule), &self);
  return self;
}

void setErrorInfo(const char16_t *source, const std::u16string &description) {
  wxp::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.receive()))) return;
  std::u16string s(source), d(description);
  create->SetSource(s.data());
  create->SetDescription(d.data());
  wxp::ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.query(info))) SetErrorInfo(0, info.get());
}

class TestBridge final : public IWendaxBridge, public Counted<TestBridge> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IWendaxBridge) {
      *ppv = static_cast<IWendaxBridge *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
  STDMETHODIMP_(ULONG) Release() override { return release(); }
  STDMETHODIMP Initialize(LONG_PTR, LONG_PTR service, int major, int minor, BSTR version) override {
    const std::u16string v = version ? std::u16string(version, SysStringLen(version)) : std::u16string();
    if (major != 2 || minor != 3 || v != u"1.0") {
      setErrorInfo(u"TestBridge", u"unsupported bridge version: " + v);
      return E_FAIL;
    }
    g_bridgeService.store(reinterpret_cast<void *>(service));
    return S_OK;
  }
  STDMETHODIMP Finalize(LONG_PTR) override {
    ++g_bridgeFinalizations;
    return g_bridgeFinalizeResult.load();
  }
  STDMETHODIMP GetHINSTANCE(LONG_PTR *hinst) override {
    if (!hinst) return E_POINTER;
    if (FAILED(g_bridgeHinstanceResult.load())) return g_bridgeHinstanceResult.load();
    *hinst = reinterpret_cast<LONG_PTR>(ownModule());
    return S_OK;
  }
};

enum class Kind { kCounted, kEnum, kThrowing, kSelfBinding, kWrapper, kFailing, kBridge };

HRESULT failCreation() {
  if (g_failureHasInfo) {
    wxp::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.receive()))) {
      create->SetSource(g_failureSource ? g_failureSource->data() : nullptr);
      create->SetDescription(g_failureDescription ? g_failureDescription->data() : nullptr);
      wxp::ComPtr<IErrorInfo> info;
      if (SUCCEEDED(create.query(info))) SetErrorInfo(0, info.get());
    }
  }
  return g_failure.load();
}

class Factory final : public IClassFactory {
 public:
  explicit Factory(Kind kind) : kind_(kind) {}
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Factories are static objects of the library; they count as locks while referenced.
  STDMETHODIMP_(ULONG) AddRef() override {
    ++g_locks;
    return 2;
  }
  STDMETHODIMP_(ULONG) Release() override {
    --g_locks;
    return 1;
  }
  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IUnknown *object = nullptr;
    switch (kind_) {
      case Kind::kCounted: object = static_cast<IPersist *>(new (std::nothrow) TestCounted); break;
      case Kind::kEnum: object = static_cast<IEnumVARIANT *>(new (std::nothrow) TestEnum(false)); break;
      case Kind::kThrowing: object = static_cast<IEnumVARIANT *>(new (std::nothrow) TestEnum(true)); break;
      case Kind::kSelfBinding: object = static_cast<IJavaObject *>(new (std::nothrow) TestJavaObject(true)); break;
      case Kind::kWrapper: object = static_cast<IJavaObject *>(new (std::nothrow) TestJavaObject(false)); break;
      case Kind::kBridge: object = static_cast<IWendaxBridge *>(new (std::nothrow) TestBridge); break;
      case Kind::kFailing: return failCreation();
    }
    if (!object) return E_OUTOFMEMORY;
    object->AddRef();
    // A throwing object's QueryInterface may throw on purpose; creation must not.
    LONG mode = g_throwMode.exchange(kThrowNone);
    HRESULT hr = object->QueryInterface(riid, ppv);
    g_throwMode.store(mode);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }

 private:
  Kind kind_;
};

struct ClassEntry {
  const CLSID *clsid;
  Kind kind;
  const char16_t *progId;
};
const ClassEntry kClasses[] = {
    {&CLSID_TestCounted, Kind::kCounted, u"Wendax.TestCounted.1"},
    {&CLSID_TestEnum, Kind::kEnum, nullptr},
    {&CLSID_TestThrowing, Kind::kThrowing, nullptr},
    {&CLSID_TestSelfBinding, Kind::kSelfBinding, nullptr},
    {&CLSID_TestWrapper, Kind::kWrapper, nullptr},
    {&CLSID_TestFailing, Kind::kFailing, nullptr},
    {&CLSID_TestBridge, Kind::kBridge, nullptr},
};

Factory g_factories[] = {Factory(Kind::kCounted),     Factory(Kind::kEnum),    Factory(Kind::kThrowing),
                         Factory(Kind::kSelfBinding), Factory(Kind::kWrapper), Factory(Kind::kFailing),
                         Factory(Kind::kBridge)};

std::u16string modulePath() {
  WCHAR path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(ownModule(), path, static_cast<DWORD>(std::size(path)));
  return std::u16string(path, n);
}

LONG setString(HKEY root, const std::u16string &key, const char16_t *name, const std::u16string &value) {
  wxp::ScopedHKey k;
  LONG rc = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, k.receive(), nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  return RegSetValueExW(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

}  // namespace

EXTERN_C WXP_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID *ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (size_t i = 0; i < std::size(kClasses); ++i)
    if (*kClasses[i].clsid == clsid) return g_factories[i].QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

EXTERN_C WXP_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return g_live.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

EXTERN_C WXP_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  const std::u16string path = modulePath();
  for (const auto &c : kClasses) {
    const std::u16string key = u"CLSID\\" + wxp::format_guid(*c.clsid);
    if (setString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr, path) != ERROR_SUCCESS ||
        setString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"ThreadingModel", u"Both") != ERROR_SUCCESS)
      return SELFREG_E_CLASS;
    if (c.progId) {
      const std::u16string progId(c.progId);
      const std::u16string versionless = progId.substr(0, progId.rfind(u'.'));
      if (setString(HKEY_CLASSES_ROOT, progId + u"\\CLSID", nullptr, wxp::format_guid(*c.clsid)) != ERROR_SUCCESS ||
          setString(HKEY_CLASSES_ROOT, versionless + u"\\CurVer", nullptr, progId) != ERROR_SUCCESS ||
          setString(HKEY_CLASSES_ROOT, key + u"\\ProgID", nullptr, progId) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    }
  }
  return S_OK;
}

EXTERN_C WXP_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  for (const auto &c : kClasses) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + wxp::format_guid(*c.clsid)).c_str());
    if (c.progId) {
      const std::u16string progId(c.progId);
      RegDeleteTreeW(HKEY_CLASSES_ROOT, progId.c_str());
      RegDeleteTreeW(HKEY_CLASSES_ROOT, progId.substr(0, progId.rfind(u'.')).c_str());
    }
  }
  return S_OK;
}

EXTERN_C WXP_EXPORT LONG WendaxTest_LiveObjects() { return g_live.load(); }

EXTERN_C WXP_EXPORT void WendaxTest_SetThrowMode(LONG mode) { g_throwMode.store(mode); }

EXTERN_C WXP_EXPORT void WendaxTest_SetFailure(HRESULT hr, const OLECHAR *source, const OLECHAR *description) {
  g_failure.store(hr);
  g_failureHasInfo = source || description;
  g_failureSource = source ? std::optional<std::u16string>(source) : std::nullopt;
  g_failureDescription = description ? std::optional<std::u16string>(description) : std::nullopt;
}

EXTERN_C WXP_EXPORT void *WendaxTest_Service() { return g_bridgeService.load(); }

EXTERN_C WXP_EXPORT LONG WendaxTest_BridgeFinalizations() { return g_bridgeFinalizations.load(); }

EXTERN_C WXP_EXPORT void WendaxTest_SetBridgeFinalizeResult(HRESULT hr) { g_bridgeFinalizeResult.store(hr); }

EXTERN_C WXP_EXPORT void WendaxTest_SetBridgeHinstanceResult(HRESULT hr) { g_bridgeHinstanceResult.store(hr); }
