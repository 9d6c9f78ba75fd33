// libwendaxui.so: the windowed forms of the platform in GTK 3. Every toolkit call runs on one
// thread of this library ("wendax-ui"), started on the first request; callers on any thread hand
// their window over and wait for its answer, so boxes of several threads can be open at once.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "user/ui_forms.h"

namespace {

// ---- the toolkit's thread ----

// Process-wide and never destroyed: the toolkit's thread may still run while the process exits.
struct UiThread {
  std::mutex lock;  // guards the three flags
  std::condition_variable verdict;
  bool started = false;
  bool decided = false;  // gtk_init_check has returned
  bool ok = false;       // ... and opened the display
};

UiThread &uiThread() {
  static UiThread *thread = new UiThread;
  return *thread;
}

int32_t openToolkit() {
  UiThread &t = uiThread();
  std::unique_lock<std::mutex> guard(t.lock);
  if (!t.started) {
    t.started = true;
    std::thread([&t] {
      pthread_setname_np(pthread_self(), "wendax-ui");
      const bool ok = gtk_init_check(nullptr, nullptr);
      {
        std::lock_guard<std::mutex> g(t.lock);
        t.decided = true;
        t.ok = ok;
      }
      t.verdict.notify_all();
      if (ok) gtk_main();
    }).detach();
  }
  t.verdict.wait(guard, [&t] { return t.decided; });
  return t.ok ? 1 : 0;
}

// One request of a caller thread: started on the toolkit's thread, finished there by a signal
// handler; the caller waits for finish().
class Request {
 public:
  void finish() {
    // Notified under the lock: the waiter may destroy this request as soon as it sees done_.
    std::lock_guard<std::mutex> g(lock_);
    done_ = true;
    cv_.notify_all();
  }
  // Runs start(self) on the toolkit's thread and waits until the request is finished.
  template <class Self>
  void run(Self *self) {
    // An idle source, never a direct call: only the toolkit's thread may touch the toolkit.
    g_idle_add([](gpointer p) -> gboolean {
      static_cast<Self *>(p)->start();
      return G_SOURCE_REMOVE;
    }, self);
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [this] { return done_; });
  }

 private:
  std::mutex lock_;  // guards done_
  std::condition_variable cv_;
  bool done_ = false;
};

// ---- message boxes ----

// The toolkit takes UTF-8 only; other bytes (an ANSI text that is no UTF-8) become U+FFFD.
class ValidText {
 public:
  explicit ValidText(const char *text) : text_(g_utf8_make_valid(text ? text : "", -1)) {}
  ~ValidText() { g_free(text_); }
  ValidText(const ValidText &) = delete;
  ValidText &operator=(const ValidText &) = delete;
  const char *get() const { return text_; }

 private:
  char *text_;
};

const char *buttonLabel(int32_t answer) {
  switch (answer) {
    case 1: return "OK";             // IDOK
    case 2: return "Cancel";         // IDCANCEL
    case 3: return "_Abort";         // IDABORT
    case 4: return "_Retry";         // IDRETRY
    case 5: return "_Ignore";        // IDIGNORE
    case 6: return "_Yes";           // IDYES
    case 7: return "_No";            // IDNO
    case 10: return "_Try Again";    // IDTRYAGAIN
    case 11: return "_Continue";     // IDCONTINUE
    default: return "OK";
  }
}

const char *iconName(int32_t icon) {
  switch (icon) {
    case WXUI_ICON_INFORMATION: return "dialog-information";
    case WXUI_ICON_QUESTION: return "dialog-question";
    case WXUI_ICON_WARNING: return "dialog-warning";
    case WXUI_ICON_ERROR: return "dialog-error";
    default: return nullptr;
  }
}

class MessageRequest : public Request {
 public:
  explicit MessageRequest(const wxui_message &m) : m_(m) {}
  int32_t answer() const { return answer_; }

