// Timing loops of the runtime's conversions and proxies, run inside native code so that the
// figures hold the operation and its floor and not the cost of calling in from Java.
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../testing/com_server/test_server.h"
#include "WendaxRT_h.h"
#include "oleauto.h"
#include "wendax/WendaxService.h"
#include "windows.h"
#include "wxp/com_ptr.h"

namespace {

using Clock = std::chrono::steady_clock;

wendax::WendaxService *service() {
  HMODULE m = GetModuleHandleW(u"libWendaxTestServer.so");
  auto get = m ? reinterpret_cast<WendaxTestServiceFn>(reinterpret_cast<void *>(GetProcAddress(m, "WendaxTest_Service")))
               : nullptr;
  return get ? static_cast<wendax::WendaxService *>(get()) : nullptr;
}

double nanosPer(Clock::time_point t0, Clock::time_point t1, long n) {
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n);
}

jdoubleArray pair(JNIEnv *env, double a, double b) {
  jdouble values[2] = {a, b};
  jdoubleArray out = env->NewDoubleArray(2);
  env->SetDoubleArrayRegion(out, 0, 2, values);
  return out;
}

}  // namespace

extern "C" {

// {toSafeArray ns, floor ns} per conversion of `array` (an int[], a double[] or a String[]) into
// a SAFEARRAY of `vt`, destroyed again. The floor of a primitive array is a memcpy of the same
// bytes into a block allocated for it and freed again, as the conversion must hand out memory of
// its own each time (malloc'ed, not calloc'ed: no conversion needs the block zeroed first, and
// the allocator's reuse or fresh pages are the same for both); that of a String[] is what any
// conversion must do: each element read and made a BSTR of its units.
JNIEXPORT jdoubleArray JNICALL Java_WendaxBenchNatives_toSafeArray(JNIEnv *env, jclass, jarray array, jint vt,
                                                                  jint rounds) {
  wendax::WendaxService *s = service();
  const jsize n = env->GetArrayLength(array);
  // The floor's source and slots, made before either clock runs.
  const size_t bytes = vt == VT_BSTR ? 0 : static_cast<size_t>(n) * (vt == VT_R8 ? sizeof(jdouble) : sizeof(jint));
  std::vector<char> src(bytes, 7);
  std::vector<BSTR> out(vt == VT_BSTR ? static_cast<size_t>(n) : 0);
  auto t0 = Clock::now();
  for (jint r = 0; r < rounds; ++r) {
    SAFEARRAY *sa = nullptr;
    s->toSafeArray(env, nullptr, nullptr, array, &sa, static_cast<VARTYPE>(vt));
    SafeArrayDestroy(sa);
  }
  auto t1 = Clock::now();
  if (vt == VT_BSTR) {
    std::vector<jchar> units;
    for (jint r = 0; r < rounds; ++r) {
      for (jsize i = 0; i < n; ++i) {
        auto e = static_cast<jstring>(env->GetObjectArrayElement(static_cast<jobjectArray>(array), i));
        const jsize len = env->GetStringLength(e);
        units.resize(static_cast<size_t>(len));
        env->GetStringRegion(e, 0, len, units.data());
        out[static_cast<size_t>(i)] = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(units.data()),
                                                        static_cast<UINT>(len));
        env->DeleteLocalRef(e);
      }
      for (BSTR b : out) SysFreeString(b);
    }
  } else {
    for (jint r = 0; r < rounds; ++r) {
      void *dst = malloc(bytes);
      memcpy(dst, src.data(), bytes);
      asm volatile("" : : "r"(dst) : "memory");
      free(dst);
    }
  }
  auto t2 = Clock::now();
  return pair(env, nanosPer(t0, t1, rounds), nanosPer(t1, t2, rounds));
}

// {getSafeArray (through toJavaObject of a VT_ARRAY|VT_I4) ns, floor ns} per conversion; the
// floor is the JNI work any conversion does: NewIntArray and SetIntArrayRegion of the elements.
JNIEXPORT jdoubleArray JNICALL Java_WendaxBenchNatives_getSafeArray(JNIEnv *env, jclass, jint length, jint rounds) {
  wendax::WendaxService *s = service();
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_I4;
  v.parray = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(length));
  // The elements hold data, and the floor copies the same memory: never-written memory could be
  // read from the kernel's shared zero page, far cheaper than real data.
  jint *elements = static_cast<jint *>(v.parray->pvData);
  std::fill(elements, elements + length, 7);
  auto t0 = Clock::now();
  for (jint r = 0; r < rounds; ++r) env->DeleteLocalRef(s->toJavaObject(env, &v));
  auto t1 = Clock::now();
  for (jint r = 0; r < rounds; ++r) {
    jintArray a = env->NewIntArray(length);
    env->SetIntArrayRegion(a, 0, length, elements);
    env->DeleteLocalRef(a);
  }
  auto t2 = Clock::now();
  VariantClear(&v);
  return pair(env, nanosPer(t0, t1, rounds), nanosPer(t1, t2, rounds));
}

