// The heap-reservation workaround as a table: options in, the free block the measure reports,
// the options the JVM then receives and the message left for the start-up trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heap_workaround.h"
#include "windows.h"
#include "wxp/utf.h"

namespace wendax {
namespace {

// FreeBlock sizes are in bytes, while the options and the sizes in the messages are in megabytes.
constexpr uint64_t kMb = 1024 * 1024;

// The measuring function passed to applyHeapWorkaround takes no arguments, so the row's block and
// the call count travel through these globals. The table test sets both before each row; a count
// left from the row before would fail the check at the end of the next.
FreeBlock g_block;
int g_measured = 0;
FreeBlock injectedBlock() {
  ++g_measured;
  return g_block;
}

// Cuts at single spaces and drops empty pieces, so an empty line gives an empty vector rather than
// one empty option. There is no quoting: an option that itself holds a space would come apart.
std::vector<std::u16string> split(const std::string &line) {
  std::vector<std::u16string> out;
  size_t i = 0;
  while (i <= line.size()) {
    size_t end = line.find(' ', i);
    if (end == std::string::npos) end = line.size();
    if (end > i) out.push_back(wxp::utf8_to_utf16(line.substr(i, end - i)));
    i = end + 1;
  }
  return out;
}

// Undoes split for a line with single spaces between options, which lets a row compare the whole
// option list, its order included, as one string.
std::string join(const std::vector<std::u16string> &options) {
  std::string out;
  for (const auto &o : options) out += (out.empty() ? "" : " ") + wxp::utf16_to_utf8(o);
  return out;
}

// Also expected when -Xmx is present in a form that is not recognized, such as -Xmx1g or -Xmx0m.
const std::string kNotSpecified =
    "No workaround for the JVM contiguous heap bug was applied because the \"-Xmx\" JVM option was not specified.";
const std::string kEnd = " to workaround JVM contiguous heap bug.";

struct Case {
  const char *name;
  std::string options;
  FreeBlock block;
  std::string expectedOptions;
  std::string expectedMessage;  // the whole text, or after "Given ... , " when it starts with '~'
};

// The message states the sizes used in the calculation, so perm and code are 32 where the row
// gives no usable option. Base and size come in as text so that their format is tested too:
// hexadecimal without padding, and megabytes with one decimal.
std::string given(uint64_t perm, uint64_t code, const char *base, const char *size) {
  return "Given \"-XX:MaxPermSize=" + std::to_string(perm) + "m\" and \"-XX:ReservedCodeCacheSize=" +
         std::to_string(code) + "m\" JVM options, max_free_chunk_base of " + base + ", and max_free_chunk_size of " +
         size + ", ";
}

// With both other areas at 32 MB the lowered heap is 82 MB below the block: 700 gives 618, and
// 1024 gives 942. Raising either area to 64 MB makes the gap 114: 600 gives 486, and 620 gives
// 506. Lowered values are even, so the 32 KB lost to an unaligned base costs a whole step, 940
// instead of 942. The 64k row shows the default at work: 600 - 82 = 518 still fits 512. Rows
// expecting no measurement carry a 1 MB block, which could not fit their heap if it were used.
const Case kCases[] = {
    {"fits", "-Xmx512m", {0x10000000, 1024 * kMb}, "-Xmx512m",
     given(32, 32, "0x10000000", "1024.0M") + "no adjustment to the \"-Xmx512m\" JVM option was necessary" + kEnd},
    {"lowered", "-Dx=1 -Xmx1024m", {0x20000000, 700 * kMb}, "-Dx=1 -Xmx618m",
     given(32, 32, "0x20000000", "700.0M") + "adjusted the \"-Xmx1024m\" JVM option downward to \"-Xmx618m\"" + kEnd},
    {"too small to lower", "-Xmx100m", {0x30000000, 50 * kMb}, "-Xmx100m",
     given(32, 32, "0x30000000", "50.0M") + "no adjustment could be made to the \"-Xmx100m\" JVM option" + kEnd},
    {"gigabytes not recognized", "-Xmx1g", {0, 1 * kMb}, "-Xmx1g", kNotSpecified},
    {"no suffix not recognized", "-Xmx512", {0, 1 * kMb}, "-Xmx512", kNotSpecified},
    {"zero not recognized", "-Xmx0m", {0, 1 * kMb}, "-Xmx0m", kNotSpecified},
    {"no options", "", {0, 1 * kMb}, "", kNotSpecified},
    {"permanent generation in capitals", "-XX:MaxPermSize=64M -Xmx512m", {0x40000000, 600 * kMb},
     "-XX:MaxPermSize=64M -Xmx486m",
     given(64, 32, "0x40000000", "600.0M") + "adjusted the \"-Xmx512m\" JVM option downward to \"-Xmx486m\"" + kEnd},
    {"permanent generation in kilobytes ignored", "-XX:MaxPermSize=64k -Xmx512m", {0x40000000, 600 * kMb},
     "-XX:MaxPermSize=64k -Xmx512m",
     given(32, 32, "0x40000000", "600.0M") + "no adjustment to the \"-Xmx512m\" JVM option was necessary" + kEnd},
    {"code cache counts 65/64", "-XX:ReservedCodeCacheSize=64m -Xmx512m", {0x40000000, 620 * kMb},
     "-XX:ReservedCodeCacheSize=64m -Xmx506m",
     given(32, 64, "0x40000000", "620.0M") + "adjusted the \"-Xmx512m\" JVM option downward to \"-Xmx506m\"" + kEnd},
    {"switched off", "-Xmx1024m -DWENDAX_DISABLE_JVM_WORKAROUND", {0, 1 * kMb},
     "-Xmx1024m -DWENDAX_DISABLE_JVM_WORKAROUND",
     "No workaround for the JVM contiguous heap bug was applied because the \"-DWENDAX_DISABLE_JVM_WORKAROUND\" "
     "option was specified."},
    {"unaligned base counts from the next 64 KB", "-Xmx1000m", {0x10008000, 1024 * kMb}, "-Xmx940m",
     given(32, 32, "0x10008000", "1024.0M") + "adjusted the \"-Xmx1000m\" JVM option downward to \"-Xmx940m\"" + kEnd},
    {"aligned base of the same size", "-Xmx1000m", {0x10000000, 1024 * kMb}, "-Xmx942m",
     given(32, 32, "0x10000000", "1024.0M") + "adjusted the \"-Xmx1000m\" JVM option downward to \"-Xmx942m\"" + kEnd},
    {"last occurrence counts", "-Xmx4000m -Xmx512m", {0x10000000, 1024 * kMb}, "-Xmx4000m -Xmx512m",
     given(32, 32, "0x10000000", "1024.0M") + "no adjustment to the \"-Xmx512m\" JVM option was necessary" + kEnd},
    {"heap above 4 GB fits a 64-bit block", "-Xmx8192m", {0x7f0000000000, 16384 * kMb}, "-Xmx8192m",
     given(32, 32, "0x7f0000000000", "16384.0M") + "no adjustment to the \"-Xmx8192m\" JVM option was necessary" + kEnd},
    {"odd heap rounds up to even", "-Xmx511m", {0x10000000, 592 * kMb}, "-Xmx510m",
     given(32, 32, "0x10000000", "592.0M") + "adjusted the \"-Xmx511m\" JVM option downward to \"-Xmx510m\"" + kEnd},
};

TEST(HeapWorkaround, Table) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::u16string> options = split(c.options);
    g_block = c.block;
    g_measured = 0;
    // The call edits the options in place and returns only the message, so the vector is joined
    // again afterwards to see what the JVM would receive.
    std::string message = wxp::utf16_to_utf8(applyHeapWorkaround(options, &injectedBlock));
    EXPECT_EQ(join(options), c.expectedOptions);
    EXPECT_EQ(message, c.expectedMessage);
    // The free block is measured only when a heap option is to be checked.
    EXPECT_EQ(g_measured, c.expectedMessage.rfind("Given", 0) == 0 ? 1 : 0);
  }
}

// Runs the real measurement and asks the system about the first and the last byte of the reported
// block. The answer holds only as long as nothing maps memory there between the measurement and
// the queries.
TEST(HeapWorkaround, LargestFreeBlockOfThisProcessIsFree) {
  FreeBlock block = measureLargestFreeBlock();
  ASSERT_GT(block.size, 0u);
  MEMORY_BASIC_INFORMATION info{};
  // VirtualQuery returns the number of bytes it filled in, and 0 when it fails; info means nothing
  // in that case, so the test stops here.
  ASSERT_NE(VirtualQuery(reinterpret_cast<LPCVOID>(block.base), &info, sizeof info), 0u);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
  // Nothing mapped lies inside the block.
  ASSERT_NE(VirtualQuery(reinterpret_cast<LPCVOID>(block.base + block.size - 1), &info, sizeof info), 0u);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
}

}  // namespace
}  // namespace wendax
