#include "registry/store.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "wxp/registry_batch.h"
#include "wxp/utf.h"

namespace wxp::reg {

namespace {

// Bumped in every child after fork(): connections of the parent must not be used there.
std::atomic<unsigned> g_fork_gen{0};

// Guards the store's configuration (StoreState). Outlives every static object that may use the
// registry, like the handle table's lock.
std::mutex &config_mutex() {
  static auto *m = new std::mutex();
  return *m;
}

std::shared_mutex *g_handles_mutex = new std::shared_mutex();

// Both locks are held across fork(), so that the child inherits no half-changed table. The
// child takes a fresh handle lock: a reader-writer lock held for writing cannot be released by
// the child, whose thread has another id than the parent's locking thread.
void atfork_prepare() {
  g_handles_mutex->lock();
  config_mutex().lock();
}
void atfork_parent() {
  config_mutex().unlock();
  g_handles_mutex->unlock();
}
void atfork_child() {
  g_fork_gen.fetch_add(1);
  g_handles_mutex = new std::shared_mutex();  // the inherited one stays locked, unused
  config_mutex().unlock();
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
    ("INSERT INTO vals(key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
     "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"),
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
    /* DataVersion */ "PRAGMA data_version",
};
static_assert(sizeof(kSql) / sizeof(kSql[0]) == static_cast<size_t>(Sql::Count_));

constexpr int kSchemaVersion = 1;
// The write-ahead log index is mapped in pages of this size; the first begins with its header.
constexpr int kWalIndexPage = 32768;
// Serial numbers of connections, so that stamps of a closed connection and of a new one never
// compare equal even when the new one takes the old one's address.
std::atomic<uint64_t> g_hive_serials{0};
// Bounds of a connection's memo of answers (Hive::recall): the answers a thread reads over and
// over, not a copy of the hive.
constexpr size_t kMemoAnswers = 256;
constexpr size_t kMemoBytes = 256 * 1024;
constexpr int kBusyTimeoutMs = 30000;
// Log pages (of 4 KiB) at which a commit checkpoints (SQLite's usual figure), and at which it
// waits for readers so that the log restarts: the log file stays near 4 MiB to 16 MiB.
constexpr int kCheckpointPages = 1000;
constexpr int kRestartPages = 4000;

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

// Creates the missing folders of `path`, each private to the user (0700); folders that exist are
// left as they are (the store's own folder is checked by trust_folder()).
bool make_dirs(const std::string &path) {
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    if (!cur.empty()) {
      if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    i = j + 1;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tells the user once per process and problem why the store refused a folder or a file; the
// registry functions themselves only return their status.
void report_refusal(const std::string &text) {
  static auto *told = new std::set<std::string>();  // under the registry lock
  if (!told->insert(text).second) return;
  fprintf(stderr, "wendax registry: %s\n", text.c_str());
}

// The store's folder must be a folder of this user that nobody else can write to: otherwise
// another user could put links or hive files of their own into it.
LSTATUS trust_folder(const std::string &dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
  if (!S_ISDIR(st.st_mode)) {
    report_refusal("the registry folder " + dir + " is not a folder; set WENDAX_REGISTRY to a folder of your own");
    return ERROR_ACCESS_DENIED;
  }
  if (st.st_uid != geteuid()) {
    report_refusal("the registry folder " + dir + " belongs to another user (uid " + std::to_string(st.st_uid) +
                   "); set WENDAX_REGISTRY to a folder of your own");
    return ERROR_ACCESS_DENIED;
  }
  if (st.st_mode & S_IWOTH) {
    report_refusal("the registry folder " + dir + " can be written by other users; make it private with: chmod 700 '" +
                   dir + "'");
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// A hive file is never reached through a link, belongs to the user and is readable by nobody
// else; a new one is created 0600 (SQLite gives its -wal and -shm files the same mode).
LSTATUS trust_hive_file(const std::string &file, bool create, bool *exists) {
  struct stat st {};
  *exists = false;
  if (lstat(file.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      report_refusal("the registry hive " + file + " is a symbolic link, which the store does not follow; remove it");
      return ERROR_ACCESS_DENIED;
    }
    if (!S_ISREG(st.st_mode)) {
      report_refusal("the registry hive " + file + " is not a regular file; remove it");
      return ERROR_ACCESS_DENIED;
    }
    if (st.st_uid != geteuid()) {
      report_refusal("the registry hive " + file + " belongs to another user; remove it or set WENDAX_REGISTRY to a folder of your own");
      return ERROR_ACCESS_DENIED;
    }
    *exists = true;
    if (st.st_mode & 077) {
      // A hive of an earlier version: keep the user's settings to the user.
      for (const char *suffix : {"", "-wal", "-shm"}) {
        const std::string f = file + suffix;
        struct stat fs {};
        if (lstat(f.c_str(), &fs) == 0 && S_ISREG(fs.st_mode) && fs.st_uid == geteuid()) chmod(f.c_str(), 0600);
      }
    }
    return ERROR_SUCCESS;
  }
  if (errno != ENOENT) return ERROR_ACCESS_DENIED;
  if (!create) return ERROR_SUCCESS;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
  if (fd >= 0) close(fd);
  return trust_hive_file(file, false, exists);  // another process may have won the race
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
  unsigned generation = 0;  // bumped whenever the folder or the setting changes
};

// The calling thread's connections, by hive file, for the store configuration of `generation`.
// A connection serves one thread only, so that the threads of a process read at once.
struct ThreadHives {
  unsigned generation = 0;
  std::map<std::pair<std::string, bool>, std::shared_ptr<Hive>> hives;  // (file, readonly)
};
thread_local bool t_hives_gone = false;  // the thread's table was destroyed at the thread's end
struct ThreadHivesSlot {
  ThreadHives *table = nullptr;
  ~ThreadHivesSlot() {
    delete table;
    table = nullptr;
    t_hives_gone = true;
  }
};
thread_local ThreadHivesSlot t_hives;

// The calling thread's batch: the hives whose write transaction it began, in that order.
struct ThreadBatch {
  bool active = false;
  std::vector<std::shared_ptr<Hive>> hives;
};
thread_local ThreadBatch t_batch;

// The thread's connection to `file`, opened on first use. After the thread's table is gone (a
// static destructor at exit using the registry) a connection of that call alone is made.
LSTATUS thread_connection(HiveKind kind, const std::string &file, bool readonly, unsigned generation,
                          std::shared_ptr<Hive> &out) {
  // A hive of the thread's batch keeps its connection (and open transaction) until the batch ends,
  // whatever the environment says meanwhile.
  for (const auto &h : t_batch.hives) {
    if (h->file() == file && h->readonly() == readonly) {
      out = h;
      return ERROR_SUCCESS;
    }
  }
  ThreadHives *table = nullptr;
  if (!t_hives_gone) {
    if (!t_hives.table) t_hives.table = new ThreadHives();
    table = t_hives.table;
    if (table->generation != generation) {
      table->hives.clear();
      table->generation = generation;
    }
    auto it = table->hives.find({file, readonly});
    if (it != table->hives.end() && !it->second->stale()) {
      out = it->second;
      return ERROR_SUCCESS;
    }
  }
  auto h = std::make_shared<Hive>(kind, file, readonly);
  LSTATUS st = h->open();
  if (st != ERROR_SUCCESS) return st;
  if (table) table->hives[{file, readonly}] = h;
  out = std::move(h);
  return ERROR_SUCCESS;
}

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
  ++s.generation;
}

LSTATUS exec(Hive &hive, const char *sql) { return status_of(sqlite3_exec(hive.db(), sql, nullptr, nullptr, nullptr)); }

// Joins `hive` (a connection of the calling thread) to the thread's batch, beginning its write
// transaction; the batch keeps the connection until it ends.
LSTATUS join_batch(Hive &hive) {
  for (const auto &h : t_batch.hives)
    if (h.get() == &hive) return ERROR_SUCCESS;
  std::shared_ptr<Hive> owner;
  if (t_hives.table) {
    for (const auto &[where, h] : t_hives.table->hives)
      if (h.get() == &hive) owner = h;
  }
  if (!owner) return ERROR_INVALID_HANDLE;
  LSTATUS st = exec(hive, "BEGIN IMMEDIATE");
  if (st != ERROR_SUCCESS) return st;
  t_batch.hives.push_back(std::move(owner));
  return ERROR_SUCCESS;
}

void end_batch(bool commit, LSTATUS *status) {
  for (const auto &h : t_batch.hives) {
    if (commit && *status == ERROR_SUCCESS) {
      *status = exec(*h, "COMMIT");
      if (*status == ERROR_SUCCESS) continue;
    }
    if (sqlite3_get_autocommit(h->db()) == 0) exec(*h, "ROLLBACK");
    h->note_rollback();  // a hive joins a batch for a write
  }
  t_batch.hives.clear();
  t_batch.active = false;
}

}  // namespace

std::shared_mutex &handles_mutex() { return *g_handles_mutex; }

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

namespace {

// Lower-case letters beyond ASCII and the upper case they compare as: runs of code points
// [first, last] (every one, or every other one when step is 2) that move by delta. These are the
// one-to-one upper-case mappings of the Unicode character database within the Basic
// Multilingual Plane, without the two that lead into ASCII (dotless i and long s), so that no
// name beyond ASCII matches an ASCII one.
struct CaseRun {
  char16_t first, last;
  int32_t delta;
  uint8_t step;
};
constexpr CaseRun kCaseRuns[] = {
    {0x00B5, 0x00B5, 743, 1}, {0x00E0, 0x00F6, -32, 1}, {0x00F8, 0x00FE, -32, 1}, {0x00FF, 0x00FF, 121, 1},
    {0x0101, 0x012F, -1, 2}, {0x0133, 0x0137, -1, 2}, {0x013A, 0x0148, -1, 2}, {0x014B, 0x0177, -1, 2},
    {0x017A, 0x017E, -1, 2}, {0x0180, 0x0180, 195, 1}, {0x0183, 0x0185, -1, 2}, {0x0188, 0x0188, -1, 1},
    {0x018C, 0x018C, -1, 1}, {0x0192, 0x0192, -1, 1}, {0x0195, 0x0195, 97, 1}, {0x0199, 0x0199, -1, 1},
    {0x019A, 0x019A, 163, 1}, {0x019E, 0x019E, 130, 1}, {0x01A1, 0x01A5, -1, 2}, {0x01A8, 0x01A8, -1, 1},
    {0x01AD, 0x01AD, -1, 1}, {0x01B0, 0x01B0, -1, 1}, {0x01B4, 0x01B6, -1, 2}, {0x01B9, 0x01B9, -1, 1},
    {0x01BD, 0x01BD, -1, 1}, {0x01BF, 0x01BF, 56, 1}, {0x01C5, 0x01C5, -1, 1}, {0x01C6, 0x01C6, -2, 1},
    {0x01C8, 0x01C8, -1, 1}, {0x01C9, 0x01C9, -2, 1}, {0x01CB, 0x01CB, -1, 1}, {0x01CC, 0x01CC, -2, 1},
    {0x01CE, 0x01DC, -1, 2}, {0x01DD, 0x01DD, -79, 1}, {0x01DF, 0x01EF, -1, 2}, {0x01F2, 0x01F2, -1, 1},
    {0x01F3, 0x01F3, -2, 1}, {0x01F5, 0x01F5, -1, 1}, {0x01F9, 0x021F, -1, 2}, {0x0223, 0x0233, -1, 2},
    {0x023C, 0x023C, -1, 1}, {0x023F, 0x0240, 10815, 1}, {0x0242, 0x0242, -1, 1}, {0x0247, 0x024F, -1, 2},
    {0x0250, 0x0250, 10783, 1}, {0x0251, 0x0251, 10780, 1}, {0x0252, 0x0252, 10782, 1},
    {0x0253, 0x0253, -210, 1}, {0x0254, 0x0254, -206, 1}, {0x0256, 0x0257, -205, 1}, {0x0259, 0x0259, -202, 1},
    {0x025B, 0x025B, -203, 1}, {0x025C, 0x025C, 42319, 1}, {0x0260, 0x0260, -205, 1},
    {0x0261, 0x0261, 42315, 1}, {0x0263, 0x0263, -207, 1}, {0x0265, 0x0265, 42280, 1},
    {0x0266, 0x0266, 42308, 1}, {0x0268, 0x0268, -209, 1}, {0x0269, 0x0269, -211, 1},
    {0x026A, 0x026A, 42308, 1}, {0x026B, 0x026B, 10743, 1}, {0x026C, 0x026C, 42305, 1},
    {0x026F, 0x026F, -211, 1}, {0x0271, 0x0271, 10749, 1}, {0x0272, 0x0272, -213, 1},
    {0x0275, 0x0275, -214, 1}, {0x027D, 0x027D, 10727, 1}, {0x0280, 0x0280, -218, 1},
    {0x0282, 0x0282, 42307, 1}, {0x0283, 0x0283, -218, 1}, {0x0287, 0x0287, 42282, 1},
    {0x0288, 0x0288, -218, 1}, {0x0289, 0x0289, -69, 1}, {0x028A, 0x028B, -217, 1}, {0x028C, 0x028C, -71, 1},
    {0x0292, 0x0292, -219, 1}, {0x029D, 0x029D, 42261, 1}, {0x029E, 0x029E, 42258, 1}, {0x0345, 0x0345, 84, 1},
    {0x0371, 0x0373, -1, 2}, {0x0377, 0x0377, -1, 1}, {0x037B, 0x037D, 130, 1}, {0x03AC, 0x03AC, -38, 1},
    {0x03AD, 0x03AF, -37, 1}, {0x03B1, 0x03C1, -32, 1}, {0x03C2, 0x03C2, -31, 1}, {0x03C3, 0x03CB, -32, 1},
    {0x03CC, 0x03CC, -64, 1}, {0x03CD, 0x03CE, -63, 1}, {0x03D0, 0x03D0, -62, 1}, {0x03D1, 0x03D1, -57, 1},
    {0x03D5, 0x03D5, -47, 1}, {0x03D6, 0x03D6, -54, 1}, {0x03D7, 0x03D7, -8, 1}, {0x03D9, 0x03EF, -1, 2},
    {0x03F0, 0x03F0, -86, 1}, {0x03F1, 0x03F1, -80, 1}, {0x03F2, 0x03F2, 7, 1}, {0x03F3, 0x03F3, -116, 1},
    {0x03F5, 0x03F5, -96, 1}, {0x03F8, 0x03F8, -1, 1}, {0x03FB, 0x03FB, -1, 1}, {0x0430, 0x044F, -32, 1},
    {0x0450, 0x045F, -80, 1}, {0x0461, 0x0481, -1, 2}, {0x048B, 0x04BF, -1, 2}, {0x04C2, 0x04CE, -1, 2},
    {0x04CF, 0x04CF, -15, 1}, {0x04D1, 0x052F, -1, 2}, {0x0561, 0x0586, -48, 1}, {0x10D0, 0x10FA, 3008, 1},
    {0x10FD, 0x10FF, 3008, 1}, {0x13F8, 0x13FD, -8, 1}, {0x1C80, 0x1C80, -6254, 1}, {0x1C81, 0x1C81, -6253, 1},
    {0x1C82, 0x1C82, -6244, 1}, {0x1C83, 0x1C84, -6242, 1}, {0x1C85, 0x1C85, -6243, 1},
    {0x1C86, 0x1C86, -6236, 1}, {0x1C87, 0x1C87, -6181, 1}, {0x1C88, 0x1C88, 35266, 1},
    {0x1D79, 0x1D79, 35332, 1}, {0x1D7D, 0x1D7D, 3814, 1}, {0x1D8E, 0x1D8E, 35384, 1}, {0x1E01, 0x1E95, -1, 2},
    {0x1E9B, 0x1E9B, -59, 1}, {0x1EA1, 0x1EFF, -1, 2}, {0x1F00, 0x1F07, 8, 1}, {0x1F10, 0x1F15, 8, 1},
    {0x1F20, 0x1F27, 8, 1}, {0x1F30, 0x1F37, 8, 1}, {0x1F40, 0x1F45, 8, 1}, {0x1F51, 0x1F57, 8, 2},
    {0x1F60, 0x1F67, 8, 1}, {0x1F70, 0x1F71, 74, 1}, {0x1F72, 0x1F75, 86, 1}, {0x1F76, 0x1F77, 100, 1},
    {0x1F78, 0x1F79, 128, 1}, {0x1F7A, 0x1F7B, 112, 1}, {0x1F7C, 0x1F7D, 126, 1}, {0x1FB0, 0x1FB1, 8, 1},
    {0x1FBE, 0x1FBE, -7205, 1}, {0x1FD0, 0x1FD1, 8, 1}, {0x1FE0, 0x1FE1, 8, 1}, {0x1FE5, 0x1FE5, 7, 1},
    {0x214E, 0x214E, -28, 1}, {0x2170, 0x217F, -16, 1}, {0x2184, 0x2184, -1, 1}, {0x24D0, 0x24E9, -26, 1},
    {0x2C30, 0x2C5F, -48, 1}, {0x2C61, 0x2C61, -1, 1}, {0x2C65, 0x2C65, -10795, 1},
    {0x2C66, 0x2C66, -10792, 1}, {0x2C68, 0x2C6C, -1, 2}, {0x2C73, 0x2C73, -1, 1}, {0x2C76, 0x2C76, -1, 1},
    {0x2C81, 0x2CE3, -1, 2}, {0x2CEC, 0x2CEE, -1, 2}, {0x2CF3, 0x2CF3, -1, 1}, {0x2D00, 0x2D25, -7264, 1},
    {0x2D27, 0x2D27, -7264, 1}, {0x2D2D, 0x2D2D, -7264, 1}, {0xA641, 0xA66D, -1, 2}, {0xA681, 0xA69B, -1, 2},
    {0xA723, 0xA72F, -1, 2}, {0xA733, 0xA76F, -1, 2}, {0xA77A, 0xA77C, -1, 2}, {0xA77F, 0xA787, -1, 2},
    {0xA78C, 0xA78C, -1, 1}, {0xA791, 0xA793, -1, 2}, {0xA794, 0xA794, 48, 1}, {0xA797, 0xA7A9, -1, 2},
    {0xA7B5, 0xA7C3, -1, 2}, {0xA7C8, 0xA7CA, -1, 2}, {0xA7D1, 0xA7D1, -1, 1}, {0xA7D7, 0xA7D9, -1, 2},
    {0xA7F6, 0xA7F6, -1, 1}, {0xAB53, 0xAB53, -928, 1}, {0xAB70, 0xABBF, -38864, 1}, {0xFF41, 0xFF5A, -32, 1},
};

}  // namespace

char16_t fold_unit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  const CaseRun *end = kCaseRuns + sizeof kCaseRuns / sizeof kCaseRuns[0];
  const CaseRun *run = std::upper_bound(kCaseRuns, end, c, [](char16_t v, const CaseRun &r) { return v < r.first; });
  if (run == kCaseRuns) return c;
  --run;
  if (c > run->last || (c - run->first) % run->step != 0) return c;
  return static_cast<char16_t>(c + run->delta);
}

std::u16string fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto &c : out) c = fold_unit(c);
  return out;
}

Hive::Hive(HiveKind kind, std::string file, bool readonly)
    : kind_(kind), file_(std::move(file)), readonly_(readonly), serial_(g_hive_serials.fetch_add(1) + 1) {}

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
  // Without allocation statistics SQLite takes no process-wide lock for every allocation, which
  // would serialize the threads' connections. Too late (and harmless) when the process started
  // SQLite itself before.
  static const bool kStatsOff = (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0), true);
  (void)kStatsOff;
  fork_gen_ = g_fork_gen.load();
  owner_ = std::this_thread::get_id();
  const std::string dir = file_.substr(0, file_.rfind('/'));
  if (!readonly_ && !make_dirs(dir)) return ERROR_PATH_NOT_FOUND;
  struct stat dst {};
  const bool have_dir = stat(dir.c_str(), &dst) == 0;
  if (have_dir) {
    LSTATUS trust = trust_folder(dir);
    if (trust != ERROR_SUCCESS) return trust;
  }
  bool exists = false;
  if (have_dir) {
    LSTATUS trust = trust_hive_file(file_, !readonly_, &exists);
    if (trust != ERROR_SUCCESS) return trust;
  }
  int rc;
  if (readonly_ && !exists) {
    // Nothing to read yet: an empty hive in memory with the seeded contents.
    rc = sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) return status_of(rc);
    sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
    seed_hive(db_, kind_);
    return ERROR_SUCCESS;
  }
  const int flags = readonly_ ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  rc = sqlite3_open_v2(file_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    LSTATUS s = status_of(rc);
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    return s;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 0);
  if (readonly_) {
    map_wal_index();
    return ERROR_SUCCESS;
  }
  sqlite3_wal_hook(db_, &Hive::after_commit, this);
  LSTATUS st = init_schema();
  if (st == ERROR_SUCCESS) map_wal_index();
  return st;
}

