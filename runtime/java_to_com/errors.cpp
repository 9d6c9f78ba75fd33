// Failures across the bridge: ComException from HRESULTs and COM error information, COM error
// information from Java exceptions, the module error report, and tracing through WendaxTrace.
#include <cstdio>
#include <string>

#include "guard.h"
#include "java_strings.h"
#include "service_impl.h"
#include "wxp/scoped_bstr.h"
#include "wxp/utf.h"
#include "../com_to_java/module.h"

namespace wendax {

namespace {

constexpr char16_t kJvmSource[] = u"JVM";
constexpr char16_t kUnknownJavaException[] = u"unknown Java exception occurred";

std::u16string automationExceptionText(HRESULT hr) {
  char buf[64];
  snprintf(buf, sizeof buf, "automation exception: HRESULT=0x%x", static_cast<unsigned>(hr));
  return wxp::utf8_to_utf16(buf);
}

// A BSTR of a Java string; `fallback` when the string is null or empty.
BSTR javaToBstrOr(JNIEnv *env, jstring s, const char16_t *fallback) {
  if (s) {
    JavaChars chars(env, s);
    if (chars.size() > 0) return SysAllocStringLen(chars.data(), static_cast<UINT>(chars.size()));
  }
  return SysAllocString(fallback);
}

}  // namespace

std::u16string guardMessage(const char *call, const char *kind, const void *object) {
  char buf[160];
  snprintf(buf, sizeof buf, "C++ exception occured during %s() of %s object 0x%llx", call, kind,
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object)));
  return wxp::utf8_to_utf16(buf);
}

void WendaxServiceImpl::throwComException(JNIEnv *env, HRESULT hr) {
  LocalRef<jstring> source;
  LocalRef<jstring> description;
  bool haveDescription = false;

  wxp::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.receive()) == S_OK && info) {
    wxp::ScopedBstr src;
    wxp::ScopedBstr desc;
    if (SUCCEEDED(info->GetSource(src.receive())) && src.get()) source = LocalRef<jstring>(env, bstrToJava(env, src.get()));
    if (SUCCEEDED(info->GetDescription(desc.receive())) && desc.get()) {
      description = LocalRef<jstring>(env, bstrToJava(env, desc.get()));
      haveDescription = true;
    }
    if (!source) source = LocalRef<jstring>(env, new_java_string(env, kBridgeCaption));
  } else {
    LPWSTR text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (n > 0 && text) {
      description = LocalRef<jstring>(env, new_java_string(env, {text, n}));
      haveDescription = true;
    }
    if (text) LocalFree(text);
    source = LocalRef<jstring>(env, new_java_string(env, kBridgeCaption));
  }
  if (!haveDescription) description = LocalRef<jstring>(env, new_java_string(env, automationExceptionText(hr)));

  LocalRef<jthrowable> exception(
      env, static_cast<jthrowable>(env->NewObject(java.comException.get(), java.comExceptionCtor, static_cast<jint>(hr),
                                                  source.get(), description.get())));
  if (!exception) return;  // the constructor's own exception stays pending
  traceException(env, exception.get());
  env->Throw(exception.get());
}

void WendaxServiceImpl::describeJavaException(JNIEnv *env, EXCEPINFO *out) {
  *out = EXCEPINFO{};
  LocalRef<jthrowable> thrown(env, env->ExceptionOccurred());
  if (!thrown) return;
  env->ExceptionClear();
  traceException(env, thrown.get());

  HRESULT code = DISP_E_EXCEPTION;
  LocalRef<jstring> source;
  LocalRef<jstring> description;
  if (env->IsInstanceOf(thrown.get(), java.comException.get())) {
    code = env->CallIntMethod(thrown.get(), java.comExceptionGetCode);
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (code == 0) code = DISP_E_EXCEPTION;
    if (code >= 0) {
      out->scode = code;
      return;
    }
    source = LocalRef<jstring>(env, static_cast<jstring>(env->CallObjectMethod(thrown.get(), java.comExceptionGetSource)));
    if (env->ExceptionCheck()) env->ExceptionClear();
    description =
        LocalRef<jstring>(env, static_cast<jstring>(env->CallObjectMethod(thrown.get(), java.comExceptionGetDescription)));
    if (env->ExceptionCheck()) env->ExceptionClear();
  } else {
    description = LocalRef<jstring>(env, static_cast<jstring>(env->CallObjectMethod(thrown.get(), java.objectToString)));
    if (env->ExceptionCheck()) env->ExceptionClear();
  }
  out->bstrSource = javaToBstrOr(env, source.get(), kJvmSource);
  out->bstrDescription = javaToBstrOr(env, description.get(), kUnknownJavaException);
  out->scode = code;
}

HRESULT WendaxServiceImpl::reportJavaException(JNIEnv *env) {
  if (!env->ExceptionCheck()) return S_OK;  // the common case, without describing nothing
  EXCEPINFO info;
  describeJavaException(env, &info);
  if (FAILED(info.scode)) {
    wxp::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.receive()))) {
      create->SetSource(info.bstrSource);
      create->SetDescription(info.bstrDescription);
      wxp::ComPtr<IErrorInfo> error;
      if (SUCCEEDED(create.query(error))) SetErrorInfo(0, error.get());
    }
  }
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  return info.scode;
}

void WendaxServiceImpl::trace(JNIEnv *env, const OLECHAR *text) {
  if (!text) return;
  trace(env, std::u16string_view(text, wxp::u16len(text)));
}

// Tracing never changes the outcome of what it traces: Java is not called while an exception is
// pending, and an exception that tracing itself raises is dropped.
void WendaxServiceImpl::trace(JNIEnv *env, std::u16string_view text) {
  if (!traceEnabled || !env || env->ExceptionCheck()) return;
  LocalRef<jstring> line(env, new_java_string(env, text));
  if (line) env->CallStaticVoidMethod(java.trace.get(), java.tracePrintln, line.get());
  if (env->ExceptionCheck()) env->ExceptionClear();
}

void WendaxServiceImpl::traceException(JNIEnv *env, jthrowable throwable) {
  if (!traceEnabled || !env || env->ExceptionCheck()) return;
  env->CallStaticVoidMethod(java.trace.get(), java.tracePrintException, throwable);
  if (env->ExceptionCheck()) env->ExceptionClear();
}

HRESULT moduleErrorReport(std::u16string_view text) {
  JNIEnv *env = WendaxModule::instance().GetThreadEnv();
  ServiceHold service;
  if (env && service) service->trace(env, text);
  wxp::ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.receive()))) {
    std::u16string source(kBridgeCaption);
    std::u16string description(text);
    create->SetSource(source.data());
    create->SetDescription(description.data());
    wxp::ComPtr<IErrorInfo> error;
    if (SUCCEEDED(create.query(error))) SetErrorInfo(0, error.get());
  }
  return E_FAIL;
}

}  // namespace wendax
