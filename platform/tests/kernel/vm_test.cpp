// VirtualQuery(Ex) over the real address space.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "windows.h"

namespace {

constexpr uintptr_t kTop = 0x0000800000000000ull;

std::vector<MEMORY_BASIC_INFORMATION> walk(HANDLE process) {
  std::vector<MEMORY_BASIC_INFORMATION> regions;
  uintptr_t addr = 0;
  while (addr < kTop) {
    MEMORY_BASIC_INFORMATION mbi;
    SIZE_T n = VirtualQueryEx(process, reinterpret_cast<LPCVOID>(addr), &mbi, sizeof mbi);
    EXPECT_EQ(n, sizeof mbi) << std::hex << addr;
    if (n == 0 || mbi.RegionSize == 0) break;
    regions.push_back(mbi);
    addr = reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
  }
  return regions;
}

void test_function() {}

}  // namespace

TEST(VirtualQuery, WalkCoversTheWholeAddressSpaceContiguously) {
  std::vector<MEMORY_BASIC_INFORMATION> regions = walk(GetCurrentProcess());
  ASSERT_FALSE(regions.empty());
  EXPECT_EQ(regions.front().BaseAddress, nullptr);
  EXPECT_EQ(regions.front().State, static_cast<DWORD>(MEM_FREE));  // page 0 is never mapped
  uintptr_t expected = 0;
  size_t free_count = 0, committed = 0;
  for (size_t i = 0; i < regions.size(); ++i) {
    const auto &r = regions[i];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.BaseAddress), expected);
    EXPECT_EQ(r.RegionSize % 0x1000, 0u);
    expected += r.RegionSize;
    if (r.State == MEM_FREE) {
      ++free_count;
      EXPECT_EQ(r.AllocationBase, nullptr);
      EXPECT_EQ(r.Type, 0u);
      EXPECT_EQ(r.Protect, static_cast<DWORD>(PAGE_NOACCESS));
      // Free regions run up to the next mapping: two are never adjacent.
      if (i > 0) {
        EXPECT_NE(regions[i - 1].State, static_cast<DWORD>(MEM_FREE));
      }
    } else {
      EXPECT_TRUE(r.State == MEM_COMMIT || r.State == MEM_RESERVE) << r.State;
      EXPECT_LE(reinterpret_cast<uintptr_t>(r.AllocationBase), reinterpret_cast<uintptr_t>(r.BaseAddress));
      if (r.State == MEM_COMMIT) ++committed;
    }
  }
  EXPECT_EQ(expected, kTop);
  EXPECT_GT(free_count, 1u);
  EXPECT_GT(committed, 3u);
  // The same walk through VirtualQuery.
  MEMORY_BASIC_INFORMATION a, b;
  ASSERT_EQ(VirtualQuery(regions[1].BaseAddress, &a, sizeof a), sizeof a);
  ASSERT_EQ(VirtualQueryEx(GetCurrentProcess(), regions[1].BaseAddress, &b, sizeof b), sizeof b);
  EXPECT_EQ(a.RegionSize, b.RegionSize);
  EXPECT_EQ(a.State, b.State);
}

TEST(VirtualQuery, KnownAddressesHaveTheirProtectionAndType) {
  int on_stack = 0;
  static int in_data = 1;
  void *anon = mmap(nullptr, 3 * 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(anon, MAP_FAILED);
  void *reserved = mmap(nullptr, 0x10000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);

  struct Case {
    const void *address;
    DWORD state, protect, type;
  } cases[] = {
      {&on_stack, MEM_COMMIT, PAGE_READWRITE, MEM_PRIVATE},
      {reinterpret_cast<const void *>(&test_function), MEM_COMMIT, PAGE_EXECUTE_READ, MEM_IMAGE},
      {reinterpret_cast<const void *>(&VirtualQuery), MEM_COMMIT, PAGE_EXECUTE_READ, MEM_IMAGE},
      {&in_data, MEM_COMMIT, PAGE_READWRITE, MEM_IMAGE},
      {static_cast<char *>(anon) + 0x1234, MEM_COMMIT, PAGE_READWRITE, MEM_PRIVATE},
      {reserved, MEM_RESERVE, 0, MEM_PRIVATE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    MEMORY_BASIC_INFORMATION mbi;
    ASSERT_EQ(VirtualQuery(c.address, &mbi, sizeof mbi), sizeof mbi);
    auto base = reinterpret_cast<uintptr_t>(mbi.BaseAddress);
    auto a = reinterpret_cast<uintptr_t>(c.address);
    EXPECT_EQ(base, a & ~uintptr_t{0xFFF});
    EXPECT_LT(a - base, mbi.RegionSize);
    EXPECT_EQ(mbi.State, c.state);
    EXPECT_EQ(mbi.Protect, c.protect);
    EXPECT_EQ(mbi.Type, c.type);
  }

  // RegionSize runs from the queried page to the end of the mapping.
  MEMORY_BASIC_INFORMATION mbi;
  ASSERT_EQ(VirtualQuery(static_cast<char *>(anon) + 0x1000, &mbi, sizeof mbi), sizeof mbi);
  EXPECT_LE(mbi.RegionSize, 2u * 0x1000 + 0x100000000ull);  // the kernel may merge neighbours
  EXPECT_GE(mbi.RegionSize, 2u * 0x1000);

  // After unmapping, the middle page is free and bounded by the remaining pages.
  ASSERT_EQ(munmap(static_cast<char *>(anon) + 0x1000, 0x1000), 0);
  ASSERT_EQ(VirtualQuery(static_cast<char *>(anon) + 0x1000, &mbi, sizeof mbi), sizeof mbi);
  EXPECT_EQ(mbi.State, static_cast<DWORD>(MEM_FREE));
  EXPECT_EQ(mbi.RegionSize, 0x1000u);
  munmap(anon, 0x1000);
  munmap(static_cast<char *>(anon) + 0x2000, 0x1000);
  munmap(reserved, 0x10000);
}

TEST(VirtualQuery, BadArgumentsFail) {
  MEMORY_BASIC_INFORMATION mbi{};
  struct {
    const void *address;
    SIZE_T length;
    DWORD error;
  } cases[] = {
      {reinterpret_cast<const void *>(kTop), sizeof mbi, ERROR_INVALID_PARAMETER},
      {reinterpret_cast<const void *>(~uintptr_t{0}), sizeof mbi, ERROR_INVALID_PARAMETER},
      {&mbi, sizeof mbi - 1, ERROR_BAD_LENGTH},
  };
  for (auto &c : cases) {
    SetLastError(0);
    EXPECT_EQ(VirtualQuery(c.address, &mbi, c.length), 0u);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The last page below the top is still answered.
  EXPECT_EQ(VirtualQuery(reinterpret_cast<const void *>(kTop - 1), &mbi, sizeof mbi), sizeof mbi);
  EXPECT_EQ(VirtualQueryEx(reinterpret_cast<HANDLE>(0x5550), &mbi, &mbi, sizeof mbi), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
