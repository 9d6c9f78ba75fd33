// ITypeLib, ITypeInfo and ITypeComp over a loaded type library, and LoadTypeLib.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <string_view>
#include <type_traits>

#include "typelib/typelib_internal.h"
#include "wxp/com_ptr.h"
#include "wxp/utf.h"

// The records have the 64-bit Windows layout.
static_assert(sizeof(TYPEDESC) == 16 && sizeof(ELEMDESC) == 32 && sizeof(PARAMDESCEX) == 32);
static_assert(sizeof(TYPEATTR) == 96 && offsetof(TYPEATTR, tdescAlias) == 64);
static_assert(sizeof(FUNCDESC) == 88 && offsetof(FUNCDESC, elemdescFunc) == 48);
static_assert(sizeof(VARDESC) == 64 && offsetof(VARDESC, elemdescVar) == 24);
static_assert(sizeof(TLIBATTR) == 32);

namespace wxp::typelib {

using namespace wxtlb;

namespace {

GUID to_guid(const Guid &g) {
  GUID out;
  out.Data1 = g.d1;
  out.Data2 = g.d2;
  out.Data3 = g.d3;
  std::memcpy(out.Data4, g.d4, 8);
  return out;
}

bool same_guid(const Guid &a, REFGUID b) {
  GUID g = to_guid(a);
  return IsEqualGUID(g, b);
}

char16_t fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

// Loaded libraries by full path, so that loading a library twice gives the same object.
std::mutex g_cache_lock;
std::map<std::u16string, TypeLibImpl *> g_cache;

// A FUNCDESC, VARDESC or TYPEATTR with everything it points to, freed as one.
struct DescBlock {
  std::deque<TYPEDESC> tdescs;
  std::deque<ARRAYDESC> adescs;
  std::vector<ELEMDESC> elems;
  std::deque<PARAMDESCEX> pdex;
  std::deque<VARIANT> values;

  ~DescBlock() {
    for (auto &p : pdex) VariantClear(&p.varDefaultValue);
    for (auto &v : values) VariantClear(&v);
  }

  void fill(const TypeDesc &t, TYPEDESC *out) {
    out->vt = t.vt;
    out->lptdesc = nullptr;
    if (t.vt == kVtPtr || t.vt == kVtSafeArray) {
      tdescs.emplace_back();
      TYPEDESC *in = &tdescs.back();
      fill(*t.inner, in);
      out->lptdesc = in;
    } else if (t.vt == kVtCArray) {
      adescs.emplace_back();
      ARRAYDESC *a = &adescs.back();
      fill(*t.inner, &a->tdescElem);
      a->cDims = 1;
      a->rgbounds[0].cElements = t.count;
      a->rgbounds[0].lLbound = 0;
      out->lpadesc = a;
    } else if (t.vt == kVtUserDefined) {
      out->hreftype = t.href;
    }
  }
};

struct FuncBlock {
  FUNCDESC fd;
  DescBlock d;
};
struct VarBlock {
  VARDESC vd;
  DescBlock d;
};
struct AttrBlock {
  TYPEATTR ta;
  DescBlock d;
};
static_assert(std::is_standard_layout_v<FuncBlock> && std::is_standard_layout_v<VarBlock> &&
              std::is_standard_layout_v<AttrBlock>);

}  // namespace

bool names_equal(const OLECHAR *a, const std::string &b) {
  std::u16string w = utf8_to_utf16(b);
  size_t i = 0;
  for (; a[i] && i < w.size(); ++i)
    if (fold(a[i]) != fold(w[i])) return false;
  return a[i] == 0 && i == w.size();
}

BSTR to_bstr(const std::string &utf8) {
  std::u16string w = utf8_to_utf16(utf8);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

void value_to_variant(const Value &v, VARIANT *out) {
  VariantInit(out);
  out->vt = v.vt;
  switch (v.vt) {
    case kVtEmpty: case kVtNull: break;
    case kVtI1: out->cVal = static_cast<CHAR>(v.i); break;
    case kVtUi1: out->bVal = static_cast<BYTE>(v.i); break;
    case kVtI2: out->iVal = static_cast<SHORT>(v.i); break;
    case kVtUi2: out->uiVal = static_cast<USHORT>(v.i); break;
    case kVtBool: out->boolVal = v.i ? VARIANT_TRUE : VARIANT_FALSE; break;
    case kVtI4: case kVtInt: case kVtError: case kVtHresult:
      out->lVal = static_cast<LONG>(v.i);
      if (v.vt == kVtHresult) out->vt = VT_I4;
      break;
    case kVtUi4: case kVtUint: out->ulVal = static_cast<ULONG>(v.i); break;
    case kVtI8: case kVtIntPtr: out->llVal = v.i; out->vt = VT_I8; break;
    case kVtUi8: case kVtUintPtr: out->ullVal = static_cast<ULONGLONG>(v.i); out->vt = VT_UI8; break;
    case kVtCy: out->cyVal.int64 = v.i; break;
    case kVtR4: out->fltVal = static_cast<FLOAT>(v.d); break;
    case kVtR8: out->dblVal = v.d; break;
    case kVtDate: out->date = v.d; break;
    case kVtBstr: case kVtLpstr: case kVtLpwstr:
      out->vt = VT_BSTR;
      out->bstrVal = to_bstr(v.s);
      break;
    case kVtUnknown: case kVtDispatch: out->punkVal = nullptr; break;
    default: out->vt = VT_EMPTY; break;
  }
}

std::string share_dir() {
  // The library does not move while it is loaded: the folder is found once.
  static const std::string dir = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&share_dir), &info) && info.dli_fname) {
      std::string lib = info.dli_fname;
      std::string bin = lib.substr(0, lib.rfind('/'));
      std::string root = bin.substr(0, bin.rfind('/'));
      return root + "/share";
    }
    return std::string("share");
  }();
  return dir;
}

