// The in-memory form of a type library and its binary file format. Plain C++: the IDL compiler
// (a host program) and the platform's loader share this code, so that writer and reader agree.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wxtlb {

// Numeric values of the automation enumerations, as published.
enum : uint16_t {
  kVtEmpty = 0, kVtNull = 1, kVtI2 = 2, kVtI4 = 3, kVtR4 = 4, kVtR8 = 5, kVtCy = 6, kVtDate = 7,
  kVtBstr = 8, kVtDispatch = 9, kVtError = 10, kVtBool = 11, kVtVariant = 12, kVtUnknown = 13,
  kVtDecimal = 14, kVtI1 = 16, kVtUi1 = 17, kVtUi2 = 18, kVtUi4 = 19, kVtI8 = 20, kVtUi8 = 21,
  kVtInt = 22, kVtUint = 23, kVtVoid = 24, kVtHresult = 25, kVtPtr = 26, kVtSafeArray = 27,
  kVtCArray = 28, kVtUserDefined = 29, kVtLpstr = 30, kVtLpwstr = 31, kVtRecord = 36,
  kVtIntPtr = 37, kVtUintPtr = 38,
};
enum : uint16_t {
  kTkEnum = 0, kTkRecord = 1, kTkModule = 2, kTkInterface = 3, kTkDispatch = 4, kTkCoclass = 5,
  kTkAlias = 6, kTkUnion = 7, kTkMax = 8,
};
enum : uint16_t { kFuncVirtual = 0, kFuncPureVirtual = 1, kFuncNonVirtual = 2, kFuncStatic = 3, kFuncDispatch = 4 };
enum : uint16_t { kInvokeFunc = 1, kInvokePropGet = 2, kInvokePropPut = 4, kInvokePropPutRef = 8 };
enum : uint16_t { kVarPerInstance = 0, kVarStatic = 1, kVarConst = 2, kVarDispatch = 3 };
enum : uint16_t { kCcCdecl = 1, kCcStdcall = 4 };
enum : uint16_t { kSysWin16 = 0, kSysWin32 = 1, kSysMac = 2, kSysWin64 = 3 };
enum : uint16_t {
  kParamIn = 0x1, kParamOut = 0x2, kParamLcid = 0x4, kParamRetval = 0x8, kParamOpt = 0x10,
  kParamHasDefault = 0x20,
};
enum : uint16_t {
  kTfAppObject = 0x1, kTfCanCreate = 0x2, kTfLicensed = 0x4, kTfPreDeclId = 0x8, kTfHidden = 0x10,
  kTfControl = 0x20, kTfDual = 0x40, kTfNonExtensible = 0x80, kTfOleAutomation = 0x100,
  kTfRestricted = 0x200, kTfAggregatable = 0x400, kTfDispatchable = 0x1000,
};
enum : uint16_t { kFfRestricted = 0x1, kFfSource = 0x2, kFfBindable = 0x4, kFfHidden = 0x40, kFfDefaultCollElem = 0x100 };
enum : uint16_t { kVfReadOnly = 0x1, kVfSource = 0x2, kVfBindable = 0x4, kVfHidden = 0x40, kVfRestricted = 0x80 };
enum : int32_t { kIfDefault = 0x1, kIfSource = 0x2, kIfRestricted = 0x4, kIfDefaultVtable = 0x8 };
enum : uint16_t { kLfRestricted = 0x1, kLfControl = 0x2, kLfHidden = 0x4, kLfHasDiskImage = 0x8 };

struct Guid {
  uint32_t d1 = 0;
  uint16_t d2 = 0, d3 = 0;
  uint8_t d4[8] = {};
  bool operator==(const Guid &o) const;
  bool is_null() const;
};
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string guid_to_string(const Guid &g);
// Accepts the bare 8-4-4-4-12 form, with or without braces.
bool guid_from_string(const std::string &s, Guid *out);

struct TypeDesc {
  uint16_t vt = kVtEmpty;
  std::shared_ptr<TypeDesc> inner;  // the pointee (VT_PTR) or element (VT_SAFEARRAY, VT_CARRAY)
  uint32_t href = 0;                // VT_USERDEFINED: index into Library::refs
  uint32_t count = 0;               // VT_CARRAY: number of elements (one dimension)
};

// A constant or default value.
struct Value {
  uint16_t vt = kVtEmpty;
  int64_t i = 0;     // integer kinds, VT_BOOL, VT_CY (scaled), VT_ERROR
  double d = 0;      // VT_R4, VT_R8, VT_DATE
  std::string s;     // VT_BSTR, VT_LPSTR, VT_LPWSTR (UTF-8)
};

struct Param {
  std::string name;
  TypeDesc type;
  uint16_t flags = 0;
  Value def;  // meaningful when flags has kParamHasDefault
};

struct Func {
  std::string name, doc;
  uint32_t helpctx = 0;
  int32_t memid = 0;
  uint16_t funckind = kFuncPureVirtual, invkind = kInvokeFunc, callconv = kCcStdcall;
  int16_t ovft = 0;  // byte offset of the vtable slot
  uint16_t flags = 0;
  int16_t params_opt = 0;
  TypeDesc ret;
  std::vector<Param> params;
};

struct Var {
  std::string name, doc;
  uint32_t helpctx = 0;
  int32_t memid = 0;
  uint16_t varkind = kVarPerInstance, flags = 0;
  uint32_t oinst = 0;
  TypeDesc type;
  Value value;  // VAR_CONST
};

struct ImplType {
  uint32_t href = 0;
  int32_t flags = 0;
};

struct TypeInfo {
  uint16_t kind = kTkInterface;
  std::string name, doc;
  uint32_t helpctx = 0;
  Guid guid;
  uint16_t flags = 0, major = 0, minor = 0;
  uint32_t size = 0;     // cbSizeInstance
  uint16_t align = 0;    // cbAlignment
  uint16_t vft = 0;      // cbSizeVft: bytes of the whole vtable including inherited slots
  TypeDesc alias;        // TKIND_ALIAS
  std::vector<ImplType> impls;
  std::vector<Func> funcs;
  std::vector<Var> vars;
};

struct Import {
  std::string file;  // as named in importlib()
  Guid libid;
  uint16_t major = 0, minor = 0;
  uint32_t lcid = 0;
};

// A reference to a type: in this library (import == -1, by index) or in an imported one (by GUID,
// or by name for types without one).
struct TypeRef {
  int32_t import = -1;
  uint32_t index = 0;
  Guid guid;
  std::string name;
};

struct Library {
  std::string name, doc, helpfile;
  uint32_t helpctx = 0;
  Guid libid;
  uint32_t lcid = 0;
  uint16_t major = 0, minor = 0, syskind = kSysWin64, flags = kLfHasDiskImage;
  std::vector<Import> imports;
  std::vector<TypeRef> refs;
  std::vector<TypeInfo> types;
};

// The file's signature: the first eight bytes.
inline constexpr char kSignature[8] = {'W', 'X', 'T', 'L', 'B', '\x1a', '\r', '\n'};
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr size_t kHeaderSize = 20;

std::vector<uint8_t> serialize(const Library &lib);

enum class ReadStatus { ok, not_a_typelib, unsupported_version, corrupt };
// Reads and checks a whole file image; on failure *out is untouched.
ReadStatus deserialize(const uint8_t *data, size_t size, Library *out);
bool has_signature(const uint8_t *data, size_t size);

}  // namespace wxtlb
