// A COM client for the hosting tests, run as a child process so that each case gets a fresh
// process (a process holds one JVM for life). The first argument names the scenario:
//
//   calls OBJECT CALL... [-- OBJECT CALL...]...   wendax-call's runs, one after another in this
//                                                 process; "= <status>" after each
//   threads OBJECT                                16 threads create OBJECT at the same moment
//   unload OBJECT JVMID                           DllCanUnloadNow around a factory and LockServer, and
//                                                 after the JVM's publication is withdrawn
//   aggregate OBJECT                              CreateInstance with an outer unknown
//   existing LIBJVM CLASSPATH OBJECT CALL...      creates a JVM itself first, then runs the calls
//
// Results go to standard output, one line each; failures name their HRESULT.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <jni.h>

#include "call_line.h"
#include "objbase.h"
#include "oleauto.h"
#include "windows.h"
#include "wxp/com_ptr.h"
#include "wxp/utf.h"

namespace {

std::string hex(HRESULT hr) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

HRESULT clsidOf(const std::string &name, CLSID *out) {
  std::u16string text = wxp::utf8_to_utf16(name);
  return !name.empty() && name[0] == '{' ? CLSIDFromString(text.c_str(), out) : CLSIDFromProgID(text.c_str(), out);
}

using DllCanUnloadNowFn = HRESULT(STDAPICALLTYPE *)();

HRESULT canUnloadNow() {
  HMODULE runtime = GetModuleHandleW(u"libWendaxRT.so");
  auto fn = runtime ? reinterpret_cast<DllCanUnloadNowFn>(reinterpret_cast<void *>(GetProcAddress(runtime, "DllCanUnloadNow")))
                    : nullptr;
  return fn ? fn() : E_UNEXPECTED;
}

// The number of JVMs in the process, through the loaded JVM library.
int jvmCount() {
  HMODULE jvm = GetModuleHandleW(u"libjvm.so");
  using Fn = int (*)(void **, int, int *);
  auto fn = jvm ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(jvm, "JNI_GetCreatedJavaVMs"))) : nullptr;
  void *vm = nullptr;
  int count = 0;
  if (!fn || fn(&vm, 1, &count) != 0) return -1;
  return count;
}

int calls(const std::vector<std::string> &args) {
  int last = 0;
  for (size_t i = 0; i < args.size();) {
    size_t end = i;
    while (end < args.size() && args[end] != "--") ++end;
    wxcall::Options options;
    std::string error;
    if (!wxcall::parse_options({args.begin() + i, args.begin() + end}, &options, &error)) {
      std::cout << "bad arguments: " << error << "\n";
      return 2;
    }
    last = wxcall::run(options, std::cout, std::cout);
    std::cout << "= " << last << std::endl;
    i = end + 1;
  }
  return last;
}

int threads(const CLSID &clsid) {
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::vector<IClassFactory *> factories(kThreads, nullptr);
  std::vector<HRESULT> results(kThreads, E_FAIL);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      wxp::ComPtr<IDispatch> object;
      results[t] = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.receive_void());
      CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void **>(&factories[t]));
      CoUninitialize();
    });
  }
  for (auto &t : pool) t.join();
  int failed = 0, distinct = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (FAILED(results[t])) ++failed;
    bool seen = false;
    for (int u = 0; u < t; ++u) seen = seen || factories[u] == factories[t];
    if (!seen && factories[t]) ++distinct;
  }
  for (IClassFactory *f : factories)
    if (f) f->Release();
  std::cout << "failed " << failed << " factories " << distinct << " jvms " << jvmCount() << std::endl;
  return failed == 0 ? 0 : 1;
}

