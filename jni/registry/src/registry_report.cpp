#include "registry_report.h"

#include <cstdio>

namespace dornwick {

std::string registry_report_line(LONG code) {
  std::string line = "Error querying the registry:";
  char text[1024];
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                              static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                              sizeof text, nullptr);
  // System messages end with a line break of their own; the report is one line.
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
  if (size == 0) {
    line += "error ";
    line += std::to_string(code);
  } else {
    line.append(text, size);
  }
  line += '\n';
  return line;
}

void report_registry_error(LONG code) noexcept {
  try {
    const std::string line = registry_report_line(code);
    std::fputs(line.c_str(), stdout);
  } catch (...) {
    // Out of memory for the line: the report is lost, the failure value still tells the caller.
  }
  std::fflush(stdout);
}

}  // namespace dornwick
