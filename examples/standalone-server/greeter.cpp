// Standalone.Greeter: an in-process automation server built against the installed Wendax
// package only. IDispatch is answered from the type library embedded in the library, and
// DllRegisterServer runs greeter.rgs and registers that type library.
#define GREETERLIB_DEFINE_GUIDS
#include "Greeter_h.h"

#include <string>

#include "oleauto.h"
#include "windows.h"
#include "wxp/module_frame.h"

namespace {

// IDispatch comes from DualDispatch, over IGreeter's type information in the embedded type library.
class Greeter : public wxp::com::DualDispatch<IGreeter> {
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
  HRESULT final_construct() { return load_type_info(); }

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
  std::u16string greeting_ = u"Hello";
};

const wxp::com::ClassEntry kClasses[] = {
    {&CLSID_Greeter, &wxp::com::Creator<Greeter>::create, nullptr, 101, u"Standalone.Greeter.1",
     u"Standalone greeter"},
};

wxp::com::Module g_module(kClasses, &LIBID_GreeterLib);

}  // namespace

WXP_MODULE_EXPORTS(g_module)
WXP_MODULE_DLLMAIN(g_module)
