#include "registry/core.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "registry/store.h"
#include "wxp/registry_stats.h"
#include "wxp/scoped_hkey.h"
#include "wxp/utf.h"

namespace wxp::reg {

namespace {

// Folded path of the class registrations below both hive roots.
const std::string kClassesPath = "SOFTWARE\\CLASSES";
constexpr int64_t kRootId = 1;

struct ListingCache;

struct Layer {
  std::shared_ptr<Hive> hive;
  int64_t id = 0;    // 0: the key does not exist on this side
  std::string path;  // folded path from the hive root
};

// What a handle stands for: one key of a hive, or for HKEY_CLASSES_ROOT the pair of the user's
// and the machine's class keys at the same relative path.
struct Key {
  bool merged = false;
  Layer layer[2];   // single: [0]; merged: [0] user, [1] machine
  std::string rel;  // merged: folded path below the class roots
  REGSAM access = KEY_ALL_ACCESS;
  std::shared_ptr<ListingCache> listings;  // shared by the copies that calls work on
};

std::unordered_map<uintptr_t, std::unique_ptr<Key>> &handles() {
  // Never destroyed: handles may be closed by destructors of other static objects at exit.
  static auto *table = new std::unordered_map<uintptr_t, std::unique_ptr<Key>>();
  return *table;
}
std::atomic<uintptr_t> g_next_handle{0x1000};
// Bumped, under the table's lock, by every close: what a thread remembers of the table holds
// while this has not moved.
std::atomic<uint64_t> g_handle_closes{0};

// The keys of the handles a thread used last, copied from the table, so that a thread's calls on
// a handle take the table's lock (a line of memory all threads write) once and not at every call.
// Handle values are never reused, so an entry is right for as long as no handle was closed.
struct RecentHandles {
  static constexpr size_t kSlots = 8;
  uint64_t closes = 0;
  struct Slot {
    uintptr_t handle = 0;
    Key key;
  } slots[kSlots];
  Slot &slot(uintptr_t handle) { return slots[(handle / 4) % kSlots]; }  // values step by 4
  void forget(uint64_t now) {
    for (Slot &s : slots) s = Slot{};
    closes = now;
  }
};
thread_local bool t_recent_gone = false;  // the thread's entries were destroyed at its end
struct RecentHandlesSlot {
  RecentHandles *table = nullptr;
  ~RecentHandlesSlot() {
    delete table;
    table = nullptr;
    t_recent_gone = true;
  }
};
thread_local RecentHandlesSlot t_recent;

// What one handle last listed, kept until a hive behind it changes, so that a walk by index
// costs one listing and one step per entry instead of one listing per entry. A listing is never
// changed once made; the handle swaps in a new one.
template <typename Entry>
struct Listing {
  ChangeStamp stamp[2];  // of each layer's hive, taken before the listing was made
  std::vector<Entry> entries;
};
struct ListingCache {
  std::atomic<std::shared_ptr<const Listing<SubkeyEntry>>> subkeys;
  std::atomic<std::shared_ptr<const Listing<ValueEntry>>> values;
};
std::atomic<uint64_t> g_listings{0};

std::string join(const std::string &a, const std::string &b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "\\" + b;
}

REGSAM map_access(REGSAM sam) {
  REGSAM out = sam & ~static_cast<REGSAM>(KEY_WOW64_RES | GENERIC_ALL | GENERIC_READ | GENERIC_WRITE |
                                          GENERIC_EXECUTE | MAXIMUM_ALLOWED);
  if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED)) out |= KEY_ALL_ACCESS;
  if (sam & GENERIC_READ) out |= KEY_READ;
  if (sam & GENERIC_WRITE) out |= KEY_WRITE;
  if (sam & GENERIC_EXECUTE) out |= KEY_EXECUTE;
  return out;
}

