// Message boxes in the console form: caption line and text on the terminal, answered by the
// default button.
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "kernel/modules_internal.h"
#include "wxp/utf.h"

namespace {

std::mutex g_console_lock;  // one box at a time, so that lines of two boxes never mix

// The answer of the default button of the box's button set.
int default_answer(UINT type) {
  static const int kButtons[][3] = {
      {IDOK, IDOK, IDOK},                   // MB_OK
      {IDOK, IDCANCEL, IDCANCEL},           // MB_OKCANCEL
      {IDABORT, IDRETRY, IDIGNORE},         // MB_ABORTRETRYIGNORE
      {IDYES, IDNO, IDCANCEL},              // MB_YESNOCANCEL
      {IDYES, IDNO, IDNO},                  // MB_YESNO
      {IDRETRY, IDCANCEL, IDCANCEL},        // MB_RETRYCANCEL
      {IDCANCEL, IDTRYAGAIN, IDCONTINUE},   // MB_CANCELTRYCONTINUE
  };
  const UINT set = type & MB_TYPEMASK;
  if (set >= sizeof kButtons / sizeof kButtons[0]) return IDOK;
  UINT button = (type & MB_DEFMASK) >> 8;
  if (button > 2) button = 2;  // MB_DEFBUTTON4 is the help button; take the last real one
  return kButtons[set][button];
}

// Line breaks of the text (CR LF, CR or LF) become '\n'.
std::string console_text(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

int show(const char *text, const char *caption, UINT type) {
  const UINT icon = type & MB_ICONMASK;
  FILE *stream = (icon == MB_ICONEXCLAMATION || icon == MB_ICONHAND) ? stderr : stdout;
  std::string message = caption ? caption : "Error";
  message.push_back('\n');
  message += console_text(text ? text : "");
  message.push_back('\n');
  {
    std::lock_guard<std::mutex> guard(g_console_lock);
    std::fwrite(message.data(), 1, message.size(), stream);
    std::fflush(stream);
  }
  return default_answer(type);
}

}  // namespace

EXTERN_C WXP_API int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  return wxp::detail::guarded<int>(0, [&]() -> int {
    return show(lpText, lpCaption, uType);
  });
}

EXTERN_C WXP_API int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  return wxp::detail::guarded<int>(0, [&]() -> int {
    const std::string text = lpText ? wxp::utf16_to_utf8(lpText) : std::string();
    const std::string caption = lpCaption ? wxp::utf16_to_utf8(lpCaption) : std::string();
    return show(lpText ? text.c_str() : nullptr, lpCaption ? caption.c_str() : nullptr, uType);
  });
}

EXTERN_C WXP_API int WINAPI MessageBoxExA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType, WORD wLanguageId) {
  return MessageBoxA(hWnd, lpText, lpCaption, uType);
}

EXTERN_C WXP_API int WINAPI MessageBoxExW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType,
                                          WORD wLanguageId) {
  return MessageBoxW(hWnd, lpText, lpCaption, uType);
}