  void start() {
    GtkWidget *dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), ValidText(m_.caption).get());
    // Modal within a window group of its own: boxes of other threads stay usable, as a box
    // without owner only holds up its own thread.
    GtkWindowGroup *group = gtk_window_group_new();
    gtk_window_group_add_window(group, GTK_WINDOW(dialog));
    g_object_unref(group);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_DIALOG);
    // A box without Cancel (Yes/No, Abort/Retry/Ignore) cannot be closed, as on the desktop the
    // tools were made for.
    gtk_window_set_deletable(GTK_WINDOW(dialog), m_.close_answer != 0);

    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_container_set_border_width(GTK_CONTAINER(row), 12);
    if (const char *icon = iconName(m_.icon)) {
      GtkWidget *image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
      gtk_widget_set_valign(image, GTK_ALIGN_START);
      gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    }
    GtkWidget *label = gtk_label_new(ValidText(m_.text).get());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 80);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);

    GtkWidget *defaultButton = nullptr;
    for (int32_t i = 0; i < m_.count; ++i) {
      GtkWidget *button = gtk_dialog_add_button(GTK_DIALOG(dialog), buttonLabel(m_.buttons[i]), m_.buttons[i]);
      if (i == m_.default_index) defaultButton = button;
    }
    if (defaultButton) {
      gtk_widget_set_can_default(defaultButton, TRUE);
      gtk_widget_grab_default(defaultButton);
    }
    // The dialog's own handler has already answered GTK_RESPONSE_DELETE_EVENT; the window stays
    // until the answer is taken, so that a box that cannot be closed survives the attempt.
    g_signal_connect(dialog, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) -> gboolean {
      return TRUE;
    }), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog *d, gint response, gpointer p) {
      auto *self = static_cast<MessageRequest *>(p);
      if (response <= 0) {
        // Closed by the window's close button or Escape.
        if (self->m_.close_answer == 0) return;
        response = self->m_.close_answer;
      }
      self->answer_ = response;
      gtk_widget_destroy(GTK_WIDGET(d));
      self->finish();
    }), this);
    gtk_widget_show_all(dialog);
    if (defaultButton) gtk_widget_grab_focus(defaultButton);
    gtk_window_present(GTK_WINDOW(dialog));
  }

 private:
  const wxui_message &m_;
  int32_t answer_ = 0;
};

int32_t messageBox(const wxui_message *message) {
  if (message == nullptr || message->count < 1 || message->count > 3 || !openToolkit()) return 0;
  MessageRequest request(*message);
  request.run(&request);
  return request.answer();
}

// ---- the text window ----

class TextWindowRequest : public Request {
 public:
  explicit TextWindowRequest(wxui_text_window &w) : w_(w) {}

