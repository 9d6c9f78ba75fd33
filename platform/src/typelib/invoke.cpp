// Late binding through type information: DispCallFunc (over libffi), ITypeInfo::Invoke,
// DispInvoke, DispGetIDsOfNames, DispGetParam and CreateStdDispatch.
#include <ffi.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "typelib/typelib_internal.h"
#include "wxp/com_ptr.h"

namespace wxp::typelib {

using namespace wxtlb;

namespace {

// VARIANT and DECIMAL passed by value: the ABI sees plain structs of these sizes.
ffi_type *g_variant_elems[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_uint64, nullptr};
ffi_type g_variant_type = {0, 0, FFI_TYPE_STRUCT, g_variant_elems};
ffi_type *g_decimal_elems[] = {&ffi_type_uint16, &ffi_type_uint8, &ffi_type_uint8, &ffi_type_uint32, &ffi_type_uint64,
                               nullptr};
ffi_type g_decimal_type = {0, 0, FFI_TYPE_STRUCT, g_decimal_elems};
static_assert(sizeof(VARIANT) == 24 && sizeof(DECIMAL) == 16);

// The libffi type of an argument of automation type vt, and where its bytes are in the VARIANT.
ffi_type *ffi_of(VARTYPE vt, VARIANTARG *v, void **value) {
  if (vt & (VT_BYREF | VT_ARRAY)) {
    *value = &v->byref;
    return &ffi_type_pointer;
  }
  switch (vt) {
    case VT_I1: *value = &v->cVal; return &ffi_type_sint8;
    case VT_UI1: *value = &v->bVal; return &ffi_type_uint8;
    case VT_I2: *value = &v->iVal; return &ffi_type_sint16;
    case VT_BOOL: *value = &v->boolVal; return &ffi_type_sint16;
    case VT_UI2: *value = &v->uiVal; return &ffi_type_uint16;
    case VT_I4: case VT_INT: case VT_ERROR: case VT_HRESULT: *value = &v->lVal; return &ffi_type_sint32;
    case VT_UI4: case VT_UINT: *value = &v->ulVal; return &ffi_type_uint32;
    case VT_I8: case VT_INT_PTR: *value = &v->llVal; return &ffi_type_sint64;
    case VT_UI8: case VT_UINT_PTR: *value = &v->ullVal; return &ffi_type_uint64;
    case VT_CY: *value = &v->cyVal; return &ffi_type_sint64;
    case VT_R4: *value = &v->fltVal; return &ffi_type_float;
    case VT_R8: case VT_DATE: *value = &v->dblVal; return &ffi_type_double;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: case VT_PTR: case VT_LPSTR: case VT_LPWSTR:
      *value = &v->byref;
      return &ffi_type_pointer;
    case VT_DECIMAL: *value = &v->decVal; return &g_decimal_type;
    case VT_VARIANT: *value = v; return &g_variant_type;
    default: return nullptr;
  }
}

// The automation form of a declared type, for coercion and results.
struct ArgType {
  VARTYPE vt = VT_EMPTY;  // VT_BYREF / VT_ARRAY combined with the base type
  GUID iid{};             // for interface pointers of a declared interface
  bool has_iid = false;
  bool ok = true;
};

ArgType norm(TypeInfoImpl *ctx, const TypeDesc &t, int depth = 0);

// What a USERDEFINED reference names.
ArgType norm_user(TypeInfoImpl *ctx, HREFTYPE href, bool pointer, int depth) {
  ArgType a;
  ComPtr<ITypeInfo> ti;
  TYPEATTR *ta = nullptr;
  if (depth > 16 || FAILED(ctx->GetRefTypeInfo(href, ti.receive())) || FAILED(ti->GetTypeAttr(&ta))) {
    a.ok = false;
    return a;
  }
  switch (ta->typekind) {
    case TKIND_ENUM:
      a.vt = VT_I4;
      a.ok = !pointer;
      break;
    case TKIND_ALIAS: {
      auto *impl = static_cast<TypeInfoImpl *>(ti.get());
      a = norm(impl, impl->model().alias, depth + 1);
      if (pointer) a.ok = false;
      break;
    }
    case TKIND_INTERFACE: case TKIND_DISPATCH: case TKIND_COCLASS:
      a.vt = (ta->typekind == TKIND_DISPATCH || (ta->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE))) ? VT_DISPATCH
                                                                                                          : VT_UNKNOWN;
      a.iid = ta->guid;
      a.has_iid = ta->typekind != TKIND_COCLASS;
      a.ok = pointer;
      break;
    default:
      a.ok = false;  // records are not passed through IDispatch here
      break;
  }
  ti->ReleaseTypeAttr(ta);
  return a;
}

ArgType norm(TypeInfoImpl *ctx, const TypeDesc &t, int depth) {
  ArgType a;
  switch (t.vt) {
    case kVtPtr: {
      if (t.inner->vt == kVtUserDefined) {
        ArgType in = norm_user(ctx, t.inner->href, true, depth);
        if (in.ok) return in;  // an interface pointer
      }
      ArgType in = norm(ctx, *t.inner, depth + 1);
      if (!in.ok || (in.vt & VT_BYREF)) {
        a.ok = false;
        return a;
      }
      in.vt |= VT_BYREF;
      return in;
    }
    case kVtSafeArray: {
      ArgType in = norm(ctx, *t.inner, depth + 1);
      if (!in.ok || (in.vt & (VT_BYREF | VT_ARRAY))) {
        a.ok = false;
        return a;
      }
      in.vt |= VT_ARRAY;
      in.has_iid = false;
      return in;
    }
    case kVtUserDefined: return norm_user(ctx, t.href, false, depth);
    case kVtIntPtr: a.vt = VT_I8; return a;
    case kVtUintPtr: a.vt = VT_UI8; return a;
    case kVtHresult: a.vt = VT_ERROR; return a;
    case kVtLpstr: case kVtLpwstr: case kVtCArray: case kVtRecord: case kVtVoid:
      a.ok = false;
      return a;
    default: a.vt = t.vt; return a;
  }
}

bool is_missing(const VARIANT *v) { return v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND; }

[[gnu::noinline]] void fill_excepinfo(EXCEPINFO *ei, HRESULT hr) {
  if (!ei) return;
  std::memset(ei, 0, sizeof *ei);
  ei->scode = hr;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.receive()) == S_OK && info) {
    info->GetSource(&ei->bstrSource);
    info->GetDescription(&ei->bstrDescription);
    info->GetHelpFile(&ei->bstrHelpFile);
    info->GetHelpContext(&ei->dwHelpContext);
  }
}

