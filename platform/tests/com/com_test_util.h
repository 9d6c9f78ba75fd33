// Helpers of the COM runtime's tests: a fake object that counts its references.
#pragma once
#include <atomic>

#include "ole2.h"
#include "wxp/com_ptr.h"

namespace comtest {

// Lives on the stack or in a fixture; counts references and never deletes itself, so that a test
// can check that every reference handed out came back.
class CountingObject final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  std::atomic<ULONG> refs{1};  // the test's own reference
};

// CoInitializeEx for the scope of a test body.
class ComScope {
 public:
  explicit ComScope(DWORD mode = COINIT_MULTITHREADED) : hr(CoInitializeEx(nullptr, mode)) {}
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
  HRESULT hr;
};

}  // namespace comtest
