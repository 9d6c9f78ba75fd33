// The module frame inside one program: construction failures, table rows that delegate, lock
// counts and scripts that fail.
#include <gtest/gtest.h>

#include "com_test_util.h"
#include "test_server.h"
#include "wxp/module_frame.h"

namespace {

using wxp::ComPtr;

const IID IID_ITestThing = kIidTestThing;
const IID IID_ITestOther = kIidTestOther;

comtest::CountingObject g_delegate;

// Answers ITestOther through a function row that hands out another object.
HRESULT other_from_delegate(void *, REFIID, void **ppv) {
  *ppv = static_cast<IUnknown *>(&g_delegate);
  g_delegate.AddRef();
  return S_OK;
}

int g_constructed = 0, g_released = 0;
HRESULT g_construct_result = S_OK;

class Widget : public ITestThing {
 public:
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY(Widget, ITestThing),
        WXP_INTERFACE_ENTRY_FUNC(&IID_ITestOther, &other_from_delegate),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }
  HRESULT final_construct() {
    ++g_constructed;
    return g_construct_result;
  }
  void final_release() { ++g_released; }
  HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG *sum) override {
    *sum = a - b;
    return S_OK;
  }
};

const char16_t kBadScript[] = u"HKCU { Software { WxBroken = s 'x' }";

const wxp::com::ClassEntry kClasses[] = {
    {&kClsidTestThing, &wxp::com::Creator<Widget>::create, kBadScript, 0, nullptr, nullptr},
};

class ModuleFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_constructed = g_released = 0;
    g_construct_result = S_OK;
  }
  wxp::com::Module module_{kClasses};
};

TEST_F(ModuleFrameTest, ObjectsLockTheModuleAndReleaseFinally) {
  ComPtr<ITestThing> w;
  ASSERT_EQ(wxp::com::Creator<Widget>::create(nullptr, IID_ITestThing, w.receive_void()), S_OK);
  EXPECT_EQ(g_constructed, 1);
  EXPECT_EQ(module_.lock_count(), 1);
  EXPECT_EQ(module_.can_unload_now(), S_FALSE);
  ComPtr<IUnknown> other;
  ASSERT_EQ(w->QueryInterface(IID_ITestOther, other.receive_void()), S_OK);
  EXPECT_EQ(other.get(), static_cast<IUnknown *>(&g_delegate));
  other.reset();
  EXPECT_EQ(g_delegate.refs, 1u);
  w.reset();
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(module_.lock_count(), 0);
  EXPECT_EQ(module_.can_unload_now(), S_OK);
}

TEST_F(ModuleFrameTest, FailuresLeaveNoObjectAndNoLock) {
  g_construct_result = E_ACCESSDENIED;
  void *p = reinterpret_cast<void *>(1);
  EXPECT_EQ(wxp::com::Creator<Widget>::create(nullptr, IID_ITestThing, &p), E_ACCESSDENIED);
  EXPECT_EQ(p, nullptr);
  g_construct_result = S_OK;
  EXPECT_EQ(wxp::com::Creator<Widget>::create(nullptr, IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(module_.lock_count(), 0);
  EXPECT_EQ(g_released, 0) << "an object never handed out is not finally released";

  const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(module_.get_class_object(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(module_.get_class_object(kClsidTestThing, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ModuleFrameTest, ScriptFailureFailsRegistration) {
  EXPECT_EQ(module_.register_server(), DISP_E_EXCEPTION);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\WxBroken", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

}  // namespace
