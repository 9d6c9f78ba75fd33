// Connection points of the module frame: advising, firing, enumerating, and what a sink holds.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "com_test_util.h"
#include "wxp/module_connection_points.h"
#include "wxp/module_frame.h"
#include "wxp/scoped_variant.h"

namespace {

using wxp::ComPtr;

const IID kEvents = {0x6A1F0C11, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01}};
const IID kOtherEvents = {0x6A1F0C11, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x02}};

// A source of two outgoing interfaces.
class Source : public wxp::com::ConnectionPointContainer {
 public:
  static const wxp::com::InterfaceEntry *interfaces() {
    static const wxp::com::InterfaceEntry table[] = {
        WXP_INTERFACE_ENTRY(Source, IConnectionPointContainer),
        WXP_INTERFACE_TABLE_END,
    };
    return table;
  }
  Source() {
    add_connection_point(kEvents);
    add_connection_point(kOtherEvents);
  }
  wxp::com::ConnectionPoint *events() const { return connection_point(kEvents); }
};

// A sink that answers kEvents (or not), counts its references and records each call as
// "dispid(arg,arg)"; it may unadvise itself from its first call.
class Sink : public IDispatch {
 public:
  explicit Sink(bool answers = true) : answers_(answers) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || (answers_ && riid == kEvents)) {
      *ppv = static_cast<IDispatch *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *p, VARIANT *, EXCEPINFO *,
                                   UINT *) override {
    std::string call = std::to_string(id) + "(";
    for (UINT i = p->cArgs; i-- > 0;) {  // last argument first
      VARIANT text;
      VariantInit(&text);
      VariantChangeType(&text, &p->rgvarg[i], 0, VT_BSTR);
      call += wxp::utf16_to_utf8(text.bstrVal ? text.bstrVal : u"");
      VariantClear(&text);
      if (i) call += ",";
    }
    calls.push_back(call + ")");
    threads.push_back(std::this_thread::get_id());
    EXPECT_EQ(flags, DISPATCH_METHOD);
    if (unadvise_from) unadvise_from->Unadvise(std::exchange(cookie, 0));
    return fail;
  }

  std::atomic<ULONG> refs{1};
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
  IConnectionPoint *unadvise_from = nullptr;
  DWORD cookie = 0;
  HRESULT fail = S_OK;

 private:
  bool answers_;
};

class ConnectionPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(wxp::com::Object<Source>::create_instance(&object_), S_OK);
    ASSERT_EQ(object_->QueryInterface(IID_IConnectionPointContainer, container.receive_void()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(kEvents, point.receive()), S_OK);
  }
  void fire(DISPID id, const char16_t *text, LONG n) {
    wxp::ScopedVariant args[2];
    args[0].set(std::u16string_view(text));
    args[1].set(n);
    VARIANT raw[2] = {*args[0].get(), *args[1].get()};
    last = object_->events()->fire(id, raw, 2);
  }

  wxp::com::Object<Source> *object_ = nullptr;
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  HRESULT last = S_OK;
};

TEST_F(ConnectionPointTest, AdvisedSinksGetEachEventWithItsArgumentsInOrder) {
  Sink a, b;
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(point->Advise(&a, &ca), S_OK);
  ASSERT_EQ(point->Advise(&b, &cb), S_OK);
  EXPECT_NE(ca, 0u);
  EXPECT_NE(ca, cb);
  EXPECT_EQ(a.refs, 2u) << "the point holds one reference per sink";
  fire(7, u"lamp", 3);
  EXPECT_EQ(last, S_OK);
  EXPECT_EQ(a.calls, (std::vector<std::string>{"7(lamp,3)"}));
  EXPECT_EQ(b.calls, a.calls);

  EXPECT_EQ(point->Unadvise(ca), S_OK);
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION) << "a cookie unadvises once";
  fire(8, u"desk", 1);
  EXPECT_EQ(a.calls.size(), 1u) << "an unadvised sink hears nothing more";
  EXPECT_EQ(b.calls.back(), "8(desk,1)");
  EXPECT_EQ(point->Unadvise(cb), S_OK);
  EXPECT_EQ(b.refs, 1u);
}