// Inline storage for the usual small parameter counts, the heap beyond.
template <class T, size_t N>
class Scratch {
 public:
  explicit Scratch(size_t n) : p_(n <= N ? inline_ : (heap_ = std::make_unique<T[]>(n)).get()) {}
  T &operator[](size_t i) { return p_[i]; }
  T *data() { return p_; }

 private:
  T inline_[N];
  std::unique_ptr<T[]> heap_;
  T *p_;
};

// Owned temporaries of one call, made only for the arguments that need them and cleared
// whatever path the call leaves by.
struct Temps {
  explicit Temps(size_t n) : n(n), made(n), coerced(n), defaults(n), itfs(n) {
    for (size_t i = 0; i < n; ++i) made[i] = 0;
  }
  ~Temps() {
    for (size_t i = 0; i < n; ++i) {
      if (!made[i]) continue;
      if (made[i] & kCoerced) VariantClear(&coerced[i]);
      if (made[i] & kDefault) VariantClear(&defaults[i]);
      if (made[i] & kItf) itfs[i]->Release();
    }
  }
  // The argument's coercion target and stand-in (for a default or a dereferenced reference),
  // empty on first use.
  VARIANT &coerced_at(size_t i) { return fresh(coerced[i], i, kCoerced); }
  VARIANT &default_at(size_t i) { return fresh(defaults[i], i, kDefault); }
  void keep_itf(size_t i, IUnknown *q) {
    itfs[i] = q;
    made[i] |= kItf;
  }

 private:
  static constexpr uint8_t kCoerced = 1, kDefault = 2, kItf = 4;
  VARIANT &fresh(VARIANT &v, size_t i, uint8_t bit) {
    if (made[i] & bit) VariantClear(&v);
    else VariantInit(&v);
    made[i] |= bit;
    return v;
  }
  size_t n;
  Scratch<uint8_t, 12> made;
  Scratch<VARIANT, 12> coerced, defaults;  // a default may need coercion too
  Scratch<IUnknown *, 12> itfs;             // QueryInterface results
};

}  // namespace

// What Invoke needs to know of one function, worked out once.
struct CallPlan {
  HRESULT error = S_OK;  // DISP_E_BADVARTYPE when a type cannot be passed through IDispatch
  std::vector<ArgType> params;
  std::vector<int> visible;  // parameters other than [retval] and [lcid], in order
  int retval = -1;
  int lcid = -1;             // the [lcid] parameter
  ArgType rettype;           // the [retval] pointee
  VARTYPE call_ret = VT_EMPTY;
  std::vector<ffi_type *> types;
  ffi_cif cif{};
  // Bytes of the [retval] pointee when the callee writes a scalar into the value field of a
  // VARIANT; 0 when it fills the VARIANT whole (VT_VARIANT, and VT_DECIMAL, which overlays vt).
  uint8_t ret_size = 0;
  // A call whose arguments and result all travel in registers is made directly, without libffi:
  // for each parameter, how its value is widened and which register it takes.
  bool direct = false;
  bool float_result = false;
  bool vec_args = false;  // some argument takes a vector register
  std::vector<uint8_t> widen, reg;
  // The call straight from the caller's arguments (call_as_given) needs a direct call and no
  // VARIANT or DECIMAL by value among the visible parameters; for each of those, in order, the
  // type an argument must have to be passed as it is, and where it goes.
  struct Given {
    VARTYPE vt;
    bool has_iid;  // an interface pointer other than null must be queried for its interface
    uint8_t widen, reg;
  };
  bool as_given = false;
  std::vector<Given> given;
};

