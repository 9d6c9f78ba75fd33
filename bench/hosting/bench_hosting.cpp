// COM clients creating Java classes, each figure against its floor in the same run:
//   - the first CoCreateInstance of a Java class in a fresh process (JVM start included) against
//     JNI_CreateJavaVM alone with the same options, each timed inside a child process;
//   - a later CoCreateInstance of the cached class against NewObject plus the service's
//     getComObject called directly;
//   - an IDispatch call from C++ into the created Java object against the same call through JNI.
#include <benchmark/benchmark.h>
#include <jni.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../ratio_reporter.h"
#include "objbase.h"
#include "oleauto.h"
#include "wendax/WendaxService.h"
#include "windows.h"
#include "wxp/com_ptr.h"
#include "wxp/scoped_handle.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

namespace {

// {6C1E3D2A-7B48-4F0E-9A51-2D8C4B7E1F10}
constexpr CLSID kClsid = {0x6C1E3D2A, 0x7B48, 0x4F0E, {0x9A, 0x51, 0x2D, 0x8C, 0x4B, 0x7E, 0x1F, 0x10}};
constexpr char kClsidText[] = "{6C1E3D2A-7B48-4F0E-9A51-2D8C4B7E1F10}";
constexpr char kClass[] = "com/halvex/wendax/examples/TallySheet";
// The test bridge module class: it keeps the service object it is initialized with.
constexpr char kTestBridge[] = "{9C1E4A77-3F0B-4D2E-8B61-5A7D2C9E0F14}";

std::string jvmOptions() { return "-Djava.class.path=" WX_EXAMPLE_JAR ":" WX_RUNTIME_JAR " -Xmx256m"; }

void writeSz(HKEY hive, const std::string &path, const char *name, const std::string &value) {
  wxp::ScopedHKey key;
  RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.receive(), nullptr);
  RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
}

void registerClass() {
  writeSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvex\\Wendax\\JVMs\\bench", "DllPath", WX_LIBJVM);
  writeSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvex\\Wendax\\JVMs\\bench", "JvmOptions", jvmOptions());
  const std::string record = std::string("SOFTWARE\\Halvex\\Wendax\\CLSIDs\\") + kClsidText;
  writeSz(HKEY_LOCAL_MACHINE, record, "JavaClassName", kClass);
  writeSz(HKEY_LOCAL_MACHINE, record, "JvmId", "bench");
  const std::string server = std::string("CLSID\\") + kClsidText + "\\InprocServer32";
  writeSz(HKEY_CLASSES_ROOT, server, nullptr, WX_RUNTIME_LIBRARY);
  writeSz(HKEY_CLASSES_ROOT, server, "ThreadingModel", "both");
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- child modes: each prints the seconds its one operation took.

int childFirstCreate() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  wxp::ComPtr<IDispatch> object;
  auto start = std::chrono::steady_clock::now();
  HRESULT hr = CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.receive_void());
  double seconds = secondsSince(start);
  if (FAILED(hr)) return 1;
  printf("%.9f\n", seconds);
  fflush(stdout);
  return 0;
}

int childCreateJvm() {
  auto start = std::chrono::steady_clock::now();
  HMODULE library = LoadLibraryA(WX_LIBJVM);
  using CreateFn = jint(JNICALL *)(JavaVM **, void **, void *);
  auto create = library ? reinterpret_cast<CreateFn>(reinterpret_cast<void *>(GetProcAddress(library, "JNI_CreateJavaVM")))
                        : nullptr;
  if (!create) return 1;
  std::string classPath = "-Djava.class.path=" WX_EXAMPLE_JAR ":" WX_RUNTIME_JAR;
  std::string heap = "-Xmx256m";
  JavaVMOption options[] = {{classPath.data(), nullptr}, {heap.data(), nullptr}};
  JavaVMInitArgs args{JNI_VERSION_1_2, 2, options, JNI_TRUE};
  JavaVM *vm = nullptr;
  void *env = nullptr;
  if (create(&vm, &env, &args) != 0) return 1;
  printf("%.9f\n", secondsSince(start));
  fflush(stdout);
  return 0;
}

