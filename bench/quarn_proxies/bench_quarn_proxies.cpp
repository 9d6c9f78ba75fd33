// C++ COM clients calling a Java implementation of the artifact model through the bridge's COM
// proxy classes, each figure against its floor in the same run:
//   - a typed call of shape ()N (ISession.IsLoggingEnabled) and of shape ()S (IArtifact.getName)
//     against the direct JNI call of the same Java method (for ()S with the same copy of the
//     string into a BSTR, and bare);
//   - the same ()N call late-bound through IDispatch against the typed call.
#include <benchmark/benchmark.h>
#include <jni.h>

#include <cstdio>
#include <string>

#include "../ratio_reporter.h"
#define QUARN_COM_DEFINE_GUIDS
#include "Quarn_COM_h.h"
#include "objbase.h"
#include "oleauto.h"
#include "windows.h"
#include "wxp/com_ptr.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

namespace {

// {6C1E3D2A-7B48-4F0E-9A51-2D8C4B7E1F11}
constexpr CLSID kClsid = {0x6C1E3D2A, 0x7B48, 0x4F0E, {0x9A, 0x51, 0x2D, 0x8C, 0x4B, 0x7E, 0x1F, 0x11}};
// The same GUID as kClsid in registry form. The two must stay equal: registration writes keys
// under this text, while CoCreateInstance is given the binary value.
constexpr char kClsidText[] = "{6C1E3D2A-7B48-4F0E-9A51-2D8C4B7E1F11}";
// Slash-separated, as FindClass takes it. registerAll stores the same string as JavaClassName, so
// the COM side and the direct JNI floors use one Java class.
constexpr char kSessionClass[] = "com/halvex/wendax/examples/quarn/QuarnSession";
// Ends in a slash so that a simple name can be appended, both for FindClass and inside the method
// signature of LocateArtifact.
constexpr char kPackage[] = "com/halvex/tolvik/quarn/client/wendax/";

// Opens the key, creating it if absent, and sets one string value in it. A null `name` sets the
// key's default value.
void writeSz(HKEY hive, const std::string &path, const char *name, const std::string &value) {
  wxp::ScopedHKey key;
  RegCreateKeyExA(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.receive(), nullptr);
  // The size of REG_SZ data counts the terminating null: "both" is stored as 5 bytes.
  RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
}

// The session class, its JVM, the bridge and the model's type library in the registry.
bool registerAll() {
  // The last part of this key is the id by which the class record below names its JVM; it must
  // match the JvmId value.
  writeSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvex\\Wendax\\JVMs\\bench-quarn", "DllPath", WX_LIBJVM);
  writeSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvex\\Wendax\\JVMs\\bench-quarn", "JvmOptions",
          "-Djava.class.path=" WX_SERVER_JAR ":" WX_BRIDGE_JAR ":" WX_RUNTIME_JAR " -Xmx256m");
  const std::string record = std::string("SOFTWARE\\Halvex\\Wendax\\CLSIDs\\") + kClsidText;
  writeSz(HKEY_LOCAL_MACHINE, record, "JavaClassName", kSessionClass);
  writeSz(HKEY_LOCAL_MACHINE, record, "JvmId", "bench-quarn");
  // COM finds the library of an in-process class in the default value of this key, hence the null
  // name below. The class is served by the runtime library, not by the bridge.
  const std::string server = std::string("CLSID\\") + kClsidText + "\\InprocServer32";
  writeSz(HKEY_CLASSES_ROOT, server, nullptr, WX_RUNTIME_LIBRARY);
  // With "both" the object can be created directly in the multithreaded apartment that hosted()
  // enters, so calls are not marshalled between apartments and the figures hold no such cost.
  writeSz(HKEY_CLASSES_ROOT, server, "ThreadingModel", "both");
  HMODULE bridge = LoadLibraryA(WX_BRIDGE_LIBRARY);
  auto reg = bridge ? reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void *>(GetProcAddress(bridge, "DllRegisterServer")))
                    : nullptr;
  // A library that did not load, a missing export and a failed registration all end here.
  if (!reg || FAILED(reg())) return false;
  wxp::ComPtr<ITypeLib> model;
  std::u16string tlb = wxp::utf8_to_utf16(WX_MODEL_TLB);
  // REGKIND_NONE loads the library without registering it, which leaves registration to the
  // explicit call after it. That call runs only if the load succeeded.
  return SUCCEEDED(LoadTypeLibEx(tlb.c_str(), REGKIND_NONE, model.receive())) &&
         SUCCEEDED(RegisterTypeLib(model.get(), tlb.c_str(), nullptr));
}

