// The heap-reservation workaround: before a JVM is created in a client process, the -Xmx option
// is lowered when the Java heap, the permanent generation and the code cache would not fit in the
// largest free block of the address space. Pure logic over the split options and a measure of the
// free block, so that it runs without a JVM.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace wendax {

struct FreeBlock {
  uint64_t base = 0;
  uint64_t size = 0;
};

// The largest run of consecutive free regions of the own process's user address space; among
// equal sizes the one at the lower address.
FreeBlock measureLargestFreeBlock();

// Applies the workaround to `options` (it may replace the -Xmx option) and returns the message
// that says what it did. `measure` gives the free block; it is asked only when a -Xmx option
// was recognized and the workaround is not switched off.
std::u16string applyHeapWorkaround(std::vector<std::u16string> &options, FreeBlock (*measure)());

}  // namespace wendax