// Withdraws the running object table's publication of the JVM `id` through NativeObject.
bool unpublishJvm(const std::string &id) {
  HMODULE jvm = GetModuleHandleW(u"libjvm.so");
  using Fn = int (*)(JavaVM **, int, int *);
  auto fn = jvm ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(jvm, "JNI_GetCreatedJavaVMs"))) : nullptr;
  JavaVM *vm = nullptr;
  int count = 0;
  JNIEnv *env = nullptr;
  if (!fn || fn(&vm, 1, &count) != 0 || count != 1 || vm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr) != 0)
    return false;
  jclass nativeObject = env->FindClass("com/halvex/wendax/NativeObject");
  jmethodID unregister = nativeObject ? env->GetStaticMethodID(nativeObject, "UnregisterRunningServer", "(Ljava/lang/String;)V") : nullptr;
  jstring name = unregister ? env->NewStringUTF(id.c_str()) : nullptr;
  if (name) env->CallStaticVoidMethod(nativeObject, unregister, name);
  const bool ok = name && !env->ExceptionCheck();
  env->ExceptionClear();
  return ok;
}

int unload(const CLSID &clsid, const std::string &jvmId) {
  wxp::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.receive_void());
  std::cout << "factory " << hex(hr) << "\n";
  if (FAILED(hr)) return 1;
  std::cout << "held " << hex(canUnloadNow()) << "\n";
  factory->LockServer(TRUE);
  factory.reset();
  std::cout << "locked " << hex(canUnloadNow()) << "\n";
  hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.receive_void());
  if (FAILED(hr)) return 1;
  factory->LockServer(FALSE);
  factory.reset();
  // The JVM's item container in the running object table still holds the library.
  std::cout << "released " << hex(canUnloadNow()) << "\n";
  if (!unpublishJvm(jvmId)) return 1;
  std::cout << "unpublished " << hex(canUnloadNow()) << std::endl;
  return 0;
}

// An outer object that is never asked for anything: the factory must refuse it.
struct Outer final : IUnknown {
  STDMETHODIMP QueryInterface(REFIID, void **ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

int aggregate(const CLSID &clsid) {
  wxp::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.receive_void());
  if (FAILED(hr)) return 1;
  Outer outer;
  for (const IID *iid : {&IID_IDispatch, &IID_IUnknown}) {
    void *object = nullptr;
    hr = factory->CreateInstance(&outer, *iid, &object);
    std::cout << (iid == &IID_IUnknown ? "IUnknown " : "IDispatch ") << hex(hr) << (object ? " object" : "") << "\n";
  }
  std::cout.flush();
  return 0;
}

// The client's own JVM, created before any COM request, as an application that embeds Java does.
bool createOwnJvm(const std::string &library, const std::string &classPath) {
  HMODULE jvm = LoadLibraryA(library.c_str());
  using Fn = int (*)(JavaVM_ **, void **, void *);
  auto create = jvm ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(jvm, "JNI_CreateJavaVM"))) : nullptr;
  if (!create) return false;
  std::string option = "-Djava.class.path=" + classPath;
  std::string trace = "-Dwendax.trace=true";
  JavaVMOption options[] = {{option.data(), nullptr}, {trace.data(), nullptr}};
  JavaVMInitArgs args{JNI_VERSION_1_2, 2, options, JNI_TRUE};
  JavaVM_ *vm = nullptr;
  void *env = nullptr;
  return create(&vm, &env, &args) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  std::string scenario = args[0];
  args.erase(args.begin());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int status = 2;
  if (scenario == "calls") {
    status = calls(args);
  } else if (scenario == "existing" && args.size() > 2) {
    if (!createOwnJvm(args[0], args[1])) {
      std::cout << "cannot create the client's own JVM" << std::endl;
      return 1;
    }
    status = calls({args.begin() + 2, args.end()});
  } else if (!args.empty()) {
    CLSID clsid;
    HRESULT hr = clsidOf(args[0], &clsid);
    if (FAILED(hr)) {
      std::cout << "no class " << args[0] << ": " << hex(hr) << std::endl;
      return 1;
    }
    if (scenario == "threads") status = threads(clsid);
    if (scenario == "unload") status = unload(clsid, args.size() > 1 ? args[1] : std::string());
    if (scenario == "aggregate") status = aggregate(clsid);
  }
  CoUninitialize();
  return status;
}
