// The loaded form of a type library: ITypeLib and ITypeInfo over the shared model.
#pragma once
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "oleauto.h"
#include "typelib/tlb_model.h"
#include "wxp/com_ptr.h"

namespace wxp::typelib {

class TypeLibImpl;
struct CallPlan;  // how Invoke passes the arguments of one function (invoke.cpp)

// Hashing and comparison of member names without regard to case, folding as LHashValOfNameSys.
struct NameFoldHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view name) const;
};
struct NameFoldEq {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const;
};

// One function of a type as Invoke finds it by member id, with its call plan, made on first
// use and then read without a lock.
struct FuncEntry {
  MEMBERID id = 0;
  uint16_t invkind = 0;  // 0 marks an empty slot of FuncsById
  uint32_t position = 0;  // in the type's function list
  const wxtlb::Func *func = nullptr;
  mutable std::atomic<const CallPlan *> plan{nullptr};
};

// The functions of one type by member id: an open-addressed table of a power-of-two size at
// least twice the number of functions (Fibonacci hashing, linear probing), so that Invoke finds
// its function with a multiply and a probe or two. The functions of one id (a property's get and
// put share it) are met along the probe in declaration order, the order they were put in.
class FuncsById {
 public:
  explicit FuncsById(const std::vector<wxtlb::Func> &funcs);
  // The first function in declaration order with this id and one of the invoke kinds in
  // invkinds (every kind by default), or null.
  const FuncEntry *find(MEMBERID id, WORD invkinds = 0xffff) const {
    for (size_t i = hash(id);; i = (i + 1) & mask_) {
      const FuncEntry &e = slots_[i];
      if (!e.invkind) return nullptr;
      if (e.id == id && (e.invkind & invkinds)) return &e;
    }
  }

 private:
  size_t hash(MEMBERID id) const { return (static_cast<uint32_t>(id) * 0x9E3779B1u) >> shift_; }
  std::unique_ptr<FuncEntry[]> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 0;
};

// The members of one type, indexed when its library loads, so that a look-up by name or by
// member id costs the same for the first member and the last.
struct MemberIndex {
  // The function a name stands for in GetIDsOfNames: a property's put when it has one (its
  // parameter names are the ones a caller names), else the first function of that name.
  std::unordered_map<std::u16string, const wxtlb::Func *, NameFoldHash, NameFoldEq> func_by_name;
  std::unordered_map<std::u16string, const wxtlb::Var *, NameFoldHash, NameFoldEq> var_by_name;
  FuncsById funcs_by_id;
  std::unordered_set<MEMBERID> var_ids;

  explicit MemberIndex(const wxtlb::TypeInfo &t);
};

// HREFTYPE encoding: below kHrefIfaceHalf, an index into the library's reference table; with
// kHrefIfaceHalf set, the interface half of that reference (a dual's vtable view); with
// kHrefLocalIface set, the interface half of the local type with that index.
inline constexpr HREFTYPE kHrefIfaceHalf = 0x40000000u;
inline constexpr HREFTYPE kHrefLocalIface = 0x80000000u;

class TypeInfoImpl final : public ITypeInfo, public ITypeComp {
 public:
  TypeInfoImpl(TypeLibImpl *lib, uint32_t index, bool iface_view, const wxtlb::TypeInfo *model,
               const MemberIndex *members)
      : lib_(lib), index_(index), iface_view_(iface_view), model_(model), members_(members) {}

  const wxtlb::TypeInfo &model() const { return *model_; }
  const MemberIndex &members() const { return *members_; }
  TypeLibImpl *lib() const { return lib_; }
  uint32_t index() const { return index_; }
  bool is_dual() const { return (model().flags & wxtlb::kTfDual) && model().kind == wxtlb::kTkInterface; }
  // True for the dispatch half of a dual interface and for dispinterfaces.
  bool dispatch_view() const { return !iface_view_ && (is_dual() || model().kind == wxtlb::kTkDispatch); }
  TYPEKIND kind() const;