int Hive::after_commit(void *, sqlite3 *db, const char *name, int pages) {
  // SQLite's own automatic checkpoint copies the log back into the hive but cannot start the
  // log afresh while readers of other processes keep using it, so under steady reading the log
  // would grow without end. Past a bound the writer waits (with the busy timeout) until the
  // readers, whose transactions last one call, have moved onto the checkpointed file; the next
  // commit then writes the log from its start and journal_size_limit trims the file.
  if (pages < kCheckpointPages) return SQLITE_OK;
  int log = 0, done = 0;
  sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
  if (log >= kRestartPages) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  return SQLITE_OK;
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
  sqlite3_exec(db_, "PRAGMA journal_size_limit=4194304", nullptr, nullptr, nullptr);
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

void Hive::map_wal_index() {
  // A read opens the log and its index when the hive is in WAL mode; the journal mode says so.
  sqlite3_stmt *read = stmt(Sql::DataVersion);
  if (!read || sqlite3_step(read) != SQLITE_ROW) return;
  sqlite3_reset(read);
  sqlite3_stmt *mode = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
      sqlite3_step(mode) == SQLITE_ROW) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(mode, 0));
    wal = text && sqlite3_stricmp(text, "wal") == 0;
  }
  sqlite3_finalize(mode);
  if (!wal) return;
  sqlite3_file *file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
      file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
    return;
  // The region is already mapped (the read above used it): this only hands out its address.
  // SQLITE_READONLY is the answer for an index this connection may only read; any other answer,
  // like an index it could not lock for use, leaves the hive on its data version.
  volatile void *region = nullptr;
  const int rc = file->pMethods->xShmMap(file, 0, kWalIndexPage, 0, &region);
  if ((rc == SQLITE_OK || rc == SQLITE_READONLY) && region) wal_index_ = static_cast<const volatile uint32_t *>(region);
}

