#include "registry/store.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "wxp/utf.h"

namespace wxp::reg {

namespace {

// Bumped in every child after fork(): connections of the parent must not be used there.
std::atomic<unsigned> g_fork_gen{0};

std::mutex &registry_mutex() {
  static auto *m = new std::mutex();  // outlives every static object that may use the registry
  return *m;
}

void atfork_prepare() { registry_mutex().lock(); }
void atfork_parent() { registry_mutex().unlock(); }
void atfork_child() {
  g_fork_gen.fetch_add(1);
  registry_mutex().unlock();
}

struct AtForkInstaller {
  AtForkInstaller() { pthread_atfork(atfork_prepare, atfork_parent, atfork_child); }
};

const char *const kSql[] = {
    /* KeyByPath */ "SELECT id, name, parent FROM keys WHERE path = ?1",
    /* KeyExists */ "SELECT 1 FROM keys WHERE id = ?1",
    /* KeyInsert */ "INSERT INTO keys(parent, name, fold, path, mtime) VALUES (?1, ?2, ?3, ?4, ?5)",
    /* KeyTouch */ "UPDATE keys SET mtime = ?2 WHERE id = ?1",
    /* KeyMtime */ "SELECT mtime FROM keys WHERE id = ?1",
    /* ValGet */
    "SELECT v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.fold = ?2 WHERE k.id = ?1",
    /* ValSet */
    "INSERT INTO vals(key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
    /* ValDelete */ "DELETE FROM vals WHERE key = ?1 AND fold = ?2",
    /* ValList */ "SELECT name, fold, type, data FROM vals WHERE key = ?1 ORDER BY id",
    /* SubList */ "SELECT name, fold, id, mtime FROM keys WHERE parent = ?1 ORDER BY fold",
    /* SubCount */ "SELECT count(*) FROM keys WHERE parent = ?1",
    /* KeyDelete */ "DELETE FROM keys WHERE id = ?1",
    /* KeyValsDelete */ "DELETE FROM vals WHERE key = ?1",
    /* TreeValsDelete */
    "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE path >= ?1 AND path < ?2)",
    /* TreeKeysDelete */ "DELETE FROM keys WHERE path >= ?1 AND path < ?2",
    /* Begin */ "BEGIN",
    /* BeginWrite */ "BEGIN IMMEDIATE",
    /* Commit */ "COMMIT",
    /* Rollback */ "ROLLBACK",
};
static_assert(sizeof(kSql) / sizeof(kSql[0]) == static_cast<size_t>(Sql::Count_));

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 30000;

const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  path TEXT NOT NULL UNIQUE,"
    "  mtime INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS keys_children ON keys(parent, fold);"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, fold));";

const char *hive_file_name(HiveKind kind) {
  switch (kind) {
    case HiveKind::Machine: return "machine.db";
    case HiveKind::User: return "user.db";
    case HiveKind::Users: return "users.db";
    case HiveKind::Config: return "config.db";
  }
  return "machine.db";
}