// A key path relative to a handle: components separated by '\', none empty, at most 255
// characters each; trailing '\' are tolerated.
LSTATUS parse_path(const char16_t *sub, std::vector<std::u16string> &comps) {
  comps.clear();
  if (!sub || !*sub) return ERROR_SUCCESS;
  std::u16string_view s(sub);
  if (s.front() == u'\\') return ERROR_BAD_PATHNAME;
  while (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
  if (s.empty()) return ERROR_SUCCESS;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find(u'\\', i);
    if (j == std::u16string_view::npos) j = s.size();
    if (j == i) return ERROR_BAD_PATHNAME;
    if (j - i > WXP_REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
    comps.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return ERROR_SUCCESS;
}

std::string folded(const std::u16string &name) { return utf16_to_utf8(fold(name)); }

std::string folded_path(const std::vector<std::u16string> &comps, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out = join(out, folded(comps[i]));
  return out;
}

struct Found {
  int64_t id = 0;
  int64_t parent = 0;
};

// A read of one row through the connection's memo: `read` fills the answer when the memo has
// none, and its answer is kept when it succeeded.
template <typename Read>
LSTATUS recalled(Hive &hive, std::string question, MemoAnswer &answer, Read &&read) {
  uint64_t ticket = 0;
  if (const MemoAnswer *known = hive.recall(question, ticket)) {
    answer = *known;
    return ERROR_SUCCESS;
  }
  const LSTATUS st = read(answer);
  if (st == ERROR_SUCCESS) hive.remember(std::move(question), answer, ticket);
  return st;
}

// A question about the row of key `id`: its kind, the id and the rest.
std::string key_question(char kind, int64_t id, std::string_view rest = {}) {
  std::string q(1, kind);
  q.append(reinterpret_cast<const char *>(&id), sizeof id);
  q.append(rest);
  return q;
}

LSTATUS lookup(Hive &hive, const std::string &path, Found *found) {
  if (path.empty()) {
    found->id = kRootId;
    return ERROR_SUCCESS;
  }
  MemoAnswer key;
  LSTATUS st = recalled(hive, "p" + path, key, [&](MemoAnswer &out) -> LSTATUS {
    sqlite3_stmt *s = hive.stmt(Sql::KeyByPath);
    if (!s) return status_of(sqlite3_errcode(hive.db()));
    sqlite3_bind_text(s, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      out.row = true;
      out.a = sqlite3_column_int64(s, 0);
      out.b = sqlite3_column_int64(s, 2);
    }
    sqlite3_reset(s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : status_of(rc);
  });
  if (st != ERROR_SUCCESS) return st;
  if (!key.row) return ERROR_FILE_NOT_FOUND;
  found->id = key.a;
  found->parent = key.b;
  return ERROR_SUCCESS;
}

// ERROR_SUCCESS when the key row exists, ERROR_KEY_DELETED when it is gone.
LSTATUS alive(const Layer &l) {
  if (!l.id) return ERROR_KEY_DELETED;
  if (l.id == kRootId) return ERROR_SUCCESS;
  Hive &hive = *l.hive;
  MemoAnswer key;
  LSTATUS st = recalled(hive, key_question('e', l.id), key, [&](MemoAnswer &out) -> LSTATUS {
    sqlite3_stmt *s = hive.stmt(Sql::KeyExists);
    if (!s) return status_of(sqlite3_errcode(hive.db()));
    sqlite3_bind_int64(s, 1, l.id);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    out.row = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : status_of(rc);
  });
  if (st != ERROR_SUCCESS) return st;
  return key.row ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LSTATUS touch(Hive &hive, int64_t id) {
  sqlite3_stmt *st = hive.stmt(Sql::KeyTouch);
  if (!st) return status_of(sqlite3_errcode(hive.db()));
  sqlite3_bind_int64(st, 1, id);
  sqlite3_bind_int64(st, 2, filetime_now());
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : status_of(rc);
}

// The listings of the predefined keys: one per hive kind, and the merged class root last.
const std::shared_ptr<ListingCache> &predefined_listings(int which) {
  static auto *caches = [] {
    auto *c = new std::shared_ptr<ListingCache>[kHiveCount + 1];
    for (int i = 0; i <= kHiveCount; ++i) c[i] = std::make_shared<ListingCache>();
    return c;
  }();
  return caches[which];
}

// Resolves a handle into `key` (predefined keys are built on the fly; an opened key is copied,
// so that the call works on its own copy with the calling thread's connections).
LSTATUS resolve(HKEY h, Key &tmp, Key *&key) {
  const auto v = reinterpret_cast<uintptr_t>(h);
  RecentHandles *recent = nullptr;
  if (!t_recent_gone) {
    if (!t_recent.table) t_recent.table = new RecentHandles();
    recent = t_recent.table;
    // Read before the table: a close after this read makes the next call look again. Copies of
    // closed handles go at the thread's next call, whatever key it names.
    const uint64_t closes = g_handle_closes.load(std::memory_order_acquire);
    if (recent->closes != closes) recent->forget(closes);
  }
  auto predefined = [&](HiveKind kind) -> LSTATUS {
    tmp = Key{};
    tmp.listings = predefined_listings(static_cast<int>(kind));
    LSTATUS st = current_hive(kind, tmp.layer[0].hive);
    if (st != ERROR_SUCCESS) return st;
    tmp.layer[0].id = kRootId;
    key = &tmp;
    return ERROR_SUCCESS;
  };
  if (h == HKEY_LOCAL_MACHINE) return predefined(HiveKind::Machine);
  if (h == HKEY_CURRENT_USER) return predefined(HiveKind::User);
  if (h == HKEY_USERS) return predefined(HiveKind::Users);
  if (h == HKEY_CURRENT_CONFIG) return predefined(HiveKind::Config);
  if (h == HKEY_CLASSES_ROOT) {
    tmp = Key{};
    tmp.listings = predefined_listings(kHiveCount);
    tmp.merged = true;
    for (int i = 0; i < 2; ++i) {
      Layer &l = tmp.layer[i];
      LSTATUS st = current_hive(i == 0 ? HiveKind::User : HiveKind::Machine, l.hive);
      if (st != ERROR_SUCCESS) return st;
      l.path = kClassesPath;
      Found f;
      st = lookup(*l.hive, l.path, &f);
      if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) return st;
      l.id = f.id;
    }
    key = &tmp;
    return ERROR_SUCCESS;
  }
  if (recent && recent->slot(v).handle == v) {
    tmp = recent->slot(v).key;
  } else {
    {
      std::shared_lock<std::shared_mutex> g(handles_mutex());
      auto &table = handles();
      auto it = table.find(v);
      if (it == table.end()) return ERROR_INVALID_HANDLE;
      tmp = *it->second;
    }
    if (recent) recent->slot(v) = RecentHandles::Slot{v, tmp};
  }
  for (Layer &l : tmp.layer) {
    if (l.hive) {
      LSTATUS st = thread_hive(l.hive);
      if (st != ERROR_SUCCESS) return st;
    }
  }
  key = &tmp;
  return ERROR_SUCCESS;
}

// resolve() for a function that needs the handle to have been opened with `need`.
LSTATUS resolve_for(HKEY h, REGSAM need, Key &tmp, Key *&key) {
  LSTATUS st = resolve(h, tmp, key);
  if (st != ERROR_SUCCESS) return st;
  return (key->access & need) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The layers that still exist; ERROR_KEY_DELETED when none does.
LSTATUS live_layers(const Key &k, bool live[2]) {
  live[0] = live[1] = false;
  const int n = k.merged ? 2 : 1;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (!k.layer[i].id) continue;
    LSTATUS st = alive(k.layer[i]);
    if (st == ERROR_SUCCESS) {
      live[i] = any = true;
    } else if (st != ERROR_KEY_DELETED) {
      return st;
    }
  }
  if (any) return ERROR_SUCCESS;
  // The class root of a merged view may simply not exist yet: that is an empty key.
  if (k.merged && k.rel.empty()) return ERROR_SUCCESS;
  return ERROR_KEY_DELETED;
}

LSTATUS make_handle(std::unique_ptr<Key> key, HKEY *out) {
  const uintptr_t v = g_next_handle.fetch_add(4);
  std::unique_lock<std::shared_mutex> g(handles_mutex());
  handles().emplace(v, std::move(key));
  *out = reinterpret_cast<HKEY>(v);
  return ERROR_SUCCESS;
}

// Key classes (the lpClass of RegCreateKeyEx) are kept in a table of their own, made when the
// first class is stored; a hive without it has no classes.
LSTATUS run_sql(Hive &hive, const char *sql) {
  const int rc = sqlite3_exec(hive.db(), sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? ERROR_SUCCESS : status_of(rc);
}

// A statement of the class table; nullptr when the hive has no such table yet.
struct ClassStmt {
  ClassStmt(Hive &hive, const char *sql) {
    if (sqlite3_prepare_v2(hive.db(), sql, -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      st = nullptr;
    }
  }
  ~ClassStmt() { sqlite3_finalize(st); }
  ClassStmt(const ClassStmt &) = delete;
  ClassStmt &operator=(const ClassStmt &) = delete;
  sqlite3_stmt *st = nullptr;
};

// Inside a write transaction.
LSTATUS store_class(Hive &hive, int64_t id, const std::u16string &cls) {
  LSTATUS status = run_sql(hive, "CREATE TABLE IF NOT EXISTS key_classes(key INTEGER PRIMARY KEY, class TEXT NOT NULL)");
  if (status != ERROR_SUCCESS) return status;
  ClassStmt ins(hive, "INSERT OR REPLACE INTO key_classes(key, class) VALUES(?, ?)");
  if (!ins.st) return status_of(sqlite3_errcode(hive.db()));
  const std::string text = utf16_to_utf8(cls);
  sqlite3_bind_int64(ins.st, 1, id);
  sqlite3_bind_text(ins.st, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(ins.st);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : status_of(rc);
}

std::u16string read_class(Hive &hive, int64_t id) {
  ClassStmt q(hive, "SELECT class FROM key_classes WHERE key = ?");
  if (!q.st) return {};
  sqlite3_bind_int64(q.st, 1, id);
  if (sqlite3_step(q.st) != SQLITE_ROW) return {};
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(q.st, 0));
  return utf8_to_utf16(text ? text : "");
}

// The longest class among the subkeys of `parent`, in UTF-16 units and UTF-8 bytes.
void max_subkey_class(Hive &hive, int64_t parent, DWORD &w, DWORD &a) {
  ClassStmt q(hive, "SELECT c.class FROM key_classes c JOIN keys k ON k.id = c.key WHERE k.parent = ?");
  if (!q.st) return;
  sqlite3_bind_int64(q.st, 1, parent);
  while (sqlite3_step(q.st) == SQLITE_ROW) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(q.st, 0));
    const std::string utf8 = text ? text : "";
    w = std::max(w, static_cast<DWORD>(utf8_to_utf16(utf8).size()));
    a = std::max(a, static_cast<DWORD>(utf8.size()));
  }
}

// The classes of keys that are gone (inside the deleting transaction).
LSTATUS drop_orphan_classes(Hive &hive) {
  ClassStmt del(hive, "DELETE FROM key_classes WHERE key NOT IN (SELECT id FROM keys)");
  if (!del.st) return ERROR_SUCCESS;
  const int rc = sqlite3_step(del.st);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : status_of(rc);
}

// Creates the missing components below an existing key of one hive (inside a write transaction);
// the last one gets the class `cls` when one is given.
LSTATUS create_below(Hive &hive, int64_t start_id, const std::string &start_path,
                     const std::vector<std::u16string> &comps, size_t from, int64_t *id, std::string *path,
                     bool *created, const std::u16string *cls = nullptr) {
  int64_t parent = start_id;
  std::string p = start_path;
  for (size_t i = from; i < comps.size(); ++i) {
    const std::string f = folded(comps[i]);
    const std::string child = join(p, f);
    Found found;
    LSTATUS st = lookup(hive, child, &found);
    if (st == ERROR_FILE_NOT_FOUND) {
      if ((st = check_key_depth(child)) != ERROR_SUCCESS) return st;
      sqlite3_stmt *ins = hive.stmt(Sql::KeyInsert);
      if (!ins) return status_of(sqlite3_errcode(hive.db()));
      const std::string name = utf16_to_utf8(comps[i]);
      sqlite3_bind_int64(ins, 1, parent);
      sqlite3_bind_text(ins, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, f.data(), static_cast<int>(f.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 4, child.data(), static_cast<int>(child.size()), SQLITE_STATIC);
      sqlite3_bind_int64(ins, 5, filetime_now());
      int rc = sqlite3_step(ins);
      sqlite3_reset(ins);
      if (rc != SQLITE_DONE) return status_of(rc);
      found.id = sqlite3_last_insert_rowid(hive.db());
      if ((st = touch(hive, parent)) != ERROR_SUCCESS) return st;
      *created = true;
      if (cls && !cls->empty() && i + 1 == comps.size() && (st = store_class(hive, found.id, *cls)) != ERROR_SUCCESS)
        return st;
    } else if (st != ERROR_SUCCESS) {
      return st;
    }
    parent = found.id;
    p = child;
  }
  *id = parent;
  *path = p;
  return ERROR_SUCCESS;
}

// Spelling of the class roots when a hive lacks them.
std::vector<std::u16string> class_root_components(int side) {
  if (side == 0) return {u"Software", u"Classes"};
  return {u"SOFTWARE", u"Classes"};
}

LSTATUS open_single(const Key &base, const std::vector<std::u16string> &comps, bool create, Key &k, bool *created,
                    const std::u16string *cls = nullptr) {
  Hive &hive = *base.layer[0].hive;
  k.layer[0].hive = base.layer[0].hive;
  k.layer[0].path = join(base.layer[0].path, folded_path(comps, comps.size()));
  Found f;
  LSTATUS st = lookup(hive, k.layer[0].path, &f);
  if (st == ERROR_SUCCESS) {
    k.layer[0].id = f.id;
    return ERROR_SUCCESS;
  }
  if (st != ERROR_FILE_NOT_FOUND || !create) return st;
  if (store_readonly()) return ERROR_ACCESS_DENIED;
  Txn txn;
  if ((st = txn.begin(hive, true)) != ERROR_SUCCESS) return st;
  if ((st = alive(base.layer[0])) != ERROR_SUCCESS) return st;
  st = create_below(hive, base.layer[0].id, base.layer[0].path, comps, 0, &k.layer[0].id, &k.layer[0].path, created,
                    cls);
  if (st != ERROR_SUCCESS) return st;
  return txn.commit();
}

LSTATUS lookup_merged(Key &k) {
  for (int i = 0; i < 2; ++i) {
    Layer &l = k.layer[i];
    l.path = join(kClassesPath, k.rel);
    Found f;
    LSTATUS st = lookup(*l.hive, l.path, &f);
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) return st;
    l.id = st == ERROR_SUCCESS ? f.id : 0;
  }
  return ERROR_SUCCESS;
}

LSTATUS open_merged(const Key &base, const std::vector<std::u16string> &comps, bool create, Key &k, bool *created,
                    const std::u16string *cls = nullptr) {
  k.merged = true;
  k.layer[0].hive = base.layer[0].hive;
  k.layer[1].hive = base.layer[1].hive;
  k.rel = join(base.rel, folded_path(comps, comps.size()));
  LSTATUS st = lookup_merged(k);
  if (st != ERROR_SUCCESS) return st;
  if (k.layer[0].id || k.layer[1].id || comps.empty()) return ERROR_SUCCESS;
  if (!create) return ERROR_FILE_NOT_FOUND;
  if (store_readonly()) return ERROR_ACCESS_DENIED;
  // The deepest existing ancestor decides the side: the machine's unless it exists only for the user.
  size_t depth = comps.size();
  Key anc;
  anc.merged = true;
  anc.layer[0].hive = base.layer[0].hive;
  anc.layer[1].hive = base.layer[1].hive;
  while (depth > 0) {
    --depth;
    anc.rel = join(base.rel, folded_path(comps, depth));
    if ((st = lookup_merged(anc)) != ERROR_SUCCESS) return st;
    if (anc.layer[0].id || anc.layer[1].id) break;
  }
  const bool at_root = anc.rel.empty();
  const int side = (anc.layer[1].id || at_root) ? 1 : 0;
  Hive &hive = *anc.layer[side].hive;
  Txn txn;
  if ((st = txn.begin(hive, true)) != ERROR_SUCCESS) return st;
  std::vector<std::u16string> rest;
  int64_t start_id = anc.layer[side].id;
  std::string start_path = anc.layer[side].path;
  if (!start_id) {
    // The class root of this hive is missing: create it first.
    rest = class_root_components(side);
    start_id = kRootId;
    start_path.clear();
  } else if ((st = alive(anc.layer[side])) != ERROR_SUCCESS) {
    return st;
  }
  rest.insert(rest.end(), comps.begin() + static_cast<std::ptrdiff_t>(depth), comps.end());
  Layer &target = k.layer[side];
  st = create_below(hive, start_id, start_path, rest, 0, &target.id, &target.path, created, cls);
  if (st != ERROR_SUCCESS) return st;
  return txn.commit();
}

// The layer a value write goes to: the machine's unless the key exists only for the user.
LSTATUS write_layer(const Key &k, const bool live[2], const Layer *&out) {
  if (!k.merged) {
    out = &k.layer[0];
    return ERROR_SUCCESS;
  }
  if (live[1]) out = &k.layer[1];
  else if (live[0]) out = &k.layer[0];
  else return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

LSTATUS list_subkeys(const Layer &l, std::vector<std::pair<std::string, SubkeyEntry>> &out) {
  sqlite3_stmt *st = l.hive->stmt(Sql::SubList);
  if (!st) return status_of(sqlite3_errcode(l.hive->db()));
  sqlite3_bind_int64(st, 1, l.id);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    SubkeyEntry e;
    e.name = utf8_to_utf16(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    e.id = sqlite3_column_int64(st, 2);
    e.hive = l.hive.get();
    e.mtime = sqlite3_column_int64(st, 3);
    out.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)), std::move(e));
  }
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : status_of(rc);
}

LSTATUS list_values(const Layer &l, std::vector<std::pair<std::string, ValueEntry>> &out) {
  sqlite3_stmt *st = l.hive->stmt(Sql::ValList);
  if (!st) return status_of(sqlite3_errcode(l.hive->db()));
  sqlite3_bind_int64(st, 1, l.id);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ValueEntry e;
    e.name = utf8_to_utf16(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    e.type = static_cast<DWORD>(sqlite3_column_int64(st, 2));
    const void *blob = sqlite3_column_blob(st, 3);
    const int n = sqlite3_column_bytes(st, 3);
    if (n > 0) e.data.assign(static_cast<const char *>(blob), static_cast<size_t>(n));
    out.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)), std::move(e));
  }
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : status_of(rc);
}

