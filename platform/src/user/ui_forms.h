// The binary contract between the platform and libwendaxui.so, the library of the windowed forms
// (message boxes and the text window). The platform opens the library on the first box that can
// be windowed and asks it for this table; the library links the toolkit, nothing else in a
// process does. Texts are UTF-8; sizes and places are twips unless said otherwise.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WXUI_VERSION 1
#define WXUI_ENTRY "wxui_get_forms"

// A message box's icon.
enum wxui_icon { WXUI_ICON_NONE = 0, WXUI_ICON_INFORMATION, WXUI_ICON_QUESTION, WXUI_ICON_WARNING, WXUI_ICON_ERROR };

struct wxui_message {
  const char *text;     // line breaks are '\n'
  const char *caption;
  int32_t icon;         // wxui_icon
  int32_t buttons[3];   // the answers (IDOK, IDYES ...) of the buttons, left to right
  int32_t count;        // how many buttons
  int32_t default_index;
  int32_t close_answer; // the answer of a closed box or Escape; 0: the box cannot be closed
};

struct wxui_rect {
  int32_t left, top, width, height;
};

// Moves the controls for a client area of client_width by client_height twips; called on the
// toolkit's thread, must not fail.
typedef void (*wxui_layout_fn)(void *context, int32_t client_width, int32_t client_height,
                               struct wxui_rect *text_box, struct wxui_rect *button);

struct wxui_text_window {
  const char *caption;
  const char *text;          // line breaks are '\n', TABs kept
  const char *button_caption;
  struct wxui_rect placement;  // outer rectangle: in, where to open; out, at close
  int32_t state;               // 0 normal, 1 minimized, 2 maximized: in and out
  struct wxui_rect text_box;   // places of the controls in the client area (in/out)
  struct wxui_rect button;
  wxui_layout_fn layout;
  void *context;
};

struct wxui_forms {
  int32_t version;
  // 1 when the toolkit could open the display (tried once per process), else 0.
  int32_t (*open)(void);
  // The answer of the pressed button; 0 when no box could be shown.
  int32_t (*message_box)(const struct wxui_message *message);
  // Shows the window and returns when the user closed it: 1, with placement and state at close;
  // 0 when no window could be shown.
  int32_t (*text_window)(struct wxui_text_window *window);
};

typedef const struct wxui_forms *(*wxui_forms_fn)(void);

#ifdef __cplusplus
}
#endif
