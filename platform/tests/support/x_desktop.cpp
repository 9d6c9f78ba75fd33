#include "x_desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace wxtest {

namespace {

bool exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// fork and exec argv with the extra environment; the child dies with the test process. Everything
// is prepared before the fork, since the test process may have threads.
int spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &out,
          const std::string &err) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char *> envp;
  for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  for (char **e = environ; *e; ++e) envp.push_back(*e);  // the first of a name wins
  envp.push_back(nullptr);
  const std::string outPath = out.empty() ? "/dev/null" : out, errPath = err.empty() ? "/dev/null" : err;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(in, 0);
  dup2(o, 1);
  dup2(e, 2);
  execvpe(args[0], args.data(), envp.data());
  _exit(127);
}

// Stops a child: SIGTERM, then SIGKILL after two seconds; always reaped.
void terminate(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    pause(10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool alive(int pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

XDesktop::XDesktop(int base, bool windowManager) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
    reason_ = "Xvfb is not installed";
    return;
  }
  for (int attempt = 0; attempt < 10 && !ok_; ++attempt) ok_ = start(base + 100 * attempt, windowManager);
  if (!ok_ && reason_.empty()) reason_ = "no Xvfb server could be started";
}

XDesktop::~XDesktop() { stop(); }

void XDesktop::stop() {
  terminate(manager_);
  terminate(server_);
  manager_ = server_ = -1;
}

bool XDesktop::start(int number, bool windowManager) {
  const std::string n = std::to_string(number);
  // A display whose lock names a live server belongs to someone else; the server itself clears a
  // stale lock and socket.
  if (exists("/tmp/.X" + n + "-lock")) {
    const int owner = std::atoi(readFile("/tmp/.X" + n + "-lock").c_str());
    if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH) return false;
  } else if (exists("/tmp/.X11-unix/X" + n)) {
    return false;
  }
  server_ = spawn({"Xvfb", ":" + n, "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten", "tcp", "-noreset"}, {},
                  "", "");
  display_ = ":" + n;
  bool ready = false;
  for (int i = 0; i < 500 && !ready; ++i) {
    if (!alive(server_)) {
      server_ = -1;  // lost the race for this display to another server
      return false;
    }
    ready = exists("/tmp/.X11-unix/X" + n) && run("xdotool getdisplaygeometry >/dev/null 2>&1").status == 0;
    if (!ready) pause(20);
  }
  if (!ready) {
    stop();
    return false;
  }
  if (windowManager) {
    manager_ = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + display_}, "", "");
    bool managed = false;
    for (int i = 0; i < 500 && !managed; ++i) {
      managed = run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").out.find("window id") != std::string::npos;
      if (!managed) pause(20);
    }
    // The server stays: a test that needs the window manager fails on its absence, it is not
    // skipped.
    if (!managed) {
      managerFailed_ = true;
      reason_ = "the window manager did not start on " + display_;
    }
  }
  return true;
}

CommandResult XDesktop::run(const std::string &command) const {
  CommandResult r;
  const std::string full = "DISPLAY=" + display_ + " " + command;
  FILE *pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, got);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::string XDesktop::waitForWindow(const std::string &name, int timeoutMs) const {
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    // xdotool matches a regular expression; the name is anchored and its specials escaped.
    std::string pattern = "^";
    for (char c : name) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
      pattern += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    pattern += "$";
    const CommandResult r = run("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null");
    const std::string id = trim(r.out.substr(0, r.out.find('\n')));
    if (!id.empty()) return id;
    pause(50);
  }
  return {};
}

bool XDesktop::waitGone(const std::string &window, int timeoutMs) const {
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    if (run("xwininfo -id " + window + " >/dev/null 2>&1").status != 0) return true;
    pause(50);
  }
  return false;
}

Geometry XDesktop::client(const std::string &window) const {
  const std::string info = run("xwininfo -id " + window).out;
  auto field = [&](const std::string &label) {
    const size_t at = info.find(label);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
  };
  return Geometry{field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
}

Geometry XDesktop::frame(const std::string &window) const {
  const Geometry c = client(window);
  int left = 0, right = 0, top = 0, bottom = 0;
  const std::string extents = run("xprop -id " + window + " _NET_FRAME_EXTENTS").out;
  const size_t eq = extents.find('=');
  if (eq != std::string::npos) std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
  return Geometry{c.x - left, c.y - top, c.width + left + right, c.height + top + bottom};
}

std::vector<Geometry> XDesktop::children(const std::string &window) const {
  // Lines of "xwininfo -tree": "     0x40000c (has no name): ()  89x25+221+211  +289+298".
  std::vector<Geometry> out;
  std::istringstream lines(run("xwininfo -tree -id " + window).out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("     0x") != 0) continue;
    const size_t paren = line.find("()");
    if (paren == std::string::npos) continue;
    Geometry g;
    if (std::sscanf(line.c_str() + paren + 2, " %dx%d+%d+%d", &g.width, &g.height, &g.x, &g.y) == 4) out.push_back(g);
  }
  return out;
}

bool XDesktop::hasState(const std::string &window, const std::string &atom) const {
  return run("xprop -id " + window + " _NET_WM_STATE").out.find(atom) != std::string::npos;
}

std::string XDesktop::screenshot(const std::string &name) const {
  fs::create_directories(WX_SCREENSHOT_DIR);
  const std::string file = std::string(WX_SCREENSHOT_DIR) + "/" + name + ".png";
  run("import -window root '" + file + "' 2>/dev/null");
  return file;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                                     const std::string &outFile, const std::string &errFile)
    : pid_(spawn(argv, env, outFile, errFile)) {}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0 && status_ < 0) terminate(pid_);
}

int BackgroundProcess::wait(int timeoutMs) {
  if (status_ >= 0 || pid_ <= 0) return status_;
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    pause(10);
  }
  return -1;
}

}  // namespace wxtest
