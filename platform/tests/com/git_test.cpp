// The global interface table: cookies, references and use from other threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "com_test_util.h"

namespace {

using wxp::ComPtr;

class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(scope_.hr, S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, git_.receive_void()),
              S_OK);
  }
  comtest::ComScope scope_;
  ComPtr<IGlobalInterfaceTable> git_;
};

TEST_F(GitTest, CookieServesOtherThreadsAndCountsBalance) {
  comtest::CountingObject obj;
  DWORD cookie = 0;
  ASSERT_EQ(git_->RegisterInterfaceInGlobal(&obj, IID_IUnknown, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(obj.refs, 2u) << "the table keeps one reference";

  std::thread([&] {
    comtest::ComScope mta;
    IUnknown *got = nullptr;
    ASSERT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void **>(&got)), S_OK);
    EXPECT_EQ(got, static_cast<IUnknown *>(&obj));
    EXPECT_EQ(obj.refs, 3u) << "each fetch hands out a new reference";
    got->Release();
  }).join();
  EXPECT_EQ(obj.refs, 2u);

  void *none = reinterpret_cast<void *>(1);
  EXPECT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(obj.refs, 2u);

  ASSERT_EQ(git_->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  void *out = nullptr;
  EXPECT_EQ(git_->GetInterfaceFromGlobal(cookie, IID_IUnknown, &out), E_INVALIDARG);
}

TEST_F(GitTest, InvalidArgumentsAndUnknownCookies) {
  comtest::CountingObject obj;
  DWORD cookie = 0;
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &cookie), E_INVALIDARG);
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(&obj, IID_IUnknown, nullptr), E_INVALIDARG);
  // An object that lacks the interface named is refused and keeps its count.
  EXPECT_EQ(git_->RegisterInterfaceInGlobal(&obj, IID_IDispatch, &cookie), E_NOINTERFACE);
  EXPECT_EQ(obj.refs, 1u);
  void *out = nullptr;
  EXPECT_EQ(git_->GetInterfaceFromGlobal(0, IID_IUnknown, &out), E_INVALIDARG);
  EXPECT_EQ(git_->GetInterfaceFromGlobal(0xBADC0DE, IID_IUnknown, &out), E_INVALIDARG);
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(0xBADC0DE), E_INVALIDARG);
}

TEST_F(GitTest, ConcurrentUseKeepsCountsBalanced) {
  comtest::CountingObject shared;
  DWORD shared_cookie = 0;
  ASSERT_EQ(git_->RegisterInterfaceInGlobal(&shared, IID_IUnknown, &shared_cookie), S_OK);
  constexpr int kThreads = 8, kRounds = 500;
  std::vector<comtest::CountingObject> own(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        DWORD c = 0;
        if (git_->RegisterInterfaceInGlobal(&own[t], IID_IUnknown, &c) != S_OK) ++failures;
        IUnknown *p = nullptr;
        if (git_->GetInterfaceFromGlobal(shared_cookie, IID_IUnknown, reinterpret_cast<void **>(&p)) != S_OK) ++failures;
        else p->Release();
        if (git_->RevokeInterfaceFromGlobal(c) != S_OK) ++failures;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures, 0);
  for (auto &o : own) EXPECT_EQ(o.refs, 1u);
  EXPECT_EQ(shared.refs, 2u);
  EXPECT_EQ(git_->RevokeInterfaceFromGlobal(shared_cookie), S_OK);
  EXPECT_EQ(shared.refs, 1u);
}

TEST_F(GitTest, OneTablePerProcess) {
  ComPtr<IGlobalInterfaceTable> again;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             again.receive_void()),
            S_OK);
  EXPECT_EQ(again.get(), git_.get());
  ComPtr<IUnknown> aggregated;
  comtest::CountingObject outer;
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             aggregated.receive_void()),
            CLASS_E_NOAGGREGATION);
}

}  // namespace