// Runs this program in `mode` and reads the seconds it printed; negative on failure.
double timeChild(const char *mode) {
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, nullptr, 0)) return -1;
  wxp::ScopedHandle readEnd(rd), writeEnd(wr);
  char self[4096];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return -1;
  std::string command = std::string("\"") + self + "\" " + mode;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
  wxp::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  writeEnd.reset();
  std::string out;
  char buf[256];
  DWORD got = 0;
  while (ReadFile(rd, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  return code == 0 ? std::strtod(out.c_str(), nullptr) : -1;
}

void BM_FirstCoCreateInstanceInFreshProcess(benchmark::State &state) {
  for (auto _ : state) {
    double s = timeChild("--first-create");
    if (s < 0) return state.SkipWithError("the child's CoCreateInstance failed");
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_FirstCoCreateInstanceInFreshProcess)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Floor_CreateJavaVM(benchmark::State &state) {
  for (auto _ : state) {
    double s = timeChild("--create-jvm");
    if (s < 0) return state.SkipWithError("the child's JNI_CreateJavaVM failed");
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_Floor_CreateJavaVM)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- in this process: the JVM the runtime created, and the test bridge's service object.

struct Hosted {
  bool ok = false;
  wxp::ComPtr<IDispatch> object;
  JNIEnv *env = nullptr;
  jclass cls = nullptr;
  jmethodID ctor = nullptr;
  jmethodID getTotal = nullptr;
  jobject javaObject = nullptr;
  wendax::WendaxService *service = nullptr;
};

Hosted &hosted() {
  static Hosted h = [] {
    Hosted h;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, h.object.receive_void())))
      return h;
    HMODULE jvm = GetModuleHandleA(WX_LIBJVM);
    using GetFn = jint(JNICALL *)(JavaVM **, jsize, jsize *);
    auto get = reinterpret_cast<GetFn>(reinterpret_cast<void *>(GetProcAddress(jvm, "JNI_GetCreatedJavaVMs")));
    JavaVM *vm = nullptr;
    jsize count = 0;
    if (!get || get(&vm, 1, &count) != 0 || count < 1) return h;
    vm->AttachCurrentThread(reinterpret_cast<void **>(&h.env), nullptr);
    JNIEnv *env = h.env;
    h.cls = static_cast<jclass>(env->NewGlobalRef(env->FindClass(kClass)));
    h.ctor = env->GetMethodID(h.cls, "<init>", "()V");
    h.getTotal = env->GetMethodID(h.cls, "getTotal", "()I");
    h.javaObject = env->NewGlobalRef(env->NewObject(h.cls, h.ctor));
    // The test bridge keeps the service object it is initialized with.
    HMODULE server = LoadLibraryA(WX_TEST_SERVER);
    auto reg = server ? reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void *>(GetProcAddress(server, "DllRegisterServer")))
                      : nullptr;
    if (!reg || FAILED(reg())) return h;
    jclass natives = env->FindClass("com/halvex/wendax/NativeObject");
    jmethodID load = env->GetStaticMethodID(natives, "LoadWendaxBridge",
                                            "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    env->CallStaticObjectMethod(natives, load, env->NewStringUTF("bench"), env->NewStringUTF(kTestBridge),
                                env->NewStringUTF("1.0"));
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      return h;
    }
    auto serviceOf = reinterpret_cast<void *(*)()>(reinterpret_cast<void *>(GetProcAddress(server, "WendaxTest_Service")));
    h.service = serviceOf ? static_cast<wendax::WendaxService *>(serviceOf()) : nullptr;
    h.ok = h.env && h.cls && h.ctor && h.getTotal && h.javaObject && h.service;
    return h;
  }();
  return h;
}

