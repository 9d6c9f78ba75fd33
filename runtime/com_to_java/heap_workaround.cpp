// The heap-reservation workaround and the free-block measure behind it.
#include "heap_workaround.h"

#include <cinttypes>
#include <cstdio>

#include "windows.h"
#include "wxp/utf.h"

namespace wendax {

namespace {

// Lowers the -Xmx option when the largest free stretch of address space is too small for the heap,
// permanent generation and code cache together. applyHeapWorkaround reads the sizes from the
// options, calls the measure function it is given, replaces the heap option in place and returns a
// message telling what it did. measureLargestFreeBlock has the signature that parameter needs.
// Option sizes are in megabytes, block sizes in bytes.
constexpr char16_t kDisableOption[] = u"-DWENDAX_DISABLE_JVM_WORKAROUND";
constexpr char16_t kHeapPrefix[] = u"-Xmx";
constexpr char16_t kPermPrefix[] = u"-XX:MaxPermSize=";
constexpr char16_t kCodeCachePrefix[] = u"-XX:ReservedCodeCacheSize=";
constexpr uint64_t kDefaultPermMb = 32;
constexpr uint64_t kDefaultCodeCacheMb = 32;
constexpr uint64_t kAllocationGranularity = 0x10000;

// The value of `option` when it is `prefix` followed by a non-zero decimal number and a final
// 'm' or 'M'; 0 otherwise. Numbers of 2^32 or more are not recognized (they do not fit the
// unsigned conversion of the option's value), which also keeps the sums below from overflowing.
uint64_t megabytesOf(const std::u16string &option, std::u16string_view prefix) {
  // The size test demands at least one digit between prefix and suffix: "-Xmx512m" gives 512,
  // while "-Xmxm" gives 0.
  if (option.size() < prefix.size() + 2 || option.compare(0, prefix.size(), prefix) != 0) return 0;
  char16_t suffix = option.back();
  if (suffix != u'm' && suffix != u'M') return 0;
  uint64_t value = 0;
  for (size_t i = prefix.size(); i + 1 < option.size(); ++i) {
    char16_t c = option[i];
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
    if (value > UINT32_MAX) return 0;
  }
  return value;
}

uint64_t roundUpEven(uint64_t v) { return (v + 1) & ~uint64_t{1}; }

std::u16string format(const char *fmt, auto... args) {
  char buf[512];
  int n = snprintf(buf, sizeof buf, fmt, args...);
  if (n < 0) return {};
  // snprintf returns the length the whole text would need, so a cut-off text is limited to the 511
  // characters that are in the buffer.
  return wxp::utf8_to_utf16(std::string_view(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1));
}

}  // namespace

FreeBlock measureLargestFreeBlock() {
  FreeBlock best;
  HANDLE self = GetCurrentProcess();
  uint64_t address = 0;
  bool inRun = false;
  DWORD runState = 0;
  uint64_t runBase = 0, runSize = 0;
  auto closeRun = [&] {
    // Only a strictly larger run replaces the best one, so the lowest of equally large runs wins.
    if (inRun && runState == MEM_FREE && runSize > best.size) best = {runBase, runSize};
    inRun = false;
  };
  for (;;) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQueryEx(self, reinterpret_cast<LPCVOID>(address), &info, sizeof info) == 0) break;
    uint64_t base = reinterpret_cast<uint64_t>(info.BaseAddress);
    uint64_t size = info.RegionSize;
    if (size == 0) break;
    // VirtualQueryEx also splits regions where protection or type changes, so touching regions of
    // the same state are joined and measured as one.
    if (inRun && info.State == runState && runBase + runSize == base) {
      runSize += size;
    } else {
      closeRun();
      inRun = true;
      runState = info.State;
      runBase = base;
      runSize = size;
    }
    if (base + size <= address) break;  // no progress: the top of the address space
    address = base + size;
  }
  // The last run is still open when the walk ends and would otherwise not be counted.
  closeRun();
  return best;
}

std::u16string applyHeapWorkaround(std::vector<std::u16string> &options, FreeBlock (*measure)()) {
  bool switchedOff = false;
  uint64_t heap = 0, perm = kDefaultPermMb, codeCache = kDefaultCodeCacheMb;
  size_t heapIndex = 0;
  for (size_t i = 0; i < options.size(); ++i) {
    const std::u16string &option = options[i];
    if (option.empty()) continue;
    if (option == kDisableOption) {
      switchedOff = true;
      continue;
    }
    if (option.back() != u'm' && option.back() != u'M') continue;
    if (uint64_t v = megabytesOf(option, kHeapPrefix)) {
      // A later -Xmx overrides an earlier one, and heapIndex follows it so that the replacement
      // changes the option that counted.
      heap = v;
      heapIndex = i;
    } else if (uint64_t v = megabytesOf(option, kPermPrefix)) {
      perm = v;
    } else if (uint64_t v = megabytesOf(option, kCodeCachePrefix)) {
      codeCache = v;
    }
  }

  std::u16string message;
  if (switchedOff || heap == 0) {
    message = u"No workaround for the JVM contiguous heap bug was applied because ";
    message += switchedOff ? u"the \"" + std::u16string(kDisableOption) + u"\" option was specified."
                           : u"the \"" + std::u16string(kHeapPrefix) + u"\" JVM option was not specified.";
    return message;
  }

  FreeBlock block = measure();
  // The part below the next granularity boundary cannot be used: a base of 0x12345 moves up to
  // 0x20000 and loses 0xDCBB bytes.
  uint64_t alignedBase = (block.base + kAllocationGranularity - 1) & ~(kAllocationGranularity - 1);
  uint64_t lost = alignedBase - block.base;
  uint64_t usable = block.size > lost ? block.size - lost : 0;
  // Free space is rounded down to even megabytes while heap and perm are rounded up, so rounding
  // never makes a tight fit look sufficient.
  uint64_t available = (usable >> 20) & ~uint64_t{1};
  // The code cache counts with an extra 1/64, rounded up. A heap of 512 with the default sizes
  // needs 512 + 32 + 33 + 16 = 593.
  uint64_t required = roundUpEven(heap) + roundUpEven(perm) + (codeCache * 65 + 63) / 64 + 16;

  message = format("Given \"%s%" PRIu64 "m\" and \"%s%" PRIu64 "m\" JVM options, max_free_chunk_base of 0x%" PRIx64
                   ", and max_free_chunk_size of %3.1lfM, ",
                   "-XX:MaxPermSize=", perm, "-XX:ReservedCodeCacheSize=", codeCache, block.base,
                   static_cast<double>(block.size) / (1024.0 * 1024.0));
  // This must be a copy, because the message quotes the old text after the entry has been
  // overwritten.
  const std::u16string old = options[heapIndex];
  if (required <= available) {
    message += u"no adjustment to the \"" + old + u"\" JVM option was necessary";
  } else {
    uint64_t deficit = required - available;
    if (heap <= deficit) {
      message += u"no adjustment could be made to the \"" + old + u"\" JVM option";
    } else {
      // With 593 required and 500 available the deficit is 93, so a heap of 512 drops to 419 and
      // then to the even 418.
      std::u16string replacement = format("%s%" PRIu64 "m", "-Xmx", (heap - deficit) & ~uint64_t{1});
      options[heapIndex] = replacement;
      message += u"adjusted the \"" + old + u"\" JVM option downward to \"" + replacement + u"\"";
    }
  }
  message += u" to workaround JVM contiguous heap bug.";
  return message;
}

}  // namespace wendax
