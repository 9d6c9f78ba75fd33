// The running object table, monikers and display-name binding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_test_util.h"
#include "wxp/com_memory.h"

namespace {

using wxp::ComPtr;

ComPtr<IMoniker> file_moniker(const char16_t *path) {
  ComPtr<IMoniker> mk;
  EXPECT_EQ(CreateFileMoniker(path, mk.receive()), S_OK);
  return mk;
}

std::u16string display_name(IMoniker *mk) {
  ComPtr<IBindCtx> pbc;
  EXPECT_EQ(CreateBindCtx(0, pbc.receive()), S_OK);
  LPOLESTR name = nullptr;
  EXPECT_EQ(mk->GetDisplayName(pbc.get(), nullptr, &name), S_OK);
  std::u16string out = name ? name : u"";
  CoTaskMemFree(name);
  return out;
}

// An item container that records what it is asked for and hands out counting objects.
class TestContainer : public IOleItemContainer {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IParseDisplayName || riid == IID_IOleContainer ||
        riid == IID_IOleItemContainer) {
      *ppv = static_cast<IOleItemContainer *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  // ":item" becomes an item moniker for "item".
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx *, LPOLESTR name, ULONG *eaten, IMoniker **out) override {
    *eaten = 0;
    *out = nullptr;
    std::u16string_view text(name);
    if (text.size() < 2 || text[0] != u':') return MK_E_SYNTAX;
    *eaten = ULONG(text.size());
    return CreateItemMoniker(u":", name + 1, out);
  }
  HRESULT STDMETHODCALLTYPE EnumObjects(DWORD, IEnumUnknown **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockContainer(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetObject(LPOLESTR item, DWORD speed, IBindCtx *pbc, REFIID riid, void **ppv) override {
    items.emplace_back(item);
    speeds.push_back(speed);
    if (std::u16string_view(item) == u"missing") {
      *ppv = nullptr;
      return MK_E_NOOBJECT;
    }
    return product.QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetObjectStorage(LPOLESTR, IBindCtx *, REFIID, void **ppv) override {
    *ppv = nullptr;
    return MK_E_NOSTORAGE;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(LPOLESTR) override { return S_OK; }

  std::atomic<ULONG> refs{1};
  std::vector<std::u16string> items;
  std::vector<DWORD> speeds;
  comtest::CountingObject product;
};

class RotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(scope_.hr, S_OK);
    ASSERT_EQ(GetRunningObjectTable(0, rot_.receive()), S_OK);
  }
  comtest::ComScope scope_{COINIT_APARTMENTTHREADED};
  ComPtr<IRunningObjectTable> rot_;
};

TEST_F(RotTest, KeepAliveRegistrationHoldsAReferenceUntilRevoked) {
  comtest::CountingObject strong, weak;
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &strong, file_moniker(u"strong").get(), &c1), S_OK);
  ASSERT_EQ(rot_->Register(0, &weak, file_moniker(u"weak").get(), &c2), S_OK);
  EXPECT_NE(c1, 0u);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(strong.refs, 2u);
  EXPECT_EQ(weak.refs, 1u);

  EXPECT_EQ(rot_->IsRunning(file_moniker(u"STRONG").get()), S_OK) << "file monikers compare without case";
  ComPtr<IUnknown> got;
  ASSERT_EQ(rot_->GetObject(file_moniker(u"weak").get(), got.receive()), S_OK);
  EXPECT_EQ(got.get(), static_cast<IUnknown *>(&weak));
  EXPECT_EQ(weak.refs, 2u);
  got.reset();

  EXPECT_EQ(rot_->Revoke(c1), S_OK);
  EXPECT_EQ(strong.refs, 1u);
  EXPECT_EQ(rot_->Revoke(c2), S_OK);
  EXPECT_EQ(weak.refs, 1u);
  EXPECT_EQ(rot_->Revoke(c2), E_INVALIDARG);
  EXPECT_EQ(rot_->IsRunning(file_moniker(u"strong").get()), S_FALSE);
  EXPECT_EQ(rot_->GetObject(file_moniker(u"strong").get(), got.receive()), MK_E_UNAVAILABLE);
}

