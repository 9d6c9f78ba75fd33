// The one-line report of a registry error on standard output.
#pragma once
#include <windows.h>

#include <string>

namespace dornwick {

// "Error querying the registry:" followed by the system's message text for `code` (or "error "
// and the code in decimal when the system has none) and a line feed.
[[nodiscard]] std::string registry_report_line(LONG code);

// Writes the report line of `code` to standard output in one piece and flushes the stream, so
// that reports of several threads interleave only by whole lines.
void report_registry_error(LONG code) noexcept;

}  // namespace dornwick
