// The registry's paths against their floors, prepared SQLite statements on the same store file:
// RegOpenKeyEx + RegQueryValueEx + RegCloseKey of an existing value, and RegQueryValueEx on an
// open key, against one prepared query of the same row; a walk of 10,000 subkeys by index
// against one prepared select listing them; reads from 8 threads and from 8 processes against
// one thread's and one process's, beside what prepared SQLite reads of the row reach from 8
// processes against one; a value write against a prepared upsert in a transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ratio_reporter.h"
#include "windows.h"
#include "winreg.h"
#include "wxp/scoped_handle.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

namespace {

const char16_t kKey[] = u"SOFTWARE\\Halvex\\Wendax\\CLSIDs\\{8A1D43F2-55E0-4C3B-9E2A-7F61B0C4D512}";
const char16_t kValue[] = u"JavaClassName";
const char kClassName[] = "com/example/bench/Target";
const char16_t kWalkKey[] = u"SOFTWARE\\BenchWalk";
constexpr DWORD kWalkKeys = 10000;
constexpr int kParallel = 8;
// Reads per thread or process: enough that the reads, not starting the worker and its first
// connection, take the time (a registry read on an open key costs well under a microsecond, a
// prepared SQLite row several).
constexpr long kRegistryReads = 1000000;
constexpr long kFloorReads = 100000;

std::string g_folder;

void store_folder() {
  char16_t buf[4096];
  DWORD n = GetEnvironmentVariableW(u"WENDAX_REGISTRY", buf, 4096);
  if (n > 0 && n < 4096) {
    g_folder = wxp::utf16_to_utf8(std::u16string(buf, n));
    return;
  }
  n = GetModuleFileNameW(nullptr, buf, 4096);
  std::u16string dir(buf, n);
  dir = dir.substr(0, dir.rfind(u'/')) + u"/bench-registry";
  SetEnvironmentVariableW(u"WENDAX_REGISTRY", dir.c_str());
  g_folder = wxp::utf16_to_utf8(dir);
}

bool prepare_store() {
  wxp::ScopedHKey k, walk;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.receive(), nullptr) !=
          ERROR_SUCCESS ||
      RegSetValueExA(k.get(), "JavaClassName", 0, REG_SZ, reinterpret_cast<const BYTE *>(kClassName),
                     sizeof kClassName) != ERROR_SUCCESS)
    return false;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWalkKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, walk.receive(), nullptr) !=
      ERROR_SUCCESS)
    return false;
  DWORD have = 0;
  RegQueryInfoKeyW(walk.get(), nullptr, nullptr, nullptr, &have, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  for (DWORD i = have; i < kWalkKeys; ++i) {
    wxp::ScopedHKey sub;
    const std::u16string name = u"key" + wxp::utf8_to_utf16(std::to_string(100000 + i));
    if (RegCreateKeyExW(walk.get(), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.receive(), nullptr) !=
        ERROR_SUCCESS)
      return false;
  }
  return true;
}

// A read-only connection to the machine hive with one prepared statement.
struct Floor {
  sqlite3 *db = nullptr;
  sqlite3_stmt *st = nullptr;
  Floor(const char *sql, bool write = false) {
    const std::string file = g_folder + (write ? "/bench-floor.db" : "/machine.db");
    sqlite3_open_v2(file.c_str(), &db, write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY,
                    nullptr);
    if (write) {
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                       "CREATE TABLE IF NOT EXISTS vals(key INTEGER, fold TEXT, type INTEGER, data BLOB,"
                       " UNIQUE(key, fold))",
                   nullptr, nullptr, nullptr);
    }
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  }
  ~Floor() {
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  bool ok() const { return st != nullptr; }
};

constexpr char kRowSql[] =
    "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key = k.id WHERE k.path = ?1 AND v.fold = ?2";
const std::string kRowPath = "SOFTWARE\\HALVEX\\WENDAX\\CLSIDS\\{8A1D43F2-55E0-4C3B-9E2A-7F61B0C4D512}";
const std::string kRowValue = "JAVACLASSNAME";

bool floor_row(Floor &f, BYTE *buf, size_t size) {
  sqlite3_reset(f.st);
  sqlite3_bind_text(f.st, 1, kRowPath.data(), static_cast<int>(kRowPath.size()), SQLITE_STATIC);
  sqlite3_bind_text(f.st, 2, kRowValue.data(), static_cast<int>(kRowValue.size()), SQLITE_STATIC);
  if (sqlite3_step(f.st) != SQLITE_ROW) return false;
  const size_t n = static_cast<size_t>(sqlite3_column_bytes(f.st, 1));
  memcpy(buf, sqlite3_column_blob(f.st, 1), n < size ? n : size);
  return true;
}