// ---------------------------------------------------------------------------------------------
// TypeInfoImpl

TYPEKIND TypeInfoImpl::kind() const {
  if (dispatch_view()) return TKIND_DISPATCH;
  return static_cast<TYPEKIND>(model().kind);
}

STDMETHODIMP TypeInfoImpl::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ITypeInfo)) {
    *ppv = static_cast<ITypeInfo *>(this);
  } else if (IsEqualGUID(riid, IID_ITypeComp)) {
    *ppv = static_cast<ITypeComp *>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) TypeInfoImpl::AddRef() { return lib_->AddRef(); }
STDMETHODIMP_(ULONG) TypeInfoImpl::Release() { return lib_->Release(); }

Func TypeInfoImpl::view_func(const Func &f) const {
  Func v = f;
  if (!dispatch_view()) return v;
  v.funckind = kFuncDispatch;
  if (is_dual() && f.ret.vt == kVtHresult) {
    if (!v.params.empty() && (v.params.back().flags & kParamRetval)) {
      v.ret = *v.params.back().type.inner;
      v.params.pop_back();
    } else {
      v.ret = TypeDesc{};
      v.ret.vt = kVtVoid;
    }
  }
  return v;
}

STDMETHODIMP TypeInfoImpl::GetTypeAttr(TYPEATTR **ppTypeAttr) {
  if (!ppTypeAttr) return E_INVALIDARG;
  auto *b = new (std::nothrow) AttrBlock();
  if (!b) return E_OUTOFMEMORY;
  const TypeInfo &t = model();
  TYPEATTR &a = b->ta;
  std::memset(&a, 0, sizeof a);
  a.guid = to_guid(t.guid);
  a.lcid = lib_->model().lcid;
  a.memidConstructor = MEMBERID_NIL;
  a.memidDestructor = MEMBERID_NIL;
  a.cbSizeInstance = t.size;
  a.typekind = kind();
  a.cFuncs = static_cast<WORD>(t.funcs.size());
  a.cVars = static_cast<WORD>(t.vars.size());
  a.cImplTypes = static_cast<WORD>(t.impls.size());
  a.cbSizeVft = t.vft;
  a.cbAlignment = t.align;
  a.wTypeFlags = t.flags;
  a.wMajorVerNum = t.major;
  a.wMinorVerNum = t.minor;
  if (t.kind == kTkAlias) b->d.fill(t.alias, &a.tdescAlias);
  if (dispatch_view() && is_dual()) {
    a.wTypeFlags |= TYPEFLAG_FDISPATCHABLE;
    a.cbSizeVft = 7 * sizeof(void *);
  }
  *ppTypeAttr = &b->ta;
  return S_OK;
}

STDMETHODIMP_(void) TypeInfoImpl::ReleaseTypeAttr(TYPEATTR *p) { delete reinterpret_cast<AttrBlock *>(p); }

