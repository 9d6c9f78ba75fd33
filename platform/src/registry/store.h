// The registry's persistent store: one SQLite database per hive, shared by every process.
//
// Schema of a hive file:
//   keys(id, parent, name, fold, path, mtime): one row per key; `name` keeps the spelling it
//     was created with, `fold` is the upper-cased name and `path` the upper-cased path from the
//     hive's root ('' for the root, components joined by '\'). Ids are never reused, so a
//     handle to a deleted key stays deleted even when a key of the same name is created again.
//   vals(id, key, name, fold, type, data): values in creation order (overwriting keeps the row).
// Every API call runs in one transaction (writes take the write lock at once), so each call is
// atomic and the WAL keeps readers and writers of several processes apart; a read the connection
// made before, of a hive that shows no change since, is answered again without one (Hive::recall).
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>

#include "winreg.h"

namespace wxp::reg {

enum class HiveKind { Machine = 0, User = 1, Users = 2, Config = 3 };
constexpr int kHiveCount = 4;

// Prepared statements of a hive; see Hive::stmt.
enum class Sql {
  KeyByPath,
  KeyExists,
  KeyInsert,
  KeyTouch,
  KeyMtime,
  ValGet,
  ValSet,
  ValDelete,
  ValList,
  SubList,
  SubCount,
  KeyDelete,
  KeyValsDelete,
  TreeValsDelete,
  TreeKeysDelete,
  Begin,
  BeginWrite,
  Commit,
  Rollback,
  DataVersion,
  Count_
};

// What tells whether a hive changed between two calls of this process, exactly and without a
// transaction: the header of the hive's write-ahead log index, which every commit of any
// connection of any process rewrites before it returns (read from the connection's own shared
// mapping of the index; a hive without one, like the in-memory one, reads its data version
// instead), and the changes of the connection itself: the rows it changed, which count its own
// uncommitted writes of a batch as well, and the transactions it rolled back after changing rows,
// which take such writes back without any commit. Stamps of two connections never compare equal.
struct ChangeStamp {
  static constexpr int kWalHeaderWords = 24;  // both copies of the 48-byte header
  uint64_t connection = 0;
  uint64_t own_changes = 0;
  uint64_t own_rollbacks = 0;
  uint64_t data_version = 0;
  uint32_t wal_header[kWalHeaderWords] = {};
  bool operator==(const ChangeStamp &) const = default;
};

// What a read of one row found, as a connection keeps it between calls (see Hive::recall).
struct MemoAnswer {
  bool row = false;        // whether the read found its row
  int64_t a = 0, b = 0;    // its integer columns
  std::string blob;        // and its data
};

class Hive {
 public:
  Hive(HiveKind kind, std::string file, bool readonly);
  ~Hive();
  Hive(const Hive &) = delete;
  Hive &operator=(const Hive &) = delete;

  // Opens (and on first use creates and seeds) the database. Status of the registry API.
  LSTATUS open();
  HiveKind kind() const { return kind_; }
  bool readonly() const { return readonly_; }
  const std::string &file() const { return file_; }
  bool stale() const;  // opened before a fork: the child must not use the connection
  std::thread::id owner() const { return owner_; }  // the thread the connection serves
  sqlite3 *db() const { return db_; }

  // The cached statement, reset and with its bindings cleared; nullptr on failure.
  sqlite3_stmt *stmt(Sql which);

  // The hive's state as a later call compares it, taken on this connection (its owner thread).
  LSTATUS change_stamp(ChangeStamp &out);
  // Called when a transaction (or savepoint) of this connection that changed rows is rolled back.
  void note_rollback() { ++rollbacks_; }

  // Answers of reads made outside a transaction, kept while the stamp shows no change, so that
  // repeated reads of an unchanged hive take no transaction (whose file locks are what readers
  // of several processes queue for). recall() returns the answer to `question`, or nullptr and a
  // ticket with which remember() keeps the answer the caller then reads; inside a transaction,
  // whose reads see its own uncommitted writes, nothing is recalled or kept.
  const MemoAnswer *recall(const std::string &question, uint64_t &ticket);
  void remember(std::string question, MemoAnswer answer, uint64_t ticket);

 private:
  LSTATUS init_schema();
  void map_wal_index();
  static int after_commit(void *, sqlite3 *db, const char *name, int pages);
  HiveKind kind_;
  std::string file_;
  bool readonly_;
  sqlite3 *db_ = nullptr;
  unsigned fork_gen_ = 0;
  std::thread::id owner_;
  uint64_t serial_;
  uint64_t rollbacks_ = 0;
  // The memo of recall(): its answers, the stamp they hold for and the number of that stamp.
  std::unordered_map<std::string, MemoAnswer> memo_;
  size_t memo_bytes_ = 0;
  ChangeStamp memo_stamp_;
  uint64_t memo_epoch_ = 0;
  const volatile uint32_t *wal_index_ = nullptr;  // SQLite's mapping, valid while db_ is open
  sqlite3_stmt *stmts_[static_cast<int>(Sql::Count_)] = {};
};

// The process's view of the store: the folder and setting in force, and for each thread its
// own connections to the hives, so that registry calls of several threads run at once (SQLite's
// locks order the writers). The handle table is guarded by handles_mutex(): shared to look a
// handle up, exclusive to add or remove one.
std::shared_mutex &handles_mutex();
// The calling thread's connection to the hive of that kind for the store currently configured by
// the environment (re-read when WENDAX_REGISTRY or WENDAX_REGISTRY_READONLY changed); opened on
// first use.
LSTATUS current_hive(HiveKind kind, std::shared_ptr<Hive> &out);
// Makes `hive` the calling thread's connection to the same hive file: a handle opened on one
// thread is used on another, or a hive opened before a fork in the child.
LSTATUS thread_hive(std::shared_ptr<Hive> &hive);
bool store_readonly();

// Status for an SQLite result code.
LSTATUS status_of(int rc);

// A transaction on one hive; rolled back unless committed. Inside a batch (wxp/registry_batch.h)
// it is a savepoint of the batch's transaction on that hive, which the batch begins on first use.
class Txn {
 public:
  Txn() = default;
  ~Txn() { rollback(); }
  Txn(const Txn &) = delete;
  Txn &operator=(const Txn &) = delete;
  LSTATUS begin(Hive &hive, bool write);
  LSTATUS commit();
  void rollback();

 private:
  Hive *hive_ = nullptr;
  bool savepoint_ = false;
  int64_t changes_at_begin_ = 0;  // the connection's total changes when the transaction began
};

// Keys are at most this many levels below their hive's root, as in the registry this one
// stands for; deeper keys are refused with ERROR_BAD_PATHNAME.
constexpr size_t kMaxKeyDepth = 512;
// The status for creating the key of this stored path (components joined by '\').
LSTATUS check_key_depth(const std::string &path);

// Case folding of names (upper case as the registry compares them).
char16_t fold_unit(char16_t c);
std::u16string fold(std::u16string_view s);

// Seconds since 1601 in 100 ns units, as FILETIME holds them.
int64_t filetime_now();

// The XDG documents folder the user hive records as Shell Folders\Personal.
std::string documents_folder();
// The folder the store lives in for the current environment.
std::string store_folder();

}  // namespace wxp::reg