TEST_F(RotTest, DuplicateRegistrationIsReportedAndTheFirstStaysInForce) {
  comtest::CountingObject first, second;
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &first, file_moniker(u"dup").get(), &c1), S_OK);
  EXPECT_EQ(rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &second, file_moniker(u"dup").get(), &c2),
            MK_S_MONIKERALREADYREGISTERED);
  EXPECT_NE(c2, 0u);
  EXPECT_EQ(second.refs, 2u) << "a duplicate is registered all the same";
  ComPtr<IUnknown> got;
  ASSERT_EQ(rot_->GetObject(file_moniker(u"dup").get(), got.receive()), S_OK);
  EXPECT_EQ(got.get(), static_cast<IUnknown *>(&first));
  got.reset();
  EXPECT_EQ(rot_->Revoke(c2), S_OK);
  EXPECT_EQ(second.refs, 1u);
  EXPECT_EQ(rot_->Revoke(c1), S_OK);
  // With the first gone a new registration is no duplicate.
  ASSERT_EQ(rot_->Register(0, &second, file_moniker(u"dup").get(), &c2), S_OK);
  EXPECT_EQ(rot_->Revoke(c2), S_OK);
}

TEST_F(RotTest, EnumerationAndChangeTimes) {
  comtest::CountingObject a, b;
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(rot_->Register(0, &a, file_moniker(u"a").get(), &ca), S_OK);
  ASSERT_EQ(rot_->Register(0, &b, file_moniker(u"b").get(), &cb), S_OK);
  ComPtr<IEnumMoniker> e;
  ASSERT_EQ(rot_->EnumRunning(e.receive()), S_OK);
  std::vector<std::u16string> names;
  IMoniker *mk = nullptr;
  while (e->Next(1, &mk, nullptr) == S_OK) {
    names.push_back(display_name(mk));
    mk->Release();
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b"}));

  FILETIME when{0x1234, 0x5678}, got{};
  EXPECT_EQ(rot_->NoteChangeTime(ca, &when), S_OK);
  ASSERT_EQ(rot_->GetTimeOfLastChange(file_moniker(u"a").get(), &got), S_OK);
  EXPECT_EQ(got.dwLowDateTime, 0x1234u);
  EXPECT_EQ(got.dwHighDateTime, 0x5678u);
  EXPECT_EQ(rot_->NoteChangeTime(0xBAD, &when), E_INVALIDARG);
  EXPECT_EQ(rot_->GetTimeOfLastChange(file_moniker(u"zz").get(), &got), MK_E_UNAVAILABLE);
  EXPECT_EQ(rot_->Revoke(ca), S_OK);
  EXPECT_EQ(rot_->Revoke(cb), S_OK);
}

TEST_F(RotTest, InvalidRegistrations) {
  comtest::CountingObject obj;
  DWORD c = 7;
  EXPECT_EQ(rot_->Register(0, nullptr, file_moniker(u"x").get(), &c), E_INVALIDARG);
  EXPECT_EQ(rot_->Register(0, &obj, nullptr, &c), E_INVALIDARG);
  EXPECT_EQ(rot_->Register(0x100, &obj, file_moniker(u"x").get(), &c), E_INVALIDARG);
  EXPECT_EQ(obj.refs, 1u);
  IRunningObjectTable *none = nullptr;
  EXPECT_EQ(GetRunningObjectTable(1, &none), E_INVALIDARG);
}

TEST_F(RotTest, MonikerNamesEqualityAndComposition) {
  ComPtr<IMoniker> file = file_moniker(u"name"), item, item_upper, composite, again;
  ASSERT_EQ(CreateItemMoniker(u"!", u"Item", item.receive()), S_OK);
  ASSERT_EQ(CreateItemMoniker(u"!", u"ITEM", item_upper.receive()), S_OK);
  EXPECT_EQ(display_name(item.get()), u"!Item");
  EXPECT_EQ(item->IsEqual(item_upper.get()), S_OK);
  EXPECT_EQ(item->IsEqual(file.get()), S_FALSE);
  DWORD h1 = 0, h2 = 0;
  item->Hash(&h1);
  item_upper->Hash(&h2);
  EXPECT_EQ(h1, h2);

  ASSERT_EQ(file->ComposeWith(item.get(), FALSE, composite.receive()), S_OK);
  EXPECT_EQ(display_name(composite.get()), u"name!Item");
  DWORD sys = 0;
  composite->IsSystemMoniker(&sys);
  EXPECT_EQ(sys, DWORD(MKSYS_GENERICCOMPOSITE));
  ComPtr<IMoniker> none;
  EXPECT_EQ(file->ComposeWith(item.get(), TRUE, none.receive()), MK_E_NEEDGENERIC);

  // Composites of composites are flat.
  ASSERT_EQ(CreateGenericComposite(composite.get(), item_upper.get(), again.receive()), S_OK);
  ComPtr<IEnumMoniker> parts;
  ASSERT_EQ(again->Enum(TRUE, parts.receive()), S_OK);
  ASSERT_TRUE(parts);
  IMoniker *p[4] = {};
  ULONG n = 0;
  EXPECT_EQ(parts->Next(4, p, &n), S_FALSE);
  EXPECT_EQ(n, 3u);
  for (ULONG i = 0; i < n; ++i) p[i]->Release();

  ComPtr<IMoniker> composite2;
  ASSERT_EQ(CreateGenericComposite(file_moniker(u"NAME").get(), item_upper.get(), composite2.receive()), S_OK);
  EXPECT_EQ(composite->IsEqual(composite2.get()), S_OK);
  EXPECT_EQ(composite->IsEqual(again.get()), S_FALSE);

  // Nothing here reduces further.
  ComPtr<IMoniker> reduced;
  EXPECT_EQ(composite->Reduce(nullptr, MKRREDUCE_ALL, nullptr, reduced.receive()), MK_S_REDUCED_TO_SELF);
  EXPECT_EQ(reduced.get(), composite.get());

  ComPtr<IMoniker> alone;
  ASSERT_EQ(CreateGenericComposite(nullptr, item.get(), alone.receive()), S_OK);
  EXPECT_EQ(alone.get(), item.get());
}

TEST_F(RotTest, ParseAndBindNameColonItemThroughTheContainer) {
  TestContainer container;
  DWORD cookie = 0;
  ASSERT_EQ(rot_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &container, file_moniker(u"name").get(), &cookie), S_OK);
  // A shorter running name that is also a prefix must lose to the longer one.
  comtest::CountingObject decoy;
  DWORD decoy_cookie = 0;
  ASSERT_EQ(rot_->Register(0, &decoy, file_moniker(u"na").get(), &decoy_cookie), S_OK);

  ComPtr<IBindCtx> pbc;
  ASSERT_EQ(CreateBindCtx(0, pbc.receive()), S_OK);
  ULONG eaten = 0;
  ComPtr<IMoniker> mk;
  ASSERT_EQ(MkParseDisplayName(pbc.get(), u"name:my.pkg.Thing", &eaten, mk.receive()), S_OK);
  EXPECT_EQ(eaten, 17u);
  EXPECT_EQ(display_name(mk.get()), u"name:my.pkg.Thing");

  ComPtr<IUnknown> obj;
  ASSERT_EQ(mk->BindToObject(pbc.get(), nullptr, IID_IUnknown, obj.receive_void()), S_OK);
  EXPECT_EQ(obj.get(), static_cast<IUnknown *>(&container.product));
  ASSERT_EQ(container.items.size(), 1u);
  EXPECT_EQ(container.items[0], u"my.pkg.Thing");
  EXPECT_EQ(container.speeds[0], DWORD(BINDSPEED_INDEFINITE));
  obj.reset();

  // CoGetObject does the same in one call; an item the container refuses fails the bind.
  ASSERT_EQ(CoGetObject(u"name:Other", nullptr, IID_IUnknown, obj.receive_void()), S_OK);
  EXPECT_EQ(container.items.back(), u"Other");
  obj.reset();
  EXPECT_EQ(CoGetObject(u"name:missing", nullptr, IID_IUnknown, obj.receive_void()), MK_E_NOOBJECT);

  // The container's own syntax rule, and names that no running object displays.
  EXPECT_EQ(MkParseDisplayName(pbc.get(), u"name-x", &eaten, mk.receive()), MK_E_SYNTAX);
  EXPECT_EQ(eaten, 4u) << "the running prefix was parsed";
  EXPECT_EQ(MkParseDisplayName(pbc.get(), u"other:item", &eaten, mk.receive()), MK_E_SYNTAX);
  EXPECT_EQ(eaten, 0u);

  pbc.reset();
  EXPECT_EQ(rot_->Revoke(decoy_cookie), S_OK);
  EXPECT_EQ(rot_->Revoke(cookie), S_OK);
  EXPECT_EQ(container.refs, 1u);
  EXPECT_EQ(container.product.refs, 1u);
}

