// Apartments per thread, the implicit multithreaded apartment and uninitialized threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "com_test_util.h"

namespace {

HRESULT on_thread(HRESULT (*fn)()) {
  HRESULT hr = E_UNEXPECTED;
  std::thread([&] { hr = fn(); }).join();
  return hr;
}

// What a thread that never initialized COM gets from the runtime.
HRESULT uninitialized_thread_rot() {
  IRunningObjectTable *rot = nullptr;
  HRESULT hr = GetRunningObjectTable(0, &rot);
  if (rot) rot->Release();
  return hr;
}

TEST(Apartment, InitializationSequencesPerThread) {
  enum Op { sta, mta, ole, uninit, oleuninit };
  struct Case {
    const char *name;
    std::vector<std::pair<Op, HRESULT>> steps;
  };
  const Case cases[] = {
      {"sta twice", {{sta, S_OK}, {sta, S_FALSE}, {uninit, S_OK}, {uninit, S_OK}}},
      {"mta twice", {{mta, S_OK}, {mta, S_FALSE}, {uninit, S_OK}, {uninit, S_OK}}},
      {"mta then sta", {{mta, S_OK}, {sta, RPC_E_CHANGED_MODE}, {uninit, S_OK}}},
      {"sta then mta", {{sta, S_OK}, {mta, RPC_E_CHANGED_MODE}, {uninit, S_OK}}},
      {"ole on mta", {{mta, S_OK}, {ole, RPC_E_CHANGED_MODE}, {uninit, S_OK}}},
      {"ole then sta", {{ole, S_OK}, {sta, S_FALSE}, {uninit, S_OK}, {oleuninit, S_OK}}},
      // Once the last initialization is undone the thread may choose again.
      {"sta, leave, mta", {{sta, S_OK}, {uninit, S_OK}, {mta, S_OK}, {uninit, S_OK}}},
      // A failed initialization is not counted: one uninitialize leaves the apartment.
      {"failure not counted", {{sta, S_OK}, {mta, RPC_E_CHANGED_MODE}, {uninit, S_OK}, {mta, S_OK}, {uninit, S_OK}}},
  };
  for (const Case &c : cases) {
    std::thread([&] {
      for (size_t i = 0; i < c.steps.size(); ++i) {
        auto [op, expected] = c.steps[i];
        HRESULT hr = S_OK;
        switch (op) {
          case sta: hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); break;
          case mta: hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); break;
          case ole: hr = OleInitialize(nullptr); break;
          case uninit: CoUninitialize(); break;
          case oleuninit: OleUninitialize(); break;
        }
        EXPECT_EQ(hr, expected) << c.name << ", step " << i;
      }
      APTTYPE type;
      APTTYPEQUALIFIER qualifier;
      EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED) << c.name << ": left initialized";
    }).join();
  }
}

TEST(Apartment, ApartmentTypeOfEachThread) {
  comtest::ComScope sta(COINIT_APARTMENTTHREADED);
  ASSERT_EQ(sta.hr, S_OK);
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
  EXPECT_EQ(type, APTTYPE_MAINSTA);
  std::thread([] {
    comtest::ComScope mta;
    APTTYPE t;
    APTTYPEQUALIFIER q;
    ASSERT_EQ(CoGetApartmentType(&t, &q), S_OK);
    EXPECT_EQ(t, APTTYPE_MTA);
    EXPECT_EQ(q, APTTYPEQUALIFIER_NONE);
  }).join();
}

TEST(Apartment, UninitializedThreadJoinsTheMtaOnlyWhileItExists) {
  EXPECT_EQ(on_thread(uninitialized_thread_rot), CO_E_NOTINITIALIZED);

  {
    comtest::ComScope sta(COINIT_APARTMENTTHREADED);  // an STA makes no implicit MTA
    EXPECT_EQ(on_thread(uninitialized_thread_rot), CO_E_NOTINITIALIZED);
  }
  {
    comtest::ComScope mta;
    EXPECT_EQ(on_thread(uninitialized_thread_rot), S_OK);
    EXPECT_EQ(on_thread([] {
                APTTYPE t;
                APTTYPEQUALIFIER q;
                HRESULT hr = CoGetApartmentType(&t, &q);
                return SUCCEEDED(hr) && t == APTTYPE_MTA && q == APTTYPEQUALIFIER_IMPLICIT_MTA ? S_OK : E_FAIL;
              }),
              S_OK);
  }
  EXPECT_EQ(on_thread(uninitialized_thread_rot), CO_E_NOTINITIALIZED);

  // A thread that ends without uninitializing takes its MTA membership with it.
  std::thread([] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }).join();
  EXPECT_EQ(on_thread(uninitialized_thread_rot), CO_E_NOTINITIALIZED);
}

TEST(Apartment, UninitializedCallsFail) {
  IUnknown *unk = reinterpret_cast<IUnknown *>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void **>(&unk)),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(unk, nullptr);
  DWORD cookie = 0;
  comtest::CountingObject obj;
  EXPECT_EQ(CoRegisterClassObject(CLSID_StdGlobalInterfaceTable, &obj, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(reinterpret_cast<void *>(1), COINIT_MULTITHREADED), E_INVALIDARG);
}

}  // namespace