  // The function with this member id and one of the invoke kinds in invkinds, here or in a base,
  // together with the type info that holds it (not AddRef'ed: it lives as long as its library).
  const FuncEntry *find_func(MEMBERID memid, WORD invkinds, TypeInfoImpl **owner) {
    if (const FuncEntry *e = members_->funcs_by_id.find(memid, invkinds)) {
      *owner = this;
      return e;
    }
    return find_inherited_func(memid, invkinds, owner);
  }
  bool has_member(MEMBERID memid);
  // The interface half of this type (itself when it is not a dual's dispatch half).
  TypeInfoImpl *iface_half() { return iface_half_; }
  // Set by the library once both halves of a dual interface exist.
  void set_iface_half(TypeInfoImpl *half) { iface_half_ = half; }
  // The base type info (impl type 0) as an implementation of this platform, if any.
  TypeInfoImpl *base();

  // IUnknown: the type info lives as long as its library.
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // ITypeInfo
  STDMETHODIMP GetTypeAttr(TYPEATTR **ppTypeAttr) override;
  STDMETHODIMP GetTypeComp(ITypeComp **ppTComp) override;
  STDMETHODIMP GetFuncDesc(UINT index, FUNCDESC **ppFuncDesc) override;
  STDMETHODIMP GetVarDesc(UINT index, VARDESC **ppVarDesc) override;
  STDMETHODIMP GetNames(MEMBERID memid, BSTR *rgBstrNames, UINT cMaxNames, UINT *pcNames) override;
  STDMETHODIMP GetRefTypeOfImplType(UINT index, HREFTYPE *pRefType) override;
  STDMETHODIMP GetImplTypeFlags(UINT index, INT *pImplTypeFlags) override;
  STDMETHODIMP GetIDsOfNames(LPOLESTR *rgszNames, UINT cNames, MEMBERID *pMemId) override;
  STDMETHODIMP Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS *pDispParams, VARIANT *pVarResult,
                      EXCEPINFO *pExcepInfo, UINT *puArgErr) override;
  STDMETHODIMP GetDocumentation(MEMBERID memid, BSTR *pBstrName, BSTR *pBstrDocString, DWORD *pdwHelpContext,
                                BSTR *pBstrHelpFile) override;
  STDMETHODIMP GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR *pBstrDllName, BSTR *pBstrName,
                           WORD *pwOrdinal) override;
  STDMETHODIMP GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo **ppTInfo) override;
  STDMETHODIMP AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID *ppv) override;
  STDMETHODIMP CreateInstance(IUnknown *pUnkOuter, REFIID riid, PVOID *ppvObj) override;
  STDMETHODIMP GetMops(MEMBERID memid, BSTR *pBstrMops) override;
  STDMETHODIMP GetContainingTypeLib(ITypeLib **ppTLib, UINT *pIndex) override;
  STDMETHODIMP_(void) ReleaseTypeAttr(TYPEATTR *pTypeAttr) override;
  STDMETHODIMP_(void) ReleaseFuncDesc(FUNCDESC *pFuncDesc) override;
  STDMETHODIMP_(void) ReleaseVarDesc(VARDESC *pVarDesc) override;

  // ITypeComp
  STDMETHODIMP Bind(LPOLESTR szName, ULONG lHashVal, WORD wFlags, ITypeInfo **ppTInfo, DESCKIND *pDescKind,
                    BINDPTR *pBindPtr) override;
  STDMETHODIMP BindType(LPOLESTR szName, ULONG lHashVal, ITypeInfo **ppTInfo, ITypeComp **ppTComp) override;

  // The function as this view shows it (the dispatch half hides HRESULT and [retval]).
  wxtlb::Func view_func(const wxtlb::Func &f) const;

 private:
  const FuncEntry *find_inherited_func(MEMBERID memid, WORD invkinds, TypeInfoImpl **owner);

  TypeLibImpl *lib_;
  uint32_t index_;
  bool iface_view_;
  const wxtlb::TypeInfo *model_;  // the library's, which never changes once loaded
  const MemberIndex *members_;
  TypeInfoImpl *iface_half_ = this;
};

class TypeLibImpl final : public ITypeLib, public ITypeComp {
 public:
  TypeLibImpl(wxtlb::Library lib, std::u16string path);
  ~TypeLibImpl();