STDMETHODIMP TypeInfoImpl::GetTypeComp(ITypeComp **ppTComp) {
  if (!ppTComp) return E_INVALIDARG;
  *ppTComp = static_cast<ITypeComp *>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP TypeInfoImpl::GetFuncDesc(UINT index, FUNCDESC **ppFuncDesc) {
  if (!ppFuncDesc) return E_INVALIDARG;
  const TypeInfo &t = model();
  if (index >= t.funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
  Func f = view_func(t.funcs[index]);
  auto *b = new (std::nothrow) FuncBlock();
  if (!b) return E_OUTOFMEMORY;
  FUNCDESC &d = b->fd;
  std::memset(&d, 0, sizeof d);
  d.memid = f.memid;
  d.funckind = static_cast<FUNCKIND>(f.funckind);
  d.invkind = static_cast<INVOKEKIND>(f.invkind);
  d.callconv = static_cast<CALLCONV>(f.callconv);
  d.cParams = static_cast<SHORT>(f.params.size());
  d.cParamsOpt = f.params_opt;
  d.oVft = f.ovft;
  d.wFuncFlags = f.flags;
  b->d.fill(f.ret, &d.elemdescFunc.tdesc);
  b->d.elems.resize(f.params.size());
  for (size_t i = 0; i < f.params.size(); ++i) {
    ELEMDESC &e = b->d.elems[i];
    std::memset(&e, 0, sizeof e);
    b->d.fill(f.params[i].type, &e.tdesc);
    e.paramdesc.wParamFlags = f.params[i].flags;
    if (f.params[i].flags & kParamHasDefault) {
      b->d.pdex.emplace_back();
      PARAMDESCEX &px = b->d.pdex.back();
      px.cBytes = sizeof(PARAMDESCEX);
      value_to_variant(f.params[i].def, &px.varDefaultValue);
      e.paramdesc.pparamdescex = &px;
    }
  }
  d.lprgelemdescParam = b->d.elems.empty() ? nullptr : b->d.elems.data();
  *ppFuncDesc = &b->fd;
  return S_OK;
}

STDMETHODIMP_(void) TypeInfoImpl::ReleaseFuncDesc(FUNCDESC *p) { delete reinterpret_cast<FuncBlock *>(p); }

STDMETHODIMP TypeInfoImpl::GetVarDesc(UINT index, VARDESC **ppVarDesc) {
  if (!ppVarDesc) return E_INVALIDARG;
  const TypeInfo &t = model();
  if (index >= t.vars.size()) return TYPE_E_ELEMENTNOTFOUND;
  const Var &v = t.vars[index];
  auto *b = new (std::nothrow) VarBlock();
  if (!b) return E_OUTOFMEMORY;
  VARDESC &d = b->vd;
  std::memset(&d, 0, sizeof d);
  d.memid = v.memid;
  d.varkind = static_cast<VARKIND>(v.varkind);
  d.wVarFlags = v.flags;
  b->d.fill(v.type, &d.elemdescVar.tdesc);
  if (v.varkind == kVarConst) {
    b->d.values.emplace_back();
    value_to_variant(v.value, &b->d.values.back());
    d.lpvarValue = &b->d.values.back();
  } else {
    d.oInst = v.oinst;
  }
  *ppVarDesc = &b->vd;
  return S_OK;
}

STDMETHODIMP_(void) TypeInfoImpl::ReleaseVarDesc(VARDESC *p) { delete reinterpret_cast<VarBlock *>(p); }

TypeInfoImpl *TypeInfoImpl::base() {
  const TypeInfo &t = model();
  if (t.impls.empty() || (t.kind != kTkInterface && t.kind != kTkDispatch)) return nullptr;
  ITypeInfo *b = nullptr;
  HREFTYPE href = t.impls[0].href;
  if (iface_view_ || !dispatch_view()) href |= kHrefIfaceHalf;
  if (FAILED(GetRefTypeInfo(href, &b)) || !b) return nullptr;
  // Only our own implementation can be walked; the reference is held by the library.
  ITypeInfo *probe = b;
  b->Release();
  return static_cast<TypeInfoImpl *>(probe);
}

const FuncEntry *TypeInfoImpl::find_inherited_func(MEMBERID memid, WORD invkinds, TypeInfoImpl **owner) {
  TypeInfoImpl *ti = base();
  for (int depth = 1; ti && depth < 64; ++depth) {
    if (const FuncEntry *e = ti->members_->funcs_by_id.find(memid, invkinds)) {
      *owner = ti;
      return e;
    }
    ti = ti->base();
  }
  return nullptr;
}

bool TypeInfoImpl::has_member(MEMBERID memid) {
  TypeInfoImpl *ti = this;
  for (int depth = 0; ti && depth < 64; ++depth) {
    const MemberIndex &m = *ti->members_;
    if (m.funcs_by_id.find(memid) || m.var_ids.count(memid)) return true;
    ti = ti->base();
  }
  return false;
}

STDMETHODIMP TypeInfoImpl::GetNames(MEMBERID memid, BSTR *rgBstrNames, UINT cMaxNames, UINT *pcNames) {
  if (!rgBstrNames || !pcNames) return E_INVALIDARG;
  TypeInfoImpl *ti = this;
  for (int depth = 0; ti && depth < 64; ++depth) {
    for (const Func &f0 : ti->model().funcs) {
      if (f0.memid != memid) continue;
      Func f = view_func(f0);
      UINT n = 0;
      if (n < cMaxNames) rgBstrNames[n++] = to_bstr(f.name);
      for (size_t i = 0; i < f.params.size() && n < cMaxNames; ++i) rgBstrNames[n++] = to_bstr(f.params[i].name);
      *pcNames = n;
      return S_OK;
    }
    for (const Var &v : ti->model().vars) {
      if (v.memid != memid) continue;
      UINT n = 0;
      if (cMaxNames) rgBstrNames[n++] = to_bstr(v.name);
      *pcNames = n;
      return S_OK;
    }
    ti = ti->base();
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

STDMETHODIMP TypeInfoImpl::GetRefTypeOfImplType(UINT index, HREFTYPE *pRefType) {
  if (!pRefType) return E_INVALIDARG;
  const TypeInfo &t = model();
  if (index == static_cast<UINT>(-1)) {
    if (dispatch_view() && is_dual()) {
      *pRefType = kHrefLocalIface | index_;
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  if (index >= t.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
  HREFTYPE h = t.impls[index].href;
  if (t.kind == kTkInterface && !dispatch_view()) h |= kHrefIfaceHalf;
  *pRefType = h;
  return S_OK;
}

STDMETHODIMP TypeInfoImpl::GetImplTypeFlags(UINT index, INT *pImplTypeFlags) {
  if (!pImplTypeFlags) return E_INVALIDARG;
  const TypeInfo &t = model();
  if (index >= t.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
  *pImplTypeFlags = t.impls[index].flags;
  return S_OK;
}

STDMETHODIMP TypeInfoImpl::GetIDsOfNames(LPOLESTR *rgszNames, UINT cNames, MEMBERID *pMemId) {
  if (!rgszNames || !pMemId || cNames == 0) return E_INVALIDARG;
  for (UINT i = 0; i < cNames; ++i) pMemId[i] = MEMBERID_NIL;
  if (!rgszNames[0]) return DISP_E_UNKNOWNNAME;
  const std::u16string_view name(rgszNames[0]);
  TypeInfoImpl *ti = this;
  for (int depth = 0; ti && depth < 64; ++depth) {
    const MemberIndex &m = *ti->members_;
    if (auto it = m.func_by_name.find(name); it != m.func_by_name.end()) {
      const Func *best = it->second;
      pMemId[0] = best->memid;
      HRESULT hr = S_OK;
      for (UINT n = 1; n < cNames; ++n) {
        bool found = false;
        for (size_t p = 0; p < best->params.size() && rgszNames[n]; ++p) {
          if (names_equal(rgszNames[n], best->params[p].name)) {
            pMemId[n] = static_cast<MEMBERID>(p);
            found = true;
            break;
          }
        }
        if (!found) hr = DISP_E_UNKNOWNNAME;
      }
      return hr;
    }
    if (auto it = m.var_by_name.find(name); it != m.var_by_name.end()) {
      pMemId[0] = it->second->memid;
      return cNames > 1 ? DISP_E_UNKNOWNNAME : S_OK;
    }
    ti = ti->base();
  }
  return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP TypeInfoImpl::Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS *pDispParams,
                                  VARIANT *pVarResult, EXCEPINFO *pExcepInfo, UINT *puArgErr) {
  return invoke(this, pvInstance, memid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

STDMETHODIMP TypeInfoImpl::GetDocumentation(MEMBERID memid, BSTR *pBstrName, BSTR *pBstrDocString,
                                            DWORD *pdwHelpContext, BSTR *pBstrHelpFile) {
  const TypeInfo &t = model();
  const std::string *name = nullptr, *doc = nullptr;
  DWORD ctx = 0;
  if (memid == MEMBERID_NIL) {
    name = &t.name;
    doc = &t.doc;
    ctx = t.helpctx;
  } else {
    TypeInfoImpl *ti = this;
    for (int depth = 0; ti && depth < 64 && !name; ++depth) {
      for (const Func &f : ti->model().funcs)
        if (f.memid == memid) {
          name = &f.name;
          doc = &f.doc;
          ctx = f.helpctx;
          break;
        }
      for (const Var &v : ti->model().vars)
        if (!name && v.memid == memid) {
          name = &v.name;
          doc = &v.doc;
          ctx = v.helpctx;
          break;
        }
      ti = ti->base();
    }
    if (!name) return TYPE_E_ELEMENTNOTFOUND;
  }
  if (pBstrName) *pBstrName = to_bstr(*name);
  if (pBstrDocString) *pBstrDocString = doc->empty() ? nullptr : to_bstr(*doc);
  if (pdwHelpContext) *pdwHelpContext = ctx;
  if (pBstrHelpFile) *pBstrHelpFile = lib_->model().helpfile.empty() ? nullptr : to_bstr(lib_->model().helpfile);
  return S_OK;
}

STDMETHODIMP TypeInfoImpl::GetDllEntry(MEMBERID, INVOKEKIND, BSTR *, BSTR *, WORD *) {
  return TYPE_E_BADMODULEKIND;
}

STDMETHODIMP TypeInfoImpl::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo **ppTInfo) {
  if (!ppTInfo) return E_INVALIDARG;
  return lib_->resolve(hRefType, ppTInfo);
}

STDMETHODIMP TypeInfoImpl::AddressOfMember(MEMBERID, INVOKEKIND, PVOID *) { return TYPE_E_BADMODULEKIND; }

STDMETHODIMP TypeInfoImpl::CreateInstance(IUnknown *pUnkOuter, REFIID riid, PVOID *ppvObj) {
  if (!ppvObj) return E_INVALIDARG;
  *ppvObj = nullptr;
  if (model().kind != kTkCoclass) return TYPE_E_WRONGTYPEKIND;
  GUID clsid = to_guid(model().guid);
  return CoCreateInstance(clsid, pUnkOuter, CLSCTX_INPROC_SERVER, riid, ppvObj);
}

STDMETHODIMP TypeInfoImpl::GetMops(MEMBERID, BSTR *pBstrMops) {
  if (!pBstrMops) return E_INVALIDARG;
  *pBstrMops = nullptr;
  return S_OK;
}

STDMETHODIMP TypeInfoImpl::GetContainingTypeLib(ITypeLib **ppTLib, UINT *pIndex) {
  if (ppTLib) {
    *ppTLib = lib_;
    lib_->AddRef();
  }
  if (pIndex) *pIndex = index_;
  return S_OK;
}

STDMETHODIMP TypeInfoImpl::Bind(LPOLESTR szName, ULONG, WORD wFlags, ITypeInfo **ppTInfo, DESCKIND *pDescKind,
                                BINDPTR *pBindPtr) {
  if (!szName || !ppTInfo || !pDescKind || !pBindPtr) return E_INVALIDARG;
  *ppTInfo = nullptr;
  *pDescKind = DESCKIND_NONE;
  pBindPtr->lpfuncdesc = nullptr;
  TypeInfoImpl *ti = this;
  for (int depth = 0; ti && depth < 64; ++depth) {
    const TypeInfo &t = ti->model();
    for (size_t i = 0; i < t.funcs.size(); ++i) {
      if (!names_equal(szName, t.funcs[i].name)) continue;
      if (wFlags && !(t.funcs[i].invkind & wFlags)) continue;
      HRESULT hr = ti->GetFuncDesc(static_cast<UINT>(i), &pBindPtr->lpfuncdesc);
      if (FAILED(hr)) return hr;
      *pDescKind = DESCKIND_FUNCDESC;
      *ppTInfo = static_cast<ITypeInfo *>(ti);
      ti->AddRef();
      return S_OK;
    }
    for (size_t i = 0; i < t.vars.size(); ++i) {
      if (!names_equal(szName, t.vars[i].name)) continue;
      HRESULT hr = ti->GetVarDesc(static_cast<UINT>(i), &pBindPtr->lpvardesc);
      if (FAILED(hr)) return hr;
      *pDescKind = DESCKIND_VARDESC;
      *ppTInfo = static_cast<ITypeInfo *>(ti);
      ti->AddRef();
      return S_OK;
    }
    ti = ti->base();
  }
  return S_OK;
}

STDMETHODIMP TypeInfoImpl::BindType(LPOLESTR szName, ULONG, ITypeInfo **ppTInfo, ITypeComp **ppTComp) {
  if (!szName || !ppTInfo || !ppTComp) return E_INVALIDARG;
  *ppTInfo = nullptr;
  *ppTComp = nullptr;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// TypeLibImpl

size_t NameFoldHash::operator()(std::u16string_view name) const {
  uint64_t h = 14695981039346656037ull;
  for (char16_t c : name) {
    h ^= fold(c);
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool NameFoldEq::operator()(std::u16string_view a, std::u16string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

FuncsById::FuncsById(const std::vector<Func> &funcs) {
  size_t size = 2;
  shift_ = 31;
  while (size < 2 * funcs.size()) {
    size *= 2;
    --shift_;
  }
  mask_ = size - 1;
  slots_ = std::make_unique<FuncEntry[]>(size);
  for (uint32_t pos = 0; pos < funcs.size(); ++pos) {
    const Func &f = funcs[pos];
    size_t i = hash(f.memid);
    while (slots_[i].invkind) i = (i + 1) & mask_;
    FuncEntry &e = slots_[i];
    e.id = f.memid;
    // A function of no known invoke kind still holds its slot; no caller's kinds match it.
    e.invkind = f.invkind ? f.invkind : 0x8000;
    e.position = pos;
    e.func = &f;
  }
}

MemberIndex::MemberIndex(const TypeInfo &t) : funcs_by_id(t.funcs) {
  func_by_name.reserve(t.funcs.size());
  for (size_t i = 0; i < t.funcs.size(); ++i) {
    const Func &f = t.funcs[i];
    auto [it, fresh] = func_by_name.try_emplace(utf8_to_utf16(f.name), &f);
    if (!fresh && (f.invkind & (kInvokePropPut | kInvokePropPutRef))) it->second = &f;
  }
  for (const Var &v : t.vars) {
    var_by_name.try_emplace(utf8_to_utf16(v.name), &v);
    var_ids.insert(v.memid);
  }
}

TypeLibImpl::TypeLibImpl(Library lib, std::u16string path) : lib_(std::move(lib)), path_(std::move(path)) {
  for (uint32_t i = 0; i < lib_.types.size(); ++i) {
    const TypeInfo *t = &lib_.types[i];
    members_.push_back(std::make_unique<MemberIndex>(*t));
    infos_.push_back(std::make_unique<TypeInfoImpl>(this, i, false, t, members_.back().get()));
    iface_infos_.push_back(std::make_unique<TypeInfoImpl>(this, i, true, t, members_.back().get()));
    if (infos_.back()->is_dual()) infos_.back()->set_iface_half(iface_infos_.back().get());
  }
  imports_.resize(lib_.imports.size());
}

TypeLibImpl::~TypeLibImpl() = default;

STDMETHODIMP TypeLibImpl::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ITypeLib)) {
    *ppv = static_cast<ITypeLib *>(this);
  } else if (IsEqualGUID(riid, IID_ITypeComp)) {
    *ppv = static_cast<ITypeComp *>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) TypeLibImpl::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) TypeLibImpl::Release() {
  if (!path_.empty()) {
    // The cache must not hand out a library whose count reached zero.
    std::lock_guard lock(g_cache_lock);
    ULONG n = --refs_;
    if (n) return n;
    auto it = g_cache.find(path_);
    if (it != g_cache.end() && it->second == this) g_cache.erase(it);
  } else if (ULONG n = --refs_) {
    return n;
  }
  delete this;
  return 0;
}

HRESULT TypeLibImpl::import(uint32_t i, ITypeLib **out) {
  std::lock_guard lock(imports_lock_);
  if (!imports_[i]) {
    const Import &im = lib_.imports[i];
    ITypeLib *tl = nullptr;
    GUID libid = to_guid(im.libid);
    HRESULT hr = LoadRegTypeLib(libid, im.major, im.minor, im.lcid, &tl);
    if (FAILED(hr)) {
      // Next to this library, then by name (which searches share/).
      std::u16string dir = path_.substr(0, path_.rfind(u'/') + 1);
      std::u16string file = utf8_to_utf16(im.file);
      if (!dir.empty()) hr = load((dir + file).c_str(), &tl);
      if (FAILED(hr)) hr = load(file.c_str(), &tl);
    }
    if (FAILED(hr)) return hr;
    imports_[i] = ComPtr<ITypeLib>::adopt(tl);
  }
  *out = imports_[i].get();
  return S_OK;
}

HRESULT TypeLibImpl::resolve(HREFTYPE href, ITypeInfo **out) {
  *out = nullptr;
  if (href & kHrefLocalIface) {
    TypeInfoImpl *ti = info(href & ~kHrefLocalIface, true);
    if (!ti) return TYPE_E_ELEMENTNOTFOUND;
    *out = ti;
    ti->AddRef();
    return S_OK;
  }
  bool iface_half = (href & kHrefIfaceHalf) != 0;
  uint32_t r = href & ~kHrefIfaceHalf;
  if (r >= lib_.refs.size()) return TYPE_E_ELEMENTNOTFOUND;
  const TypeRef &ref = lib_.refs[r];
  ITypeInfo *ti = nullptr;
  if (ref.import < 0) {
    TypeInfoImpl *t = info(ref.index, iface_half && (lib_.types[ref.index].flags & kTfDual) &&
                                          lib_.types[ref.index].kind == kTkInterface);
    if (!t) return TYPE_E_ELEMENTNOTFOUND;
    *out = t;
    t->AddRef();
    return S_OK;
  }
  ITypeLib *other = nullptr;
  HRESULT hr = import(static_cast<uint32_t>(ref.import), &other);
  if (FAILED(hr)) return hr;
  if (!ref.guid.is_null()) {
    hr = other->GetTypeInfoOfGuid(to_guid(ref.guid), &ti);
  } else {
    std::u16string name = utf8_to_utf16(ref.name);
    MEMBERID id = 0;
    USHORT found = 1;
    hr = other->FindName(name.data(), 0, &ti, &id, &found);
    if (SUCCEEDED(hr) && found == 0) hr = TYPE_E_ELEMENTNOTFOUND;
  }
  if (FAILED(hr)) return hr;
  if (iface_half) {
    HREFTYPE h2 = 0;
    ITypeInfo *half = nullptr;
    if (SUCCEEDED(ti->GetRefTypeOfImplType(static_cast<UINT>(-1), &h2)) && SUCCEEDED(ti->GetRefTypeInfo(h2, &half))) {
      ti->Release();
      ti = half;
    }
  }
  *out = ti;
  return S_OK;
}

const CallPlan *TypeLibImpl::make_plan(TypeInfoImpl *owner, const FuncEntry &e,
                                       std::shared_ptr<CallPlan> (*make)(TypeInfoImpl *, const Func *)) {
  std::atomic<const CallPlan *> &slot = e.plan;
  std::lock_guard lock(plans_lock_);
  if (const CallPlan *made = slot.load(std::memory_order_relaxed)) return made;
  plans_.push_back(make(owner, e.func));
  slot.store(plans_.back().get(), std::memory_order_release);
  return plans_.back().get();
}

STDMETHODIMP_(UINT) TypeLibImpl::GetTypeInfoCount() { return static_cast<UINT>(lib_.types.size()); }

STDMETHODIMP TypeLibImpl::GetTypeInfo(UINT index, ITypeInfo **ppTInfo) {
  if (!ppTInfo) return E_INVALIDARG;
  TypeInfoImpl *t = info(index);
  if (!t) return TYPE_E_ELEMENTNOTFOUND;
  *ppTInfo = t;
  t->AddRef();
  return S_OK;
}

STDMETHODIMP TypeLibImpl::GetTypeInfoType(UINT index, TYPEKIND *pTKind) {
  if (!pTKind) return E_INVALIDARG;
  TypeInfoImpl *t = info(index);
  if (!t) return TYPE_E_ELEMENTNOTFOUND;
  *pTKind = t->kind();
  return S_OK;
}

STDMETHODIMP TypeLibImpl::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo **ppTinfo) {
  if (!ppTinfo) return E_INVALIDARG;
  for (uint32_t i = 0; i < lib_.types.size(); ++i) {
    if (!lib_.types[i].guid.is_null() && same_guid(lib_.types[i].guid, guid)) return GetTypeInfo(i, ppTinfo);
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

STDMETHODIMP TypeLibImpl::GetLibAttr(TLIBATTR **ppTLibAttr) {
  if (!ppTLibAttr) return E_INVALIDARG;
  auto *a = new (std::nothrow) TLIBATTR();
  if (!a) return E_OUTOFMEMORY;
  a->guid = to_guid(lib_.libid);
  a->lcid = lib_.lcid;
  a->syskind = static_cast<SYSKIND>(lib_.syskind);
  a->wMajorVerNum = lib_.major;
  a->wMinorVerNum = lib_.minor;
  a->wLibFlags = lib_.flags;
  *ppTLibAttr = a;
  return S_OK;
}

STDMETHODIMP_(void) TypeLibImpl::ReleaseTLibAttr(TLIBATTR *p) { delete p; }

STDMETHODIMP TypeLibImpl::GetTypeComp(ITypeComp **ppTComp) {
  if (!ppTComp) return E_INVALIDARG;
  *ppTComp = static_cast<ITypeComp *>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP TypeLibImpl::GetDocumentation(INT index, BSTR *pBstrName, BSTR *pBstrDocString, DWORD *pdwHelpContext,
                                           BSTR *pBstrHelpFile) {
  if (index == -1) {
    if (pBstrName) *pBstrName = to_bstr(lib_.name);
    if (pBstrDocString) *pBstrDocString = lib_.doc.empty() ? nullptr : to_bstr(lib_.doc);
    if (pdwHelpContext) *pdwHelpContext = lib_.helpctx;
    if (pBstrHelpFile) *pBstrHelpFile = lib_.helpfile.empty() ? nullptr : to_bstr(lib_.helpfile);
    return S_OK;
  }
  TypeInfoImpl *t = info(static_cast<uint32_t>(index));
  if (index < 0 || !t) return TYPE_E_ELEMENTNOTFOUND;
  return t->GetDocumentation(MEMBERID_NIL, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
}

STDMETHODIMP TypeLibImpl::IsName(LPOLESTR szNameBuf, ULONG, BOOL *pfName) {
  if (!szNameBuf || !pfName) return E_INVALIDARG;
  *pfName = FALSE;
  auto hit = [&](const std::string &stored) {
    if (!names_equal(szNameBuf, stored)) return false;
    // The caller's buffer gets the stored spelling.
    std::u16string w = utf8_to_utf16(stored);
    std::copy(w.begin(), w.end(), szNameBuf);
    *pfName = TRUE;
    return true;
  };
  for (const auto &t : lib_.types) {
    if (hit(t.name)) return S_OK;
    for (const auto &f : t.funcs) {
      if (hit(f.name)) return S_OK;
      for (const auto &p : f.params)
        if (hit(p.name)) return S_OK;
    }
    for (const auto &v : t.vars)
      if (hit(v.name)) return S_OK;
  }
  return S_OK;
}

STDMETHODIMP TypeLibImpl::FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo **ppTInfo, MEMBERID *rgMemId,
                                   USHORT *pcFound) {
  if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound) return E_INVALIDARG;
  USHORT max = *pcFound, n = 0;
  for (uint32_t i = 0; i < lib_.types.size() && n < max; ++i) {
    const TypeInfo &t = lib_.types[i];
    MEMBERID id = MEMBERID_NIL;
    bool found = names_equal(szNameBuf, t.name);
    if (!found) {
      for (const auto &f : t.funcs)
        if (names_equal(szNameBuf, f.name)) { found = true; id = f.memid; break; }
    }
    if (!found) {
      for (const auto &v : t.vars)
        if (names_equal(szNameBuf, v.name)) { found = true; id = v.memid; break; }
    }
    if (!found) continue;
    ppTInfo[n] = info(i);
    ppTInfo[n]->AddRef();
    rgMemId[n] = id;
    ++n;
  }
  *pcFound = n;
  return S_OK;
}

STDMETHODIMP TypeLibImpl::Bind(LPOLESTR szName, ULONG lHashVal, WORD wFlags, ITypeInfo **ppTInfo,
                               DESCKIND *pDescKind, BINDPTR *pBindPtr) {
  if (!szName || !ppTInfo || !pDescKind || !pBindPtr) return E_INVALIDARG;
  *ppTInfo = nullptr;
  *pDescKind = DESCKIND_NONE;
  pBindPtr->lptcomp = nullptr;
  // Global names: module members and enumerators; a type's own name binds to its ITypeComp.
  for (uint32_t i = 0; i < lib_.types.size(); ++i) {
    const TypeInfo &t = lib_.types[i];
    if (t.kind == kTkModule || t.kind == kTkEnum) {
      for (size_t v = 0; v < t.vars.size(); ++v) {
        if (!names_equal(szName, t.vars[v].name)) continue;
        TypeInfoImpl *ti = info(i);
        HRESULT hr = ti->GetVarDesc(static_cast<UINT>(v), &pBindPtr->lpvardesc);
        if (FAILED(hr)) return hr;
        *pDescKind = DESCKIND_VARDESC;
        *ppTInfo = ti;
        ti->AddRef();
        return S_OK;
      }
    }
  }
  for (uint32_t i = 0; i < lib_.types.size(); ++i) {
    const TypeInfo &t = lib_.types[i];
    if ((t.kind == kTkModule || t.kind == kTkEnum) && names_equal(szName, t.name)) {
      TypeInfoImpl *ti = info(i);
      *pDescKind = DESCKIND_TYPECOMP;
      pBindPtr->lptcomp = static_cast<ITypeComp *>(ti);
      ti->AddRef();
      return S_OK;
    }
  }
  return S_OK;
}

STDMETHODIMP TypeLibImpl::BindType(LPOLESTR szName, ULONG, ITypeInfo **ppTInfo, ITypeComp **ppTComp) {
  if (!szName || !ppTInfo || !ppTComp) return E_INVALIDARG;
  *ppTInfo = nullptr;
  *ppTComp = nullptr;
  for (uint32_t i = 0; i < lib_.types.size(); ++i) {
    if (names_equal(szName, lib_.types[i].name)) {
      *ppTInfo = info(i);
      (*ppTInfo)->AddRef();
      return S_OK;
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Loading

namespace {

bool read_file(const std::string &path, std::vector<uint8_t> *out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

bool file_exists(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return static_cast<bool>(f);
}

HRESULT status_to_hresult(ReadStatus s) {
  switch (s) {
    case ReadStatus::ok: return S_OK;
    case ReadStatus::not_a_typelib: return TYPE_E_CANTLOADLIBRARY;
    case ReadStatus::unsupported_version: return TYPE_E_UNSUPFORMAT;
    case ReadStatus::corrupt: return TYPE_E_INVDATAREAD;
  }
  return TYPE_E_INVDATAREAD;
}

// The bytes of resource TYPELIB <id> of a shared library.
HRESULT read_resource(const std::u16string &path, WORD id, std::vector<uint8_t> *out) {
  HMODULE h = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!h) return TYPE_E_CANTLOADLIBRARY;
  HRESULT hr = TYPE_E_CANTLOADLIBRARY;
  if (HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(id), u"TYPELIB")) {
    HGLOBAL g = LoadResource(h, r);
    DWORD n = SizeofResource(h, r);
    const auto *p = static_cast<const uint8_t *>(g ? LockResource(g) : nullptr);
    if (p) {
      out->assign(p, p + n);
      hr = S_OK;
    }
  }
  FreeLibrary(h);
  return hr;
}

// The path made absolute against the current folder, with "." and ".." segments resolved
// lexically (symbolic links stay as named).
std::string absolute(const std::string &p) {
  std::string full = p;
  if (full.empty() || full[0] != '/') {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return p;
    full = std::string(buf) + "/" + p;
  }
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string seg = full.substr(start, end - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto &seg : parts) out += "/" + seg;
  return out.empty() ? "/" : out;
}

}  // namespace

HRESULT load(const char16_t *path16, ITypeLib **out) {
  std::string path = utf16_to_utf8(path16);
  if (path.empty()) return TYPE_E_CANTLOADLIBRARY;
  // "lib.so\2": resource 2 of the library.
  WORD resource = 1;
  size_t bs = path.rfind('\\');
  if (bs != std::string::npos && bs + 1 < path.size() &&
      std::all_of(path.begin() + static_cast<long>(bs) + 1, path.end(), ::isdigit) && path.size() - bs <= 6) {
    resource = static_cast<WORD>(std::stoul(path.substr(bs + 1)));
    path = path.substr(0, bs);
  }
  std::string file;
  if (path.find('/') != std::string::npos) {
    file = absolute(path);
  } else if (file_exists(path)) {
    file = absolute(path);
  } else if (std::string shared = share_dir() + "/" + path; file_exists(shared)) {
    file = std::move(shared);
  } else if (std::string reg; find_registered_file(path, &reg) && file_exists(reg)) {
    file = reg;
  } else {
    return TYPE_E_CANTLOADLIBRARY;
  }
  std::u16string key = utf8_to_utf16(file);
  if (resource != 1) key += u"\\" + utf8_to_utf16(std::to_string(resource));
  {
    std::lock_guard lock(g_cache_lock);
    auto it = g_cache.find(key);
    if (it != g_cache.end()) {
      it->second->AddRef();
      *out = it->second;
      return S_OK;
    }
  }
  std::vector<uint8_t> bytes;
  if (!read_file(file, &bytes)) return TYPE_E_CANTLOADLIBRARY;
  if (!has_signature(bytes.data(), bytes.size())) {
    static const uint8_t kElf[4] = {0x7f, 'E', 'L', 'F'};
    if (bytes.size() < 4 || std::memcmp(bytes.data(), kElf, 4) != 0) return TYPE_E_CANTLOADLIBRARY;
    std::vector<uint8_t> res;
    HRESULT hr = read_resource(utf8_to_utf16(file), resource, &res);
    if (FAILED(hr)) return hr;
    bytes.swap(res);
  }
  Library lib;
  HRESULT hr = status_to_hresult(deserialize(bytes.data(), bytes.size(), &lib));
  if (FAILED(hr)) return hr;
  auto *impl = new (std::nothrow) TypeLibImpl(std::move(lib), key);
  if (!impl) return E_OUTOFMEMORY;
  {
    std::lock_guard lock(g_cache_lock);
    auto it = g_cache.find(key);
    if (it != g_cache.end()) {
      // Another thread loaded it meanwhile: hand out that one.
      it->second->AddRef();
      *out = it->second;
    } else {
      g_cache[key] = impl;
      *out = impl;
      impl = nullptr;
    }
  }
  if (impl) impl->Release();
  return S_OK;
}

}  // namespace wxp::typelib

using namespace wxp::typelib;

WINOLEAUTAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib **pptlib) {
  if (!szFile || !pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  wxp::ComPtr<ITypeLib> tl;
  HRESULT hr;
  try {
    hr = load(szFile, tl.receive());
  } catch (...) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  bool bare = std::u16string_view(szFile).find(u'/') == std::u16string_view::npos;
  if (regkind == REGKIND_REGISTER || (regkind == REGKIND_DEFAULT && bare)) {
    const std::u16string &path = static_cast<TypeLibImpl *>(tl.get())->path();
    hr = RegisterTypeLib(tl.get(), path.c_str(), nullptr);
    if (FAILED(hr)) return hr;
  }
  *pptlib = tl.release();
  return S_OK;
}

WINOLEAUTAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib **pptlib) { return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib); }

WINOLEAUTAPI_(ULONG) LHashValOfNameSys(SYSKIND syskind, LCID lcid, const OLECHAR *szName) {
  if (!szName) return 0;
  // A case-insensitive FNV-1a hash of the name; the high word carries the system kind and locale
  // as Windows' does, so that callers may compare hashes from one library.
  uint32_t h = 2166136261u;
  for (const OLECHAR *p = szName; *p; ++p) {
    h ^= fold(*p);
    h *= 16777619u;
  }
  return (h & 0xffff) | ((static_cast<ULONG>(syskind) & 0xff) << 16) | ((lcid & 0xff) << 24);
}
