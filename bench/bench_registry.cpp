// The registry's read path: RegOpenKeyEx + RegQueryValueEx + RegCloseKey of an existing value,
// against its floor, one prepared SQLite query of the same row in the same store file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ratio_reporter.h"
#include "windows.h"
#include "winreg.h"

namespace {

const char16_t kKey[] = u"SOFTWARE\\Halvex\\Wendax\\CLSIDs\\{8A1D43F2-55E0-4C3B-9E2A-7F61B0C4D512}";
const char16_t kValue[] = u"JavaClassName";
const char kClassName[] = "com/example/bench/Target";

std::string store_folder() {
  if (const char *r = getenv("WENDAX_REGISTRY"); r && *r) return r;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  dir = dir.substr(0, dir.rfind('/')) + "/bench-registry";
  setenv("WENDAX_REGISTRY", dir.c_str(), 1);
  return dir;
}

bool prepare_store() {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  const LSTATUS st = RegSetValueExA(k, "JavaClassName", 0, REG_SZ, reinterpret_cast<const BYTE *>(kClassName),
                                    sizeof kClassName);
  RegCloseKey(k);
  return st == ERROR_SUCCESS;
}

void BM_RegistryOpenQueryClose(benchmark::State &state) {
  BYTE buf[1024];
  for (auto _ : state) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k) != ERROR_SUCCESS) {
      state.SkipWithError("RegOpenKeyExW failed");
      break;
    }
    DWORD type = 0, size = sizeof buf;
    if (RegQueryValueExW(k, kValue, nullptr, &type, buf, &size) != ERROR_SUCCESS || type != REG_SZ) {
      state.SkipWithError("RegQueryValueExW failed");
      break;
    }
    benchmark::DoNotOptimize(buf);
    RegCloseKey(k);
  }
}

// The same row through one prepared statement on a connection of its own: what the store
// cannot go below.
void BM_SqlitePreparedRow(benchmark::State &state) {
  const std::string file = store_folder() + "/machine.db";
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the store file");
    sqlite3_close(db);
    return;
  }
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v3(db,
                     "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key = k.id "
                     "WHERE k.path = ?1 AND v.fold = ?2",
                     -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  const std::string path = "SOFTWARE\\HALVEX\\WENDAX\\CLSIDS\\{8A1D43F2-55E0-4C3B-9E2A-7F61B0C4D512}";
  const std::string value = "JAVACLASSNAME";
  BYTE buf[1024];
  for (auto _ : state) {
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) {
      state.SkipWithError("row not found");
      break;
    }
    const int n = sqlite3_column_bytes(st, 1);
    memcpy(buf, sqlite3_column_blob(st, 1), static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf);
    benchmark::DoNotOptimize(buf);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

BENCHMARK(BM_SqlitePreparedRow);
BENCHMARK(BM_RegistryOpenQueryClose);

}  // namespace

int main(int argc, char **argv) {
  store_folder();
  if (!prepare_store()) {
    fprintf(stderr, "bench_registry: cannot prepare the store\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  wxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double floor = reporter.time("BM_SqlitePreparedRow");
  const double reg = reporter.time("BM_RegistryOpenQueryClose");
  if (floor > 0 && reg > 0)
    printf("ratio RegOpenKeyEx+RegQueryValueEx+RegCloseKey / prepared SQLite row: %.2f\n", reg / floor);
  benchmark::Shutdown();
  return 0;
}