// {toJavaObject of a BSTR of `length` units ns, NewString of the same units ns}.
JNIEXPORT jdoubleArray JNICALL Java_WendaxBenchNatives_bstrToString(JNIEnv *env, jclass, jint length, jint rounds) {
  wendax::WendaxService *s = service();
  std::vector<char16_t> units(static_cast<size_t>(length));
  for (jint i = 0; i < length; ++i) units[static_cast<size_t>(i)] = static_cast<char16_t>(u'a' + i % 26);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(units.data(), static_cast<UINT>(length));
  auto t0 = Clock::now();
  for (jint r = 0; r < rounds; ++r) env->DeleteLocalRef(s->toJavaObject(env, &v));
  auto t1 = Clock::now();
  for (jint r = 0; r < rounds; ++r)
    env->DeleteLocalRef(env->NewString(reinterpret_cast<const jchar *>(units.data()), length));
  auto t2 = Clock::now();
  VariantClear(&v);
  return pair(env, nanosPer(t0, t1, rounds), nanosPer(t1, t2, rounds));
}

// {toVariant of a Java String ns, floor ns}: the floor reads the units and makes a BSTR of them.
JNIEXPORT jdoubleArray JNICALL Java_WendaxBenchNatives_stringToBstr(JNIEnv *env, jclass, jstring text, jint rounds) {
  wendax::WendaxService *s = service();
  auto t0 = Clock::now();
  for (jint r = 0; r < rounds; ++r) {
    VARIANT v;
    VariantInit(&v);
    s->toVariant(env, text, &v);
    VariantClear(&v);
  }
  auto t1 = Clock::now();
  const jsize len = env->GetStringLength(text);
  std::vector<jchar> units(static_cast<size_t>(len));
  for (jint r = 0; r < rounds; ++r) {
    env->GetStringRegion(text, 0, len, units.data());
    BSTR b = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(units.data()), static_cast<UINT>(len));
    asm volatile("" : : "r"(b) : "memory");
    SysFreeString(b);
  }
  auto t2 = Clock::now();
  return pair(env, nanosPer(t0, t1, rounds), nanosPer(t1, t2, rounds));
}

// {IDispatch::Invoke of a member through the dispatch proxy ns, the direct JNI call ns}: the
// member is a method of `target` taking the ints of `args` (0 or 2 of them) and returning int.
JNIEXPORT jdoubleArray JNICALL Java_WendaxBenchNatives_dispatchCall(JNIEnv *env, jclass, jobject target, jstring member,
                                                                   jstring signature, jintArray args, jint rounds) {
  wendax::WendaxService *s = service();
  wxp::ComPtr<IDispatch> d;
  s->getComObject(env, nullptr, &IID_IDispatch, target, d.receive_void());
  const jchar *name = env->GetStringChars(member, nullptr);
  std::u16string text(reinterpret_cast<const char16_t *>(name), static_cast<size_t>(env->GetStringLength(member)));
  env->ReleaseStringChars(member, name);
  LPOLESTR names[1] = {text.data()};
  DISPID id = 0;
  d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  const jsize n = env->GetArrayLength(args);
  std::vector<jint> values(static_cast<size_t>(n));
  env->GetIntArrayRegion(args, 0, n, values.data());
  std::vector<VARIANT> argv(static_cast<size_t>(n));
  for (jsize i = 0; i < n; ++i) {
    VariantInit(&argv[n - 1 - i]);
    argv[n - 1 - i].vt = VT_I4;
    argv[n - 1 - i].lVal = values[i];
  }
  DISPPARAMS params{argv.data(), nullptr, static_cast<UINT>(n), 0};
  auto t0 = Clock::now();
  for (jint r = 0; r < rounds; ++r) {
    VARIANT result;
    VariantInit(&result);
    d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&result);
  }
  auto t1 = Clock::now();
  const char *sig = env->GetStringUTFChars(signature, nullptr);
  jclass cls = env->GetObjectClass(target);
  const char *method = env->GetStringUTFChars(member, nullptr);
  jmethodID mid = env->GetMethodID(cls, method, sig);
  env->ReleaseStringUTFChars(member, method);
  env->ReleaseStringUTFChars(signature, sig);
  for (jint r = 0; r < rounds; ++r) {
    if (n == 2)
      env->CallIntMethod(target, mid, values[0], values[1]);
    else
      env->CallIntMethod(target, mid);
  }
  auto t2 = Clock::now();
  return pair(env, nanosPer(t0, t1, rounds), nanosPer(t1, t2, rounds));
}

}  // extern "C"
