// Direct calls of the dispatch proxy. When WendaxDispatch resolves a member to one method by the
// classes of the arguments alone, and the arguments are scalars, strings, dates or empty, the
// proxy calls that method itself through its method ID: the arguments go from their VARIANTs
// straight into JNI values (boxed only for reference parameters) and a primitive or String result
// straight into the client's VARIANT, without the argument array, WendaxDispatch.invoke,
// reflection and the boxes of the result.
//
// The first call of a key goes through WendaxDispatch.invoke as before; the proxy then asks
// WendaxDispatch which method that was (directMethod) and records the answer, a method or none,
// for every later call of the key through any proxy of the same member table.
#pragma once
#include <jni.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "../java_to_com/java_cache.h"
#include "oleauto.h"

namespace wendax {

class WendaxServiceImpl;

inline constexpr UINT kMaxDirectArguments = 8;

// What WendaxDispatch's resolution of a call depends on: the member table (WendaxDispatch's
// directTable), the member, the flags and the Java class of each argument in Java's order, as a
// code: the primitive code of its box (Z B C S I F D), T for String, A for Date, N for null. The
// codes are packed into one word, a byte per argument from the lowest.
struct DirectCallKey {
  jint table = 0;
  DISPID id = 0;
  WORD flags = 0;
  BYTE count = 0;
  uint64_t classes = 0;

  char classAt(size_t j) const { return static_cast<char>(classes >> (8 * j)); }
  bool operator==(const DirectCallKey &) const = default;
  size_t hash() const;
};
static_assert(kMaxDirectArguments * 8 <= 64);

// The key of a call, when its arguments allow a direct call: at most kMaxDirectArguments of them,
// none by reference and each of a type whose Java class the type alone decides.
bool directCallKey(jint table, DISPID id, WORD flags, const DISPPARAMS &params, DirectCallKey *key);

// How to make the calls of one key: the method, or none (they go through WendaxDispatch.invoke).
struct DirectCall {
  DirectCallKey key;
  jmethodID method = nullptr;
  // 'I' an instance method on the bound object; 'S' a static method of the bound class (a dispatch
  // over static members); 'C' a static method through an instance, on the bound object's class.
  char receiver = 'I';
  char params[kMaxDirectArguments] = {};  // Z B C S I F D, or L: the argument as toJavaObject gives it
  char result = 'V';                      // V, Z B C S I F D, T (a String) or L (through toVariant)
  BoxKind resultKind = kInteger;          // of a primitive result
};

// The direct calls of one service, found once per key. Look-ups take no lock: entries are never
// changed or removed while the table lives, and a grown index is published whole (the ones it
// replaced are kept for readers still in them). The table holds at most kMaxEntries keys: clients
// that call with ever new classes of arguments go on through WendaxDispatch.invoke once it is full.
class DirectCallTable {
 public:
  static constexpr size_t kMaxEntries = 4096;

  DirectCallTable();
  ~DirectCallTable();
  DirectCallTable(const DirectCallTable &) = delete;
  DirectCallTable &operator=(const DirectCallTable &) = delete;

  const DirectCall *find(const DirectCallKey &key) const;
  // Adds `call` unless its key is there already; the entry of the key either way, null when the
  // table is full.
  const DirectCall *add(std::unique_ptr<DirectCall> call);
  bool full() const { return entries_.load(std::memory_order_relaxed) >= kMaxEntries; }

 private:
  struct Index;
  static void place(const Index &index, const DirectCall *call);

  std::atomic<const Index *> index_;
  std::atomic<size_t> entries_{0};
  std::mutex addLock_;  // guards additions: calls_, indexes_ and the publication of index_
  std::vector<std::unique_ptr<DirectCall>> calls_;
  std::vector<std::unique_ptr<Index>> indexes_;
};

// After a call of `key` went through WendaxDispatch.invoke with `args` and returned normally:
// asks `dispatch` which method it called and records the answer (nothing once the table is
// full). Leaves no exception pending.
const DirectCall *learnDirectCall(JNIEnv *env, jobject dispatch, jobjectArray args, const DirectCallKey &key);

// Makes the call `call` on `bound` with the client's arguments (of the call's key); the result of
// a call that threw nothing goes into `result`, empty on entry. True when a Java exception, of the
// call or of a conversion, is left pending.
bool invokeDirect(WendaxServiceImpl *s, JNIEnv *env, jobject bound, const DirectCall &call, const DISPPARAMS &params,
                  VARIANT *result);

}  // namespace wendax
