// A private X desktop for the tests of windows: an Xvfb server of the test's own and a window
// manager, both stopped when the object goes (and killed with the test process should it die).
// Windows are found, driven and captured with xdotool, wmctrl, xwininfo and ImageMagick.
#pragma once
#include <string>
#include <vector>

namespace wxtest {

struct CommandResult {
  int status = -1;
  std::string out;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry &) const = default;
};

class XDesktop {
 public:
  // Tries the displays base, base + 100, ... (base from 140 up, one per test) until one is free
  // and its server starts; 96 dots per inch, so that 15 twips make one pixel.
  explicit XDesktop(int base, bool windowManager = true);
  ~XDesktop();
  XDesktop(const XDesktop &) = delete;
  XDesktop &operator=(const XDesktop &) = delete;

  // Whether the server runs (tests skip without it), and whether the window manager asked for
  // runs too (tests fail without it).
  bool ok() const { return ok_; }
  bool managerFailed() const { return managerFailed_; }
  const std::string &reason() const { return reason_; }
  const std::string &display() const { return display_; }  // ":141"

  // Runs a shell command with DISPLAY set to this desktop.
  CommandResult run(const std::string &command) const;
  // The id of the first window whose name is exactly name, waiting up to timeoutMs; empty when
  // none came.
  std::string waitForWindow(const std::string &name, int timeoutMs = 10000) const;
  bool waitGone(const std::string &window, int timeoutMs = 10000) const;
  // The window's client area in root coordinates, its frame (the window manager's
  // _NET_FRAME_EXTENTS around it), and the geometries of its child windows relative to it.
  Geometry client(const std::string &window) const;
  Geometry frame(const std::string &window) const;
  std::vector<Geometry> children(const std::string &window) const;
  // Whether the window's _NET_WM_STATE holds the atom (for example "_NET_WM_STATE_MAXIMIZED_VERT").
  bool hasState(const std::string &window, const std::string &atom) const;
  // Saves the whole screen as <build>/screenshots/<name>.png and returns the file's path.
  std::string screenshot(const std::string &name) const;

 private:
  bool start(int number, bool windowManager);
  void stop();

  bool ok_ = false;
  bool managerFailed_ = false;
  std::string reason_;
  std::string display_;
  int server_ = -1;   // process ids
  int manager_ = -1;
};

// A program started in the background with the environment given added (each "NAME=value") and
// its standard output and error sent to files; killed if still running when the object goes.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const std::string &outFile, const std::string &errFile);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess &) = delete;
  BackgroundProcess &operator=(const BackgroundProcess &) = delete;
  // The exit status, or -1 when it has not ended within timeoutMs (or died of a signal).
  int wait(int timeoutMs = 10000);

 private:
  int pid_ = -1;
  int status_ = -1;
};

// Sleeps, for polling.
void pause(int milliseconds);
std::string readFile(const std::string &path);

}  // namespace wxtest