// Read transactions on the hives of a key, so that lists and counts come from one snapshot.
struct ReadTxns {
  Txn t[2];
  LSTATUS begin(const Key &k) {
    const int n = k.merged ? 2 : 1;
    for (int i = 0; i < n; ++i) {
      LSTATUS st = t[i].begin(*k.layer[i].hive, false);
      if (st != ERROR_SUCCESS) return st;
    }
    return ERROR_SUCCESS;
  }
};

// The stamps of the hives of a key, as a listing records them.
LSTATUS key_stamps(const Key &k, ChangeStamp out[2]) {
  for (int i = 0; i < (k.merged ? 2 : 1); ++i) {
    LSTATUS st = k.layer[i].hive->change_stamp(out[i]);
    if (st != ERROR_SUCCESS) return st;
  }
  return ERROR_SUCCESS;
}

// The handle's listing when it is still current (made on this thread's connections, which
// have seen no change since), else a new one made by `list` in one snapshot of the hives.
template <typename Entry, typename List>
LSTATUS current_listing(const Key &k, std::atomic<std::shared_ptr<const Listing<Entry>>> ListingCache::*which,
                        List &&list, std::shared_ptr<const Listing<Entry>> &out) {
  ChangeStamp now[2];
  LSTATUS st = key_stamps(k, now);
  if (st != ERROR_SUCCESS) return st;
  if (k.listings) {
    out = ((*k.listings).*which).load();
    if (out && std::equal(std::begin(now), std::end(now), std::begin(out->stamp))) return ERROR_SUCCESS;
  }
  auto made = std::make_shared<Listing<Entry>>();
  std::copy(std::begin(now), std::end(now), std::begin(made->stamp));
  ReadTxns txns;
  st = txns.begin(k);
  if (st == ERROR_SUCCESS) st = list(k, made->entries);
  if (st != ERROR_SUCCESS) return st;
  ++g_listings;
  out = std::move(made);
  if (k.listings) ((*k.listings).*which).store(out);
  return ERROR_SUCCESS;
}