// Both sides of the comparison: COM pointers for the proxy calls, and Java references with method
// ids for the direct ones. javaSession is a second instance of the session class, not the object
// behind `session`. `ok` turns true only as the last step of the setup, so the benchmarks test it
// before using the other fields.
struct Hosted {
  bool ok = false;
  wxp::ComPtr<ISession> session;
  wxp::ComPtr<IArtifact> artifact;
  // Valid only on the thread that first called hosted(), as a JNIEnv belongs to its thread; the
  // benchmarks using it must run there.
  JNIEnv *env = nullptr;
  jobject javaSession = nullptr;
  jobject javaArtifact = nullptr;
  jmethodID isLoggingEnabled = nullptr;
  jmethodID getName = nullptr;
  DISPID isLoggingEnabledId = 0;
};

// Sets everything up on the first call, outside the timed loops since the benchmarks call it
// before theirs. Later calls return the same object, also when setup failed: it is not tried
// again.
Hosted &hosted() {
  static Hosted h = [] {
    Hosted h;
    if (!registerAll()) return h;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISession, h.session.receive_void()))) return h;
    wxp::ComPtr<IArtifact> artifact;
    BSTR name = SysAllocString(u"readme");
    HRESULT hr = h.session->LocateArtifact(name, h.artifact.receive());
    SysFreeString(name);
    if (FAILED(hr)) return h;
    // Looks up a JVM library already in the process and does not load one, so the COM object has
    // to be created first.
    HMODULE jvm = GetModuleHandleA(WX_LIBJVM);
    using GetFn = jint(JNICALL *)(JavaVM **, jsize, jsize *);
    auto get = reinterpret_cast<GetFn>(reinterpret_cast<void *>(GetProcAddress(jvm, "JNI_GetCreatedJavaVMs")));
    JavaVM *vm = nullptr;
    jsize count = 0;
    if (!get || get(&vm, 1, &count) != 0 || count < 1) return h;
    // On a thread already attached this changes nothing and just yields its JNIEnv.
    vm->AttachCurrentThread(reinterpret_cast<void **>(&h.env), nullptr);
    JNIEnv *env = h.env;
    // Called with no Java method on the stack, FindClass uses the system class loader, so these
    // classes must be on the java.class.path registered above.
    jclass sessionClass = env->FindClass(kSessionClass);
    jclass sessionItf = env->FindClass((std::string(kPackage) + "ISession").c_str());
    jclass artifactItf = env->FindClass((std::string(kPackage) + "IArtifact").c_str());
    if (!sessionClass || !sessionItf || !artifactItf) return h;
    h.javaSession = env->NewGlobalRef(env->NewObject(sessionClass, env->GetMethodID(sessionClass, "<init>", "()V")));
    // The ids come from the interfaces and not from the session class, so the floors also call
    // through the Java interface.
    h.isLoggingEnabled = env->GetMethodID(sessionItf, "IsLoggingEnabled", "()I");
    jmethodID locate = env->GetMethodID(sessionItf, "LocateArtifact", ("(Ljava/lang/String;)L" + std::string(kPackage) + "IArtifact;").c_str());
    h.getName = env->GetMethodID(artifactItf, "getName", "()Ljava/lang/String;");
    if (!h.javaSession || !h.isLoggingEnabled || !locate || !h.getName) return h;
    // The same name as in the COM call above, so that both sides read the name of a like artifact.
    h.javaArtifact = env->NewGlobalRef(env->CallObjectMethod(h.javaSession, locate, env->NewStringUTF("readme")));
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"IsLoggingEnabled")};
    // Resolved here once, so the late-bound figure holds Invoke alone and not the name lookup.
    if (FAILED(h.session->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &h.isLoggingEnabledId))) return h;
    // A Java constructor or method that throws leaves a pending exception rather than an error
    // code, hence the check.
    h.ok = !env->ExceptionCheck() && h.javaArtifact;
    return h;
  }();
  return h;
}

