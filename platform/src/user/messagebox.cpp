// Message boxes and the text window: windowed through libwendaxui.so when a display is there,
// else the console form (caption line and text on the terminal, answered by the default button).
#include <dlfcn.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/modules_internal.h"
#include "user/ui_forms.h"
#include "wxp/utf.h"

namespace {

std::mutex g_console_lock;  // one box at a time, so that lines of two boxes never mix

// The buttons of each button set (MB_TYPEMASK), left to right.
struct ButtonRow {
  int answers[3];
  int count;
};
constexpr ButtonRow kButtonSets[] = {
    {{IDOK}, 1},                             // MB_OK
    {{IDOK, IDCANCEL}, 2},                   // MB_OKCANCEL
    {{IDABORT, IDRETRY, IDIGNORE}, 3},       // MB_ABORTRETRYIGNORE
    {{IDYES, IDNO, IDCANCEL}, 3},            // MB_YESNOCANCEL
    {{IDYES, IDNO}, 2},                      // MB_YESNO
    {{IDRETRY, IDCANCEL}, 2},                // MB_RETRYCANCEL
    {{IDCANCEL, IDTRYAGAIN, IDCONTINUE}, 3}, // MB_CANCELTRYCONTINUE
};

struct ButtonSet {
  const int *answers;
  int count;
  int default_index;
};

// An unknown set is MB_OK; MB_DEFBUTTON2..4 beyond the last button mean the last button
// (MB_DEFBUTTON4 is the help button, which no box here has).
ButtonSet button_set(UINT type) {
  UINT set = type & MB_TYPEMASK;
  if (set >= sizeof kButtonSets / sizeof kButtonSets[0]) set = MB_OK;
  const ButtonRow &row = kButtonSets[set];
  int index = static_cast<int>((type & MB_DEFMASK) >> 8);
  if (index >= row.count) index = row.count - 1;
  return ButtonSet{row.answers, row.count, index};
}

// The answer of the default button of the box's button set.
int default_answer(UINT type) {
  const ButtonSet b = button_set(type);
  return b.answers[b.default_index];
}

// The answer of a closed box: Cancel where the set has one, OK for MB_OK, else none (0).
int close_answer(const ButtonSet &b) {
  for (int i = 0; i < b.count; ++i)
    if (b.answers[i] == IDCANCEL) return IDCANCEL;
  return b.count == 1 && b.answers[0] == IDOK ? IDOK : 0;
}

// ---- the windowed forms ----

bool console_forced() {
  const char *mode = std::getenv("WENDAX_MESSAGEBOX");
  return mode != nullptr && std::strcmp(mode, "console") == 0;
}

bool display_named() {
  const char *x11 = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The forms of libwendaxui.so once it is open and connected to the display, else NULL. Tried
// once per process: a missing library or a display that refused the connection leaves the
// console form for good. The library is never closed.
const wxui_forms *windowed_forms() {
  if (console_forced() || !display_named()) return nullptr;
  static const wxui_forms *const forms = []() -> const wxui_forms * {
    const std::string folder = wxp::detail::platform_library_folder();
    if (folder.empty()) return nullptr;
    const std::string file = folder + "/libwendaxui.so";
    void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) return nullptr;
    const auto entry = reinterpret_cast<wxui_forms_fn>(dlsym(library, WXUI_ENTRY));
    const wxui_forms *f = entry ? entry() : nullptr;
    if (f == nullptr || f->version != WXUI_VERSION || !f->open()) return nullptr;
    return f;
  }();
  return forms;
}

int32_t icon_of(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return WXUI_ICON_ERROR;
    case MB_ICONQUESTION: return WXUI_ICON_QUESTION;
    case MB_ICONEXCLAMATION: return WXUI_ICON_WARNING;
    case MB_ICONASTERISK: return WXUI_ICON_INFORMATION;
    default: return WXUI_ICON_NONE;
  }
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
  if (const wxui_forms *forms = windowed_forms()) {
    const ButtonSet b = button_set(type);
    const std::string body = console_text(text ? text : "");
    wxui_message m{};
    m.text = body.c_str();
    m.caption = caption ? caption : "Error";
    m.icon = icon_of(type);
    for (int i = 0; i < b.count; ++i) m.buttons[i] = b.answers[i];
    m.count = b.count;
    m.default_index = b.default_index;
    m.close_answer = close_answer(b);
    if (const int answer = forms->message_box(&m)) return answer;
  }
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

// The text window's layout callback, from the library's rectangles to the platform's.
struct LayoutBridge {
  WXP_TEXTWINDOW *window;
};

wxui_rect to_ui(const WXP_TWIPRECT &r) { return wxui_rect{r.left, r.top, r.width, r.height}; }
WXP_TWIPRECT from_ui(const wxui_rect &r) { return WXP_TWIPRECT{r.left, r.top, r.width, r.height}; }

void bridge_layout(void *context, int32_t width, int32_t height, wxui_rect *text_box, wxui_rect *button) {
  WXP_TEXTWINDOW *w = static_cast<LayoutBridge *>(context)->window;
  if (w->layout == nullptr) return;
  WXP_TWIPRECT t = from_ui(*text_box), b = from_ui(*button);
  w->layout(w->context, width, height, &t, &b);
  *text_box = to_ui(t);
  *button = to_ui(b);
}

}  // namespace

EXTERN_C WXP_API BOOL WINAPI WxpRunTextWindow(WXP_TEXTWINDOW *window) {
  return wxp::detail::guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (window == nullptr || window->text == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const wxui_forms *forms = windowed_forms();
    if (forms == nullptr) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    const std::string caption = wxp::detail::narrow(window->caption);
    const std::string text = console_text(wxp::detail::narrow(window->text));
    const std::string button = window->buttonCaption ? wxp::detail::narrow(window->buttonCaption) : "OK";
    LayoutBridge bridge{window};
    wxui_text_window w{};
    w.caption = caption.c_str();
    w.text = text.c_str();
    w.button_caption = button.c_str();
    w.placement = to_ui(window->placement);
    w.state = window->showState;
    w.text_box = to_ui(window->textBox);
    w.button = to_ui(window->button);
    w.layout = bridge_layout;
    w.context = &bridge;
    if (!forms->text_window(&w)) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    window->placement = from_ui(w.placement);
    window->showState = w.state;
    window->textBox = from_ui(w.text_box);
    window->button = from_ui(w.button);
    return TRUE;
  });
}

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