// The key's subkeys, merged over the user's and the machine's side, in the order of their
// upper-cased names.
LSTATUS merged_subkeys(const Key &k, std::vector<SubkeyEntry> &out) {
  bool live[2];
  LSTATUS st = live_layers(k, live);
  if (st != ERROR_SUCCESS) return st;
  std::vector<std::pair<std::string, SubkeyEntry>> all;
  for (int i = 0; i < (k.merged ? 2 : 1); ++i) {
    if (live[i] && (st = list_subkeys(k.layer[i], all)) != ERROR_SUCCESS) return st;
  }
  if (k.merged) {
    std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    all.erase(std::unique(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.first == b.first; }),
              all.end());
  }
  out.clear();
  out.reserve(all.size());
  for (auto &e : all) out.push_back(std::move(e.second));
  return ERROR_SUCCESS;
}

// The key's values: the user's in creation order, then the machine's that the user's hide not.
LSTATUS merged_values(const Key &k, std::vector<ValueEntry> &out) {
  bool live[2];
  LSTATUS st = live_layers(k, live);
  if (st != ERROR_SUCCESS) return st;
  std::vector<std::pair<std::string, ValueEntry>> all;
  std::unordered_set<std::string> seen;
  out.clear();
  for (int i = 0; i < (k.merged ? 2 : 1); ++i) {
    if (!live[i]) continue;
    all.clear();
    if ((st = list_values(k.layer[i], all)) != ERROR_SUCCESS) return st;
    for (auto &e : all) {
      if (!k.merged || seen.insert(e.first).second) out.push_back(std::move(e.second));
    }
  }
  return ERROR_SUCCESS;
}

