// Cross-thread release: the pending-release queue drained on the STA thread, prompted by an
// asynchronous procedure call, and the guarded release shared by every release of a handle.
#include "guard.h"
#include "service_impl.h"

namespace wendax {

namespace {

// The APC routine, run on the STA thread while it waits alertably. Its parameter names the
// service object that queued it: one queued before a Finalize finds a later object, or none.
void CALLBACK drainApc(ULONG_PTR generation) {
  ServiceHold service;
  if (service && service->generation == generation && service->onStaThread())
    service->drainPendingReleases(DrainMode::kApc);
}

}  // namespace

HRESULT WendaxServiceImpl::guardedRelease(JNIEnv *env, IUnknown *object) {
  bool ok = guarded(this, env, "Release", "COM", object, [&] { object->Release(); });
  return ok ? S_OK : DISP_E_EXCEPTION;
}

void WendaxServiceImpl::releaseInSta(JNIEnv *env, IUnknown *object) {
  if (!object) return;
  if (inMta) {
    guardedRelease(env, object);
    return;
  }
  EnterCriticalSection(&releaseLock);
  pending.push_back(object);
  pendingCount.store(pending.size());
  if (GetCurrentThreadId() == staThreadId) {
    // On the STA thread the release happens before the call returns, together with those
    // queued earlier, even while an APC is still outstanding (it then finds the queue empty).
    drainPendingReleases(apcQueued ? DrainMode::kNatives : DrainMode::kApc);
  } else if (!apcQueued) {
    if (QueueUserAPC(drainApc, staThread, generation)) {
      apcQueued = true;
    } else {
      trace(env, std::u16string_view(u"Can't QueueUserAPC()"));
    }
  }
  LeaveCriticalSection(&releaseLock);
}

void WendaxServiceImpl::drainPendingReleases(DrainMode mode) {
  if (inMta) return;
  if (mode == DrainMode::kNatives && pendingCount.load() == 0) return;
  EnterCriticalSection(&releaseLock);
  if (mode == DrainMode::kApc) {
    apcQueued = false;
  }
  if (GetCurrentThreadId() != staThreadId) {
    LeaveCriticalSection(&releaseLock);
    return;
  }
  if (!pending.empty()) {
    // A Release may call back into the runtime and queue more; take the batch first.
    std::vector<IUnknown *> batch;
    batch.swap(pending);
    pendingCount.store(0);
    for (IUnknown *p : batch) guardedRelease(initEnv, p);
  }
  LeaveCriticalSection(&releaseLock);
}

HRESULT WendaxServiceImpl::globalInterfaceTable(IGlobalInterfaceTable **out) {
  if (!git) {
    HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, git.receive_void());
    if (FAILED(hr)) return hr;
  }
  *out = git.get();
  return S_OK;
}

}  // namespace wendax

using namespace wendax;

extern "C" {

// MultithreadedComObjectProxy.onStaThread(): whether a proxy made now holds a pointer of the STA
// thread, which its cleaner must then give back through that thread's queue.
JNIEXPORT jboolean JNICALL Java_com_halvex_wendax_MultithreadedComObjectProxy_onStaThread(JNIEnv *, jclass) {
  ServiceHold s;
  return s && s->onStaThread() ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