// The same row through one prepared statement on a connection of its own: what the store
// cannot go below.
void BM_SqlitePreparedRow(benchmark::State &state) {
  Floor f(kRowSql);
  BYTE buf[1024];
  for (auto _ : state) {
    if (!floor_row(f, buf, sizeof buf)) {
      state.SkipWithError("row not found");
      break;
    }
    benchmark::DoNotOptimize(buf);
  }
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

bool query_open(HKEY k) {
  BYTE buf[1024];
  DWORD type = 0, size = sizeof buf;
  const bool ok = RegQueryValueExW(k, kValue, nullptr, &type, buf, &size) == ERROR_SUCCESS && type == REG_SZ;
  benchmark::DoNotOptimize(buf);
  return ok;
}

void BM_RegistryQueryOpenKey(benchmark::State &state) {
  wxp::ScopedHKey k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, k.receive()) != ERROR_SUCCESS) {
    state.SkipWithError("RegOpenKeyExW failed");
    return;
  }
  for (auto _ : state) {
    if (!query_open(k.get())) {
      state.SkipWithError("RegQueryValueExW failed");
      break;
    }
  }
}

// Every subkey of a key of 10,000 by RegEnumKeyExW, index after index.
void BM_RegistryWalk(benchmark::State &state) {
  wxp::ScopedHKey k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWalkKey, 0, KEY_READ, k.receive()) != ERROR_SUCCESS) {
    state.SkipWithError("RegOpenKeyExW failed");
    return;
  }
  for (auto _ : state) {
    DWORD i = 0;
    for (;; ++i) {
      char16_t name[256];
      DWORD cch = 256;
      if (RegEnumKeyExW(k.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      benchmark::DoNotOptimize(name);
    }
    if (i != kWalkKeys) state.SkipWithError("wrong number of subkeys");
  }
}

// The floor of a walk: one prepared select of the names, in order, converted to UTF-16.
void BM_SqliteListSubkeys(benchmark::State &state) {
  Floor f("SELECT name FROM keys WHERE parent = (SELECT id FROM keys WHERE path = 'SOFTWARE\\BENCHWALK') "
          "ORDER BY fold");
  for (auto _ : state) {
    sqlite3_reset(f.st);
    DWORD n = 0;
    while (sqlite3_step(f.st) == SQLITE_ROW) {
      std::u16string name = wxp::utf8_to_utf16(reinterpret_cast<const char *>(sqlite3_column_text(f.st, 0)));
      benchmark::DoNotOptimize(name);
      ++n;
    }
    if (n != kWalkKeys) state.SkipWithError("wrong number of subkeys");
  }
}

// Reads on an open key from `threads` threads at once: reads per second of them all, timed from
// the moment every thread has opened its key and read once.
double threaded_reads(int threads) {
  std::atomic<int> failures{0}, ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      wxp::ScopedHKey k;
      const bool opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, k.receive()) == ERROR_SUCCESS &&
                          query_open(k.get());
      if (!opened) ++failures;
      ++ready;
      while (!go.load()) std::this_thread::yield();
      if (!opened) return;
      for (long i = 0; i < kRegistryReads; ++i)
        if (!query_open(k.get())) ++failures;
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto t0 = std::chrono::steady_clock::now();
  go = true;
  for (auto &w : workers) w.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return failures ? 0 : threads * kRegistryReads / seconds;
}

// The same from `processes` copies of this program started with `mode` (--reader, or
// --floor-reader for the prepared SQLite row).
double process_reads(int processes, const char16_t *mode, long reads) {
  char16_t self[4096];
  const DWORD n = GetModuleFileNameW(nullptr, self, 4096);
  const std::u16string line = u"\"" + std::u16string(self, n) + u"\" " + mode;
  std::vector<wxp::ScopedHandle> children;
  const auto t0 = std::chrono::steady_clock::now();
  for (int p = 0; p < processes; ++p) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::u16string cmd = line;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
    CloseHandle(pi.hThread);
    children.emplace_back(pi.hProcess);
  }
  bool ok = true;
  for (auto &c : children) {
    WaitForSingleObject(c.get(), INFINITE);
    DWORD code = 1;
    ok = GetExitCodeProcess(c.get(), &code) && code == 0 && ok;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return ok ? processes * reads / seconds : 0;
}

double registry_process_reads(int processes) { return process_reads(processes, u"--reader", kRegistryReads); }
double floor_process_reads(int processes) { return process_reads(processes, u"--floor-reader", kFloorReads); }

int reader_main() {
  wxp::ScopedHKey k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, k.receive()) != ERROR_SUCCESS) return 1;
  for (long i = 0; i < kRegistryReads; ++i)
    if (!query_open(k.get())) return 1;
  return 0;
}

