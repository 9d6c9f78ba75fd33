// The COM side of the second model: a tally that adds up, carries a label, hands out its own
// twin (the same object) and describes the type of a VARIANT. "Tally.Counter.1".
#define TALLY_DEFINE_GUIDS
#include "Tally_h.h"

#include <atomic>
#include <string>

#include "oleauto.h"
#include "windows.h"
#include "wxp/module_frame.h"

namespace {

const CLSID CLSID_TallyCounter = {0x9D3C2B12, 0x4A5E, 0x4F60, {0x8B, 0x7C, 0x2D, 0x1E, 0x0F, 0x9A, 0x8B, 0x02}};

// The IUnknown methods are not defined here. Instances are made through Creator<Counter>, named in
// kClasses.
class Counter : public ITally {
 public:
  // IDispatch is reached by way of ITally, so both entries lead to the same ITally part of the
  // object.
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY(Counter, ITally),
        WXP_INTERFACE_ENTRY2(Counter, IDispatch, ITally),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }
  // Zero type infos agrees with the E_NOTIMPL of the next three methods: clients must bind early,
  // through ITally itself.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override {
    return E_NOTIMPL;
  }

  // The sum lives as long as the object: from 0, Add(5) returns 5 and a following Add(-2) returns
  // 3.
  HRESULT STDMETHODCALLTYPE Add(LONG amount, LONG *total) override {
    if (!total) return E_POINTER;
    *total = total_ += amount;
    return S_OK;
  }
  // The caller owns the returned BSTR. An empty label still yields a non-null BSTR, so a null one
  // can only mean that allocation failed.
  HRESULT STDMETHODCALLTYPE getLabel(BSTR *label) override {
    if (!label) return E_POINTER;
    *label = SysAllocStringLen(label_.data(), static_cast<UINT>(label_.size()));
    return *label ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE setLabel(BSTR label) override {
    // A null BSTR counts as the empty label. SysStringLen keeps embedded NULs.
    label_ = label ? std::u16string(label, SysStringLen(label)) : std::u16string();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Twin(ITally **twin) override {
    if (!twin) return E_POINTER;
    *twin = this;
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Describe(VARIANT value, BSTR *text) override {
    if (!text) return E_POINTER;
    // A VT_I4 of 7 gives "vt 3 7"; a VT_BSTR gives just "vt 8".
    std::string s = "vt " + std::to_string(value.vt);
    if (value.vt == VT_I4) s += " " + std::to_string(value.lVal);
    *text = SysAllocStringLen(std::u16string(s.begin(), s.end()).c_str(), static_cast<UINT>(s.size()));
    return *text ? S_OK : E_OUTOFMEMORY;
  }

 private:
  LONG total_ = 0;
  std::u16string label_;
};

const wxp::com::ClassEntry kClasses[] = {
    {&CLSID_TallyCounter, &wxp::com::Creator<Counter>::create, nullptr, 101, u"Tally.Counter.1", u"Tally counter"},
};

wxp::com::Module g_module(kClasses);

}  // namespace

WXP_MODULE_EXPORTS(g_module)

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module.init(instance);
  if (reason == DLL_PROCESS_DETACH) g_module.term();
  return TRUE;
}
