// Error objects and the per-thread error information slot.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "oleauto.h"

namespace {

// An error object whose source and description are set; the caller owns one reference.
IErrorInfo *make_error(const char16_t *source, const char16_t *description) {
  ICreateErrorInfo *create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  if (source != nullptr) create->SetSource(const_cast<LPOLESTR>(source));
  if (description != nullptr) create->SetDescription(const_cast<LPOLESTR>(description));
  IErrorInfo *info = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&info)), S_OK);
  create->Release();
  return info;
}

std::u16string text_of(BSTR b) { return b == nullptr ? u"<null>" : std::u16string(b, SysStringLen(b)); }

std::u16string source_of(IErrorInfo *info) {
  BSTR b = nullptr;
  EXPECT_EQ(info->GetSource(&b), S_OK);
  std::u16string s = text_of(b);
  SysFreeString(b);
  return s;
}

std::u16string description_of(IErrorInfo *info) {
  BSTR b = nullptr;
  EXPECT_EQ(info->GetDescription(&b), S_OK);
  std::u16string s = text_of(b);
  SysFreeString(b);
  return s;
}

TEST(CreateErrorInfo, FieldsReadBack) {
  ICreateErrorInfo *create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  IErrorInfo *info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&info)), S_OK);

  // Nothing set: null texts, GUID_NULL, context 0.
  EXPECT_EQ(source_of(info), u"<null>");
  EXPECT_EQ(description_of(info), u"<null>");
  GUID g = IID_IDispatch;
  EXPECT_EQ(info->GetGUID(&g), S_OK);
  EXPECT_TRUE(g == GUID_NULL);

  EXPECT_EQ(create->SetGUID(IID_IDispatch), S_OK);
  EXPECT_EQ(create->SetSource(const_cast<LPOLESTR>(u"Src")), S_OK);
  EXPECT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"")), S_OK);  // empty stays empty
  EXPECT_EQ(create->SetHelpFile(const_cast<LPOLESTR>(u"help.hlp")), S_OK);
  EXPECT_EQ(create->SetHelpContext(42), S_OK);
  EXPECT_EQ(source_of(info), u"Src");
  EXPECT_EQ(description_of(info), u"");
  BSTR help = nullptr;
  EXPECT_EQ(info->GetHelpFile(&help), S_OK);
  EXPECT_EQ(text_of(help), u"help.hlp");
  SysFreeString(help);
  DWORD context = 0;
  EXPECT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 42u);
  EXPECT_EQ(info->GetGUID(&g), S_OK);
  EXPECT_TRUE(g == IID_IDispatch);

  // One identity behind both interfaces.
  IUnknown *a = nullptr, *b = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&a)), S_OK);
  ASSERT_EQ(info->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&b)), S_OK);
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  void *none = &g;
  EXPECT_EQ(info->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(info->Release(), 1u);
  EXPECT_EQ(create->Release(), 0u);
}

TEST(ErrorInfoSlot, GetHandsOverAndClears) {
  IErrorInfo *info = make_error(u"S", u"D");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  EXPECT_EQ(info->AddRef(), 3u);  // the caller's, the slot's and this one
  info->Release();
  info->Release();  // the slot keeps the object alive

  IErrorInfo *got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(got, info);
  EXPECT_EQ(source_of(got), u"S");
  EXPECT_EQ(description_of(got), u"D");

  IErrorInfo *again = info;
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(got->Release(), 0u);
}

TEST(ErrorInfoSlot, SetReplacesAndNullClears) {
  IErrorInfo *first = make_error(u"first", nullptr);
  IErrorInfo *second = make_error(u"second", nullptr);
  ASSERT_EQ(SetErrorInfo(0, first), S_OK);
  ASSERT_EQ(SetErrorInfo(0, second), S_OK);
  EXPECT_EQ(first->Release(), 0u);  // the slot gave its reference back
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(second->Release(), 0u);
  IErrorInfo *got = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);

  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
}

TEST(ErrorInfoSlot, OnePerThread) {
  IErrorInfo *mine = make_error(u"main", nullptr);
  ASSERT_EQ(SetErrorInfo(0, mine), S_OK);
  mine->Release();

  std::u16string seen_by_thread;
  HRESULT thread_first = E_FAIL;
  std::thread worker([&] {
    IErrorInfo *got = nullptr;
    thread_first = GetErrorInfo(0, &got);  // the main thread's object is not visible here
    IErrorInfo *own = make_error(u"worker", nullptr);
    SetErrorInfo(0, own);
    own->Release();
    if (GetErrorInfo(0, &got) == S_OK) {
      seen_by_thread = source_of(got);
      got->Release();
    }
    // An object left in the slot is released when the thread ends.
    own = make_error(u"left behind", nullptr);
    SetErrorInfo(0, own);
    own->Release();
  });
  worker.join();
  EXPECT_EQ(thread_first, S_FALSE);
  EXPECT_EQ(seen_by_thread, u"worker");

  IErrorInfo *got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  EXPECT_EQ(source_of(got), u"main");
  got->Release();
}

}  // namespace