std::string env_or(const char *name, const std::string &fallback) {
  const char *v = getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string home_dir() {
  const char *h = getenv("HOME");
  if (h && *h) return h;
  if (struct passwd *pw = getpwuid(getuid())) {
    if (pw->pw_dir) return pw->pw_dir;
  }
  return "/";
}

bool make_dirs(const std::string &path) {
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    if (!cur.empty()) {
      if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    i = j + 1;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Inserts a key path below the root, creating each missing component.
int64_t seed_key(sqlite3 *db, const std::vector<const char *> &components) {
  int64_t parent = 1;
  std::string path;
  for (const char *c : components) {
    std::u16string f = fold(utf8_to_utf16(c));
    std::string fu = utf16_to_utf8(f);
    path = path.empty() ? fu : path + "\\" + fu;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO keys(parent, name, fold, path, mtime) VALUES (?1, ?2, ?3, ?4, ?5)",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, parent);
    sqlite3_bind_text(st, 2, c, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, fu.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 5, filetime_now());
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE path = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) parent = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  return parent;
}

void seed_string(sqlite3 *db, int64_t key, const char *name, const std::string &text) {
  std::u16string w = utf8_to_utf16(text);
  w.push_back(u'\0');
  std::string n = name;
  std::string f = utf16_to_utf8(fold(utf8_to_utf16(n)));
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO vals(key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5)", -1,
                     &st, nullptr);
  sqlite3_bind_int64(st, 1, key);
  sqlite3_bind_text(st, 2, n.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, f.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 4, REG_SZ);
  sqlite3_bind_blob(st, 5, w.data(), static_cast<int>(w.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
}

// Contents of a new hive.
void seed_hive(sqlite3 *db, HiveKind kind) {
  sqlite3_exec(db, "INSERT OR IGNORE INTO keys(id, parent, name, fold, path, mtime) VALUES (1, NULL, '', '', '', 0)",
               nullptr, nullptr, nullptr);
  if (kind == HiveKind::Machine) {
    seed_key(db, {"SOFTWARE", "Classes"});
  } else if (kind == HiveKind::User) {
    seed_key(db, {"Software", "Classes"});
    int64_t sf = seed_key(db, {"Software", "Microsoft", "Windows", "CurrentVersion", "Explorer", "Shell Folders"});
    seed_string(db, sf, "Personal", documents_folder());
  }
}

struct StoreState {
  bool configured = false;
  bool had_env = false;
  std::string env_value;  // WENDAX_REGISTRY as last seen
  bool readonly = false;
  std::string folder;
  std::shared_ptr<Hive> hives[kHiveCount];
};

StoreState &state() {
  static AtForkInstaller installer;
  static auto *s = new StoreState();  // never destroyed, like the handle table
  return *s;
}

bool readonly_setting() {
  const char *v = getenv("WENDAX_REGISTRY_READONLY");
  return v && *v && strcmp(v, "0") != 0;
}

// Re-reads the configuration when the environment changed; drops hives of another store.
void configure(StoreState &s) {
  const char *env = getenv("WENDAX_REGISTRY");
  const bool has_env = env != nullptr && *env;
  const bool ro = readonly_setting();
  if (s.configured && has_env == s.had_env && (!has_env || s.env_value == env) && ro == s.readonly) return;
  const bool folder_changed = !s.configured || has_env != s.had_env || (has_env && s.env_value != env);
  s.had_env = has_env;
  s.env_value = has_env ? env : "";
  s.readonly = ro;
  if (folder_changed) s.folder = store_folder();
  s.configured = true;
  for (auto &h : s.hives) h.reset();
}

}  // namespace

std::mutex &lock() {
  state();
  return registry_mutex();
}

int64_t filetime_now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  constexpr int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
  return (static_cast<int64_t>(ts.tv_sec) + kEpochDiff) * 10000000LL + ts.tv_nsec / 100;
}

std::string store_folder() {
  const char *env = getenv("WENDAX_REGISTRY");
  if (env && *env) return env;
  std::string data = env_or("XDG_DATA_HOME", home_dir() + "/.local/share");
  return data + "/wendax/registry";
}

std::string documents_folder() {
  const std::string home = home_dir();
  const std::string config = env_or("XDG_CONFIG_HOME", home + "/.config");
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    static const char kKey[] = "XDG_DOCUMENTS_DIR=";
    if (line.compare(i, sizeof(kKey) - 1, kKey) != 0) continue;
    std::string v = line.substr(i + sizeof(kKey) - 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    if (!v.empty() && v[0] == '/') return v;
  }
  return home + "/Documents";
}

LSTATUS status_of(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOTADB: return ERROR_NOT_REGISTRY_FILE;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    default: return ERROR_REGISTRY_IO_FAILED;
  }
}

char16_t fold_unit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c < 0x100) {
    if (c == 0xB5) return 0x39C;  // micro sign
    if (c == 0xFF) return 0x178;
    if (c >= 0xE0 && c != 0xF7 && c <= 0xFE) return static_cast<char16_t>(c - 0x20);
    return c;
  }
  if (c < 0x180) {
    // Latin Extended-A: pairs of upper (even) and lower (odd), shifted by one in two ranges.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x130 || c == 0x178) return c;
    return (c & 1) ? static_cast<char16_t>(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 0x20);  // Greek
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x3AC && c <= 0x3AF) {
    static const char16_t kTonos[] = {0x386, 0x388, 0x389, 0x38A};
    return kTonos[c - 0x3AC];
  }
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);  // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);  // full-width Latin
  return c;
}

std::u16string fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto &c : out) c = fold_unit(c);
  return out;
}