LSTATUS Hive::change_stamp(ChangeStamp &out) {
  out = ChangeStamp{};
  out.connection = serial_;
  if (wal_index_) {
    // A commit writes the second copy of the header, then the first; reading the first copy,
    // then the second, sees any commit that has begun to publish itself. A torn read never
    // equals a stamp taken before or after it, so it only costs one more listing.
    for (int i = 0; i < ChangeStamp::kWalHeaderWords; ++i)
      out.wal_header[i] = __atomic_load_n(wal_index_ + i, __ATOMIC_ACQUIRE);
  } else {
    sqlite3_stmt *st = stmt(Sql::DataVersion);
    if (!st) return status_of(sqlite3_errcode(db_));
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) out.data_version = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
    sqlite3_reset(st);
    if (rc != SQLITE_ROW) return status_of(rc);
  }
  out.own_changes = static_cast<uint64_t>(sqlite3_total_changes64(db_));
  out.own_rollbacks = rollbacks_;
  return ERROR_SUCCESS;
}

const MemoAnswer *Hive::recall(const std::string &question, uint64_t &ticket) {
  ticket = 0;
  // Without the index header the stamp itself would take a transaction: nothing to save.
  if (!wal_index_ || sqlite3_get_autocommit(db_) == 0) return nullptr;
  ChangeStamp now;
  if (change_stamp(now) != ERROR_SUCCESS) return nullptr;
  if (!(now == memo_stamp_)) {  // the serial of a connection is never 0: a new memo starts here
    memo_.clear();
    memo_bytes_ = 0;
    memo_stamp_ = now;
    ++memo_epoch_;
  }
  ticket = memo_epoch_;
  const auto it = memo_.find(question);
  return it == memo_.end() ? nullptr : &it->second;
}

