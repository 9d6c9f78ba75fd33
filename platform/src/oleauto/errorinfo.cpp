// Error objects and the per-thread error information slot.
#include <atomic>
#include <optional>
#include <string>

#include "wxp/com_ptr.h"
#include "wxp/oleauto_bstr.h"
#include "wxp/oleauto_errorinfo.h"

namespace {

// One object answering both ICreateErrorInfo (to fill it) and IErrorInfo (to read it). A text
// never set reads back as a null BSTR; an empty one as an empty BSTR.
class ErrorInfo final : public ICreateErrorInfo, public IErrorInfo {
 public:
  // IUnknown: both bases share one identity, reached through the ICreateErrorInfo base.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ICreateErrorInfo) {
      *ppv = static_cast<ICreateErrorInfo *>(this);
    } else if (riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo *>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // ICreateErrorInfo
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
    guid_ = rguid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return assign(source_, text); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return assign(description_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return assign(help_file_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
    help_context_ = context;
    return S_OK;
  }

  // IErrorInfo
  HRESULT STDMETHODCALLTYPE GetGUID(GUID *out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR *out) override { return read(source_, out); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR *out) override { return read(description_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR *out) override { return read(help_file_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD *out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = help_context_;
    return S_OK;
  }

 private:
  ~ErrorInfo() = default;

  static HRESULT assign(std::optional<std::u16string> &field, LPOLESTR text) {
    try {
      if (text == nullptr) {
        field.reset();
      } else {
        field = std::u16string(text);
      }
    } catch (const std::bad_alloc &) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  static HRESULT read(const std::optional<std::u16string> &field, BSTR *out) {
    if (out == nullptr) return E_INVALIDARG;
    if (!field) {
      *out = nullptr;
      return S_OK;
    }
    BSTR copy = SysAllocStringLen(field->data(), static_cast<UINT>(field->size()));
    if (copy == nullptr) return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  GUID guid_ = GUID_NULL;
  std::optional<std::u16string> source_, description_, help_file_;
  DWORD help_context_ = 0;
};

// The calling thread's error object, released when the thread ends.
thread_local wxp::ComPtr<IErrorInfo> t_error_info;

}  // namespace

EXTERN_C WXP_API HRESULT STDAPICALLTYPE CreateErrorInfo(ICreateErrorInfo **pperrinfo) {
  if (pperrinfo == nullptr) return E_INVALIDARG;
  auto *info = new (std::nothrow) ErrorInfo();
  if (info == nullptr) return E_OUTOFMEMORY;
  *pperrinfo = info;
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SetErrorInfo(ULONG dwReserved, IErrorInfo *perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  wxp::ComPtr<IErrorInfo> next(perrinfo);
  t_error_info.swap(next);  // `next` now holds the old object, released once the slot is set
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE GetErrorInfo(ULONG dwReserved, IErrorInfo **pperrinfo) {
  if (pperrinfo == nullptr || dwReserved != 0) return E_INVALIDARG;
  *pperrinfo = t_error_info.release();
  return *pperrinfo != nullptr ? S_OK : S_FALSE;
}
