// Apartments: the per-thread initialization count and mode, and the implicit multithreaded
// apartment.
#include <atomic>

#include "com/com_internal.h"

namespace {

enum class Mode { none, sta, mta };

// Threads that are explicitly in the multithreaded apartment. While it is non-zero, every thread
// that never initialized COM belongs to the MTA implicitly.
std::atomic<int> g_mta_threads{0};

struct ThreadApartment {
  Mode mode = Mode::none;
  ULONG inits = 0;      // successful CoInitialize(Ex)/OleInitialize calls not yet undone
  ULONG ole_inits = 0;  // of which OleInitialize
  bool main_sta = false;

  // A thread that ends without uninitializing leaves the apartment all the same.
  ~ThreadApartment() {
    if (mode == Mode::mta) g_mta_threads.fetch_sub(1);
  }
};

thread_local ThreadApartment t_apartment;
std::atomic<bool> g_main_sta_taken{false};

}  // namespace

namespace wxp::com_impl {

HRESULT check_apartment() {
  if (t_apartment.mode != Mode::none) return S_OK;
  return g_mta_threads.load() > 0 ? S_OK : CO_E_NOTINITIALIZED;
}

}  // namespace wxp::com_impl

WINOLEAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  if (dwCoInit & ~DWORD(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY))
    return E_INVALIDARG;
  Mode wanted = (dwCoInit & COINIT_APARTMENTTHREADED) ? Mode::sta : Mode::mta;
  ThreadApartment &apt = t_apartment;
  if (apt.inits == 0) {
    apt.mode = wanted;
    apt.inits = 1;
    if (wanted == Mode::mta) {
      g_mta_threads.fetch_add(1);
    } else {
      bool expected = false;
      apt.main_sta = g_main_sta_taken.compare_exchange_strong(expected, true);
    }
    return S_OK;
  }
  if (apt.mode != wanted) return RPC_E_CHANGED_MODE;
  ++apt.inits;
  return S_FALSE;
}

WINOLEAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

WINOLEAPI_(void) CoUninitialize(void) {
  ThreadApartment &apt = t_apartment;
  if (apt.inits == 0) return;
  if (--apt.inits > 0) return;
  if (apt.mode == Mode::mta) g_mta_threads.fetch_sub(1);
  if (apt.main_sta) g_main_sta_taken.store(false);
  apt.mode = Mode::none;
  apt.main_sta = false;
}

WINOLEAPI OleInitialize(LPVOID pvReserved) {
  HRESULT hr = CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) ++t_apartment.ole_inits;
  return hr;
}

WINOLEAPI_(void) OleUninitialize(void) {
  if (t_apartment.ole_inits == 0) return;
  --t_apartment.ole_inits;
  CoUninitialize();
}

WINOLEAPI CoGetApartmentType(APTTYPE *pAptType, APTTYPEQUALIFIER *pAptQualifier) {
  if (!pAptType || !pAptQualifier) return E_INVALIDARG;
  const ThreadApartment &apt = t_apartment;
  switch (apt.mode) {
    case Mode::sta:
      *pAptType = apt.main_sta ? APTTYPE_MAINSTA : APTTYPE_STA;
      *pAptQualifier = APTTYPEQUALIFIER_NONE;
      return S_OK;
    case Mode::mta:
      *pAptType = APTTYPE_MTA;
      *pAptQualifier = APTTYPEQUALIFIER_NONE;
      return S_OK;
    case Mode::none:
      break;
  }
  if (g_mta_threads.load() > 0) {
    *pAptType = APTTYPE_MTA;
    *pAptQualifier = APTTYPEQUALIFIER_IMPLICIT_MTA;
    return S_OK;
  }
  return CO_E_NOTINITIALIZED;
}
