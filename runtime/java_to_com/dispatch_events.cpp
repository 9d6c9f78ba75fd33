// Events from COM objects to Java: Dispatch.events advises a sink of this file to a connection
// point of the object. The sink answers the source interface and IDispatch; each Invoke it gets
// is named through the source interface's type information and handed, with its arguments
// converted by Dispatch's value layer, to com.halvex.wendax.EventSink.dispatch on the thread the
// object fires on (attached to the JVM for the call when it was not).
//
// Natives here: Dispatch.adviseEvents and Dispatch.unadviseEvents.
#include <atomic>
#include <new>
#include <string>

#include "dispatch_support.h"
#include "guard.h"
#include "handles.h"
#include "natives.h"
#include "ocidl.h"
#include "wxp/com_event_source.h"
#include "wxp/scoped_bstr.h"

namespace wendax {

namespace {

// The JNI environment of the calling thread for one scope; a thread the JVM does not know is
// attached as a daemon and detached again at scope exit.
class ScopedThreadEnv {
 public:
  explicit ScopedThreadEnv(JavaVM *vm) : vm_(vm) {
    if (vm_->GetEnv(reinterpret_cast<void **>(&env_), JNI_VERSION_1_6) == JNI_OK) return;
    env_ = nullptr;
    JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char *>("Wendax event source"), nullptr};
    if (vm_->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env_), &args) == JNI_OK) attached_ = true;
    else env_ = nullptr;
  }
  ScopedThreadEnv(const ScopedThreadEnv &) = delete;
  ScopedThreadEnv &operator=(const ScopedThreadEnv &) = delete;
  ~ScopedThreadEnv() {
    if (attached_) vm_->DetachCurrentThread();
  }
  JNIEnv *get() const { return env_; }

 private:
  JavaVM *vm_;
  JNIEnv *env_ = nullptr;
  bool attached_ = false;
};

class EventSink final : public IDispatch {
 public:
  EventSink(JavaVM *vm, const IID &source, wxp::ComPtr<ITypeInfo> info, GlobalRef<jobject> target, jmethodID dispatch)
      : vm_(vm), source_(source), info_(std::move(info)), target_(std::move(target)), dispatch_(dispatch) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == source_) {
      *ppv = static_cast<IDispatch *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
      ScopedThreadEnv env(vm_);
      target_.reset(env.get());
      delete this;
    }
    return n;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override {
    if (!n) return E_INVALIDARG;
    *n = info_ ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID, ITypeInfo **out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (i != 0 || !info_) return DISP_E_BADINDEX;
    *out = info_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT n, LCID, DISPID *ids) override {
    if (!info_) return DISP_E_UNKNOWNNAME;
    return DispGetIDsOfNames(info_.get(), names, n, ids);
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *params, VARIANT *result,
                                   EXCEPINFO *excep, UINT *) override {
    if (result) VariantInit(result);
    ScopedThreadEnv scoped(vm_);
    JNIEnv *env = scoped.get();
    ServiceHold s;  // the service stays alive for the call, or there is none
    if (!env || !s) return E_UNEXPECTED;  // no JVM for this thread, or the runtime has stopped
    const UINT count = params ? params->cArgs : 0;
    LocalFrame frame(env, static_cast<jint>(16 + count));
    if (!frame.ok()) {
      env->ExceptionClear();
      return E_OUTOFMEMORY;
    }
    LocalRef<jstring> name;
    if (info_) {
      wxp::ScopedBstr member;
      UINT found = 0;
      if (SUCCEEDED(info_->GetNames(id, member.receive(), 1, &found)) && found == 1)
        name = LocalRef<jstring>(env, new_java_string(env, member.view()));
    }
    LocalRef<jobjectArray> args(env, s->newObjectArray(env, static_cast<jsize>(count), nullptr));
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count && args && !env->ExceptionCheck(); ++i) {
      LocalRef<jobject> arg(env, DispatchValues::toJava(s, env, &params->rgvarg[count - 1 - i]));
      if (!env->ExceptionCheck()) env->SetObjectArrayElement(args.get(), static_cast<jsize>(i), arg.get());
    }
    if (args && !env->ExceptionCheck()) env->CallVoidMethod(target_.get(), dispatch_, name.get(), id, args.get());
    if (env->ExceptionCheck()) {
      EXCEPINFO described;
      s->describeJavaException(env, &described);
      hr = DISP_E_EXCEPTION;
      if (excep) *excep = described;
      else {
        SysFreeString(described.bstrSource);
        SysFreeString(described.bstrDescription);
        SysFreeString(described.bstrHelpFile);
      }
    }
    return hr;
  }

 private:
  ~EventSink() = default;

  std::atomic<ULONG> refs_{1};
  JavaVM *vm_;
  IID source_;
  wxp::ComPtr<ITypeInfo> info_;  // the source interface's, for the names of its members; may be null
  GlobalRef<jobject> target_;    // the Java EventSink, deleted at the last release
  jmethodID dispatch_;
};

}  // namespace

}  // namespace wendax