template <typename F>
LSTATUS guarded(F &&f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_REGISTRY_IO_FAILED;
  }
}

bool is_predefined(HKEY h) { return ScopedHKey::is_predefined(h); }

}  // namespace

bool is_string_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::u16string wide_from_stored(const std::string &stored) {
  std::u16string w(stored.size() / 2, u'\0');
  if (!w.empty()) memcpy(w.data(), stored.data(), w.size() * 2);
  return w;
}

std::string stored_from_wide(std::u16string_view text) {
  return std::string(reinterpret_cast<const char *>(text.data()), text.size() * 2);
}

std::string ansi_from_stored(const std::string &stored) { return utf16_to_utf8(wide_from_stored(stored)); }

std::string stored_from_ansi(const char *bytes, size_t size) {
  return stored_from_wide(utf8_to_utf16(std::string_view(bytes ? bytes : "", bytes ? size : 0)));
}

LSTATUS open_key(HKEY h, const char16_t *sub, REGSAM sam, bool create, HKEY *out, DWORD *disposition,
                 const std::u16string &cls) {
  if (!out) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LSTATUS {
    std::vector<std::u16string> comps;
    LSTATUS st = parse_path(sub, comps);
    if (st != ERROR_SUCCESS) return st;
    Key tmp;
    Key *base = nullptr;
    if ((st = resolve(h, tmp, base)) != ERROR_SUCCESS) return st;
    bool live[2];
    if ((st = live_layers(*base, live)) != ERROR_SUCCESS) return st;
    auto k = std::make_unique<Key>();
    bool created = false;
    st = base->merged ? open_merged(*base, comps, create, *k, &created, &cls)
                      : open_single(*base, comps, create, *k, &created, &cls);
    if (st != ERROR_SUCCESS) return st;
    k->access = map_access(sam);
    k->listings = std::make_shared<ListingCache>();
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return make_handle(std::move(k), out);
  });
}

