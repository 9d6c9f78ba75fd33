// Walks of a key by index: one listing of the key for the whole walk while it does not change,
// a new one as soon as it does, through the key's own handle and the predefined ones alike; and
// threads that do not wait for each other's calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "windows.h"
#include "winreg.h"
#include "wxp/registry_batch.h"
#include "wxp/registry_stats.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"
#include "wx_test.h"

using wxp::ScopedHKey;

namespace {

constexpr DWORD kEntries = 1000;

std::u16string numbered(const char16_t *prefix, DWORD i) {
  return prefix + wxp::utf8_to_utf16(std::to_string(100000 + i));
}

ScopedHKey filled_key(const char16_t *path) {
  ScopedHKey k;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.receive(), nullptr),
            ERROR_SUCCESS);
  for (DWORD i = 0; i < kEntries; ++i) {
    ScopedHKey sub;
    EXPECT_EQ(RegCreateKeyExW(k.get(), numbered(u"k", i).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              sub.receive(), nullptr),
              ERROR_SUCCESS);
    const DWORD data = i;
    EXPECT_EQ(RegSetValueExW(k.get(), numbered(u"v", i).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data),
                             sizeof data),
              ERROR_SUCCESS);
  }
  return k;
}

// Walks the subkeys (or the values) by index and checks each name comes in order.
DWORD walk(HKEY k, bool values) {
  DWORD i = 0;
  for (;; ++i) {
    char16_t name[64];
    DWORD cch = 64;
    LSTATUS st = values ? RegEnumValueW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr)
                        : RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(st, ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, cch), numbered(values ? u"v" : u"k", i));
  }
  return i;
}

TEST(RegistryWalk, OneListingPerWalkOfAnUnchangedKey) {
  ScopedHKey k = filled_key(u"Software\\Walk");
  for (bool values : {false, true}) {
    const uint64_t before = wxp::registry_listings_made();
    EXPECT_EQ(walk(k.get(), values), kEntries);
    EXPECT_EQ(wxp::registry_listings_made() - before, 1u) << (values ? "values" : "subkeys");
  }
}

TEST(RegistryWalk, AChangeDuringTheWalkIsSeen) {
  ScopedHKey k = filled_key(u"Software\\Walk");
  char16_t name[64];
  DWORD cch = 64;
  ASSERT_EQ(RegEnumKeyExW(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // A key that sorts first, created through another handle: index 0 names it now.
  ScopedHKey first;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Walk\\a", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            first.receive(), nullptr),
            ERROR_SUCCESS);
  cch = 64;
  ASSERT_EQ(RegEnumKeyExW(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"a");
  cch = 64;
  EXPECT_EQ(RegEnumKeyExW(k.get(), kEntries + 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // A deleted value is gone from the next step.
  ASSERT_EQ(RegDeleteValueW(k.get(), numbered(u"v", 0).c_str()), ERROR_SUCCESS);
  cch = 64;
  ASSERT_EQ(RegEnumValueW(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), numbered(u"v", 1));
}

// What a walk inside a batch listed is gone once the batch is abandoned, although no commit
// told anyone of it.
TEST(RegistryWalk, ListingsOfAnAbandonedBatchAreNotKept) {
  ScopedHKey k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Abandoned", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            k.receive(), nullptr),
            ERROR_SUCCESS);
  {
    wxp::RegistryBatch batch;
    ASSERT_EQ(batch.begin(), ERROR_SUCCESS);
    ScopedHKey sub;
    ASSERT_EQ(RegCreateKeyExW(k.get(), numbered(u"k", 0).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              sub.receive(), nullptr),
              ERROR_SUCCESS);
    const DWORD data = 0;
    ASSERT_EQ(RegSetValueExW(k.get(), numbered(u"v", 0).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data),
                             sizeof data),
              ERROR_SUCCESS);
    EXPECT_EQ(walk(k.get(), false), 1u);
    EXPECT_EQ(walk(k.get(), true), 1u);
  }
  EXPECT_EQ(walk(k.get(), false), 0u);
  EXPECT_EQ(walk(k.get(), true), 0u);
}

TEST(RegistryWalk, PredefinedAndMergedKeysWalkOnceToo) {
  filled_key(u"Software\\Classes\\WalkClasses");
  ScopedHKey classes;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"WalkClasses", 0, KEY_READ, classes.receive()), ERROR_SUCCESS);
  uint64_t before = wxp::registry_listings_made();
  EXPECT_EQ(walk(classes.get(), false), kEntries);
  EXPECT_EQ(wxp::registry_listings_made() - before, 1u);

  before = wxp::registry_listings_made();
  DWORD n = 0;
  char16_t name[300];
  for (DWORD cch = 300; RegEnumKeyExW(HKEY_CURRENT_USER, n, name, &cch, nullptr, nullptr, nullptr, nullptr) ==
                        ERROR_SUCCESS;
       cch = 300)
    ++n;
  EXPECT_GT(n, 0u);
  EXPECT_EQ(wxp::registry_listings_made() - before, 1u);
}

// Threads of one process each have their own way into the store: while one thread's write waits
// for a hive that another thread's batch holds, a third thread reads at once, and sees only what
// was committed.
TEST(RegistryThreads, AReadIsNotHeldUpByAnotherThreadsWaitingCall) {
  ScopedHKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Held", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.receive(), nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key.get(), u"before", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4),
            ERROR_SUCCESS);
  std::atomic<bool> holding{false}, writer_started{false}, writer_done{false}, reader_done{false};
  std::thread holder([&] {
    wxp::RegistryBatch batch;
    ASSERT_EQ(batch.begin(), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), u"held", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4),
              ERROR_SUCCESS);
    holding = true;
    // Until the reader is through, or long enough to show that it is held up.
    for (int i = 0; i < 300 && !reader_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(batch.commit(), ERROR_SUCCESS);
  });
  while (!holding) std::this_thread::yield();
  std::thread writer([&] {
    writer_started = true;
    EXPECT_EQ(RegSetValueExW(key.get(), u"waiting", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4),
              ERROR_SUCCESS);
    writer_done = true;
  });
  while (!writer_started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer is in its wait now
  DWORD v = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key.get(), u"before", nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key.get(), u"held", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(writer_done) << "the read waited for the writer";
  reader_done = true;
  holder.join();
  writer.join();
  EXPECT_EQ(RegQueryValueExW(key.get(), u"held", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key.get(), u"waiting", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

}  // namespace