  const wxtlb::Library &model() const { return lib_; }
  const MemberIndex &members(uint32_t index) const { return *members_[index]; }
  const std::u16string &path() const { return path_; }
  TypeInfoImpl *info(uint32_t index, bool iface_view = false) {
    if (index >= infos_.size()) return nullptr;
    return iface_view ? iface_infos_[index].get() : infos_[index].get();
  }
  // The type info a reference names (AddRef'ed), loading the imported library when needed.
  HRESULT resolve(HREFTYPE href, ITypeInfo **out);
  // The call plan of one of owner's functions, made by make on first use.
  const CallPlan *plan(TypeInfoImpl *owner, const FuncEntry &e,
                       std::shared_ptr<CallPlan> (*make)(TypeInfoImpl *, const wxtlb::Func *)) {
    if (const CallPlan *made = e.plan.load(std::memory_order_acquire)) return made;
    return make_plan(owner, e, make);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP_(UINT) GetTypeInfoCount() override;
  STDMETHODIMP GetTypeInfo(UINT index, ITypeInfo **ppTInfo) override;
  STDMETHODIMP GetTypeInfoType(UINT index, TYPEKIND *pTKind) override;
  STDMETHODIMP GetTypeInfoOfGuid(REFGUID guid, ITypeInfo **ppTinfo) override;
  STDMETHODIMP GetLibAttr(TLIBATTR **ppTLibAttr) override;
  STDMETHODIMP GetTypeComp(ITypeComp **ppTComp) override;
  STDMETHODIMP GetDocumentation(INT index, BSTR *pBstrName, BSTR *pBstrDocString, DWORD *pdwHelpContext,
                                BSTR *pBstrHelpFile) override;
  STDMETHODIMP IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL *pfName) override;
  STDMETHODIMP FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo **ppTInfo, MEMBERID *rgMemId,
                        USHORT *pcFound) override;
  STDMETHODIMP_(void) ReleaseTLibAttr(TLIBATTR *pTLibAttr) override;

  STDMETHODIMP Bind(LPOLESTR szName, ULONG lHashVal, WORD wFlags, ITypeInfo **ppTInfo, DESCKIND *pDescKind,
                    BINDPTR *pBindPtr) override;
  STDMETHODIMP BindType(LPOLESTR szName, ULONG lHashVal, ITypeInfo **ppTInfo, ITypeComp **ppTComp) override;

 private:
  HRESULT import(uint32_t i, ITypeLib **out);
  const CallPlan *make_plan(TypeInfoImpl *owner, const FuncEntry &e,
                            std::shared_ptr<CallPlan> (*make)(TypeInfoImpl *, const wxtlb::Func *));

  std::atomic<ULONG> refs_{1};
  wxtlb::Library lib_;
  std::u16string path_;
  std::vector<std::unique_ptr<TypeInfoImpl>> infos_, iface_infos_;
  std::mutex imports_lock_;  // guards imports_
  std::vector<ComPtr<ITypeLib>> imports_;
  std::vector<std::unique_ptr<MemberIndex>> members_;  // by type index
  std::mutex plans_lock_;  // guards plans_ and the making of a plan
  std::vector<std::shared_ptr<CallPlan>> plans_;  // owns every plan the function entries point to
};

// Case-insensitive comparison of a UTF-16 name with a stored UTF-8 name.
bool names_equal(const OLECHAR *a, const std::string &b);
BSTR to_bstr(const std::string &utf8);
// Fills a VARIANT from a stored value.
void value_to_variant(const wxtlb::Value &v, VARIANT *out);

// Loads a type library from a file or a shared library's resource; path is as the caller gave it.
HRESULT load(const char16_t *path, ITypeLib **out);
// The registered type library file whose name (last path component) is file, if any.
bool find_registered_file(const std::string &file, std::string *path);
// The installation's share/ folder (next to bin/, where libwendaxplatform.so lives).
std::string share_dir();

// Invocation through type information (invoke.cpp).
HRESULT invoke(TypeInfoImpl *ti, void *instance, MEMBERID memid, WORD flags, DISPPARAMS *params, VARIANT *result,
               EXCEPINFO *excep, UINT *arg_err);

}  // namespace wxp::typelib
