// Loading a class by name through a class loader, with JNI FindClass as the fallback.
#include <string>

#include "../java_to_com/service_impl.h"
#include "module.h"
#include "wxp/utf.h"

namespace wendax {

namespace {
// Turns a class name into a local class reference, trying the given loader's loadClass first and
// JNI FindClass when there is no loader or it fails. The ClassLoader reference and method ID are
// looked up on first use and shared under the module lock. Java exceptions are cleared on the way,
// so callers see only an HRESULT.
constexpr char16_t kPrefix[] = u"WendaxModule::FindClass: ";

HRESULT fail(std::u16string_view what) { return moduleErrorReport(std::u16string(kPrefix) + std::u16string(what)); }
}  // namespace

HRESULT WendaxModule::FindClass(JNIEnv *env, jobject loader, const char *name, jclass *out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!env || !name) return E_INVALIDARG;
  if (loader) {
    lock();
    // The class reference is stored last, so once it is set loadClass_ is valid too; a failed
    // look-up leaves it empty and the next call tries again.
    if (!classLoaderClass_) {
      LocalRef<jclass> cls(env, env->FindClass("java/lang/ClassLoader"));
      if (!cls) {
        env->ExceptionClear();
        unlock();
        return fail(u"cannot find ClassLoader class");
      }
      loadClass_ = env->GetMethodID(cls.get(), "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
      if (!loadClass_) {
        env->ExceptionClear();
        unlock();
        return fail(u"cannot find loadClass() method");
      }
      classLoaderClass_ = GlobalRef<jclass>::make(env, cls.get());
    }
    jmethodID loadClass = loadClass_;
    unlock();
    std::string dotted(name);
    // loadClass expects java.lang.String where FindClass expects java/lang/String; `name` keeps
    // its slashes for the fallback.
    for (char &c : dotted)
      if (c == '/') c = '.';
    LocalRef<jstring> javaName(env, env->NewStringUTF(dotted.c_str()));
    if (javaName) {
      jobject cls = env->CallObjectMethod(loader, loadClass, javaName.get());
      if (!env->ExceptionCheck() && cls) {
        *out = static_cast<jclass>(cls);
        return S_OK;
      }
      if (cls) env->DeleteLocalRef(cls);
    }
    // FindClass must not be called with an exception pending, so the loader's failure is dropped
    // here.
    env->ExceptionClear();
  }
  jclass cls = env->FindClass(name);
  if (!env->ExceptionCheck() && cls) {
    *out = cls;
    return S_OK;
  }
  env->ExceptionClear();
  return fail(u"cannot find class " + wxp::utf8_to_utf16(name));
}

}  // namespace wendax
