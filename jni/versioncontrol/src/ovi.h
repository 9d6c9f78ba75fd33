// The parts of the version-control product's automation library that the library calls: the
// command-execution class, the application class and the view interface. Only the slots used are
// named; the other methods keep their places in the vtables.
#pragma once
#include <oaidl.h>

namespace farnholt {

extern const CLSID CLSID_OviCommand;
extern const IID IID_IOviCommand;
extern const CLSID CLSID_OviApplication;
extern const IID IID_IOviApplication;
extern const IID IID_IOviView;

// Command interface: the first own method runs one command (without the tool name).
struct IOviCommand : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Execute(BSTR command, BSTR *output) = 0;
};

struct IOviView;

// Application interface: its 26th own method (slot 32) gives the view that holds a path.
struct IOviApplication : public IDispatch {
#define FARNHOLT_SLOT(n) virtual HRESULT STDMETHODCALLTYPE Unused##n() = 0;
  FARNHOLT_SLOT(1) FARNHOLT_SLOT(2) FARNHOLT_SLOT(3) FARNHOLT_SLOT(4) FARNHOLT_SLOT(5)
  FARNHOLT_SLOT(6) FARNHOLT_SLOT(7) FARNHOLT_SLOT(8) FARNHOLT_SLOT(9) FARNHOLT_SLOT(10)
  FARNHOLT_SLOT(11) FARNHOLT_SLOT(12) FARNHOLT_SLOT(13) FARNHOLT_SLOT(14) FARNHOLT_SLOT(15)
  FARNHOLT_SLOT(16) FARNHOLT_SLOT(17) FARNHOLT_SLOT(18) FARNHOLT_SLOT(19) FARNHOLT_SLOT(20)
  FARNHOLT_SLOT(21) FARNHOLT_SLOT(22) FARNHOLT_SLOT(23) FARNHOLT_SLOT(24) FARNHOLT_SLOT(25)
  virtual HRESULT STDMETHODCALLTYPE get_View(BSTR path, IOviView **view) = 0;
};

// View interface: tag (slot 7), snapshot flag (slot 16), Orbit flag (slot 18).
struct IOviView : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_TagName(BSTR *tag) = 0;
  FARNHOLT_SLOT(2) FARNHOLT_SLOT(3) FARNHOLT_SLOT(4) FARNHOLT_SLOT(5) FARNHOLT_SLOT(6)
  FARNHOLT_SLOT(7) FARNHOLT_SLOT(8) FARNHOLT_SLOT(9)
  virtual HRESULT STDMETHODCALLTYPE get_IsSnapShot(VARIANT_BOOL *snapshot) = 0;
  FARNHOLT_SLOT(11)
  virtual HRESULT STDMETHODCALLTYPE get_IsOrbitView(VARIANT_BOOL *orbit) = 0;
#undef FARNHOLT_SLOT
};

}  // namespace farnholt
