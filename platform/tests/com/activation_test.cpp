// Activation through the test in-process server registered in the private registry, ProgIDs,
// class objects registered in the process, and the module frame seen from a client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "com_test_util.h"
#include "test_server.h"
#include "wxp/com_guid.h"
#include "wxp/com_memory.h"
#include "wxp/utf.h"

namespace {

using wxp::ComPtr;

const IID IID_ITestThing = kIidTestThing;
const IID IID_ITestOther = kIidTestOther;
// Both paths come from build macros as UTF-8 and are widened once, because the module and registry
// calls below take UTF-16. The same kServer string serves for loading the library, asking whether
// it is loaded and registering it, so those checks all concern one module.
const std::u16string kServer = wxp::utf8_to_utf16(WXCOM_TEST_SERVER);
const std::u16string kNoExport = wxp::utf8_to_utf16(WXCOM_TEST_NOEXPORT);
// {6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4EFF}: a class the tests register by hand.
constexpr CLSID kClsidByHand = {0x6A1E1F10, 0x3C2B, 0x4D7A, {0x9E, 0x51, 0x0B, 0x7C, 0x2D, 0x9A, 0x4E, 0xFF}};
// The GUID in this text has to match kClsidByHand digit for digit. The key is written under the
// current user's Software\Classes, which is also where a look-up through HKEY_CLASSES_ROOT finds
// it.
const char16_t kByHandKey[] = u"Software\\Classes\\CLSID\\{6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4EFF}\\InprocServer32";

// Calls a parameterless export of the server by name, for registering and unregistering it. A
// library that does not load and an entry that is not found both come back as E_UNEXPECTED. The
// load is balanced by FreeLibrary before returning, so the call by itself leaves no reference that
// would keep the server mapped.
HRESULT call_server_entry(const char *name) {
  HMODULE m = LoadLibraryW(kServer.c_str());
  if (!m) return E_UNEXPECTED;
  auto fn = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void *>(GetProcAddress(m, name)));
  HRESULT hr = fn ? fn() : E_UNEXPECTED;
  FreeLibrary(m);
  return hr;
}

// GetModuleHandleW takes no reference, so asking does not itself keep the server loaded and the
// answer reflects what COM holds.
bool server_loaded() { return GetModuleHandleW(kServer.c_str()) != nullptr; }

// DllCanUnloadNow of the loaded server.
HRESULT server_can_unload() {
  // Looks the module up without loading it: a LoadLibrary here would bring back a server that had
  // gone. E_UNEXPECTED therefore stands apart from the two real answers, S_OK (may go) and S_FALSE
  // (in use).
  HMODULE m = GetModuleHandleW(kServer.c_str());
  if (!m) return E_UNEXPECTED;
  auto fn = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void *>(GetProcAddress(m, "DllCanUnloadNow")));
  return fn ? fn() : E_UNEXPECTED;
}