LSTATUS close_key(HKEY h) {
  if (is_predefined(h)) return ERROR_SUCCESS;
  return guarded([&]() -> LSTATUS {
    const auto slot = reinterpret_cast<uintptr_t>(h);
    std::unique_ptr<Key> key;  // released outside the lock: it may close the last connection
    {
      std::unique_lock<std::shared_mutex> g(handles_mutex());
      auto it = handles().find(slot);
      if (it == handles().end()) return ERROR_INVALID_HANDLE;
      key = std::move(it->second);
      handles().erase(it);
      g_handle_closes.fetch_add(1, std::memory_order_release);
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS query_value(HKEY h, const std::u16string &name, DWORD *type, std::string *data) {
  return guarded([&]() -> LSTATUS {
    Key tmp;
    Key *k = nullptr;
    LSTATUS st = resolve_for(h, KEY_QUERY_VALUE, tmp, k);
    if (st != ERROR_SUCCESS) return st;
    const std::string f = folded(name);
    bool any_key = false;
    for (int i = 0; i < (k->merged ? 2 : 1); ++i) {
      const Layer &l = k->layer[i];
      if (!l.id) continue;
      Hive &hive = *l.hive;
      // The answer's row is the key's; `a` is 1 when the value exists, with its type in `b`.
      MemoAnswer value;
      st = recalled(hive, key_question('v', l.id, f), value, [&](MemoAnswer &out) -> LSTATUS {
        sqlite3_stmt *s = hive.stmt(Sql::ValGet);
        if (!s) return status_of(sqlite3_errcode(hive.db()));
        sqlite3_bind_int64(s, 1, l.id);
        sqlite3_bind_text(s, 2, f.data(), static_cast<int>(f.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
          out.row = true;
          if (sqlite3_column_type(s, 0) != SQLITE_NULL) {
            out.a = 1;
            out.b = sqlite3_column_int64(s, 0);
            const auto *blob = static_cast<const char *>(sqlite3_column_blob(s, 1));
            out.blob.assign(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(s, 1)));
          }
        }
        sqlite3_reset(s);
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : status_of(rc);
      });
      if (st != ERROR_SUCCESS) return st;
      if (!value.row) continue;
      any_key = true;
      if (value.a) {
        *type = static_cast<DWORD>(value.b);
        *data = std::move(value.blob);
        return ERROR_SUCCESS;
      }
    }
    if (!any_key && !(k->merged && k->rel.empty())) return ERROR_KEY_DELETED;
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS set_value(HKEY h, const std::u16string &name, DWORD type, std::string data) {
  if (name.size() > WXP_REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LSTATUS {
    Key tmp;
    Key *k = nullptr;
    LSTATUS st = resolve_for(h, KEY_SET_VALUE, tmp, k);
    if (st != ERROR_SUCCESS) return st;
    if (store_readonly()) return ERROR_ACCESS_DENIED;
    bool live[2];
    if ((st = live_layers(*k, live)) != ERROR_SUCCESS) return st;
    Layer created;
    const Layer *l = nullptr;
    if (k->merged && !live[0] && !live[1]) {
      // Values of HKEY_CLASSES_ROOT itself when the machine's class root does not exist yet.
      bool c = false;
      Txn t;
      created.hive = k->layer[1].hive;
      if ((st = t.begin(*created.hive, true)) != ERROR_SUCCESS) return st;
      st = create_below(*created.hive, kRootId, "", class_root_components(1), 0, &created.id, &created.path, &c);
      if (st != ERROR_SUCCESS || (st = t.commit()) != ERROR_SUCCESS) return st;
      l = &created;
    } else if ((st = write_layer(*k, live, l)) != ERROR_SUCCESS) {
      return st;
    }
    Hive &hive = *l->hive;
    Txn txn;
    if ((st = txn.begin(hive, true)) != ERROR_SUCCESS) return st;
    if ((st = alive(*l)) != ERROR_SUCCESS) return st;
    sqlite3_stmt *s = hive.stmt(Sql::ValSet);
    if (!s) return status_of(sqlite3_errcode(hive.db()));
    const std::string n = utf16_to_utf8(name);
    const std::string f = folded(name);
    sqlite3_bind_int64(s, 1, l->id);
    sqlite3_bind_text(s, 2, n.data(), static_cast<int>(n.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 3, f.data(), static_cast<int>(f.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s, 4, type);
    if (data.empty()) sqlite3_bind_zeroblob(s, 5, 0);
    else sqlite3_bind_blob(s, 5, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return status_of(rc);
    if ((st = touch(hive, l->id)) != ERROR_SUCCESS) return st;
    return txn.commit();
  });
}

LSTATUS delete_value(HKEY h, const std::u16string &name) {
  return guarded([&]() -> LSTATUS {
    Key tmp;
    Key *k = nullptr;
    LSTATUS st = resolve_for(h, KEY_SET_VALUE, tmp, k);
    if (st != ERROR_SUCCESS) return st;
    if (store_readonly()) return ERROR_ACCESS_DENIED;
    bool live[2];
    if ((st = live_layers(*k, live)) != ERROR_SUCCESS) return st;
    const std::string f = folded(name);
    bool deleted = false;
    for (int i = 0; i < (k->merged ? 2 : 1); ++i) {
      if (!live[i]) continue;
      Hive &hive = *k->layer[i].hive;
      Txn txn;
      if ((st = txn.begin(hive, true)) != ERROR_SUCCESS) return st;
      if ((st = alive(k->layer[i])) != ERROR_SUCCESS) continue;
      sqlite3_stmt *s = hive.stmt(Sql::ValDelete);
      if (!s) return status_of(sqlite3_errcode(hive.db()));
      sqlite3_bind_int64(s, 1, k->layer[i].id);
      sqlite3_bind_text(s, 2, f.data(), static_cast<int>(f.size()), SQLITE_STATIC);
      int rc = sqlite3_step(s);
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) return status_of(rc);
      if (sqlite3_changes(hive.db()) > 0) {
        deleted = true;
        if ((st = touch(hive, k->layer[i].id)) != ERROR_SUCCESS) return st;
      }
      if ((st = txn.commit()) != ERROR_SUCCESS) return st;
    }
    return deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS enum_subkey(HKEY h, DWORD index, SubkeyEntry *out, bool with_class) {
  return guarded([&]() -> LSTATUS {
    Key tmp;
    Key *k = nullptr;
    LSTATUS st = resolve_for(h, KEY_ENUMERATE_SUB_KEYS, tmp, k);
    if (st != ERROR_SUCCESS) return st;
    std::shared_ptr<const Listing<SubkeyEntry>> listing;
    st = current_listing(*k, &ListingCache::subkeys, merged_subkeys, listing);
    if (st != ERROR_SUCCESS) return st;
    if (index >= listing->entries.size()) return ERROR_NO_MORE_ITEMS;
    *out = listing->entries[index];
    if (with_class && out->hive) out->cls = read_class(*out->hive, out->id);
    return ERROR_SUCCESS;
  });
}

LSTATUS enum_value(HKEY h, DWORD index, ValueEntry *out) {
  return guarded([&]() -> LSTATUS {
    Key tmp;
    Key *k = nullptr;
    LSTATUS st = resolve_for(h, KEY_QUERY_VALUE, tmp, k);
    if (st != ERROR_SUCCESS) return st;
    std::shared_ptr<const Listing<ValueEntry>> listing;
    st = current_listing(*k, &ListingCache::values, merged_values, listing);
    if (st != ERROR_SUCCESS) return st;
    if (index >= listing->entries.size()) return ERROR_NO_MORE_ITEMS;
    *out = listing->entries[index];
    return ERROR_SUCCESS;
  });
}

LSTATUS query_info(HKEY h, KeyInfo *out) {
  return guarded([&]() -> LSTATUS {
    Key tmp;
    Key *k = nullptr;
    LSTATUS st = resolve_for(h, KEY_QUERY_VALUE, tmp, k);
    if (st != ERROR_SUCCESS) return st;
    ReadTxns txns;
    if ((st = txns.begin(*k)) != ERROR_SUCCESS) return st;
    std::vector<SubkeyEntry> subs;
    std::vector<ValueEntry> vals;
    if ((st = merged_subkeys(*k, subs)) != ERROR_SUCCESS) return st;
    if ((st = merged_values(*k, vals)) != ERROR_SUCCESS) return st;
    KeyInfo info;
    info.subkeys = static_cast<DWORD>(subs.size());
    info.values = static_cast<DWORD>(vals.size());
    for (const auto &s : subs) {
      info.max_subkey_w = std::max(info.max_subkey_w, static_cast<DWORD>(s.name.size()));
      info.max_subkey_a = std::max(info.max_subkey_a, static_cast<DWORD>(utf16_to_utf8(s.name).size()));
    }
    for (const auto &v : vals) {
      info.max_value_name_w = std::max(info.max_value_name_w, static_cast<DWORD>(v.name.size()));
      info.max_value_name_a = std::max(info.max_value_name_a, static_cast<DWORD>(utf16_to_utf8(v.name).size()));
      info.max_data_w = std::max(info.max_data_w, static_cast<DWORD>(v.data.size()));
      const DWORD a = is_string_type(v.type) ? static_cast<DWORD>(ansi_from_stored(v.data).size())
                                             : static_cast<DWORD>(v.data.size());
      info.max_data_a = std::max(info.max_data_a, a);
    }
    for (int i = 0; i < (k->merged ? 2 : 1); ++i) {
      const Layer &l = k->layer[i];
      if (!l.id) continue;
      if (info.cls.empty()) info.cls = read_class(*l.hive, l.id);  // the user's side first
      max_subkey_class(*l.hive, l.id, info.max_class_w, info.max_class_a);
      sqlite3_stmt *s = l.hive->stmt(Sql::KeyMtime);
      if (!s) continue;
      sqlite3_bind_int64(s, 1, l.id);
      if (sqlite3_step(s) == SQLITE_ROW) info.mtime = std::max<int64_t>(info.mtime, sqlite3_column_int64(s, 0));
      sqlite3_reset(s);
    }
    *out = info;
    return ERROR_SUCCESS;
  });
}

namespace {

// Deletes a whole subtree of one hive (the key at `path` too when `include_self`).
LSTATUS delete_subtree(Hive &hive, int64_t id, const std::string &path, bool include_self) {
  std::string lo, hi;
  if (path.empty()) {
    lo = "\x01";
    hi = "\xff";
  } else {
    lo = path + "\\";
    hi = path + "]";  // ']' follows '\' in byte order
  }
  sqlite3_stmt *s = hive.stmt(Sql::TreeValsDelete);
  if (!s) return status_of(sqlite3_errcode(hive.db()));
  sqlite3_bind_text(s, 1, lo.data(), static_cast<int>(lo.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 2, hi.data(), static_cast<int>(hi.size()), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return status_of(rc);
  s = hive.stmt(Sql::TreeKeysDelete);
  if (!s) return status_of(sqlite3_errcode(hive.db()));
  sqlite3_bind_text(s, 1, lo.data(), static_cast<int>(lo.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 2, hi.data(), static_cast<int>(hi.size()), SQLITE_STATIC);
  rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return status_of(rc);
  s = hive.stmt(Sql::KeyValsDelete);
  if (!s) return status_of(sqlite3_errcode(hive.db()));
  sqlite3_bind_int64(s, 1, id);
  rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return status_of(rc);
  if (include_self && id != kRootId) {
    s = hive.stmt(Sql::KeyDelete);
    if (!s) return status_of(sqlite3_errcode(hive.db()));
    sqlite3_bind_int64(s, 1, id);
    rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return status_of(rc);
  }
  return ERROR_SUCCESS;
}

LSTATUS subkey_count(Hive &hive, int64_t id, int64_t *count) {
  sqlite3_stmt *s = hive.stmt(Sql::SubCount);
  if (!s) return status_of(sqlite3_errcode(hive.db()));
  sqlite3_bind_int64(s, 1, id);
  int rc = sqlite3_step(s);
  *count = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
  sqlite3_reset(s);
  return rc == SQLITE_ROW ? ERROR_SUCCESS : status_of(rc);
}

// Deletes the key `sub` below `h` on every side where it exists; `tree` removes what lies below
// it as well, else a key with subkeys is refused.
LSTATUS delete_common(HKEY h, const char16_t *sub, bool tree) {
  std::vector<std::u16string> comps;
  LSTATUS st = parse_path(sub, comps);
  if (st != ERROR_SUCCESS) return st;
  Key tmp;
  Key *base = nullptr;
  if ((st = resolve(h, tmp, base)) != ERROR_SUCCESS) return st;
  const bool self = comps.empty();
  if (tree && self) {
    const REGSAM need = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
    if ((base->access & need) != need) return ERROR_ACCESS_DENIED;
  }
  bool live[2];
  if ((st = live_layers(*base, live)) != ERROR_SUCCESS) return st;
  if (store_readonly()) return ERROR_ACCESS_DENIED;
  Key target;
  bool unused = false;
  if (base->merged) st = open_merged(*base, comps, false, target, &unused);
  else st = open_single(*base, comps, false, target, &unused);
  if (st != ERROR_SUCCESS) return st;
  const int n = target.merged ? 2 : 1;
  if (!tree) {
    if (self && (is_predefined(h) || (!target.merged && target.layer[0].id == kRootId))) return ERROR_ACCESS_DENIED;
    if (target.merged && target.rel.empty()) return ERROR_ACCESS_DENIED;
  }
  Txn txns[2];
  bool found = false;
  for (int i = 0; i < n; ++i) {
    Layer &l = target.layer[i];
    if (!l.id) continue;
    if ((st = txns[i].begin(*l.hive, true)) != ERROR_SUCCESS) return st;
    if (alive(l) != ERROR_SUCCESS) {
      l.id = 0;
      continue;
    }
    found = true;
    if (!tree) {
      int64_t count = 0;
      if ((st = subkey_count(*l.hive, l.id, &count)) != ERROR_SUCCESS) return st;
      if (count > 0) return ERROR_ACCESS_DENIED;  // only leaf keys are deleted
    }
  }
  if (!found) return self ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  for (int i = 0; i < n; ++i) {
    Layer &l = target.layer[i];
    if (!l.id) continue;
    Found f;
    if ((st = lookup(*l.hive, l.path, &f)) != ERROR_SUCCESS) return st;
    if ((st = delete_subtree(*l.hive, l.id, l.path, !(tree && self))) != ERROR_SUCCESS) return st;
    if ((st = drop_orphan_classes(*l.hive)) != ERROR_SUCCESS) return st;
    if (f.parent && (st = touch(*l.hive, f.parent)) != ERROR_SUCCESS) return st;
  }
  for (int i = 0; i < n; ++i) {
    if ((st = txns[i].commit()) != ERROR_SUCCESS) return st;
  }
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS delete_key(HKEY h, const char16_t *sub) {
  return guarded([&]() { return delete_common(h, sub, false); });
}

LSTATUS delete_tree(HKEY h, const char16_t *sub) {
  return guarded([&]() { return delete_common(h, sub, true); });
}

LSTATUS flush_key(HKEY h) {
  return guarded([&]() -> LSTATUS {
    Key tmp;
    Key *k = nullptr;
    LSTATUS st = resolve(h, tmp, k);
    if (st != ERROR_SUCCESS) return st;
    bool live[2];
    if ((st = live_layers(*k, live)) != ERROR_SUCCESS) return st;  // ERROR_KEY_DELETED
    for (int i = 0; i < (k->merged ? 2 : 1); ++i) {
      if (k->layer[i].hive && !k->layer[i].hive->readonly())
        sqlite3_wal_checkpoint_v2(k->layer[i].hive->db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return ERROR_SUCCESS;
  });
}

}  // namespace wxp::reg

uint64_t wxp::registry_listings_made() { return wxp::reg::g_listings.load(); }