// The floor's reader: as many reads of the row through one prepared statement.
int floor_reader_main() {
  Floor f(kRowSql);
  BYTE buf[1024];
  for (long i = 0; i < kFloorReads; ++i)
    if (!floor_row(f, buf, sizeof buf)) return 1;
  return 0;
}

void BM_RegistryWrite(benchmark::State &state) {
  wxp::ScopedHKey k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, k.receive()) != ERROR_SUCCESS) {
    state.SkipWithError("RegOpenKeyExW failed");
    return;
  }
  DWORD v = 0;
  for (auto _ : state) {
    ++v;
    if (RegSetValueExW(k.get(), u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v) !=
        ERROR_SUCCESS) {
      state.SkipWithError("RegSetValueExW failed");
      break;
    }
  }
}

// The floor of a write: one prepared upsert of the same shape in a transaction of its own.
void BM_SqlitePreparedWrite(benchmark::State &state) {
  Floor f("INSERT INTO vals(key, fold, type, data) VALUES (7, 'COUNTER', 4, ?1) "
          "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
          true);
  if (!f.ok()) {
    state.SkipWithError("cannot prepare the floor");
    return;
  }
  uint32_t v = 0;
  for (auto _ : state) {
    ++v;
    sqlite3_exec(f.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_reset(f.st);
    sqlite3_bind_blob(f.st, 1, &v, sizeof v, SQLITE_STATIC);
    const int rc = sqlite3_step(f.st);
    sqlite3_exec(f.db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_DONE) {
      state.SkipWithError("upsert failed");
      break;
    }
  }
}

BENCHMARK(BM_SqlitePreparedRow);
BENCHMARK(BM_RegistryOpenQueryClose);
BENCHMARK(BM_RegistryQueryOpenKey);
BENCHMARK(BM_SqliteListSubkeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistryWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePreparedWrite);
BENCHMARK(BM_RegistryWrite);

}  // namespace

int main(int argc, char **argv) {
  store_folder();
  if (argc > 1 && std::strcmp(argv[1], "--reader") == 0) return reader_main();
  if (argc > 1 && std::strcmp(argv[1], "--floor-reader") == 0) return floor_reader_main();
  if (!prepare_store()) {
    std::fprintf(stderr, "bench_registry: cannot prepare the store\n");
    return 1;
  }
  wxbench::initialize(argc, argv);
  wxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Throughput from several threads and processes, each the best of three runs.
  auto best = [](double (*run)(int), int n) {
    double b = 0;
    for (int r = 0; r < 3; ++r) b = std::max(b, run(n));
    return b;
  };
  const double t1 = best(threaded_reads, 1), t8 = best(threaded_reads, kParallel);
  const double p1 = best(registry_process_reads, 1), p8 = best(registry_process_reads, kParallel);
  const double f1 = best(floor_process_reads, 1), f8 = best(floor_process_reads, kParallel);
  std::printf("reads per second: 1 thread %.0f, %d threads %.0f; 1 process %.0f, %d processes %.0f\n", t1, kParallel, t8,
              p1, kParallel, p8);
  std::printf("prepared SQLite rows per second: 1 process %.0f, %d processes %.0f\n", f1, kParallel, f8);
  using wxbench::print_ratio;
  print_ratio("RegOpenKeyEx+RegQueryValueEx+RegCloseKey / prepared SQLite row",
              reporter.time_ratio("BM_RegistryOpenQueryClose", "BM_SqlitePreparedRow"));
  print_ratio("RegQueryValueEx on an open key / prepared SQLite row",
              reporter.time_ratio("BM_RegistryQueryOpenKey", "BM_SqlitePreparedRow"));
  print_ratio("walk of 10,000 subkeys / one prepared select of them",
              reporter.time_ratio("BM_RegistryWalk", "BM_SqliteListSubkeys"), "<=", 3);
  print_ratio("reads of 8 threads / of 1 thread", t1 > 0 ? t8 / t1 : 0, ">=", 4);
  print_ratio("reads of 8 processes / of 1 process", p1 > 0 ? p8 / p1 : 0, ">=", 3);
  // What SQLite itself reaches when every read is a transaction: each takes and drops a lock on
  // the hive's shared index file, and those calls of all processes queue for the one file's
  // lock list in the kernel.
  print_ratio("prepared SQLite rows of 8 processes / of 1 process", f1 > 0 ? f8 / f1 : 0);
  print_ratio("RegSetValueEx / prepared SQLite upsert in a transaction",
              reporter.time_ratio("BM_RegistryWrite", "BM_SqlitePreparedWrite"));
  benchmark::Shutdown();
  return 0;
}
