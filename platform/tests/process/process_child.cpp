// Child of the CreateProcess tests. Without options it writes each argv element followed by a
// NUL byte; "--fds" writes the number of open descriptors above 2; "--cwd" the current folder;
// "--env NAME" the variable's value; "--exit N" exits with N; "--sleep" sleeps for a minute.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--fds") == 0) {
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return 2;
    int count = 0;
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != dirfd(d)) ++count;
    }
    closedir(d);
    std::printf("%d", count);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--cwd") == 0) {
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr) return 2;
    std::fputs(buf, stdout);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--env") == 0) {
    const char *v = std::getenv(argv[2]);
    std::fputs(v != nullptr ? v : "<unset>", stdout);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--exit") == 0) return std::atoi(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--sleep") == 0) {
    sleep(60);
    return 0;
  }
  for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
  return 0;
}