  void start() {
    const double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
    dpi_ = dpi > 0 ? dpi : 96.0;
    loaded_ = w_.placement;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), ValidText(w_.caption).get());
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_set_gravity(GTK_WINDOW(window_), GDK_GRAVITY_NORTH_WEST);
    // Until the frame is known the whole outer size goes to the client area; see corrected_.
    gtk_window_move(GTK_WINDOW(window_), coordinate(loaded_.left), coordinate(loaded_.top));
    gtk_window_set_default_size(GTK_WINDOW(window_), size(loaded_.width), size(loaded_.height));

    layout_ = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window_), layout_);

    // The listing: read-only, no wrapping, both scroll bars always there.
    GtkWidget *scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_ALWAYS, GTK_POLICY_ALWAYS);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
    GtkWidget *view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_NONE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), ValidText(w_.text).get(), -1);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    textBox_ = nativeChild(scroller);

    GtkWidget *ok = gtk_button_new_with_label(ValidText(w_.button_caption).get());
    gtk_widget_set_can_default(ok, TRUE);
    // The button takes the height of its place, not the theme's larger minimum.
    GtkCssProvider *css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "button { min-height: 0; padding-top: 0; padding-bottom: 0; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(ok), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    button_ = nativeChild(ok);
    g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton *, gpointer p) {
      static_cast<TextWindowRequest *>(p)->close();
    }), this);

    gtk_layout_put(GTK_LAYOUT(layout_), textBox_, 0, 0);
    gtk_layout_put(GTK_LAYOUT(layout_), button_, 0, 0);
    place(textBox_, w_.text_box);
    place(button_, w_.button);

    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer p) -> gboolean {
      static_cast<TextWindowRequest *>(p)->close();
      return TRUE;
    }), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget *, GdkEventConfigure *e, gpointer p) -> gboolean {
      static_cast<TextWindowRequest *>(p)->resized(e->width, e->height);
      return FALSE;
    }), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(+[](GtkWidget *, GdkEventWindowState *, gpointer p) -> gboolean {
      static_cast<TextWindowRequest *>(p)->correctFrame();
      return FALSE;
    }), this);
    gtk_widget_add_events(window_, GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(window_, "property-notify-event", G_CALLBACK(+[](GtkWidget *, GdkEventProperty *, gpointer p) -> gboolean {
      static_cast<TextWindowRequest *>(p)->correctFrame();
      return FALSE;
    }), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer p) -> gboolean {
      auto *self = static_cast<TextWindowRequest *>(p);
      self->correctFrame();
      // Without a frame after half a second (a window manager that names none), or without the
      // corrected size after two, the state is applied all the same.
      if (self->pendingState_ != 0 && self->stateTimer_ == 0)
        self->stateTimer_ = g_timeout_add(250, [](gpointer q) -> gboolean {
          auto *me = static_cast<TextWindowRequest *>(q);
          ++me->stateTicks_;
          if (me->pendingState_ != 0 && ((me->targetWidth_ < 0 && me->stateTicks_ >= 2) || me->stateTicks_ >= 8))
            me->applyState();
          if (me->pendingState_ != 0) return G_SOURCE_CONTINUE;
          me->stateTimer_ = 0;
          return G_SOURCE_REMOVE;
        }, self);
      return FALSE;
    }), this);

    // The window maps in the normal state, so that the frame of that state is what the client
    // area is corrected by; the loaded state follows (applyState).
    pendingState_ = w_.state;
    gtk_widget_show_all(window_);
    gtk_widget_grab_default(ok);
    gtk_widget_grab_focus(ok);
  }

 private:
  int pixels(int32_t twips) const { return static_cast<int>(std::lround(twips * dpi_ / 1440.0)); }
  // Places and sizes as X11 can take them, whatever the settings held.
  int coordinate(int32_t twips) const { return static_cast<int>(std::clamp<long>(std::lround(twips * dpi_ / 1440.0), -32768, 32767)); }
  int size(int32_t twips) const { return static_cast<int>(std::clamp<long>(std::lround(twips * dpi_ / 1440.0), 1, 32767)); }
  int32_t twips(int px) const { return static_cast<int32_t>(std::lround(px * 1440.0 / dpi_)); }
  // A pixel value back in twips; the loaded value when it gives the same pixel, so that a window
  // opened and closed unchanged writes back what it read.
  int32_t twipsKeeping(int px, int32_t loaded) const { return pixels(loaded) == px ? loaded : twips(px); }

  // Each control sits in a window of its own, as controls do on the desktop the tools were made
  // for, so that the place of each is a window's geometry.
  static GtkWidget *nativeChild(GtkWidget *control) {
    GtkWidget *box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), TRUE);
    gtk_container_add(GTK_CONTAINER(box), control);
    g_signal_connect_after(box, "realize", G_CALLBACK(+[](GtkWidget *w, gpointer) {
      gdk_window_ensure_native(gtk_widget_get_window(w));
    }), nullptr);
    return box;
  }

  void place(GtkWidget *control, const wxui_rect &r) {
    gtk_layout_move(GTK_LAYOUT(layout_), control, coordinate(r.left), coordinate(r.top));
    gtk_widget_set_size_request(control, size(r.width), size(r.height));
  }

  void resized(int width, int height) {
    if (width == clientWidth_ && height == clientHeight_) return;  // moved only
    clientWidth_ = width;
    clientHeight_ = height;
    if (pendingState_ != 0 && width == targetWidth_ && height == targetHeight_) applyState();
    if (w_.layout) w_.layout(w_.context, twips(width), twips(height), &w_.text_box, &w_.button);
    place(textBox_, w_.text_box);
    place(button_, w_.button);
  }

  GdkWindowState state() const {
    GdkWindow *gdk = gtk_widget_get_window(window_);
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  }

  // The window manager's frame around the client area (_NET_FRAME_EXTENTS), once it is known.
  bool frameSize(int &horizontal, int &vertical) const {
    GdkWindow *gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const Atom extents = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdk), "_NET_FRAME_EXTENTS");
    if (XGetWindowProperty(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), extents, 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) != Success || data == nullptr)
      return false;
    const bool ok = type == XA_CARDINAL && format == 32 && count == 4;
    if (ok) {
      const long *v = reinterpret_cast<const long *>(data);  // left, right, top, bottom
      horizontal = static_cast<int>(v[0] + v[1]);
      vertical = static_cast<int>(v[2] + v[3]);
    }
    XFree(data);
    return ok;
  }

  // The loaded outer size includes the window manager's frame: once the window is mapped in the
  // normal state and the frame is known, the client area gets the outer size less the frame. A
  // window that opens maximized or minimized is corrected when it first becomes normal.
  void correctFrame() {
    if (corrected_ || closed_ || !gtk_widget_get_mapped(window_)) return;
    if (state() & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return;
    int horizontal = 0, vertical = 0;
    if (!frameSize(horizontal, vertical)) return;  // no frame (yet)
    corrected_ = true;
    if (horizontal <= 0 && vertical <= 0) {
      applyState();
      return;
    }
    // The state waits until the corrected size is in place, so that the window manager keeps
    // that size as the one to restore.
    targetWidth_ = std::max(1, size(loaded_.width) - std::max(0, horizontal));
    targetHeight_ = std::max(1, size(loaded_.height) - std::max(0, vertical));
    gtk_window_resize(GTK_WINDOW(window_), targetWidth_, targetHeight_);
  }

  // The loaded state (maximized or minimized), once.
  void applyState() {
    const int32_t state = pendingState_;
    pendingState_ = 0;
    if (state == 2) gtk_window_maximize(GTK_WINDOW(window_));
    if (state == 1) gtk_window_iconify(GTK_WINDOW(window_));
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (stateTimer_ != 0) g_source_remove(stateTimer_);
    stateTimer_ = 0;
    const GdkWindowState s = state();
    w_.state = (s & GDK_WINDOW_STATE_ICONIFIED) ? 1 : (s & GDK_WINDOW_STATE_MAXIMIZED) ? 2 : 0;
    if (GdkWindow *gdk = gtk_widget_get_window(window_)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      w_.placement = wxui_rect{twipsKeeping(frame.x, loaded_.left), twipsKeeping(frame.y, loaded_.top),
                               twipsKeeping(frame.width, loaded_.width), twipsKeeping(frame.height, loaded_.height)};
    }
    gtk_widget_destroy(window_);
    finish();
  }

  wxui_text_window &w_;
  wxui_rect loaded_{};
  double dpi_ = 96.0;
  GtkWidget *window_ = nullptr, *layout_ = nullptr, *textBox_ = nullptr, *button_ = nullptr;
  int clientWidth_ = -1, clientHeight_ = -1;
  bool corrected_ = false;
  bool closed_ = false;
  int32_t pendingState_ = 0;
  guint stateTimer_ = 0;
  int stateTicks_ = 0;
  int targetWidth_ = -1, targetHeight_ = -1;  // the corrected client size
};

int32_t textWindow(wxui_text_window *window) {
  if (window == nullptr || !openToolkit()) return 0;
  TextWindowRequest request(*window);
  request.run(&request);
  return 1;
}

const wxui_forms kForms = {WXUI_VERSION, openToolkit, messageBox, textWindow};

}  // namespace

extern "C" __attribute__((visibility("default"))) const wxui_forms *wxui_get_forms() { return &kForms; }
