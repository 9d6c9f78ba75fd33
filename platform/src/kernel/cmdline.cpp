// Command-line splitting (CommandLineToArgvW and the C runtime's argv) and argument quoting.
#include <cstring>
#include <new>

#include "windows.h"
#include "shellapi.h"
#include "kernel/modules_internal.h"
#include "wxp/cmdline_util.h"
#include "wxp/utf.h"

namespace wxp {

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> split_command_line(std::u16string_view cmd, bool first_is_program, ArgvRules rules) {
  std::vector<std::u16string> out;
  const size_t n = cmd.size();
  size_t i = 0;
  if (first_is_program && n > 0) {
    std::u16string program;
    if (rules == ArgvRules::shell) {
      // CommandLineToArgvW: a quoted name ends at its closing quote (what follows starts the
      // next argument); an unquoted one at the first blank.
      if (cmd[0] == u'"') {
        for (i = 1; i < n && cmd[i] != u'"'; ++i) program += cmd[i];
        if (i < n) ++i;
      } else {
        for (; i < n && !is_blank(cmd[i]); ++i) program += cmd[i];
      }
    } else {
      // The C runtime: quotes only group, up to a blank outside quotes.
      bool quoted = false;
      for (; i < n && (quoted || !is_blank(cmd[i])); ++i) {
        if (cmd[i] == u'"')
          quoted = !quoted;
        else
          program += cmd[i];
      }
    }
    out.push_back(std::move(program));
  }
  for (;;) {
    while (i < n && is_blank(cmd[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !is_blank(cmd[i]))) {
      char16_t c = cmd[i];
      if (c == u'\\') {
        size_t count = 0;
        while (i < n && cmd[i] == u'\\') {
          ++count;
          ++i;
        }
        if (i < n && cmd[i] == u'"') {
          arg.append(count / 2, u'\\');
          if (count % 2 == 1) {
            arg += u'"';  // escaped quote
            ++i;
          }
          // An even count leaves the quote to open or close a quoted section.
        } else {
          arg.append(count, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (quoted && i + 1 < n && cmd[i + 1] == u'"') {
          // A doubled quote inside quotes: one literal quote. CommandLineToArgvW then leaves the
          // quoted section; the C runtime stays in it.
          arg += u'"';
          i += 2;
          if (rules == ArgvRules::shell) quoted = false;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

namespace {

template <class S, class V>
S quote_impl(V arg) {
  using C = typename S::value_type;
  bool plain = !arg.empty();
  for (C c : arg) {
    if (c == C(' ') || c == C('\t') || c == C('\n') || c == C('\v') || c == C('"')) plain = false;
  }
  if (plain) return S(arg);
  S out(1, C('"'));
  const size_t n = arg.size();
  for (size_t i = 0;; ++i) {
    size_t count = 0;
    while (i < n && arg[i] == C('\\')) {
      ++count;
      ++i;
    }
    if (i == n) {
      out.append(count * 2, C('\\'));  // they precede the closing quote
      break;
    }
    if (arg[i] == C('"')) {
      out.append(count * 2 + 1, C('\\'));
    } else {
      out.append(count, C('\\'));
    }
    out += arg[i];
  }
  out += C('"');
  return out;
}

}  // namespace

std::u16string quote_argument(std::u16string_view argument) { return quote_impl<std::u16string>(argument); }
std::string quote_argument(std::string_view argument) { return quote_impl<std::string>(argument); }

}  // namespace wxp

EXTERN_C WXP_API LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int *pNumArgs) {
  if (pNumArgs == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    std::vector<std::u16string> args;
    if (lpCmdLine == nullptr || *lpCmdLine == 0) {
      args.push_back(wxp::utf8_to_utf16(wxp::detail::program_path()));
    } else {
      args = wxp::split_command_line(lpCmdLine, true, wxp::ArgvRules::shell);
    }
    // One block: the pointer array (null-terminated) and then the strings.
    size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    for (auto &a : args) bytes += (a.size() + 1) * sizeof(WCHAR);
    auto *block = static_cast<LPWSTR *>(LocalAlloc(LMEM_FIXED, bytes));
    if (block == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    auto *text = reinterpret_cast<WCHAR *>(block + args.size() + 1);
    for (size_t k = 0; k < args.size(); ++k) {
      block[k] = text;
      std::memcpy(text, args[k].data(), args[k].size() * sizeof(WCHAR));
      text += args[k].size();
      *text++ = 0;
    }
    block[args.size()] = nullptr;
    *pNumArgs = static_cast<int>(args.size());
    return block;
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}
