// The double's automation library: the command-execution class, which runs one versictl command
// on the repository state, and the application class, whose view lookup reads the views of the
// state. It implements the interfaces exactly as the connection library declares them (ovi.h):
// the command method first after IDispatch; the application's view lookup as its 26th own method
// (slot 32); a view's tag, snapshot and Orbit flags as its own methods 1, 10 and 12 (slots 7, 16
// and 18).
#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "ovi.h"
#include "repository.h"
#include "wxp/com_ptr.h"
#include "wxp/module_frame.h"
#include "wxp/utf.h"

using farnholt::CLSID_OviApplication;
using farnholt::CLSID_OviCommand;
using farnholt::IID_IOviApplication;
using farnholt::IID_IOviCommand;
using farnholt::IID_IOviView;
using farnholt::IOviApplication;
using farnholt::IOviCommand;
using farnholt::IOviView;

namespace {

// IDispatch answered without type information: the double is driven through its vtables.
template <class Base>
struct NoTypeInfo : Base {
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *,
                                   UINT *) override {
    return E_NOTIMPL;
  }
};

// The methods of an interface that the double does not implement.
#define UNUSED_METHOD(n) \
  HRESULT STDMETHODCALLTYPE Unused##n() override { return E_NOTIMPL; }

// Sets the thread's error information to a description with the double as its source.
void set_error(const std::string &description) {
  wxp::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.receive()))) return;
  std::u16string text = wxp::utf8_to_utf16(description);
  create->SetDescription(text.data());
  create->SetSource(const_cast<LPOLESTR>(u"Versilo.Ovi"));
  wxp::ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.query(info))) SetErrorInfo(0, info.get());
}

class Command : public NoTypeInfo<IOviCommand>, public ISupportErrorInfo {
 public:
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY2(Command, IUnknown, IOviCommand),
        WXP_INTERFACE_ENTRY(Command, IOviCommand),
        WXP_INTERFACE_ENTRY2(Command, IDispatch, IOviCommand),
        WXP_INTERFACE_ENTRY(Command, ISupportErrorInfo),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }

  // The command text is split by the Windows command-line rules, as the tool's own command line.
  HRESULT STDMETHODCALLTYPE Execute(BSTR command, BSTR *output) override {
    if (!output) return E_POINTER;
    *output = nullptr;
    std::u16string text(command ? command : u"", command ? SysStringLen(command) : 0);
    std::u16string line = u"versictl " + text;
    int count = 0;
    LPWSTR *argv = CommandLineToArgvW(line.c_str(), &count);
    if (!argv) return E_OUTOFMEMORY;
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(wxp::utf16_to_utf8(argv[i]));
    LocalFree(argv);
    versilo::Result r = versilo::run(args, wxp::utf16_to_utf8(text));
    if (!r.ok) {
      set_error(r.error);
      if (!r.output.empty()) *output = SysAllocString(wxp::utf8_to_utf16(r.output).c_str());
      return HRESULT(r.hr);
    }
    std::u16string out = wxp::utf8_to_utf16(r.output);
    *output = SysAllocStringLen(out.data(), UINT(out.size()));
    SetErrorInfo(0, nullptr);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IOviCommand ? S_OK : S_FALSE;
  }
};

class ViewObject : public NoTypeInfo<IOviView> {
 public:
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY2(ViewObject, IUnknown, IOviView),
        WXP_INTERFACE_ENTRY(ViewObject, IOviView),
        WXP_INTERFACE_ENTRY2(ViewObject, IDispatch, IOviView),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }
  void set(const versilo::View &v) { view_ = v; }

  UNUSED_METHOD(2) UNUSED_METHOD(3) UNUSED_METHOD(4) UNUSED_METHOD(5) UNUSED_METHOD(6)
  UNUSED_METHOD(7) UNUSED_METHOD(8) UNUSED_METHOD(9) UNUSED_METHOD(11)

  HRESULT STDMETHODCALLTYPE get_TagName(BSTR *tag) override {
    if (!tag) return E_POINTER;
    *tag = SysAllocString(wxp::utf8_to_utf16(view_.tag).c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsSnapShot(VARIANT_BOOL *snapshot) override {
    if (!snapshot) return E_POINTER;
    *snapshot = view_.snapshot ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsOrbitView(VARIANT_BOOL *orbit) override {
    if (!orbit) return E_POINTER;
    *orbit = view_.orbit ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  versilo::View view_;
};

class Application : public NoTypeInfo<IOviApplication> {
 public:
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY2(Application, IUnknown, IOviApplication),
        WXP_INTERFACE_ENTRY(Application, IOviApplication),
        WXP_INTERFACE_ENTRY2(Application, IDispatch, IOviApplication),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }

  UNUSED_METHOD(1) UNUSED_METHOD(2) UNUSED_METHOD(3) UNUSED_METHOD(4) UNUSED_METHOD(5)
  UNUSED_METHOD(6) UNUSED_METHOD(7) UNUSED_METHOD(8) UNUSED_METHOD(9) UNUSED_METHOD(10)
  UNUSED_METHOD(11) UNUSED_METHOD(12) UNUSED_METHOD(13) UNUSED_METHOD(14) UNUSED_METHOD(15)
  UNUSED_METHOD(16) UNUSED_METHOD(17) UNUSED_METHOD(18) UNUSED_METHOD(19) UNUSED_METHOD(20)
  UNUSED_METHOD(21) UNUSED_METHOD(22) UNUSED_METHOD(23) UNUSED_METHOD(24) UNUSED_METHOD(25)

  // The view whose root holds the path; S_OK with no view when there is none.
  HRESULT STDMETHODCALLTYPE get_View(BSTR path, IOviView **view) override {
    if (!view) return E_POINTER;
    *view = nullptr;
    std::string file = versilo::state_file();
    versilo::Repository repo;
    std::string error;
    if (file.empty() || !versilo::load(file, repo, error)) {
      set_error(error.empty() ? "No repository state" : error);
      return E_FAIL;
    }
    std::string p = versilo::normalize(wxp::utf16_to_utf8(path ? path : u""));
    const versilo::View *v = versilo::view_of(repo, p);
    if (!v) return S_OK;
    wxp::com::Object<ViewObject> *obj = nullptr;
    HRESULT hr = wxp::com::Object<ViewObject>::create_instance(&obj);
    if (FAILED(hr)) return hr;
    obj->set(*v);
    return obj->QueryInterface(IID_IOviView, reinterpret_cast<void **>(view));
  }
};

const char16_t kScript[] = uR"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove %CLSID% = s '%DESCRIPTION%'
    {
      ProgID = s '%PROGID%'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
    }
  }
  %PROGID% = s '%DESCRIPTION%'
  {
    CLSID = s '%CLSID%'
  }
}
)";

const wxp::com::ClassEntry kClasses[] = {
    {&CLSID_OviCommand, &wxp::com::Creator<Command>::create, kScript, 0, u"Versilo.OviCommand.1",
     u"Versilo command execution"},
    {&CLSID_OviApplication, &wxp::com::Creator<Application>::create, kScript, 0, u"Versilo.OviApplication.1",
     u"Versilo application"},
};

wxp::com::Module g_module(kClasses);

}  // namespace

WXP_MODULE_EXPORTS(g_module)

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module.init(instance);
  if (reason == DLL_PROCESS_DETACH) g_module.term();
  return TRUE;
}