void BM_Proxy_IntResult(benchmark::State &state) {
  Hosted &h = hosted();
  // The reporter leaves out runs that ended in an error, so ratios using this benchmark print
  // "n/a" instead of a false figure.
  if (!h.ok) return state.SkipWithError("no hosted session");
  for (auto _ : state) {
    LONG n = 0;
    if (FAILED(h.session->IsLoggingEnabled(&n))) return state.SkipWithError("IsLoggingEnabled failed");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Proxy_IntResult);

void BM_Floor_Jni_IntResult(benchmark::State &state) {
  Hosted &h = hosted();
  if (!h.ok) return state.SkipWithError("no hosted session");
  for (auto _ : state) {
    jint n = h.env->CallIntMethod(h.javaSession, h.isLoggingEnabled);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Floor_Jni_IntResult);

void BM_Proxy_StringResult(benchmark::State &state) {
  Hosted &h = hosted();
  if (!h.ok) return state.SkipWithError("no hosted session");
  for (auto _ : state) {
    BSTR b = nullptr;
    if (FAILED(h.artifact->getName(&b))) return state.SkipWithError("getName failed");
    benchmark::DoNotOptimize(b);
    SysFreeString(b);
  }
}
BENCHMARK(BM_Proxy_StringResult);

// The same Java call and the same copy of its string into a BSTR.
void BM_Floor_Jni_StringResult(benchmark::State &state) {
  Hosted &h = hosted();
  if (!h.ok) return state.SkipWithError("no hosted session");
  JNIEnv *env = h.env;
  for (auto _ : state) {
    auto s = static_cast<jstring>(env->CallObjectMethod(h.javaArtifact, h.getName));
    jsize length = env->GetStringLength(s);
    // A null source allocates the block without filling it, so the units are copied once, straight
    // from the Java string. A name of 6 units takes 12 bytes plus the terminator.
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    env->GetStringRegion(s, 0, length, reinterpret_cast<jchar *>(b));
    benchmark::DoNotOptimize(b);
    SysFreeString(b);
    // The loop does not return to Java between iterations, so without this the local references
    // would pile up.
    env->DeleteLocalRef(s);
  }
}
BENCHMARK(BM_Floor_Jni_StringResult);

// The same inside a local frame of 16, as the proxy's algorithm opens for every shape with a string.
void BM_Floor_Jni_StringResultInFrame(benchmark::State &state) {
  Hosted &h = hosted();
  if (!h.ok) return state.SkipWithError("no hosted session");
  JNIEnv *env = h.env;
  for (auto _ : state) {
    env->PushLocalFrame(16);
    auto s = static_cast<jstring>(env->CallObjectMethod(h.javaArtifact, h.getName));
    jsize length = env->GetStringLength(s);
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    env->GetStringRegion(s, 0, length, reinterpret_cast<jchar *>(b));
    benchmark::DoNotOptimize(b);
    SysFreeString(b);
    // Frees the local reference to `s` with the frame, which is why no DeleteLocalRef is needed
    // here.
    env->PopLocalFrame(nullptr);
  }
}
BENCHMARK(BM_Floor_Jni_StringResultInFrame);

// The call and its local reference only, with no BSTR: set against the proxy, it shows what the
// copy and the proxy cost together.
void BM_Floor_Jni_StringResultBare(benchmark::State &state) {
  Hosted &h = hosted();
  if (!h.ok) return state.SkipWithError("no hosted session");
  JNIEnv *env = h.env;
  for (auto _ : state) {
    jobject s = env->CallObjectMethod(h.javaArtifact, h.getName);
    benchmark::DoNotOptimize(s);
    env->DeleteLocalRef(s);
  }
}
BENCHMARK(BM_Floor_Jni_StringResultBare);

void BM_LateBound_IntResult(benchmark::State &state) {
  Hosted &h = hosted();
  if (!h.ok) return state.SkipWithError("no hosted session");
  // No arguments: the ()N method's only parameter is its result, which Invoke hands back in a
  // VARIANT.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  for (auto _ : state) {
    VARIANT result;
    VariantInit(&result);
    if (FAILED(h.session->Invoke(h.isLoggingEnabledId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result,
                                 nullptr, nullptr)))
      return state.SkipWithError("Invoke failed");
    benchmark::DoNotOptimize(result.lVal);
    VariantClear(&result);
  }
}
BENCHMARK(BM_LateBound_IntResult);

}  // namespace

// Runs the benchmarks first, then prints ratios from the times the reporter kept. The names are
// looked up as text and must equal the benchmark functions' names; an unknown one gives 0 and
// prints "n/a".
int main(int argc, char **argv) {
  wxbench::initialize(argc, argv);
  wxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  using wxbench::print_ratio;
  auto ratio = [&](const char *what, const char *name, const char *floor) {
    print_ratio(what, reporter.time_ratio(name, floor));
  };
  // Medians of 30 ns and 25 ns would print 1.20 against the goal of 1.50. The goal is only
  // printed: missing it does not change the exit code.
  print_ratio("typed ()N through the proxy / direct JNI call",
              reporter.time_ratio("BM_Proxy_IntResult", "BM_Floor_Jni_IntResult"), "<=", 1.5);
  print_ratio("typed ()S through the proxy / JNI call + BSTR copy",
              reporter.time_ratio("BM_Proxy_StringResult", "BM_Floor_Jni_StringResult"), "<=", 1.5);
  ratio("typed ()S through the proxy / the same inside a local frame", "BM_Proxy_StringResult",
        "BM_Floor_Jni_StringResultInFrame");
  ratio("typed ()S through the proxy / bare JNI call", "BM_Proxy_StringResult", "BM_Floor_Jni_StringResultBare");
  ratio("late-bound ()N through IDispatch / typed", "BM_LateBound_IntResult", "BM_Proxy_IntResult");
  benchmark::Shutdown();
  return 0;
}
