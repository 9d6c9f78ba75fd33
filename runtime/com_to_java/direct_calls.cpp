// The dispatch proxy's direct calls: keys of calls, the table of what was found for them, and the
// calls themselves.
#include "direct_calls.h"

#include <string_view>

#include "../java_to_com/java_strings.h"
#include "../java_to_com/service_impl.h"

namespace wendax {

namespace {

// The code of each box kind, by position.
constexpr char kBoxCodes[kBoxKinds + 1] = "ZBCSIFD";

// The position in kBoxCodes is the BoxKind value, so 'I' gives 4, and the string must keep the
// order of the enum. 'J' is not in it, which is why a long result is refused in readShape.
bool boxKindOf(char16_t code, BoxKind *kind) {
  for (int k = 0; k < kBoxKinds; ++k) {
    if (code == static_cast<char16_t>(kBoxCodes[k])) {
      *kind = static_cast<BoxKind>(k);
      return true;
    }
  }
  return false;
}

// Reads WendaxDispatch.directShape's text into `call` for its key: the receiver, a parameter per
// argument (a primitive one only of the argument's own box) and a result other than long.
bool readShape(std::u16string_view shape, DirectCall *call) {
  const size_t n = call->key.count;
  if (shape.size() != n + 3 || shape[n + 1] != u':') return false;
  const char16_t receiver = shape[0];
  if (receiver != u'I' && receiver != u'S' && receiver != u'C') return false;
  call->receiver = static_cast<char>(receiver);
  for (size_t j = 0; j < n; ++j) {
    const char16_t p = shape[1 + j];
    // 'L' accepts an argument of any class. Another letter must equal the argument's class in the
    // key, so invokeDirect can pass the scalar as it is, without widening it.
    if (p != u'L' && p != static_cast<char16_t>(call->key.classAt(j))) return false;
    call->params[j] = static_cast<char>(p);
  }
  const char16_t r = shape[n + 2];
  // boxKindOf also fills resultKind, which invokeDirect needs for a primitive result. V, T and L
  // stop the test before that, and leave resultKind untouched.
  if (r != u'V' && r != u'T' && r != u'L' && !boxKindOf(r, &call->resultKind)) return false;
  call->result = static_cast<char>(r);
  return true;
}

}  // namespace

size_t DirectCallKey::hash() const {
  // The casts through uint32_t keep a negative id from spreading its sign: -4 becomes 0xFFFFFFFC
  // and leaves the upper half, which holds the table, unchanged.
  uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(table)) << 32) ^ static_cast<uint32_t>(id);
  h ^= (static_cast<uint64_t>(flags) << 8 | count) * 0x9E3779B97F4A7C15ull;
  h ^= classes * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  // find uses only the low bits of the hash, so the high half is folded into them here.
  return static_cast<size_t>(h ^ (h >> 32));
}

// Describes a call by table, id, flags and the class of each argument, so that calls of the same
// shape share one entry. False means that the call cannot take the direct way.
bool directCallKey(jint table, DISPID id, WORD flags, const DISPPARAMS &params, DirectCallKey *key) {
  const UINT n = params.cArgs;
  if (table == 0 || n > kMaxDirectArguments) return false;
  uint64_t classes = 0;
  for (UINT j = 0; j < n; ++j) {
    const VARIANT &v = params.rgvarg[n - 1 - j];  // COM gives the arguments last first
    BoxKind kind;
    jvalue ignored;
    char code;
    if (scalarToJava(v, &kind, &ignored)) {
      code = kBoxCodes[kind];
    } else {
      switch (v.vt) {
        // A null string gets the same class as an empty or null VARIANT. invokeDirect relies on
        // 'N' to tell an argument that is rightly null from a failed conversion.
        case VT_BSTR: code = v.bstrVal ? 'T' : 'N'; break;
        case VT_EMPTY:
        case VT_NULL: code = 'N'; break;
        case VT_DATE: code = 'A'; break;
        default: return false;  // by reference, arrays, objects, decimals, errors ...
      }
    }
    // One byte per argument, the first in the lowest: a string and then a null give 0x4E54. Eight
    // bytes fill the 64 bits, so kMaxDirectArguments must not exceed 8.
    classes |= static_cast<uint64_t>(static_cast<unsigned char>(code)) << (8 * j);
  }
  *key = DirectCallKey{table, id, flags, static_cast<BYTE>(n), classes};
  return true;
}