namespace {

ffi_type *ffi_type_of(VARTYPE vt) {
  VARIANT probe;
  void *where = nullptr;
  return ffi_of(vt, &probe, &where);
}

// Register passing of the x86-64 System V calling convention: the interface pointer and up to
// five more integer-class arguments in the integer registers, up to eight float-class ones in
// the vector registers, each sorted by its own order; an integer result in rax, a float-class
// one in xmm0. Extra registers given to a callee that declares fewer parameters are ignored.
enum Widen : uint8_t { kS8, kU8, kS16, kU16, kS32, kU32, k64, kFloat, kDouble };
constexpr int kIntRegs = 6, kVecRegs = 8;

bool widen_of(const ffi_type *t, uint8_t *out) {
  if (t == &ffi_type_sint8) *out = kS8;
  else if (t == &ffi_type_uint8) *out = kU8;
  else if (t == &ffi_type_sint16) *out = kS16;
  else if (t == &ffi_type_uint16) *out = kU16;
  else if (t == &ffi_type_sint32) *out = kS32;
  else if (t == &ffi_type_uint32) *out = kU32;
  else if (t == &ffi_type_sint64 || t == &ffi_type_uint64 || t == &ffi_type_pointer) *out = k64;
  else if (t == &ffi_type_float) *out = kFloat;
  else if (t == &ffi_type_double) *out = kDouble;
  else return false;
  return true;
}

void plan_direct_call(CallPlan &plan, ffi_type *rtype) {
#if defined(__x86_64__) && !defined(_WIN32)
  const size_t np = plan.types.size() - 1;
  plan.widen.resize(np);
  plan.reg.resize(np);
  int ints = 1, vecs = 0;  // the interface pointer takes the first integer register
  for (size_t i = 0; i < np; ++i) {
    if (!widen_of(plan.types[i + 1], &plan.widen[i])) return;
    const bool vec = plan.widen[i] == kFloat || plan.widen[i] == kDouble;
    if (vec ? vecs == kVecRegs : ints == kIntRegs) return;
    plan.reg[i] = static_cast<uint8_t>(vec ? kIntRegs + vecs++ : ints++);
  }
  uint8_t rw = 0;
  if (rtype != &ffi_type_void && !widen_of(rtype, &rw)) return;
  plan.float_result = rtype == &ffi_type_float || rtype == &ffi_type_double;
  plan.vec_args = vecs > 0;
  plan.direct = true;
  plan.as_given = true;
  for (int i : plan.visible) {
    const ArgType &at = plan.params[static_cast<size_t>(i)];
    if (at.vt == VT_VARIANT || at.vt == VT_DECIMAL) {
      plan.as_given = false;
      plan.given.clear();
      return;
    }
    plan.given.push_back({at.vt, at.has_iid, plan.widen[static_cast<size_t>(i)], plan.reg[static_cast<size_t>(i)]});
  }
#else
  (void)plan;
  (void)rtype;
#endif
}

uint64_t widened(uint8_t how, const void *p) {
  switch (how) {
    case kS8: return static_cast<uint64_t>(static_cast<int64_t>(*static_cast<const int8_t *>(p)));
    case kU8: return *static_cast<const uint8_t *>(p);
    case kS16: return static_cast<uint64_t>(static_cast<int64_t>(*static_cast<const int16_t *>(p)));
    case kU16: return *static_cast<const uint16_t *>(p);
    case kS32: return static_cast<uint64_t>(static_cast<int64_t>(*static_cast<const int32_t *>(p)));
    case kU32: case kFloat: return *static_cast<const uint32_t *>(p);
    default: {
      uint64_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
  }
}

using IntFn = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, double, double, double,
                          double, double, double, double, double);
using FloatFn = double (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, double, double, double,
                           double, double, double, double, double);
using IntOnlyFn = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
using FloatOnlyFn = double (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// The register values of one call: the integer registers, then the vector registers' bits.
// Registers no argument takes hold zero; the vector ones are filled only when the plan uses any.
struct Registers {
  uint64_t r[kIntRegs + kVecRegs];
  explicit Registers(const CallPlan &plan) {
    for (int i = 0; i < kIntRegs; ++i) r[i] = 0;
    if (plan.vec_args)
      for (int i = kIntRegs; i < kIntRegs + kVecRegs; ++i) r[i] = 0;
  }
};

uint64_t bits_of(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// Calls fn with the register values; the raw 64 bits of the result register. Inlined into its
// two callers: the branches on the plan then fold into the call itself.
[[gnu::always_inline]] inline uint64_t call_registers(const CallPlan &plan, void *fn, const Registers &regs) {
  const uint64_t *r = regs.r;
  if (!plan.vec_args) {  // the vector registers carry nothing the callee reads
    if (plan.float_result) return bits_of(reinterpret_cast<FloatOnlyFn>(fn)(r[0], r[1], r[2], r[3], r[4], r[5]));
    return reinterpret_cast<IntOnlyFn>(fn)(r[0], r[1], r[2], r[3], r[4], r[5]);
  }
  double x[kVecRegs];
  std::memcpy(x, r + kIntRegs, sizeof x);
  if (plan.float_result)
    return bits_of(reinterpret_cast<FloatFn>(fn)(r[0], r[1], r[2], r[3], r[4], r[5], x[0], x[1], x[2], x[3], x[4],
                                                 x[5], x[6], x[7]));
  return reinterpret_cast<IntFn>(fn)(r[0], r[1], r[2], r[3], r[4], r[5], x[0], x[1], x[2], x[3], x[4], x[5], x[6],
                                     x[7]);
}

// Calls fn with the plan's registers filled from the argument values of the general path.
uint64_t call_direct(const CallPlan &plan, void *fn, void **values) {
  Registers regs(plan);
  regs.r[0] = reinterpret_cast<uint64_t>(*static_cast<void **>(values[0]));
  for (size_t i = 0; i < plan.reg.size(); ++i) regs.r[plan.reg[i]] = widened(plan.widen[i], values[i + 1]);
  return call_registers(plan, fn, regs);
}

std::shared_ptr<CallPlan> make_plan(TypeInfoImpl *owner, const Func *f) {
  auto plan = std::make_shared<CallPlan>();
  const size_t np = f->params.size();
  plan->params.resize(np);
  plan->types.resize(np + 1);
  plan->types[0] = &ffi_type_pointer;  // the interface pointer
  for (size_t i = 0; i < np; ++i) {
    const Param &p = f->params[i];
    ArgType at = norm(owner, p.type);
    if (!at.ok) plan->error = DISP_E_BADVARTYPE;
    VARTYPE passed;
    if (p.flags & kParamRetval) {
      plan->retval = static_cast<int>(i);
      plan->rettype = at;
      plan->rettype.vt &= static_cast<VARTYPE>(~VT_BYREF);
      if (at.ok && plan->rettype.vt != VT_VARIANT && plan->rettype.vt != VT_DECIMAL)
        if (ffi_type *t = ffi_type_of(plan->rettype.vt)) plan->ret_size = static_cast<uint8_t>(t->size);
      passed = VT_BYREF | VT_UI1;
    } else if (p.flags & kParamLcid) {
      plan->lcid = static_cast<int>(i);
      passed = VT_UI4;
    } else {
      plan->visible.push_back(static_cast<int>(i));
      passed = at.vt;
    }
    plan->params[i] = at;
    plan->types[i + 1] = at.ok ? ffi_type_of(passed) : &ffi_type_pointer;
    if (!plan->types[i + 1]) {
      plan->error = DISP_E_BADVARTYPE;
      plan->types[i + 1] = &ffi_type_pointer;
    }
  }
  ffi_type *rtype = &ffi_type_void;
  if (f->ret.vt == kVtHresult) {
    plan->call_ret = VT_HRESULT;
    rtype = &ffi_type_sint32;
  } else if (f->ret.vt != kVtVoid) {
    ArgType fret = norm(owner, f->ret);
    ffi_type *t = fret.ok ? ffi_type_of(fret.vt) : nullptr;
    if (!t || t->type == FFI_TYPE_STRUCT || (fret.vt & VT_BYREF)) {
      plan->error = DISP_E_BADVARTYPE;
    } else {
      plan->call_ret = fret.vt;
      rtype = t;
    }
  }
  if (plan->error == S_OK &&
      ffi_prep_cif(&plan->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(np + 1), rtype, plan->types.data()) != FFI_OK)
    plan->error = DISP_E_BADCALLEE;
  if (plan->error == S_OK) plan_direct_call(*plan, rtype);
  return plan;
}

// Where the callee writes the [retval]: the value field of slot for a scalar (zeroed, so that a
// callee that writes fewer bytes leaves no stray ones), else the whole of slot.
void *retval_target(const CallPlan &plan, VARIANT &slot) {
  if (plan.ret_size) {
    slot.ullVal = 0;
    return &slot.llVal;
  }
  VariantInit(&slot);
  return &slot;
}

// Moves the [retval] the callee wrote into slot to *result (or frees it). A scalar is read back
// with the width the callee wrote it with, so that the read takes the value from that store.
void deliver(const CallPlan &plan, VARIANT *slot, VARIANT *result) {
  const VARTYPE vt = plan.rettype.vt;
  if (!result || !plan.ret_size) {
    if (vt != VT_VARIANT) slot->vt = vt;  // a VARIANT result was filled whole by the callee
    if (result) *result = *slot;
    else VariantClear(slot);
    return;
  }
  result->vt = vt;
  result->wReserved1 = result->wReserved2 = result->wReserved3 = 0;
  result->ullVal = 0;
  switch (plan.ret_size) {
    case 1: result->bVal = slot->bVal; break;
    case 2: result->uiVal = slot->uiVal; break;
    case 4: result->ulVal = slot->ulVal; break;
    default: result->ullVal = slot->ullVal; break;
  }
}

// What a made call returns to Invoke's caller: the callee's failure as DISP_E_EXCEPTION with
// its error information, else the [retval] or the function's own result.
[[gnu::always_inline]] inline HRESULT finish_call(const CallPlan &plan, uint64_t raw, VARIANT *retslot, VARIANT *result,
                                                  EXCEPINFO *excep) {
  if (plan.call_ret == VT_HRESULT) {
    HRESULT callee = static_cast<HRESULT>(static_cast<uint32_t>(raw));
    if (FAILED(callee)) [[unlikely]] {
      fill_excepinfo(excep, callee);
      return DISP_E_EXCEPTION;
    }
    if (plan.retval >= 0) {
      deliver(plan, retslot, result);
    } else if (result) {
      VariantInit(result);
    }
    return S_OK;
  }
  if (result) {
    VariantInit(result);
    if (plan.call_ret != VT_EMPTY) {
      void *where = nullptr;
      ffi_type *t = ffi_of(plan.call_ret, result, &where);
      std::memcpy(where, &raw, t->size);  // little-endian: the low bytes, float and double alike
      result->vt = plan.call_ret;
    }
  }
  return S_OK;
}

// The call made straight from the caller's arguments, when they are all positional and each has
// exactly its parameter's type, so that nothing is coerced, defaulted or held: false leaves the
// call to the general path.
bool call_as_given(const CallPlan &plan, void *instance, void *fn, const DISPPARAMS *params, VARIANT *result,
                   EXCEPINFO *excep, HRESULT *hr) {
#if defined(__x86_64__) && !defined(_WIN32)
  const UINT cargs = params->cArgs;
  if (!plan.as_given || params->cNamedArgs || cargs != plan.given.size()) return false;
  Registers regs(plan);
  regs.r[0] = reinterpret_cast<uint64_t>(instance);
  const VARIANT *src = params->rgvarg + cargs;  // positional arguments come last to first
  for (const CallPlan::Given &g : plan.given) {
    --src;
    if (src->vt != g.vt || (g.has_iid && src->punkVal)) return false;
    regs.r[g.reg] = widened(g.widen, &src->llVal);
  }
  VARIANT retslot;
  if (plan.retval >= 0)
    regs.r[plan.reg[static_cast<size_t>(plan.retval)]] = reinterpret_cast<uint64_t>(retval_target(plan, retslot));
  *hr = finish_call(plan, call_registers(plan, fn, regs), &retslot, result, excep);
  return true;
#else
  (void)plan, (void)instance, (void)fn, (void)params, (void)result, (void)excep, (void)hr;
  return false;
#endif
}

// Invoke by the general path: arguments matched to parameters by position and by name, missing
// ones defaulted, values coerced to their parameter's type, interface pointers queried.
HRESULT invoke_general(const CallPlan &plan, const Func *f, WORD kinds, void *instance, void *fn,
                       const DISPPARAMS *params, VARIANT *result, EXCEPINFO *excep, UINT *arg_err) {
  const size_t np = f->params.size();
  const std::vector<int> &visible = plan.visible;
  const UINT cargs = params->cArgs, cnamed = params->cNamedArgs;
  // The argument (index into rgvarg) for each parameter, or -1.
  Scratch<int, 12> source(np);
  for (size_t i = 0; i < np; ++i) source[i] = -1;
  const UINT positional = cargs - cnamed;
  for (UINT j = 0; j < positional; ++j) source[visible[j]] = static_cast<int>(cargs - 1 - j);
  for (UINT k = 0; k < cnamed; ++k) {
    DISPID id = params->rgdispidNamedArgs[k];
    int target = -1;
    if (id == DISPID_PROPERTYPUT && (kinds & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) && !visible.empty()) {
      target = visible.back();
    } else if (id >= 0 && static_cast<size_t>(id) < np && !(f->params[id].flags & (kParamRetval | kParamLcid))) {
      target = id;
    }
    if (target < 0 || source[target] >= 0) {
      if (arg_err) *arg_err = k;
      return DISP_E_PARAMNOTFOUND;
    }
    source[target] = static_cast<int>(k);
  }
  if (FAILED(plan.error)) return plan.error;

  Temps temps(np);
  Scratch<VARIANT, 12> args(np);
  Scratch<void *, 13> values(np + 1);
  values[0] = &instance;
  VARIANT retslot;

  for (size_t i = 0; i < np; ++i) {
    const Param &p = f->params[i];
    const ArgType &at = plan.params[i];
    VARIANT &arg = args[i];
    VariantInit(&arg);
    values[i + 1] = &arg.llVal;
    if (static_cast<int>(i) == plan.retval) {
      arg.byref = retval_target(plan, retslot);
      continue;
    }
    if (p.flags & kParamLcid) {
      arg.ulVal = 0;
      continue;
    }
    VARIANT *src = source[i] >= 0 ? &params->rgvarg[source[i]] : nullptr;
    UINT src_index = source[i] >= 0 ? static_cast<UINT>(source[i]) : 0;
    if (!src || is_missing(src)) {
      VARIANT &stand_in = temps.default_at(i);
      if (p.flags & kParamHasDefault) {
        value_to_variant(p.def, &stand_in);
      } else if (p.flags & kParamOpt) {
        stand_in.vt = VT_ERROR;
        stand_in.scode = DISP_E_PARAMNOTFOUND;
      } else {
        return DISP_E_PARAMNOTOPTIONAL;
      }
      src = &stand_in;
    }
    if (at.vt & VT_BYREF) {
      VARTYPE base = at.vt & static_cast<VARTYPE>(~VT_BYREF);
      if (base == VT_VARIANT) {
        arg.byref = (src->vt == (VT_BYREF | VT_VARIANT)) ? static_cast<void *>(src->pvarVal) : static_cast<void *>(src);
        continue;
      }
      bool itf = base == VT_DISPATCH || base == VT_UNKNOWN;
      bool match = src->vt == at.vt || (itf && (src->vt == (VT_BYREF | VT_DISPATCH) || src->vt == (VT_BYREF | VT_UNKNOWN)));
      if (!match) {
        if (arg_err) *arg_err = src_index;
        return DISP_E_TYPEMISMATCH;
      }
      arg.byref = src->byref;
      continue;
    }
    if (at.vt == VT_VARIANT) {
      arg = *src;  // by value: the callee gets a bitwise copy and does not own it
      values[i + 1] = &arg;
      continue;
    }
    // A value: coerce when the type differs (a reference is read through first).
    const VARIANT *val = src;
    if (src->vt != at.vt) {
      VARIANT &tmp = temps.coerced_at(i);
      HRESULT hr = S_OK;
      if (src->vt & VT_BYREF) {
        VARIANT &direct = temps.default_at(i);
        hr = VariantCopyInd(&direct, src);
        src = &direct;
      }
      if (SUCCEEDED(hr)) hr = src->vt == at.vt ? VariantCopy(&tmp, src) : VariantChangeType(&tmp, src, 0, at.vt);
      if (FAILED(hr)) {
        if (arg_err) *arg_err = src_index;
        return (hr == DISP_E_OVERFLOW) ? hr : DISP_E_TYPEMISMATCH;
      }
      val = &tmp;
    }
    arg = *val;
    if (at.vt == VT_DECIMAL) values[i + 1] = &arg.decVal;
    if (at.has_iid && arg.punkVal) {
      IUnknown *q = nullptr;
      if (FAILED(arg.punkVal->QueryInterface(at.iid, reinterpret_cast<void **>(&q)))) {
        if (arg_err) *arg_err = src_index;
        return DISP_E_TYPEMISMATCH;
      }
      temps.keep_itf(i, q);
      arg.punkVal = q;
    }
  }

  union {
    ffi_arg word;
    double d;
    float fl;
    uint64_t u64;
  } rv{};
  if (plan.direct)
    rv.u64 = call_direct(plan, fn, values.data());
  else
    ffi_call(const_cast<ffi_cif *>(&plan.cif), reinterpret_cast<void (*)()>(fn), &rv, values.data());

  return finish_call(plan, rv.u64, &retslot, result, excep);
}

}  // namespace

HRESULT invoke(TypeInfoImpl *ti, void *instance, MEMBERID memid, WORD flags, DISPPARAMS *params, VARIANT *result,
               EXCEPINFO *excep, UINT *arg_err) {
  if (!params || !instance) return E_INVALIDARG;
  if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs)) return E_INVALIDARG;
  WORD kinds = 0;
  if (flags & DISPATCH_METHOD) kinds |= INVOKE_FUNC;
  if (flags & DISPATCH_PROPERTYGET) kinds |= INVOKE_PROPERTYGET;
  if (flags & DISPATCH_PROPERTYPUT) kinds |= INVOKE_PROPERTYPUT;
  if (flags & DISPATCH_PROPERTYPUTREF) kinds |= INVOKE_PROPERTYPUTREF;
  TypeInfoImpl *iface = ti->iface_half();
  if (iface->model().kind != kTkInterface) return DISP_E_MEMBERNOTFOUND;  // a pure dispinterface has no vtable
  TypeInfoImpl *owner = nullptr;
  const FuncEntry *entry = iface->find_func(memid, kinds, &owner);
  if (!entry) return DISP_E_MEMBERNOTFOUND;
  const Func *f = entry->func;
  if (f->funckind != kFuncPureVirtual && f->funckind != kFuncVirtual) return DISP_E_MEMBERNOTFOUND;
  const CallPlan &plan = *owner->lib()->plan(owner, *entry, &make_plan);
  if (params->cArgs > plan.visible.size()) return DISP_E_BADPARAMCOUNT;
  void **vtable = *static_cast<void ***>(instance);
  void *fn = vtable[static_cast<size_t>(f->ovft) / sizeof(void *)];
  if (HRESULT hr; call_as_given(plan, instance, fn, params, result, excep, &hr)) return hr;
  return invoke_general(plan, f, kinds, instance, fn, params, result, excep, arg_err);
}

}  // namespace wxp::typelib