void BM_CachedCoCreateInstance(benchmark::State &state) {
  if (!hosted().ok) return state.SkipWithError("no hosted class");
  for (auto _ : state) {
    IDispatch *object = nullptr;
    if (FAILED(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void **>(&object))))
      return state.SkipWithError("CoCreateInstance failed");
    object->Release();
  }
}
BENCHMARK(BM_CachedCoCreateInstance);

// The share of the runtime: the cached class object's CreateInstance, without COM's activation.
void BM_CachedClassFactoryCreateInstance(benchmark::State &state) {
  if (!hosted().ok) return state.SkipWithError("no hosted class");
  wxp::ComPtr<IClassFactory> factory;
  if (FAILED(CoGetClassObject(kClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.receive_void())))
    return state.SkipWithError("CoGetClassObject failed");
  for (auto _ : state) {
    IDispatch *object = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void **>(&object))))
      return state.SkipWithError("CreateInstance failed");
    object->Release();
  }
}
BENCHMARK(BM_CachedClassFactoryCreateInstance);

void BM_Floor_NewObjectAndGetComObject(benchmark::State &state) {
  Hosted &h = hosted();
  if (!h.ok) return state.SkipWithError("no hosted class");
  for (auto _ : state) {
    jobject o = h.env->NewObject(h.cls, h.ctor);
    IUnknown *wrapper = nullptr;
    if (FAILED(h.service->getComObject(h.env, nullptr, nullptr, o, reinterpret_cast<void **>(&wrapper))))
      return state.SkipWithError("getComObject failed");
    IDispatch *object = nullptr;
    wrapper->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&object));
    wrapper->Release();
    if (object) object->Release();
    h.env->DeleteLocalRef(o);
  }
}
BENCHMARK(BM_Floor_NewObjectAndGetComObject);

void BM_IDispatchCall(benchmark::State &state) {
  Hosted &h = hosted();
  if (!h.ok) return state.SkipWithError("no hosted class");
  std::u16string name = u"getTotal";
  LPOLESTR names[1] = {name.data()};
  DISPID id = 0;
  if (FAILED(h.object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
    return state.SkipWithError("no getTotal");
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  for (auto _ : state) {
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = h.object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
    if (FAILED(hr)) return state.SkipWithError("Invoke failed");
    benchmark::DoNotOptimize(result.lVal);
    VariantClear(&result);
  }
}
BENCHMARK(BM_IDispatchCall);

void BM_Floor_JniCall(benchmark::State &state) {
  Hosted &h = hosted();
  if (!h.ok) return state.SkipWithError("no hosted class");
  for (auto _ : state) {
    jint total = h.env->CallIntMethod(h.javaObject, h.getTotal);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_Floor_JniCall);

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]) == "--first-create") return childFirstCreate();
  if (argc > 1 && std::string(argv[1]) == "--create-jvm") return childCreateJvm();
  registerClass();
  wxbench::initialize(argc, argv);
  wxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char *what, const char *name, const char *floor) {
    wxbench::print_ratio(what, reporter.time_ratio(name, floor));
  };
  ratio("first CoCreateInstance / JNI_CreateJavaVM", "BM_FirstCoCreateInstanceInFreshProcess/iterations:5/manual_time",
        "BM_Floor_CreateJavaVM/iterations:5/manual_time");
  ratio("cached CoCreateInstance / NewObject + getComObject", "BM_CachedCoCreateInstance",
        "BM_Floor_NewObjectAndGetComObject");
  ratio("cached factory's CreateInstance / NewObject + getComObject", "BM_CachedClassFactoryCreateInstance",
        "BM_Floor_NewObjectAndGetComObject");
  wxbench::print_ratio("IDispatch call / JNI call", reporter.time_ratio("BM_IDispatchCall", "BM_Floor_JniCall"), "<=", 5.0);
  benchmark::Shutdown();
  return 0;
}
