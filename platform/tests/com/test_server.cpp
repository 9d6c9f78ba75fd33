// A test in-process server built on the module frame: two classes, one of which can be aggregated.
#include "test_server.h"

#include "wxp/module_frame.h"

namespace {

const IID IID_ITestThing = kIidTestThing;
const IID IID_ITestOther = kIidTestOther;

class Thing : public ITestThing, public ITestOther {
 public:
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY(Thing, ITestThing),
        WXP_INTERFACE_ENTRY(Thing, ITestOther),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }
  HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG *sum) override {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Name(const char16_t **name) override {
    *name = u"thing";
    return S_OK;
  }
};

class Part : public ITestThing {
 public:
  static constexpr bool aggregatable = true;
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY(Part, ITestThing),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }
  HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG *sum) override {
    *sum = a * b;
    return S_OK;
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
    {&kClsidTestThing, &wxp::com::Creator<Thing>::create, kScript, 0, u"WxTest.Thing.1", u"Test Thing"},
    // The Part's script is the module's REGISTRY resource 101 (part.rgs).
    {&kClsidTestPart, &wxp::com::Creator<Part>::create, nullptr, 101, u"WxTest.Part.1", u"Test Part"},
};

wxp::com::Module g_module(kClasses);

}  // namespace

WXP_MODULE_EXPORTS(g_module)

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module.init(instance);
  if (reason == DLL_PROCESS_DETACH) g_module.term();
  return TRUE;
}

// How many module locks the server holds, for the tests.
EXTERN_C WXP_API LONG TestServerLockCount() { return g_module.lock_count(); }
