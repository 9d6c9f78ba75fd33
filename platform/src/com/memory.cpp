// COM task memory and the task allocator.
#include <cstdlib>
#include <cstring>

#include "wxp/com_memory.h"

namespace {

// Task blocks carry their requested size in front, so that IMalloc::GetSize is exact and
// DidAlloc can recognise them.
struct alignas(16) TaskHeader {
  SIZE_T size;
  uint64_t magic;
};
constexpr uint64_t kTaskMagic = 0x5461736b4d656d21ULL;

TaskHeader *header_of(void *pv) { return static_cast<TaskHeader *>(pv) - 1; }

void *task_alloc(SIZE_T cb) {
  if (cb > SIZE_MAX - sizeof(TaskHeader)) return nullptr;
  auto *header = static_cast<TaskHeader *>(std::malloc(sizeof(TaskHeader) + cb));
  if (header == nullptr) return nullptr;
  header->size = cb;
  header->magic = kTaskMagic;
  return header + 1;
}

void task_free(void *pv) {
  if (pv == nullptr) return;
  TaskHeader *header = header_of(pv);
  header->magic = 0;
  std::free(header);
}

void *task_realloc(void *pv, SIZE_T cb) {
  if (pv == nullptr) return task_alloc(cb);
  if (cb == 0) {
    task_free(pv);
    return nullptr;
  }
  if (cb > SIZE_MAX - sizeof(TaskHeader)) return nullptr;
  auto *header = static_cast<TaskHeader *>(std::realloc(header_of(pv), sizeof(TaskHeader) + cb));
  if (header == nullptr) return nullptr;  // the old block stays valid
  header->size = cb;
  return header + 1;
}

// The process's one task allocator; it lives for the whole process, so reference counting is
// accepted but never frees it.
class TaskMalloc final : public IMalloc {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMalloc) {
      *ppv = static_cast<IMalloc *>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  void *STDMETHODCALLTYPE Alloc(SIZE_T cb) override { return task_alloc(cb); }
  void *STDMETHODCALLTYPE Realloc(void *pv, SIZE_T cb) override { return task_realloc(pv, cb); }
  void STDMETHODCALLTYPE Free(void *pv) override { task_free(pv); }
  SIZE_T STDMETHODCALLTYPE GetSize(void *pv) override {
    if (pv == nullptr || header_of(pv)->magic != kTaskMagic) return static_cast<SIZE_T>(-1);
    return header_of(pv)->size;
  }
  int STDMETHODCALLTYPE DidAlloc(void *pv) override {
    if (pv == nullptr) return -1;
    return header_of(pv)->magic == kTaskMagic ? 1 : 0;
  }
  void STDMETHODCALLTYPE HeapMinimize() override {}
};

TaskMalloc g_task_malloc;

}  // namespace

EXTERN_C WXP_API LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb) { return task_alloc(cb); }

EXTERN_C WXP_API LPVOID STDAPICALLTYPE CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return task_realloc(pv, cb); }

EXTERN_C WXP_API void STDAPICALLTYPE CoTaskMemFree(LPVOID pv) { task_free(pv); }

EXTERN_C WXP_API HRESULT STDAPICALLTYPE CoGetMalloc(DWORD dwMemContext, IMalloc **ppMalloc) {
  if (ppMalloc == nullptr) return E_INVALIDARG;
  if (dwMemContext != MEMCTX_TASK) {
    *ppMalloc = nullptr;
    return E_INVALIDARG;
  }
  *ppMalloc = &g_task_malloc;
  return S_OK;
}