void Hive::remember(std::string question, MemoAnswer answer, uint64_t ticket) {
  // An answer read after a recall of an earlier stamp may be older than the current one.
  if (ticket == 0 || ticket != memo_epoch_) return;
  const size_t bytes = question.size() + answer.blob.size() + sizeof(MemoAnswer);
  if (memo_.size() >= kMemoAnswers || memo_bytes_ + bytes > kMemoBytes) return;
  if (memo_.emplace(std::move(question), std::move(answer)).second) memo_bytes_ += bytes;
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
  std::string file;
  bool readonly;
  unsigned generation;
  {
    std::lock_guard<std::mutex> g(config_mutex());
    StoreState &s = state();
    configure(s);
    file = s.folder + "/" + hive_file_name(kind);
    readonly = s.readonly;
    generation = s.generation;
  }
  return thread_connection(kind, file, readonly, generation, out);
}

LSTATUS thread_hive(std::shared_ptr<Hive> &hive) {
  if (!hive->stale() && hive->owner() == std::this_thread::get_id()) return ERROR_SUCCESS;
  unsigned generation;
  {
    std::lock_guard<std::mutex> g(config_mutex());
    StoreState &s = state();
    configure(s);
    generation = s.generation;
  }
  return thread_connection(hive->kind(), hive->file(), hive->readonly(), generation, hive);
}