// ---------------------------------------------------------------------------------------------
// The table: open addressing over a power-of-two index at most half full.

struct DirectCallTable::Index {
  // The capacity must be a power of two, so that masking works as a remainder: 64 gives mask 63.
  // Relaxed stores are enough, because other threads see the index only after it is published with
  // release.
  explicit Index(size_t capacity) : mask(capacity - 1), slots(new std::atomic<const DirectCall *>[capacity]) {
    for (size_t i = 0; i < capacity; ++i) slots[i].store(nullptr, std::memory_order_relaxed);
  }
  const size_t mask;
  const std::unique_ptr<std::atomic<const DirectCall *>[]> slots;
};

DirectCallTable::DirectCallTable() {
  indexes_.push_back(std::make_unique<Index>(64));
  index_.store(indexes_.back().get(), std::memory_order_release);
}

DirectCallTable::~DirectCallTable() = default;

// Takes no lock. It probes from the key's slot, wrapping from the last slot to 0, and stops at an
// empty one, which exists because the index is at most half full. The acquire loads pair with the
// release stores in place and add, so a call found here is completely filled in.
const DirectCall *DirectCallTable::find(const DirectCallKey &key) const {
  const Index *index = index_.load(std::memory_order_acquire);
  for (size_t i = key.hash() & index->mask;; i = (i + 1) & index->mask) {
    const DirectCall *call = index->slots[i].load(std::memory_order_acquire);
    if (!call) return nullptr;
    if (call->key == key) return call;
  }
}

// Does not look for duplicates and expects no other writer: add calls it with addLock_ held, after
// its own search.
void DirectCallTable::place(const Index &index, const DirectCall *call) {
  size_t i = call->key.hash() & index.mask;
  while (index.slots[i].load(std::memory_order_relaxed)) i = (i + 1) & index.mask;
  index.slots[i].store(call, std::memory_order_release);
}

const DirectCall *DirectCallTable::add(std::unique_ptr<DirectCall> call) {
  std::lock_guard lock(addLock_);
  // Another thread may have added the same key since the caller looked. Its entry is returned, and
  // the new one is destroyed.
  if (const DirectCall *known = find(call->key)) return known;
  if (calls_.size() >= kMaxEntries) return nullptr;
  // calls_ owns the entries and add removes none. Growing the vector moves only the owning
  // pointers, so the addresses handed out stay good.
  calls_.push_back(std::move(call));
  entries_.store(calls_.size(), std::memory_order_relaxed);
  const DirectCall *added = calls_.back().get();
  const Index *index = index_.load(std::memory_order_relaxed);
  // With 64 slots the 32nd call still fits, as 64 is not more than 64. The 33rd gives 66 and
  // doubles the index to 128; it is already in calls_, so the loop places it along with the
  // others.
  if (calls_.size() * 2 > index->mask + 1) {
    auto grown = std::make_unique<Index>((index->mask + 1) * 2);
    for (const auto &c : calls_) place(*grown, c.get());
    // Published only when every call is in place, so a reader sees either the old index or the
    // complete new one.
    index_.store(grown.get(), std::memory_order_release);
    indexes_.push_back(std::move(grown));  // the replaced index stays for readers still in it
  } else {
    place(*index, added);
  }
  return added;
}

// ---------------------------------------------------------------------------------------------

const DirectCall *learnDirectCall(JNIEnv *env, jobject dispatch, jobjectArray args, const DirectCallKey &key) {
  DispatchClassInfo *info = g_dispatchClassInfo;
  // Asked first, because Java need not be called for an answer that could not be kept.
  if (info->directCalls.full()) return nullptr;
  auto call = std::make_unique<DirectCall>();
  call->key = key;
  LocalRef<jobject> method(env, env->CallObjectMethod(dispatch, info->directMethod, static_cast<jint>(key.id),
                                                      static_cast<jint>(key.flags), args));
  if (method && !env->ExceptionCheck()) {
    LocalRef<jstring> shape(env, static_cast<jstring>(env->CallObjectMethod(dispatch, info->directShape, method.get())));
    if (shape && !env->ExceptionCheck()) {
      JavaChars text(env, shape.get());
      // The method is set only for a shape that readShape accepts. Otherwise the entry is recorded
      // without one, so later calls with this key find that answer and do not ask Java again.
      if (text.ok() && readShape(text.view(), call.get())) call->method = env->FromReflectedMethod(method.get());
    }
  }
  // Nothing is recorded when Java could not answer; the next call asks again.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return info->directCalls.add(std::move(call));
}

