// Standalone.Greeter: an in-process automation server built against the installed Wendax
// package only. IDispatch is answered from the type library embedded in the library, and
// DllRegisterServer runs greeter.rgs and registers that type library.
#define GREETERLIB_DEFINE_GUIDS
#include "Greeter_h.h"

#include <string>

#include "oleauto.h"
#include "windows.h"
#include "wxp/com_ptr.h"
#include "wxp/module_frame.h"
#include "wxp/scoped_bstr.h"

namespace {

class Greeter : public IGreeter {
 public:
  // The first row answers IID_IUnknown.
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY(Greeter, IGreeter),
        WXP_INTERFACE_ENTRY2(Greeter, IDispatch, IGreeter),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }
  // The type information IDispatch answers from, out of the library's own type library.
  HRESULT final_construct() { return wxp::com::detail::current_module->type_info_of(IID_IGreeter, info_.receive()); }

  // IDispatch over the type information.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override {
    if (!n) return E_INVALIDARG;
    *n = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID, ITypeInfo **ti) override {
    if (!ti) return E_INVALIDARG;
    *ti = nullptr;
    if (i != 0) return DISP_E_BADINDEX;
    info_->AddRef();
    *ti = info_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT n, LCID, DISPID *ids) override {
    return DispGetIDsOfNames(info_.get(), names, n, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *p, VARIANT *r, EXCEPINFO *e,
                                   UINT *a) override {
    return DispInvoke(static_cast<IGreeter *>(this), info_.get(), id, flags, p, r, e, a);
  }

  // IGreeter
  HRESULT STDMETHODCALLTYPE Greet(BSTR name, BSTR *text) override {
    if (!text) return E_POINTER;
    std::u16string s = greeting_ + u" " + std::u16string(name ? name : u"", name ? SysStringLen(name) : 0);
    *text = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *text ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_Greeting(BSTR *word) override {
    if (!word) return E_POINTER;
    *word = SysAllocStringLen(greeting_.data(), static_cast<UINT>(greeting_.size()));
    return *word ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_Greeting(BSTR word) override {
    greeting_.assign(word ? word : u"", word ? SysStringLen(word) : 0);
    return S_OK;
  }

 private:
  wxp::ComPtr<ITypeInfo> info_;
  std::u16string greeting_ = u"Hello";
};

const wxp::com::ClassEntry kClasses[] = {
    {&CLSID_Greeter, &wxp::com::Creator<Greeter>::create, nullptr, 101, u"Standalone.Greeter.1",
     u"Standalone greeter"},
};

wxp::com::Module g_module(kClasses, &LIBID_GreeterLib);

}  // namespace

WXP_MODULE_EXPORTS(g_module)

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module.init(instance);
  if (reason == DLL_PROCESS_DETACH) g_module.term();
  return TRUE;
}