bool store_readonly() {
  std::lock_guard<std::mutex> g(config_mutex());
  StoreState &s = state();
  configure(s);
  return s.readonly;
}

LSTATUS Txn::begin(Hive &hive, bool write) {
  if (t_batch.active) {
    LSTATUS st = join_batch(hive);
    if (st == ERROR_SUCCESS) st = exec(hive, "SAVEPOINT call");
    if (st != ERROR_SUCCESS) return st;
    hive_ = &hive;
    savepoint_ = true;
    changes_at_begin_ = sqlite3_total_changes64(hive.db());
    return ERROR_SUCCESS;
  }
  sqlite3_stmt *st = hive.stmt(write ? Sql::BeginWrite : Sql::Begin);
  if (!st) return status_of(sqlite3_errcode(hive.db()));
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) return status_of(rc);
  hive_ = &hive;
  changes_at_begin_ = sqlite3_total_changes64(hive.db());
  return ERROR_SUCCESS;
}

LSTATUS Txn::commit() {
  if (!hive_) return ERROR_SUCCESS;
  if (savepoint_) {
    LSTATUS st = exec(*hive_, "RELEASE call");
    if (st != ERROR_SUCCESS) return st;
    hive_ = nullptr;
    return ERROR_SUCCESS;
  }
  sqlite3_stmt *st = hive_->stmt(Sql::Commit);
  int rc = st ? sqlite3_step(st) : SQLITE_ERROR;
  if (st) sqlite3_reset(st);
  if (rc != SQLITE_DONE) return status_of(rc);  // the destructor rolls back
  hive_ = nullptr;
  return ERROR_SUCCESS;
}

