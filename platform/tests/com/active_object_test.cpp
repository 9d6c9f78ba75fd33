// Active objects over the running object table.
#include <gtest/gtest.h>

#include "com_test_util.h"
#include "oleauto.h"

namespace {

using comtest::ComScope;
using comtest::CountingObject;
using wxp::ComPtr;

const CLSID kClass = {0x3E7B5C20, 0x8D41, 0x4F6A, {0x9C, 0x0E, 0x5A, 0x1D, 0x2B, 0x3C, 0x4D, 0x99}};
const CLSID kOther = {0x3E7B5C20, 0x8D41, 0x4F6A, {0x9C, 0x0E, 0x5A, 0x1D, 0x2B, 0x3C, 0x4D, 0x98}};

TEST(ActiveObjectTest, StrongAndWeakRegistrationsAndTheirRevocation) {
  ComScope com;
  struct Case {
    DWORD flags;
    ULONG refsWhileRegistered;
  } cases[] = {{ACTIVEOBJECT_STRONG, 2}, {ACTIVEOBJECT_WEAK, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    CountingObject object;
    DWORD cookie = 0;
    ASSERT_EQ(RegisterActiveObject(&object, kClass, c.flags, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(object.refs, c.refsWhileRegistered);
    {
      ComPtr<IUnknown> found;
      ASSERT_EQ(GetActiveObject(kClass, nullptr, found.receive()), S_OK);
      EXPECT_EQ(found.get(), static_cast<IUnknown *>(&object));
    }
    ComPtr<IUnknown> none;
    EXPECT_EQ(GetActiveObject(kOther, nullptr, none.receive()), MK_E_UNAVAILABLE) << "another class is not running";
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
    EXPECT_EQ(object.refs, 1u) << "revocation gives the table's reference back";
    EXPECT_EQ(GetActiveObject(kClass, nullptr, none.receive()), MK_E_UNAVAILABLE);
    EXPECT_EQ(RevokeActiveObject(cookie, nullptr), E_INVALIDARG) << "a cookie revokes once";
  }
}

TEST(ActiveObjectTest, TheFirstOfTwoRegistrationsIsActive) {
  ComScope com;
  CountingObject first, second;
  DWORD a = 0, b = 0;
  ASSERT_EQ(RegisterActiveObject(&first, kClass, ACTIVEOBJECT_WEAK, &a), S_OK);
  EXPECT_EQ(RegisterActiveObject(&second, kClass, ACTIVEOBJECT_WEAK, &b), MK_S_MONIKERALREADYREGISTERED);
  ComPtr<IUnknown> found;
  ASSERT_EQ(GetActiveObject(kClass, nullptr, found.receive()), S_OK);
  EXPECT_EQ(found.get(), static_cast<IUnknown *>(&first));
  found.reset();
  EXPECT_EQ(RevokeActiveObject(a, nullptr), S_OK);
  ASSERT_EQ(GetActiveObject(kClass, nullptr, found.receive()), S_OK);
  EXPECT_EQ(found.get(), static_cast<IUnknown *>(&second)) << "the second takes over";
  found.reset();
  EXPECT_EQ(RevokeActiveObject(b, nullptr), S_OK);
}

TEST(ActiveObjectTest, BadArguments) {
  ComScope com;
  CountingObject object;
  DWORD cookie = 7;
  EXPECT_EQ(RegisterActiveObject(nullptr, kClass, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(RegisterActiveObject(&object, kClass, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(RegisterActiveObject(&object, kClass, 0x10, &cookie), E_INVALIDARG);
  EXPECT_EQ(GetActiveObject(kClass, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(object.refs, 1u);
}

}  // namespace