TEST_F(RotTest, BindMonikerOfARunningFileAndOfANameNotRunning) {
  comtest::CountingObject obj;
  DWORD cookie = 0;
  ASSERT_EQ(rot_->Register(0, &obj, file_moniker(u"/work/doc.txt").get(), &cookie), S_OK);
  ComPtr<IUnknown> got;
  ASSERT_EQ(BindMoniker(file_moniker(u"/work/doc.txt").get(), 0, IID_IUnknown, got.receive_void()), S_OK);
  EXPECT_EQ(got.get(), static_cast<IUnknown *>(&obj));
  got.reset();
  EXPECT_EQ(BindMoniker(file_moniker(u"/nowhere").get(), 0, IID_IUnknown, got.receive_void()), MK_E_CANTOPENFILE);
  EXPECT_EQ(rot_->Revoke(cookie), S_OK);
  EXPECT_EQ(obj.refs, 1u);
}

TEST_F(RotTest, BindContextKeepsOptionsParamsAndBoundObjects) {
  ComPtr<IBindCtx> pbc;
  ASSERT_EQ(CreateBindCtx(0, pbc.receive()), S_OK);
  BIND_OPTS opts{sizeof(BIND_OPTS), 0, 0, 0};
  ASSERT_EQ(pbc->GetBindOptions(&opts), S_OK);
  EXPECT_EQ(opts.grfMode, DWORD(STGM_READWRITE));
  opts.dwTickCountDeadline = 500;
  ASSERT_EQ(pbc->SetBindOptions(&opts), S_OK);
  BIND_OPTS back{sizeof(BIND_OPTS), 0, 0, 0};
  ASSERT_EQ(pbc->GetBindOptions(&back), S_OK);
  EXPECT_EQ(back.dwTickCountDeadline, 500u);

  comtest::CountingObject param, bound;
  std::u16string key = u"key";
  ASSERT_EQ(pbc->RegisterObjectParam(key.data(), &param), S_OK);
  ASSERT_EQ(pbc->RegisterObjectBound(&bound), S_OK);
  EXPECT_EQ(param.refs, 2u);
  EXPECT_EQ(bound.refs, 2u);
  IUnknown *got = nullptr;
  ASSERT_EQ(pbc->GetObjectParam(key.data(), &got), S_OK);
  got->Release();
  std::u16string other = u"other";
  EXPECT_EQ(pbc->GetObjectParam(other.data(), &got), E_FAIL);
  EXPECT_EQ(pbc->RevokeObjectParam(key.data()), S_OK);
  EXPECT_EQ(param.refs, 1u);
  EXPECT_EQ(pbc->ReleaseBoundObjects(), S_OK);
  EXPECT_EQ(bound.refs, 1u);
  ASSERT_EQ(pbc->RegisterObjectBound(&bound), S_OK);
  pbc.reset();
  EXPECT_EQ(bound.refs, 1u) << "the bind context releases what it holds";
  IBindCtx *none = nullptr;
  EXPECT_EQ(CreateBindCtx(1, &none), E_INVALIDARG);
}

}  // namespace