using namespace wendax;

extern "C" {

// Dispatch.adviseEvents(handle, sink, iid): advises a sink that calls sink.dispatch for every
// event of the outgoing interface iid (null: the object's default source); returns
// {connection point handle, cookie}.
JNIEXPORT jlongArray JNICALL Java_com_halvex_wendax_Dispatch_adviseEvents(JNIEnv *env, jclass, jlong handle,
                                                                    jobject target, jstring iidText) {
  return nativeEntry(env, jlongArray{nullptr}, [&]() -> jlongArray {
    ServiceHold s = requireService(env);
    if (!s) return nullptr;
    s->drainPendingReleases(DrainMode::kNatives);
    if (!DispatchValues::ensure(env)) return nullptr;
    IDispatch *disp = dispatchOfHandle(s, env, handle);
    if (!disp) return nullptr;
    if (!target) return raise(s, env, E_INVALIDARG, jlongArray{nullptr});
    LocalRef<jclass> targetClass(env, env->GetObjectClass(target));
    jmethodID dispatch = env->GetMethodID(targetClass.get(), "dispatch", "(Ljava/lang/String;I[Ljava/lang/Object;)V");
    if (!dispatch) return nullptr;
    JavaVM *vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK) return raise(s, env, E_UNEXPECTED, jlongArray{nullptr});

    HRESULT hr = S_OK;
    IID source{};
    wxp::ComPtr<IConnectionPoint> point;
    wxp::ComPtr<ITypeInfo> info;
    IID wanted{};
    if (iidText) {
      hr = parseGuidString(env, iidText, &wanted);
      if (FAILED(hr)) return raise(s, env, hr, jlongArray{nullptr});
    }
    if (!guarded(s, env, "FindConnectionPoint", "COM", disp, [&] {
          hr = wxp::com::find_event_source(disp, iidText ? &wanted : nullptr, &source, point.receive(), info.receive());
        }))
      return raise(s, env, DISP_E_EXCEPTION, jlongArray{nullptr});
    if (FAILED(hr)) return raise(s, env, hr, jlongArray{nullptr});

    auto *sink = new EventSink(vm, source, std::move(info), GlobalRef<jobject>::make(env, target), dispatch);
    DWORD cookie = 0;
    if (!guarded(s, env, "Advise", "COM", point.get(), [&] { hr = point->Advise(sink, &cookie); }))
      hr = DISP_E_EXCEPTION;
    sink->Release();  // the connection point holds the sink now, or nothing does
    if (FAILED(hr)) return raise(s, env, hr, jlongArray{nullptr});
    LocalRef<jlongArray> out(env, env->NewLongArray(2));
    if (!out) {
      point->Unadvise(cookie);
      return nullptr;
    }
    const jlong values[2] = {handleOf(point.get()), static_cast<jlong>(cookie)};
    env->SetLongArrayRegion(out.get(), 0, 2, values);
    (void)point.release();  // the handle in the result owns the reference
    return out.release();
  });
}

// Dispatch.unadviseEvents(pointHandle, cookie): ends one connection; the handle stays the caller's.
JNIEXPORT void JNICALL Java_com_halvex_wendax_Dispatch_unadviseEvents(JNIEnv *env, jclass, jlong pointHandle,
                                                                jint cookie) {
  nativeEntryVoid(env, [&] {
    ServiceHold s = requireService(env);
    if (!s) return;
    auto *point = pointerOf<IConnectionPoint>(pointHandle);
    if (!point) return s->throwComException(env, E_POINTER);
    HRESULT hr = S_OK;
    if (!guarded(s, env, "Unadvise", "COM", point, [&] { hr = point->Unadvise(static_cast<DWORD>(cookie)); }))
      hr = DISP_E_EXCEPTION;
    if (FAILED(hr)) s->throwComException(env, hr);
  });
}

}  // extern "C"