void Txn::rollback() {
  if (!hive_) return;
  if (savepoint_) {
    // Undoes this call only; the batch goes on.
    exec(*hive_, "ROLLBACK TO call");
    exec(*hive_, "RELEASE call");
  } else if (sqlite3_get_autocommit(hive_->db()) == 0) {
    if (sqlite3_stmt *st = hive_->stmt(Sql::Rollback)) {
      sqlite3_step(st);
      sqlite3_reset(st);
    }
  }
  // Also when SQLite rolled the transaction back itself (a failed commit).
  if (sqlite3_total_changes64(hive_->db()) != changes_at_begin_) hive_->note_rollback();
  hive_ = nullptr;
}

LSTATUS check_key_depth(const std::string &path) {
  if (path.empty()) return ERROR_SUCCESS;
  const size_t depth = 1 + static_cast<size_t>(std::count(path.begin(), path.end(), '\\'));
  return depth > kMaxKeyDepth ? ERROR_BAD_PATHNAME : ERROR_SUCCESS;
}

}  // namespace wxp::reg

using wxp::reg::t_batch;

LSTATUS wxp::begin_registry_batch() {
  if (t_batch.active) return ERROR_BUSY;
  t_batch.active = true;
  return ERROR_SUCCESS;
}

LSTATUS wxp::commit_registry_batch() {
  if (!t_batch.active) return ERROR_INVALID_FUNCTION;
  LSTATUS st = ERROR_SUCCESS;
  wxp::reg::end_batch(true, &st);
  return st;
}

void wxp::abandon_registry_batch() {
  if (!t_batch.active) return;
  LSTATUS st = ERROR_SUCCESS;
  wxp::reg::end_batch(false, &st);
}
