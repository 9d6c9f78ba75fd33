// The report line of a registry error.
#include "registry_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string system_text(LONG code) {
  char text[1024];
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                              static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                              sizeof text, nullptr);
  return std::string(text, size);
}

TEST(RegistryReport, LineIsThePrefixAndTheSystemTextOnOneLine) {
  for (LONG code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS,
                    ERROR_INVALID_HANDLE, ERROR_KEY_DELETED}) {
    SCOPED_TRACE(code);
    std::string text = system_text(code);
    ASSERT_FALSE(text.empty()) << "the platform has no text for this code";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ("Error querying the registry:" + text + "\n", dornwick::registry_report_line(code));
  }
}

TEST(RegistryReport, CodeWithoutSystemTextShowsTheCodeInDecimal) {
  for (LONG code : {LONG{0x7654}, LONG{1234567}}) {
    ASSERT_TRUE(system_text(code).empty());
    EXPECT_EQ("Error querying the registry:error " + std::to_string(code) + "\n",
              dornwick::registry_report_line(code));
  }
}

}  // namespace