Hive::~Hive() {
  for (auto *st : stmts_) {
    if (st && !stale()) sqlite3_finalize(st);
  }
  // A connection inherited from the parent process is abandoned, never closed: closing it could
  // disturb the parent's locks and write-ahead log.
  if (db_ && !stale()) sqlite3_close_v2(db_);
}

bool Hive::stale() const { return db_ != nullptr && fork_gen_ != g_fork_gen.load(std::memory_order_relaxed); }

LSTATUS Hive::open() {
  fork_gen_ = g_fork_gen.load();
  struct stat st {};
  const bool exists = stat(file_.c_str(), &st) == 0;
  int rc;
  if (readonly_ && !exists) {
    // Nothing to read yet: an empty hive in memory with the seeded contents.
    rc = sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) return status_of(rc);
    sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
    seed_hive(db_, kind_);
    return ERROR_SUCCESS;
  }
  if (!readonly_) {
    const std::string dir = file_.substr(0, file_.rfind('/'));
    if (!make_dirs(dir)) return ERROR_PATH_NOT_FOUND;
  }
  const int flags = readonly_ ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  rc = sqlite3_open_v2(file_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    LSTATUS s = status_of(rc);
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    return s;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 0);
  if (readonly_) return ERROR_SUCCESS;
  return init_schema();
}

LSTATUS Hive::init_schema() {
  // Write-ahead logging lets readers go on while another process writes; NORMAL durability
  // keeps every committed transaction across a killed process.
  for (int attempt = 0;; ++attempt) {
    int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt > 3000) return status_of(rc);
    usleep(10000);
  }
  sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt *st = nullptr;
  int version = 0;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    version = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  if (version == kSchemaVersion) return ERROR_SUCCESS;
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return status_of(rc);
  // Another process may have created the hive while this one waited for the lock.
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    version = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  if (version != kSchemaVersion) {
    rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      seed_hive(db_, kind_);
      rc = sqlite3_exec(db_, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return status_of(rc);
  }
  return status_of(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr));
}

sqlite3_stmt *Hive::stmt(Sql which) {
  const int i = static_cast<int>(which);
  sqlite3_stmt *&st = stmts_[i];
  if (!st) {
    if (sqlite3_prepare_v3(db_, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
      st = nullptr;
      return nullptr;
    }
  } else {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
  return st;
}

LSTATUS current_hive(HiveKind kind, std::shared_ptr<Hive> &out) {
  StoreState &s = state();
  configure(s);
  auto &slot = s.hives[static_cast<int>(kind)];
  if (slot && slot->stale()) slot.reset();
  if (!slot) {
    auto h = std::make_shared<Hive>(kind, s.folder + "/" + hive_file_name(kind), s.readonly);
    LSTATUS st = h->open();
    if (st != ERROR_SUCCESS) return st;
    slot = std::move(h);
  }
  out = slot;
  return ERROR_SUCCESS;
}

LSTATUS refresh_hive(std::shared_ptr<Hive> &hive) {
  if (!hive->stale()) return ERROR_SUCCESS;
  auto h = std::make_shared<Hive>(hive->kind(), hive->file(), hive->readonly());
  LSTATUS st = h->open();
  if (st != ERROR_SUCCESS) return st;
  hive = std::move(h);
  return ERROR_SUCCESS;
}

bool store_readonly() {
  StoreState &s = state();
  configure(s);
  return s.readonly;
}

LSTATUS Txn::begin(Hive &hive, bool write) {
  sqlite3_stmt *st = hive.stmt(write ? Sql::BeginWrite : Sql::Begin);
  if (!st) return status_of(sqlite3_errcode(hive.db()));
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return status_of(rc);
  hive_ = &hive;
  return ERROR_SUCCESS;
}

LSTATUS Txn::commit() {
  if (!hive_) return ERROR_SUCCESS;
  sqlite3_stmt *st = hive_->stmt(Sql::Commit);
  int rc = st ? sqlite3_step(st) : SQLITE_ERROR;
  if (st) sqlite3_reset(st);
  if (rc != SQLITE_DONE) return status_of(rc);  // the destructor rolls back
  hive_ = nullptr;
  return ERROR_SUCCESS;
}

void Txn::rollback() {
  if (!hive_) return;
  if (sqlite3_get_autocommit(hive_->db()) == 0) {
    if (sqlite3_stmt *st = hive_->stmt(Sql::Rollback)) {
      sqlite3_step(st);
      sqlite3_reset(st);
    }
  }
  hive_ = nullptr;
}

}  // namespace wxp::reg