using namespace wxp::typelib;

WINOLEAUTAPI DispCallFunc(void *pvInstance, ULONG_PTR oVft, CALLCONV cc, VARTYPE vtReturn, UINT cActuals,
                          VARTYPE *prgvt, VARIANTARG **prgpvarg, VARIANT *pvargResult) {
  if (cc != CC_STDCALL && cc != CC_CDECL) return DISP_E_BADCALLEE;
  if (cActuals && (!prgvt || !prgpvarg)) return E_INVALIDARG;
  void *fn;
  if (pvInstance) {
    void **vtable = *static_cast<void ***>(pvInstance);
    fn = vtable[oVft / sizeof(void *)];
  } else {
    fn = reinterpret_cast<void *>(oVft);
  }
  const UINT n = cActuals + (pvInstance ? 1 : 0);
  ffi_type *types_small[16];
  void *values_small[16];
  std::vector<ffi_type *> types_big;
  std::vector<void *> values_big;
  ffi_type **types = types_small;
  void **values = values_small;
  if (n > 16) {
    types_big.resize(n);
    values_big.resize(n);
    types = types_big.data();
    values = values_big.data();
  }
  UINT k = 0;
  if (pvInstance) {
    types[k] = &ffi_type_pointer;
    values[k] = &pvInstance;
    ++k;
  }
  for (UINT i = 0; i < cActuals; ++i, ++k) {
    types[k] = ffi_of(prgvt[i], prgpvarg[i], &values[k]);
    if (!types[k]) return DISP_E_BADVARTYPE;
  }
  VARIANT dummy;
  void *rvalue_ptr = nullptr;
  ffi_type *rtype;
  if (vtReturn == VT_EMPTY || vtReturn == VT_VOID) {
    rtype = &ffi_type_void;
  } else {
    VARIANT *r = pvargResult ? pvargResult : &dummy;
    rtype = ffi_of(vtReturn, r, &rvalue_ptr);
    if (!rtype || rtype->type == FFI_TYPE_STRUCT) return DISP_E_BADVARTYPE;
  }
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, n, rtype, types) != FFI_OK) return DISP_E_BADCALLEE;
  // libffi widens small integer results to a full register.
  union {
    ffi_arg word;
    double d;
    float f;
    uint64_t u64;
  } rv{};
  ffi_call(&cif, reinterpret_cast<void (*)()>(fn), &rv, values);
  if (pvargResult) {
    VariantInit(pvargResult);
    if (rtype != &ffi_type_void) {
      switch (rtype->type) {
        case FFI_TYPE_FLOAT: std::memcpy(rvalue_ptr, &rv.f, sizeof(float)); break;
        case FFI_TYPE_DOUBLE: std::memcpy(rvalue_ptr, &rv.d, sizeof(double)); break;
        case FFI_TYPE_SINT8: case FFI_TYPE_UINT8: { uint8_t b = static_cast<uint8_t>(rv.word); std::memcpy(rvalue_ptr, &b, 1); break; }
        case FFI_TYPE_SINT16: case FFI_TYPE_UINT16: { uint16_t s = static_cast<uint16_t>(rv.word); std::memcpy(rvalue_ptr, &s, 2); break; }
        case FFI_TYPE_SINT32: case FFI_TYPE_UINT32: { uint32_t w = static_cast<uint32_t>(rv.word); std::memcpy(rvalue_ptr, &w, 4); break; }
        default: std::memcpy(rvalue_ptr, &rv.u64, 8); break;
      }
      pvargResult->vt = vtReturn == VT_HRESULT ? VARTYPE(VT_ERROR) : vtReturn;
    }
  }
  return S_OK;
}