// Points kClsidByHand at a library by writing the key's default value; a second call replaces the
// path, so one test can go through several servers. The ASSERT macros need a void function, and a
// failure leaves this helper but not the test that called it.
void set_inproc_server(const std::u16string &path, DWORD type) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kByHandKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, nullptr, 0, type, reinterpret_cast<const BYTE *>(path.c_str()),
                           DWORD((path.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

// Writes the default value of a key below the user's classes, creating the key when needed. The
// registry wants the size in bytes with the terminator: "Thing" is (5 + 1) * 2 = 12 bytes.
void set_default(const std::u16string &key, const std::u16string &text) {
  HKEY k = nullptr;
  std::u16string full = u"Software\\Classes\\" + key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, full.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                           DWORD((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

// Each test runs with COM initialised on its thread and the server's classes registered. As scope_
// is a member, it is built before SetUp and destroyed after TearDown, so the unloading in TearDown
// still happens with COM initialised.
class ActivationTest : public ::testing::Test {
 protected:
  // Registers anew for each test, since a test may have removed the classes or changed their
  // server path. A fatal failure here makes gtest skip the test body. The last check matters to
  // tests that read server_loaded() as proof of what their own activations did.
  void SetUp() override {
    ASSERT_EQ(scope_.hr, S_OK);
    ASSERT_EQ(call_server_entry("DllRegisterServer"), S_OK);
    ASSERT_FALSE(server_loaded()) << "registration left the server loaded";
  }
  // Every test gives back what it took, so the server can go.
  void TearDown() override { CoFreeUnusedLibraries(); }
  comtest::ComScope scope_{COINIT_APARTMENTTHREADED};
};

TEST_F(ActivationTest, CreatesThroughTheRegisteredServerAndUnloadsWhenUnused) {
  ComPtr<ITestThing> thing;
  ASSERT_EQ(CoCreateInstance(kClsidTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, thing.receive_void()),
            S_OK);
  LONG sum = 0;
  ASSERT_EQ(thing->Add(2, 3, &sum), S_OK);
  EXPECT_EQ(sum, 5);
  ComPtr<ITestOther> other;
  ASSERT_EQ(thing.query(other), S_OK);
  // COM identity: asking any interface of an object for IUnknown has to give the same pointer, so
  // the two are compared as addresses.
  ComPtr<IUnknown> u1, u2;
  ASSERT_EQ(thing.query(u1), S_OK);
  ASSERT_EQ(other.query(u2), S_OK);
  EXPECT_EQ(u1.get(), u2.get()) << "one identity for every interface";
  ComPtr<IDispatch> none;
  EXPECT_EQ(thing.query(none), E_NOINTERFACE);

  // Four pointers hold the object at this point: thing, other, u1 and u2. All four have to be
  // released before the server may answer S_OK.
  EXPECT_EQ(server_can_unload(), S_FALSE);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(server_loaded()) << "a live object keeps its server";
  thing.reset();
  other.reset();
  u1.reset();
  u2.reset();
  EXPECT_EQ(server_can_unload(), S_OK);
  EXPECT_TRUE(server_loaded()) << "servers stay until CoFreeUnusedLibraries";
  CoFreeUnusedLibraries();
  EXPECT_FALSE(server_loaded());

  // And it comes back on the next request.
  ASSERT_EQ(CoCreateInstance(kClsidTestThing, nullptr, CLSCTX_ALL, IID_ITestThing, thing.receive_void()), S_OK);
  thing.reset();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(server_loaded());
}

// Eight threads ask for the class object while the server is not yet loaded. They must end up with
// the same pointer, and the library must be loaded with a single reference, or the one unloading
// at the end would not remove it.
TEST_F(ActivationTest, ConcurrentFirstRequestsShareOneServerAndClassObject) {
  constexpr int kThreads = 8;
  // Each thread writes just its own element, so the vectors need no lock; the joins make the
  // results visible to the checks. The pointers are raw because they outlive the threads that
  // obtained them.
  std::vector<IClassFactory *> got(kThreads, nullptr);
  std::vector<HRESULT> results(kThreads, E_UNEXPECTED);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // COM is initialised per thread, so each new thread needs its own scope. The fixture's scope
      // stays open meanwhile, which keeps COM alive for the pointers after these threads end.
      comtest::ComScope mta;
      results[i] = CoGetClassObject(kClsidTestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                    reinterpret_cast<void **>(&got[i]));
    });
  for (auto &t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(results[i], S_OK) << i;
    EXPECT_EQ(got[i], got[0]) << i;
  }
  // The pointers are equal, but every request handed out its own reference, so eight releases are
  // due. The assertion above has already ruled out failed requests.
  for (IClassFactory *f : got) f->Release();
  EXPECT_EQ(server_can_unload(), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(server_loaded()) << "one LoadLibrary reference for all the requests";
}

// Activations on several threads while another thread unloads unused servers without pause:
// every activation gets a working object, and the server goes once nothing holds it. The unloader
// asks for a delay of 1 ms, so that no server is unmapped while a thread is still on its way out of
// the Release that freed the server's last object. Run under the ThreadSanitizer preset as well.
TEST_F(ActivationTest, ActivationAndUnloadingExcludeEachOther) {
  // 4 threads with 300 rounds make 1200 activations, each giving the unloader another chance to
  // meet a server that has just become unused.
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread unloader([&] {
    comtest::ComScope mta;
    while (!done.load()) CoFreeUnusedLibrariesEx(1, 0);
  });
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t)
    clients.emplace_back([&] {
      comtest::ComScope mta;
      for (int i = 0; i < kRounds; ++i) {
        // Declared inside the loop so that the object is released at the end of each round; a
        // pointer kept across rounds would hold the server and leave the unloader nothing to do.
        ComPtr<ITestThing> thing;
        const HRESULT hr =
            CoCreateInstance(kClsidTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, thing.receive_void());
        if (hr != S_OK) {
          // The old value of the counter is tested, so just the first failed activation reports
          // its HRESULT; later ones are counted.
          if (failures++ == 0) ADD_FAILURE() << std::hex << hr;
          continue;
        }
        LONG product = 0;
        // This class adds, so 6 and 7 give 13; the aggregatable class used further down answers 42
        // to the same call.
        if (thing->Add(6, 7, &product) != S_OK || product != 13) ++failures;
      }
    });
  // The clients are joined before done is set, so the unloader keeps running through the last
  // activation. It is joined in turn before the final checks, so that nothing else unloads while
  // they run.
  for (auto &c : clients) c.join();
  done = true;
  unloader.join();
  EXPECT_EQ(failures.load(), 0);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(server_loaded());
}

// An unloadable server goes only once it has been a candidate for the delay; an activation that
// uses it meanwhile starts the wait again; INFINITE waits ten minutes; 0 unloads at once.
TEST_F(ActivationTest, UnloadingWaitsForTheDelay) {
  constexpr DWORD kDelay = 200;
  // Creates an object and releases it on return, which leaves the server loaded but unused: the
  // state from which the wait for unloading can begin.
  auto activate = [] {
    ComPtr<ITestThing> thing;
    ASSERT_EQ(CoCreateInstance(kClsidTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, thing.receive_void()),
              S_OK);
  };
  activate();
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_TRUE(server_loaded()) << "the first look only makes it a candidate";
  // 250 ms is past the 200 ms delay, so without the activation that follows, the next look would
  // unload the server. With it, that look starts a new wait, and only the look after another 250
  // ms removes the server.
  Sleep(kDelay + 50);
  activate();
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_TRUE(server_loaded()) << "the activation ended its candidacy";
  Sleep(kDelay + 50);
  CoFreeUnusedLibrariesEx(kDelay, 0);
  EXPECT_FALSE(server_loaded()) << "a candidate for the whole delay goes";

  activate();
  // Two looks are needed here as well: the first makes the server a candidate, and the second, 50
  // ms later, shows that the wait is not over.
  CoFreeUnusedLibrariesEx(INFINITE, 0);
  Sleep(50);
  CoFreeUnusedLibrariesEx(INFINITE, 0);
  EXPECT_TRUE(server_loaded()) << "INFINITE is the default delay of ten minutes";
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(server_loaded()) << "0 unloads at once";
}

TEST_F(ActivationTest, ClassObjectIsCachedAndLockServerHoldsTheModule) {
  ComPtr<IClassFactory> f1, f2;
  ASSERT_EQ(CoGetClassObject(kClsidTestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, f1.receive_void()),
            S_OK);
  ASSERT_EQ(CoGetClassObject(kClsidTestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, f2.receive_void()),
            S_OK);
  EXPECT_EQ(f1.get(), f2.get());
  EXPECT_EQ(server_can_unload(), S_FALSE) << "a client's reference to the class object locks the module";
  f2.reset();
  // The lock takes over from the pointers: once f1 is released, the lock count is all that keeps
  // the module in use.
  ASSERT_EQ(f1->LockServer(TRUE), S_OK);
  f1.reset();
  EXPECT_EQ(server_can_unload(), S_FALSE);
  CoFreeUnusedLibraries();
  ASSERT_TRUE(server_loaded());
  // The lock belongs to the server, not to the pointer it was taken through, so a class object
  // fetched again can undo it. Each LockServer(TRUE) needs its FALSE, or the server could not be
  // unloaded for later tests.
  ASSERT_EQ(CoGetClassObject(kClsidTestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, f1.receive_void()),
            S_OK);
  ASSERT_EQ(f1->LockServer(FALSE), S_OK);
  f1.reset();
  EXPECT_EQ(server_can_unload(), S_OK) << "the cached class object alone does not lock the module";
  CoFreeUnusedLibraries();
  EXPECT_FALSE(server_loaded());
}

TEST_F(ActivationTest, AggregationOnlyForIUnknownAndAggregatableClasses) {
  comtest::CountingObject outer;
  ComPtr<IUnknown> inner;
  struct Case {
    const CLSID *clsid;
    const IID *iid;
    HRESULT expected;
  };
  // The first two rows use a class that refuses any outer object. The third uses one that accepts
  // aggregation, but asks for an interface other than IUnknown: the outer object must first
  // receive the inner object's own IUnknown, which controls its lifetime.
  const Case refused[] = {
      {&kClsidTestThing, &IID_IUnknown, CLASS_E_NOAGGREGATION},
      {&kClsidTestThing, &IID_ITestThing, CLASS_E_NOAGGREGATION},
      {&kClsidTestPart, &IID_ITestThing, CLASS_E_NOAGGREGATION},
  };
  for (const Case &c : refused) {
    // Starts as a non-null value, so the null check proves that the failed call cleared the
    // output.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(CoCreateInstance(*c.clsid, &outer, CLSCTX_INPROC_SERVER, *c.iid, &p), c.expected);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(outer.refs, 1u);

  ASSERT_EQ(CoCreateInstance(kClsidTestPart, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.receive_void()), S_OK);
  ComPtr<ITestThing> part;
  ASSERT_EQ(inner->QueryInterface(IID_ITestThing, part.receive_void()), S_OK);
  // The count goes from 1 to 2 because AddRef on part is passed on to the outer object; inner
  // keeps its own count and does not show here.
  EXPECT_EQ(outer.refs, 2u) << "the inner object's interfaces count on the outer object";
  LONG product = 0;
  part->Add(6, 7, &product);
  EXPECT_EQ(product, 42);
  // Part goes before inner, since inner holds the object that part points into.
  part.reset();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(server_can_unload(), S_FALSE);
  inner.reset();
  EXPECT_EQ(server_can_unload(), S_OK);
}

TEST_F(ActivationTest, FailuresOfClassesLibrariesAndContexts) {
  // {00000000-0000-0000-0000-0000000000AB} is registered nowhere.
  const CLSID unknown = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xAB}};
  void *p = nullptr;
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  // The class is registered just as an in-process server, so a request limited to another context
  // finds no registration for it.
  EXPECT_EQ(CoCreateInstance(kClsidTestThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kClsidTestThing, nullptr, CLSCTX_INPROC_HANDLER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);

  // Three stages of failure follow under one CLSID: the library cannot be loaded, it loads but
  // lacks the entry point COM needs, and it has the entry point but refuses the class. Each has
  // its own HRESULT, so a caller can tell them apart.
  set_inproc_server(u"/nonexistent/libwxcom_nothing.so", REG_SZ);
  EXPECT_EQ(CoCreateInstance(kClsidByHand, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  set_inproc_server(kNoExport, REG_SZ);
  EXPECT_EQ(CoCreateInstance(kClsidByHand, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_ERRORINDLL);
  // The server is found, but it does not serve this CLSID.
  set_inproc_server(kServer, REG_SZ);
  EXPECT_EQ(CoCreateInstance(kClsidByHand, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoCreateInstance(kClsidTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ActivationTest, ExpandableServerPathAndMultipleInterfaces) {
  // Splits the path before its last slash, which stays with the file name. With "/a/x.so" the
  // folder is "/a" and the registered text becomes "%WXCOM_SERVER_DIR%/x.so".
  std::u16string dir = kServer.substr(0, kServer.rfind(u'/'));
  setenv("WXCOM_SERVER_DIR", wxp::utf16_to_utf8(dir).c_str(), 1);
  // The Thing's registration names its server through an environment variable.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4E01}\\InprocServer32", 0,
                          KEY_ALL_ACCESS, &k),
            ERROR_SUCCESS);
  std::u16string path = u"%WXCOM_SERVER_DIR%" + kServer.substr(dir.size());
  // The value type decides the outcome: REG_EXPAND_SZ marks text whose %NAME% parts are to be
  // expanded when the path is used, while REG_SZ would be taken literally.
  ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(path.c_str()),
                           DWORD((path.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(k);

  MULTI_QI qi[3] = {{&IID_ITestThing, nullptr, S_OK}, {&IID_IDispatch, nullptr, S_OK}, {&IID_ITestOther, nullptr, S_OK}};
  // Two of the three interfaces exist, which gives CO_S_NOTALLINTERFACES. That is a success code,
  // so callers have to look at the hr of each entry. The entries start as S_OK, so the
  // E_NOINTERFACE below was written by the call.
  ASSERT_EQ(CoCreateInstanceEx(kClsidTestThing, nullptr, CLSCTX_SERVER, nullptr, 3, qi), CO_S_NOTALLINTERFACES);
  EXPECT_EQ(qi[0].hr, S_OK);
  EXPECT_EQ(qi[1].hr, E_NOINTERFACE);
  EXPECT_EQ(qi[1].pItf, nullptr);
  EXPECT_EQ(qi[2].hr, S_OK);
  // Each entry that succeeded carries a reference of its own; the middle one is null and must not
  // be released.
  qi[0].pItf->Release();
  qi[2].pItf->Release();
  EXPECT_TRUE(server_loaded());
}

// A class object registered in the process comes before the registry, until it is revoked.
TEST_F(ActivationTest, RegisteredClassObjectsComeFirst) {
  // A class object living on the stack: its count starts at 1 for the test itself and never
  // deletes anything, so the test can read how many references COM holds. CreateInstance hands out
  // the same product each time, which lets the test recognise it by address.
  class Factory : public IClassFactory {
   public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
      if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = this;
        AddRef();
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *, REFIID riid, void **ppv) override {
      ++created;
      return product.QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    std::atomic<ULONG> refs{1};
    int created = 0;
    comtest::CountingObject product;
  } factory;

  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kClsidTestThing, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  // One reference is the test's own, the other belongs to the registration, which gives it back
  // when revoked.
  EXPECT_EQ(factory.refs, 2u);
  ComPtr<IUnknown> obj;
  ASSERT_EQ(CoCreateInstance(kClsidTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.receive_void()), S_OK);
  EXPECT_EQ(obj.get(), static_cast<IUnknown *>(&factory.product));
  EXPECT_EQ(factory.created, 1);
  // The same CLSID is also registered with the library server, so an unloaded server shows that
  // the request never got as far as the registry.
  EXPECT_FALSE(server_loaded());
  obj.reset();
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory.refs, 1u);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);

  // A suspended registration is not served until resumed.
  const CLSID nowhere = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xAC}};
  // This CLSID has no registry entry, so nothing can stand in for the suspended class object and
  // the request must fail.
  ASSERT_EQ(CoRegisterClassObject(nowhere, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED,
                                  &cookie),
            S_OK);
  EXPECT_EQ(CoCreateInstance(nowhere, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.receive_void()),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_EQ(CoCreateInstance(nowhere, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.receive_void()), S_OK);
  obj.reset();
  // The factory is a local object, so its registration has to end before the test does; otherwise
  // COM would keep a pointer to a destroyed object.
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);

  // A local server registered for multiple use also serves in-process requests; one registered
  // for separate use per context does not.
  const struct {
    DWORD flags;
    HRESULT inproc;
  } local_cases[] = {{REGCLS_MULTIPLEUSE, S_OK}, {REGCLS_MULTI_SEPARATE, REGDB_E_CLASSNOTREG}};
  // A local-server request succeeds for both flags; what differs is whether an in-process request
  // may use the same registration. Revoking at the end of each pass keeps the first registration
  // from answering for the second.
  for (const auto &c : local_cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_EQ(CoRegisterClassObject(nowhere, &factory, CLSCTX_LOCAL_SERVER, c.flags, &cookie), S_OK);
    EXPECT_EQ(CoCreateInstance(nowhere, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.receive_void()), c.inproc);
    EXPECT_EQ(CoCreateInstance(nowhere, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, obj.receive_void()), S_OK);
    obj.reset();
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  }
}

TEST_F(ActivationTest, ProgIdsWithCurVer) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"WxTest.Thing.1", &clsid), S_OK);
  EXPECT_EQ(clsid, kClsidTestThing);
  ASSERT_EQ(CLSIDFromProgID(u"wxtest.thing.1", &clsid), S_OK) << "ProgIDs are registry key names";
  LPOLESTR progid = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kClsidTestPart, &progid), S_OK);
  EXPECT_EQ(std::u16string(progid), u"WxTest.Part.1");
  // The string is allocated for the caller, who frees it with the COM task allocator.
  CoTaskMemFree(progid);
  const CLSID unknown = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xAB}};
  EXPECT_EQ(ProgIDFromCLSID(unknown, &progid), REGDB_E_CLASSNOTREG);

  // The version-independent ProgID names its current version, whose CLSID wins over its own.
  set_default(u"WxTest.Thing", u"Thing");
  // The ProgID's own CLSID is the Thing while its CurVer leads to the Part, so the returned CLSID
  // tells which of the two was followed.
  set_default(u"WxTest.Thing\\CLSID", u"{6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4E01}");
  set_default(u"WxTest.Thing\\CurVer", u"WxTest.Part.1");
  ASSERT_EQ(CLSIDFromProgID(u"WxTest.Thing", &clsid), S_OK);
  EXPECT_EQ(clsid, kClsidTestPart);
  // A CurVer that names nothing registered falls back to the ProgID's own CLSID.
  set_default(u"WxTest.Thing\\CurVer", u"WxTest.Thing.9");
  ASSERT_EQ(CLSIDFromProgID(u"WxTest.Thing", &clsid), S_OK);
  EXPECT_EQ(clsid, kClsidTestThing);
  // A ProgID that exists but whose CLSID text cannot be parsed; the table below expects the same
  // error for it as for an unknown ProgID.
  set_default(u"WxTest.Broken\\CLSID", u"not a guid");

  struct Case {
    const char16_t *text;
    HRESULT hr;
    CLSID clsid;
  };
  // A GUID is accepted in either case but needs its braces and all its digits: the fifth row has
  // 11 instead of 12 in the last group. Text that is no GUID is tried as a ProgID.
  const Case cases[] = {
      {u"{6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4E02}", S_OK, kClsidTestPart},
      {u"{6a1e1f10-3c2b-4d7a-9e51-0b7c2d9a4e02}", S_OK, kClsidTestPart},
      {u"WxTest.Part.1", S_OK, kClsidTestPart},
      {u"", S_OK, CLSID_NULL},
      {u"{6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4E0}", CO_E_CLASSSTRING, {}},
      {u"6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4E02", CO_E_CLASSSTRING, {}},
      {u"No.Such.ProgID", CO_E_CLASSSTRING, {}},
      {u"WxTest.Broken", CO_E_CLASSSTRING, {}},
  };
  for (const Case &c : cases) {
    // Starts as a CLSID that no row expects, so that on failure the second check can show the
    // output was left untouched.
    CLSID got = kClsidByHand;
    EXPECT_EQ(CLSIDFromString(c.text, &got), c.hr) << wxp::utf16_to_utf8(c.text);
    EXPECT_EQ(got, SUCCEEDED(c.hr) ? c.clsid : kClsidByHand) << wxp::utf16_to_utf8(c.text);
  }
  EXPECT_EQ(CLSIDFromProgID(u"No.Such.ProgID", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ActivationTest, UnregistrationRemovesTheClassesAndKeepsClsid) {
  ASSERT_EQ(call_server_entry("DllUnregisterServer"), S_OK);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{6A1E1F10-3C2B-4D7A-9E51-0B7C2D9A4E01}", 0, KEY_READ, &k),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"WxTest.Part.1", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // The CLSID key is shared by all classes, so unregistering one server may remove its own subkeys
  // but not the parent.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  void *p = nullptr;
  EXPECT_EQ(CoCreateInstance(kClsidTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
}

TEST_F(ActivationTest, OleRunRunsRunnableObjectsOnly) {
  comtest::CountingObject plain;
  EXPECT_EQ(OleRun(&plain), S_OK);
  // Runs on the stack with fixed reference counts, so QueryInterface can hand out the pointer
  // without counting.
  class Runnable : public IRunnableObject {
   public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
      if (riid == IID_IUnknown || riid == IID_IRunnableObject) {
        *ppv = this;
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(LPBINDCTX) override {
      ++runs;
      // A failure code unlike the S_OK of a plain object, so the test can see that OleRun called
      // Run and passed its result through.
      return E_ABORT;
    }
    BOOL STDMETHODCALLTYPE IsRunning() override { return FALSE; }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }
    int runs = 0;
  } runnable;
  EXPECT_EQ(OleRun(&runnable), E_ABORT);
  EXPECT_EQ(runnable.runs, 1);
}

}  // namespace