// Makes the call through JNI without reflection. True means that a Java exception is pending and
// is left to the caller; false means that the call is done. A void method does not touch *result.
bool invokeDirect(WendaxServiceImpl *s, JNIEnv *env, jobject bound, const DirectCall &call, const DISPPARAMS &params,
                  VARIANT *result) {
  // A result that goes through toVariant may make local references of its own: a frame bounds
  // them. Every other reference made here is deleted as it goes.
  LocalFrame frame(call.result == 'L' ? env : nullptr, 16);
  const UINT n = call.key.count;
  jvalue values[kMaxDirectArguments] = {};
  // These own the converted arguments until the call is over; values only borrows them.
  LocalRef<jobject> references[kMaxDirectArguments];
  for (UINT j = 0; j < n; ++j) {
    const VARIANT &v = params.rgvarg[n - 1 - j];
    if (call.params[j] == 'L') {
      references[j] = LocalRef<jobject>(env, s->toJavaObject(env, &v));
      values[j].l = references[j].get();
      // Only a failed conversion of an argument that is not null gives null.
      if (!values[j].l && call.key.classAt(j) != 'N' && env->ExceptionCheck()) return true;
    } else {
      BoxKind kind;
      scalarToJava(v, &kind, &values[j]);  // of the parameter's own kind: the key says so
    }
  }
  LocalRef<jclass> objectClass;
  jclass cls = nullptr;
  if (call.receiver == 'S') {
    cls = static_cast<jclass>(bound);
  } else if (call.receiver == 'C') {
    // A static method called through an object: JNI wants the class, so it is taken from the
    // object. For 'S' the bound reference is itself the class.
    objectClass = LocalRef<jclass>(env, env->GetObjectClass(bound));
    cls = objectClass.get();
  }
  const bool isStatic = call.receiver != 'I';
  const jmethodID m = call.method;
  jvalue r{};
  switch (call.result) {
    case 'V':
      if (isStatic) env->CallStaticVoidMethodA(cls, m, values);
      else env->CallVoidMethodA(bound, m, values);
      break;
    case 'Z': r.z = isStatic ? env->CallStaticBooleanMethodA(cls, m, values) : env->CallBooleanMethodA(bound, m, values); break;
    case 'B': r.b = isStatic ? env->CallStaticByteMethodA(cls, m, values) : env->CallByteMethodA(bound, m, values); break;
    case 'C': r.c = isStatic ? env->CallStaticCharMethodA(cls, m, values) : env->CallCharMethodA(bound, m, values); break;
    case 'S': r.s = isStatic ? env->CallStaticShortMethodA(cls, m, values) : env->CallShortMethodA(bound, m, values); break;
    case 'I': r.i = isStatic ? env->CallStaticIntMethodA(cls, m, values) : env->CallIntMethodA(bound, m, values); break;
    case 'F': r.f = isStatic ? env->CallStaticFloatMethodA(cls, m, values) : env->CallFloatMethodA(bound, m, values); break;
    case 'D': r.d = isStatic ? env->CallStaticDoubleMethodA(cls, m, values) : env->CallDoubleMethodA(bound, m, values); break;
    // Only T and L come here, since readShape lets through no other letter without a case above.
    default: r.l = isStatic ? env->CallStaticObjectMethodA(cls, m, values) : env->CallObjectMethodA(bound, m, values); break;
  }
  const bool object = call.result == 'T' || call.result == 'L';
  // r is a union, so r.l is read only for an object result. For a primitive, the same bits would
  // be taken for a reference and deleted.
  LocalRef<jobject> returned(env, object ? r.l : nullptr);
  if (env->ExceptionCheck()) return true;
  if (call.result == 'T') {
    stringToVariant(env, static_cast<jstring>(returned.get()), result);
  } else if (call.result == 'L') {
    s->toVariant(env, returned.get(), result);
    // The conversion can itself raise a Java exception, so it is checked once more after the one
    // above.
    return env->ExceptionCheck();
  } else if (call.result != 'V') {
    primitiveToVariant(call.resultKind, r, result);
  }
  return false;
}

}  // namespace wendax