WINOLEAUTAPI DispGetIDsOfNames(ITypeInfo *ptinfo, OLECHAR **rgszNames, UINT cNames, DISPID *rgdispid) {
  if (!ptinfo) return E_INVALIDARG;
  return ptinfo->GetIDsOfNames(rgszNames, cNames, rgdispid);
}

WINOLEAUTAPI DispInvoke(void *_this, ITypeInfo *ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS *pparams,
                        VARIANT *pvarResult, EXCEPINFO *pexcepinfo, UINT *puArgErr) {
  if (!ptinfo) return E_INVALIDARG;
  return ptinfo->Invoke(_this, dispidMember, wFlags, pparams, pvarResult, pexcepinfo, puArgErr);
}

WINOLEAUTAPI DispGetParam(DISPPARAMS *pdispparams, UINT position, VARTYPE vtTarg, VARIANT *pvarResult,
                          UINT *puArgErr) {
  if (!pdispparams || !pvarResult) return E_INVALIDARG;
  int index = -1;
  for (UINT k = 0; k < pdispparams->cNamedArgs; ++k)
    if (pdispparams->rgdispidNamedArgs[k] == static_cast<DISPID>(position)) index = static_cast<int>(k);
  UINT positional = pdispparams->cArgs - pdispparams->cNamedArgs;
  if (index < 0 && position < positional) index = static_cast<int>(pdispparams->cArgs - 1 - position);
  if (index < 0) return DISP_E_PARAMNOTFOUND;
  VariantInit(pvarResult);
  HRESULT hr = VariantChangeType(pvarResult, &pdispparams->rgvarg[index], 0, vtTarg);
  if (FAILED(hr)) {
    if (puArgErr) *puArgErr = static_cast<UINT>(index);
    return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

namespace {

// The object CreateStdDispatch makes: IDispatch over type information, aggregatable.
class StdDispatch {
 public:
  StdDispatch(IUnknown *outer, void *self, ITypeInfo *ti) : outer_(outer ? outer : &inner_), self_(self), ti_(ti) {
    inner_.o = this;
    disp_.o = this;
    ti_->AddRef();
  }
  ~StdDispatch() { ti_->Release(); }
  IUnknown *inner() { return &inner_; }

 private:
  struct Inner final : IUnknown {
    StdDispatch *o = nullptr;
    StdDispatch *owner() { return o; }
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
      if (!ppv) return E_POINTER;
      if (IsEqualGUID(riid, IID_IUnknown)) {
        *ppv = this;
      } else if (IsEqualGUID(riid, IID_IDispatch)) {
        *ppv = &o->disp_;
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      static_cast<IUnknown *>(*ppv)->AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++owner()->refs_; }
    STDMETHODIMP_(ULONG) Release() override {
      StdDispatch *self = owner();
      ULONG n = --self->refs_;
      if (n == 0) delete self;
      return n;
    }
  };
  struct Disp final : IDispatch {
    StdDispatch *o = nullptr;
    StdDispatch *owner() { return o; }
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return owner()->outer_->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return owner()->outer_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner()->outer_->Release(); }
    STDMETHODIMP GetTypeInfoCount(UINT *pctinfo) override {
      if (!pctinfo) return E_INVALIDARG;
      *pctinfo = 1;
      return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID, ITypeInfo **ppTInfo) override {
      if (!ppTInfo) return E_INVALIDARG;
      *ppTInfo = nullptr;
      if (iTInfo != 0) return DISP_E_BADINDEX;
      *ppTInfo = owner()->ti_;
      (*ppTInfo)->AddRef();
      return S_OK;
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID, DISPID *rgDispId) override {
      if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
      return DispGetIDsOfNames(owner()->ti_, rgszNames, cNames, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS *pDispParams,
                        VARIANT *pVarResult, EXCEPINFO *pExcepInfo, UINT *puArgErr) override {
      if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
      // What DispInvoke does, without its check of a type info that is never null here.
      return owner()->ti_->Invoke(owner()->self_, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo,
                                  puArgErr);
    }
  };

  Inner inner_;
  Disp disp_;
  std::atomic<ULONG> refs_{1};
  IUnknown *outer_;
  void *self_;
  ITypeInfo *ti_;
};

}  // namespace

WINOLEAUTAPI CreateStdDispatch(IUnknown *punkOuter, void *pvThis, ITypeInfo *ptinfo, IUnknown **ppunkStdDisp) {
  if (!ppunkStdDisp) return E_INVALIDARG;
  *ppunkStdDisp = nullptr;
  if (!pvThis || !ptinfo) return E_INVALIDARG;
  auto *d = new (std::nothrow) StdDispatch(punkOuter, pvThis, ptinfo);
  if (!d) return E_OUTOFMEMORY;
  *ppunkStdDisp = d->inner();
  return S_OK;
}