TEST_F(ConnectionPointTest, FailuresOfAdviseAndOfSinks) {
  Sink deaf(false), failing;
  DWORD cookie = 5;
  EXPECT_EQ(point->Advise(&deaf, &cookie), CONNECT_E_CANNOTCONNECT) << "the sink lacks the outgoing interface";
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(deaf.refs, 1u);
  EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(point->Advise(&failing, nullptr), E_POINTER);

  Sink after;
  failing.fail = E_FAIL;
  ASSERT_EQ(point->Advise(&failing, &failing.cookie), S_OK);
  ASSERT_EQ(point->Advise(&after, &after.cookie), S_OK);
  fire(1, u"x", 0);
  EXPECT_EQ(last, E_FAIL) << "the first failure is reported";
  EXPECT_EQ(after.calls.size(), 1u) << "a failing sink does not stop the others";
  EXPECT_EQ(point->Unadvise(failing.cookie), S_OK);
  EXPECT_EQ(point->Unadvise(after.cookie), S_OK);

  ComPtr<IConnectionPoint> none;
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, none.receive()), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(none.get(), nullptr);
}

TEST_F(ConnectionPointTest, ASinkMayUnadviseItselfWhileItIsCalled) {
  Sink self;
  ASSERT_EQ(point->Advise(&self, &self.cookie), S_OK);
  self.unadvise_from = point.get();
  fire(1, u"x", 0);
  fire(1, u"y", 0);
  EXPECT_EQ(self.calls.size(), 1u);
  EXPECT_EQ(self.refs, 1u);
}

TEST_F(ConnectionPointTest, EventsFiredOnAnotherThreadReachTheSinksThere) {
  Sink sink;
  ASSERT_EQ(point->Advise(&sink, &sink.cookie), S_OK);
  std::thread::id worker;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    fire(2, u"far", 9);
  });
  t.join();
  ASSERT_EQ(sink.calls, (std::vector<std::string>{"2(far,9)"}));
  EXPECT_EQ(sink.threads[0], worker);
  EXPECT_EQ(point->Unadvise(sink.cookie), S_OK);
}

TEST_F(ConnectionPointTest, EnumerationsAndIdentity) {
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, kEvents);
  ComPtr<IConnectionPointContainer> back;
  EXPECT_EQ(point->GetConnectionPointContainer(back.receive()), S_OK);
  EXPECT_EQ(back.get(), container.get());

  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.receive()), S_OK);
  IConnectionPoint *got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(points->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], point.get());
  got[1]->GetConnectionInterface(&iid);
  EXPECT_EQ(iid, kOtherEvents);
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();

  Sink a, b;
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(point->Advise(&a, &ca), S_OK);
  ASSERT_EQ(point->Advise(&b, &cb), S_OK);
  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.receive()), S_OK);
  ASSERT_EQ(point->Unadvise(cb), S_OK);
  CONNECTDATA data[3] = {};
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u) << "a snapshot: later changes do not show";
  EXPECT_EQ(data[0].dwCookie, ca);
  EXPECT_EQ(data[0].pUnk, static_cast<IUnknown *>(&a));
  EXPECT_EQ(data[1].dwCookie, cb);
  EXPECT_EQ(connections->Next(1, data + 2, nullptr), S_FALSE);
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
  connections.reset();
  EXPECT_EQ(b.refs, 1u);
  ASSERT_EQ(point->Unadvise(ca), S_OK);
  EXPECT_EQ(a.refs, 1u);
}

TEST_F(ConnectionPointTest, APointKeepsItsObjectAlive) {
  container.reset();
  Sink sink;
  ASSERT_EQ(point->Advise(&sink, &sink.cookie), S_OK);
  fire(3, u"still", 1);
  EXPECT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(point->Unadvise(sink.cookie), S_OK);
  point.reset();  // the last reference: the object goes
  EXPECT_EQ(sink.refs, 1u);
}

}  // namespace
