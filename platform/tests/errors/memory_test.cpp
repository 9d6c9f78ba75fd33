// Last error, local memory and task memory.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "objbase.h"
#include "windows.h"

namespace {

TEST(LastError, PerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD in_thread = 1234;
  std::thread([&] {
    in_thread = GetLastError();  // a new thread starts at 0
    SetLastError(ERROR_FILE_NOT_FOUND);
  }).join();
  EXPECT_EQ(in_thread, 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST(LocalAlloc, FlagsSizeAndFree) {
  HLOCAL zeroed = LocalAlloc(LPTR, 100);
  ASSERT_NE(zeroed, nullptr);
  const auto *bytes = static_cast<const unsigned char *>(zeroed);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(LocalSize(zeroed), 100u);

  HLOCAL grown = LocalReAlloc(zeroed, 200, LMEM_MOVEABLE | LMEM_ZEROINIT);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(LocalSize(grown), 200u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(static_cast<const unsigned char *>(grown)[i], 0) << i;
  EXPECT_EQ(LocalFree(grown), nullptr);

  HLOCAL fixed = LocalAlloc(LMEM_FIXED, 8);
  ASSERT_NE(fixed, nullptr);
  SetLastError(0);
  EXPECT_EQ(LocalReAlloc(fixed, 1 << 20, 0), nullptr);  // a fixed block may not move
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(LocalFree(fixed), nullptr);

  EXPECT_EQ(LocalFree(nullptr), nullptr);
  SetLastError(0);
  EXPECT_EQ(LocalAlloc(0x10000, 4), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(LocalFree, RefusesForeignBlocks) {
  alignas(16) unsigned char buffer[64] = {};
  HLOCAL foreign = buffer + 32;
  SetLastError(0);
  EXPECT_EQ(LocalFree(foreign), foreign);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(CoTaskMem, AllocReallocFreeAndIMalloc) {
  auto *p = static_cast<char *>(CoTaskMemAlloc(16));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789abcdef", 16);
  p = static_cast<char *>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "0123456789abcdef", 16), 0);

  IMalloc *malloc_itf = nullptr;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &malloc_itf), S_OK);
  ASSERT_NE(malloc_itf, nullptr);
  EXPECT_EQ(malloc_itf->GetSize(p), 4096u);
  EXPECT_EQ(malloc_itf->DidAlloc(p), 1);
  EXPECT_EQ(malloc_itf->DidAlloc(nullptr), -1);
  alignas(16) unsigned char stack[64] = {};
  EXPECT_EQ(malloc_itf->DidAlloc(stack + 32), 0);

  // Both ends share one heap.
  void *q = malloc_itf->Alloc(10);
  ASSERT_NE(q, nullptr);
  CoTaskMemFree(q);
  malloc_itf->Free(p);
  EXPECT_EQ(CoTaskMemRealloc(CoTaskMemAlloc(1), 0), nullptr);  // size 0 frees
  void *fresh = CoTaskMemRealloc(nullptr, 3);                  // null reallocates as alloc
  ASSERT_NE(fresh, nullptr);
  CoTaskMemFree(fresh);
  CoTaskMemFree(nullptr);
  malloc_itf->Release();

  IMalloc *other = reinterpret_cast<IMalloc *>(1);
  EXPECT_EQ(CoGetMalloc(0, &other), E_INVALIDARG);
  EXPECT_EQ(CoGetMalloc(MEMCTX_TASK, nullptr), E_INVALIDARG);
}

}  // namespace
