// Test libraries append what happens to them, one word a line, to the file named by WXMOD_LOG.
#pragma once
#include <cstdio>
#include <cstdlib>

inline void log_event(const char *library, const char *event) {
  const char *path = std::getenv("WXMOD_LOG");
  if (!path) return;
  if (FILE *f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %s\n", library, event);
    std::fclose(f);
  }
}
