// SAFEARRAY descriptors, data and elements.
//
// Layout as on Windows: the descriptor is preceded by 16 bytes of extra data. With
// FADF_HAVEVARTYPE the element VARTYPE sits in the 4 bytes right before the descriptor; with
// FADF_HAVEIID the 16 bytes hold the interface IID. The descriptor keeps its bounds in reverse
// order of the dimensions: rgsabound[cDims - 1] is dimension 1, the least significant one, which
// rgIndices[0] indexes.
#include <cstdlib>
#include <cstring>

#include "wxp/oleauto_bstr.h"
#include "wxp/oleauto_safearray.h"
#include "wxp/oleauto_variant.h"

namespace {

constexpr size_t kPrefix = 16;
constexpr UINT kMaxDims = 0xFFFF;
constexpr ULONG kMaxLocks = 0xFFFF;
// Features that describe storage the descriptor's owner provides, not the array's contents.
constexpr USHORT kStorageFeatures = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

size_t descriptor_size(UINT dims) { return sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

char *block_of(SAFEARRAY *psa) { return reinterpret_cast<char *>(psa) - kPrefix; }

DWORD *vartype_slot(SAFEARRAY *psa) { return reinterpret_cast<DWORD *>(reinterpret_cast<char *>(psa) - 4); }

GUID *iid_slot(SAFEARRAY *psa) { return reinterpret_cast<GUID *>(block_of(psa)); }

// Element size of a VARTYPE that a SAFEARRAY may hold; 0 for the others.
ULONG element_size(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(IUnknown *);
    case VT_VARIANT:
      return sizeof(VARIANT);
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    default:
      return 0;
  }
}

USHORT type_features(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_VARIANT;
    default:
      return 0;
  }
}

// Number of elements over all dimensions; false when it overflows.
bool cell_count(const SAFEARRAY *psa, size_t &count) {
  size_t n = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const size_t c = psa->rgsabound[d].cElements;
    if (c != 0 && n > SIZE_MAX / c) return false;
    n *= c;
  }
  count = n;
  return true;
}

bool data_size(const SAFEARRAY *psa, size_t &bytes) {
  size_t count;
  if (!cell_count(psa, count)) return false;
  if (psa->cbElements != 0 && count > SIZE_MAX / psa->cbElements) return false;
  bytes = count * psa->cbElements;
  return true;
}

// Offset in elements of the cell at rgIndices; rgIndices[0] goes with dimension 1, which is
// stored last in the descriptor and varies fastest.
HRESULT cell_offset(const SAFEARRAY *psa, const LONG *rgIndices, size_t &offset) {
  size_t cell = 0;
  size_t stride = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    const SAFEARRAYBOUND &b = psa->rgsabound[psa->cDims - 1 - i];
    const int64_t rel = static_cast<int64_t>(rgIndices[i]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<int64_t>(b.cElements)) return DISP_E_BADINDEX;
    cell += static_cast<size_t>(rel) * stride;
    stride *= b.cElements;
  }
  offset = cell;
  return S_OK;
}

// Frees or releases what `count` elements at `data` own; the memory keeps its bytes.
void release_elements(USHORT features, ULONG cb, void *data, size_t count) {
  if (data == nullptr) return;
  char *p = static_cast<char *>(data);
  if (features & FADF_BSTR) {
    for (size_t i = 0; i < count; ++i) SysFreeString(reinterpret_cast<BSTR *>(p)[i]);
  } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    for (size_t i = 0; i < count; ++i) {
      IUnknown *unk = reinterpret_cast<IUnknown **>(p)[i];
      if (unk != nullptr) unk->Release();
    }
  } else if (features & FADF_VARIANT) {
    for (size_t i = 0; i < count; ++i) VariantClear(reinterpret_cast<VARIANT *>(p + i * cb));
  }
}

// Frees or releases what `count` elements at `data` own and zeroes them.
void clear_elements(USHORT features, ULONG cb, void *data, size_t count) {
  if (data == nullptr) return;
  release_elements(features, cb, data, count);
  std::memset(data, 0, count * cb);
}

// Copies one element from src to dst with the ownership rules of the array's type: BSTRs are
// duplicated, VARIANTs copied with VariantCopy, interfaces AddRef'ed. dst holds nothing owned.
HRESULT copy_element(USHORT features, ULONG cb, void *dst, const void *src) {
  if (features & FADF_BSTR) {
    BSTR from = *static_cast<const BSTR *>(src);
    BSTR copy = nullptr;
    if (from != nullptr) {
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(from), SysStringByteLen(from));
      if (copy == nullptr) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR *>(dst) = copy;
  } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown *unk = *static_cast<IUnknown *const *>(src);
    if (unk != nullptr) unk->AddRef();
    *static_cast<IUnknown **>(dst) = unk;
  } else if (features & FADF_VARIANT) {
    VariantInit(static_cast<VARIANT *>(dst));
    return VariantCopy(static_cast<VARIANT *>(dst), static_cast<const VARIANT *>(src));
  } else {
    std::memcpy(dst, src, cb);
  }
  return S_OK;
}

// Lock count changes are atomic: several threads may access one array.
bool try_lock(SAFEARRAY *psa) {
  ULONG locks = __atomic_load_n(&psa->cLocks, __ATOMIC_RELAXED);
  do {
    if (locks >= kMaxLocks) return false;
  } while (!__atomic_compare_exchange_n(&psa->cLocks, &locks, locks + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
  return true;
}

bool try_unlock(SAFEARRAY *psa) {
  ULONG locks = __atomic_load_n(&psa->cLocks, __ATOMIC_RELAXED);
  do {
    if (locks == 0) return false;
  } while (!__atomic_compare_exchange_n(&psa->cLocks, &locks, locks - 1, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
  return true;
}

bool is_locked(const SAFEARRAY *psa) { return __atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE) != 0; }

HRESULT alloc_descriptor(UINT dims, SAFEARRAY **out) {
  if (out == nullptr || dims == 0 || dims > kMaxDims) return E_INVALIDARG;
  char *block = static_cast<char *>(std::calloc(1, kPrefix + descriptor_size(dims)));
  if (block == nullptr) return E_OUTOFMEMORY;
  auto *psa = reinterpret_cast<SAFEARRAY *>(block + kPrefix);
  psa->cDims = static_cast<USHORT>(dims);
  *out = psa;
  return S_OK;
}

// A descriptor for element type vt. Interface arrays carry an IID (the one given, else
// IID_IUnknown or IID_IDispatch); the others their VARTYPE. A type that has no element size
// here gets elements of size 0, as the descriptor functions accept any VARTYPE.
HRESULT alloc_typed_descriptor(VARTYPE vt, UINT dims, const IID *iid, SAFEARRAY **out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  SAFEARRAY *psa = nullptr;
  const HRESULT hr = alloc_descriptor(dims, &psa);
  if (FAILED(hr)) return hr;
  psa->cbElements = element_size(vt);
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    psa->fFeatures = static_cast<USHORT>(FADF_HAVEIID | type_features(vt));
    *iid_slot(psa) = iid != nullptr ? *iid : vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
  } else {
    psa->fFeatures = static_cast<USHORT>(FADF_HAVEVARTYPE | type_features(vt));
    *vartype_slot(psa) = vt;
  }
  *out = psa;
  return S_OK;
}

void free_descriptor(SAFEARRAY *psa) { std::free(block_of(psa)); }

// How the data of a new array starts out: zeroed, as the SafeArray functions hand it out, or
// left as the allocator gives it, for a caller that writes every element at once.
enum class Fill { kZeroed, kUninitialized };

HRESULT alloc_data(SAFEARRAY *psa, Fill fill) {
  if (psa == nullptr) return E_INVALIDARG;
  size_t bytes;
  if (!data_size(psa, bytes)) return E_OUTOFMEMORY;
  // The elements' ownership follows the stored type, also where the owner set the type itself.
  if (psa->fFeatures & FADF_HAVEVARTYPE) psa->fFeatures |= type_features(static_cast<VARTYPE>(*vartype_slot(psa)));
  // Never a null block, even for no elements: the data pointer tells an allocated array.
  const size_t block = bytes == 0 ? 1 : bytes;
  void *data = fill == Fill::kZeroed ? std::calloc(1, block) : std::malloc(block);
  if (data == nullptr) return E_OUTOFMEMORY;
  psa->pvData = data;
  return S_OK;
}

SAFEARRAY *create(VARTYPE vt, UINT dims, const SAFEARRAYBOUND *bounds, const IID *iid, USHORT extra = 0,
                  Fill fill = Fill::kZeroed) {
  if (bounds == nullptr || dims == 0 || element_size(vt) == 0) return nullptr;
  SAFEARRAY *psa = nullptr;
  if (FAILED(alloc_typed_descriptor(vt, dims, iid, &psa))) return nullptr;
  psa->fFeatures |= extra;
  for (UINT i = 0; i < dims; ++i) psa->rgsabound[dims - 1 - i] = bounds[i];
  if (FAILED(alloc_data(psa, fill))) {
    free_descriptor(psa);
    return nullptr;
  }
  return psa;
}

}  // namespace

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY **ppsaOut) {
  return alloc_descriptor(cDims, ppsaOut);
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY **ppsaOut) {
  return alloc_typed_descriptor(vt, cDims, nullptr, ppsaOut);
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayAllocData(SAFEARRAY *psa) { return alloc_data(psa, Fill::kZeroed); }

EXTERN_C WXP_API SAFEARRAY *STDAPICALLTYPE SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND *rgsabound) {
  return create(vt, cDims, rgsabound, nullptr);
}

// pvExtra is the IID of the interface for VT_UNKNOWN and VT_DISPATCH; records are not supported.
EXTERN_C WXP_API SAFEARRAY *STDAPICALLTYPE SafeArrayCreateEx(VARTYPE vt, UINT cDims, SAFEARRAYBOUND *rgsabound,
                                                             PVOID pvExtra) {
  return create(vt, cDims, rgsabound, static_cast<const IID *>(pvExtra));
}

EXTERN_C WXP_API SAFEARRAY *STDAPICALLTYPE SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND bound{cElements, lLbound};
  return create(vt, 1, &bound, nullptr, FADF_CREATEVECTOR);
}

EXTERN_C WXP_API SAFEARRAY *STDAPICALLTYPE WxpSafeArrayCreateVectorUninitialized(VARTYPE vt, LONG lLbound,
                                                                                  ULONG cElements) {
  // Elements that own something would be freed or released from whatever bytes they hold.
  if (type_features(vt) != 0) return nullptr;
  SAFEARRAYBOUND bound{cElements, lLbound};
  return create(vt, 1, &bound, nullptr, FADF_CREATEVECTOR, Fill::kUninitialized);
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayDestroyData(SAFEARRAY *psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (is_locked(psa)) return DISP_E_ARRAYISLOCKED;
  if (psa->pvData == nullptr) return S_OK;
  size_t count = 0;
  cell_count(psa, count);
  // Storage that the owner provides stays where it is, its contents released and zeroed; the
  // array's own storage is freed, so its bytes need no zeroing.
  if (psa->fFeatures & kStorageFeatures) {
    clear_elements(psa->fFeatures, psa->cbElements, psa->pvData, count);
  } else {
    release_elements(psa->fFeatures, psa->cbElements, psa->pvData, count);
    std::free(psa->pvData);
    psa->pvData = nullptr;
  }
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayDestroyDescriptor(SAFEARRAY *psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (is_locked(psa)) return DISP_E_ARRAYISLOCKED;
  if (psa->fFeatures & kStorageFeatures) return S_OK;
  free_descriptor(psa);
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayDestroy(SAFEARRAY *psa) {
  if (psa == nullptr) return S_OK;
  if (is_locked(psa)) return DISP_E_ARRAYISLOCKED;
  HRESULT hr = SafeArrayDestroyData(psa);
  if (FAILED(hr)) return hr;
  return SafeArrayDestroyDescriptor(psa);
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayRedim(SAFEARRAY *psa, SAFEARRAYBOUND *psaboundNew) {
  if (psa == nullptr || psaboundNew == nullptr) return E_INVALIDARG;
  if (is_locked(psa)) return DISP_E_ARRAYISLOCKED;
  if (psa->fFeatures & (FADF_FIXEDSIZE | kStorageFeatures)) return DISP_E_ARRAYISLOCKED;
  // Only the most significant dimension (stored first) changes, so cells keep their offsets.
  size_t old_count = 0, inner = 1;
  cell_count(psa, old_count);
  for (USHORT d = 1; d < psa->cDims; ++d) inner *= psa->rgsabound[d].cElements;
  const size_t new_cells = inner * psaboundNew->cElements;
  if (psaboundNew->cElements != 0 && new_cells / psaboundNew->cElements != inner) return E_OUTOFMEMORY;
  if (psa->cbElements != 0 && new_cells > SIZE_MAX / psa->cbElements) return E_OUTOFMEMORY;
  const size_t cb = psa->cbElements;
  if (new_cells < old_count) {
    clear_elements(psa->fFeatures, psa->cbElements, static_cast<char *>(psa->pvData) + new_cells * cb,
                   old_count - new_cells);
  }
  void *data = std::realloc(psa->pvData, new_cells == 0 ? 1 : new_cells * cb);
  if (data == nullptr) return E_OUTOFMEMORY;
  if (new_cells > old_count) std::memset(static_cast<char *>(data) + old_count * cb, 0, (new_cells - old_count) * cb);
  psa->pvData = data;
  psa->rgsabound[0] = *psaboundNew;
  return S_OK;
}

EXTERN_C WXP_API UINT STDAPICALLTYPE SafeArrayGetDim(SAFEARRAY *psa) { return psa == nullptr ? 0 : psa->cDims; }

EXTERN_C WXP_API UINT STDAPICALLTYPE SafeArrayGetElemsize(SAFEARRAY *psa) {
  return psa == nullptr ? 0 : psa->cbElements;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayGetLBound(SAFEARRAY *psa, UINT nDim, LONG *plLbound) {
  if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayGetUBound(SAFEARRAY *psa, UINT nDim, LONG *plUbound) {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND &b = psa->rgsabound[psa->cDims - nDim];
  *plUbound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayLock(SAFEARRAY *psa) {
  if (psa == nullptr) return E_INVALIDARG;
  return try_lock(psa) ? S_OK : E_UNEXPECTED;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayUnlock(SAFEARRAY *psa) {
  if (psa == nullptr) return E_INVALIDARG;
  return try_unlock(psa) ? S_OK : E_UNEXPECTED;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayAccessData(SAFEARRAY *psa, void **ppvData) {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  if (!try_lock(psa)) return E_UNEXPECTED;
  *ppvData = psa->pvData;
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayUnaccessData(SAFEARRAY *psa) { return SafeArrayUnlock(psa); }

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayPtrOfIndex(SAFEARRAY *psa, LONG *rgIndices, void **ppvData) {
  if (psa == nullptr || rgIndices == nullptr || ppvData == nullptr) return E_INVALIDARG;
  size_t cell;
  const HRESULT hr = cell_offset(psa, rgIndices, cell);
  if (FAILED(hr)) return hr;
  *ppvData = static_cast<char *>(psa->pvData) + cell * psa->cbElements;
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayGetElement(SAFEARRAY *psa, LONG *rgIndices, void *pv) {
  if (psa == nullptr || rgIndices == nullptr || pv == nullptr) return E_INVALIDARG;
  size_t cell;
  HRESULT hr = cell_offset(psa, rgIndices, cell);
  if (FAILED(hr)) return hr;
  if (!try_lock(psa)) return E_UNEXPECTED;
  const char *src = static_cast<const char *>(psa->pvData) + cell * psa->cbElements;
  hr = copy_element(psa->fFeatures, psa->cbElements, pv, src);
  try_unlock(psa);
  return hr;
}

// pv is the BSTR or interface pointer itself for arrays of those, a pointer to the value otherwise.
EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayPutElement(SAFEARRAY *psa, LONG *rgIndices, void *pv) {
  if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
  const USHORT features = psa->fFeatures;
  const bool pointer_itself = (features & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) != 0;
  if (pv == nullptr && !pointer_itself) return E_INVALIDARG;
  size_t cell;
  HRESULT hr = cell_offset(psa, rgIndices, cell);
  if (FAILED(hr)) return hr;
  if (!try_lock(psa)) return E_UNEXPECTED;
  char *dst = static_cast<char *>(psa->pvData) + cell * psa->cbElements;
  if (features & FADF_BSTR) {
    BSTR copy = nullptr;
    hr = copy_element(features, psa->cbElements, &copy, &pv);
    if (SUCCEEDED(hr)) {
      SysFreeString(*reinterpret_cast<BSTR *>(dst));
      *reinterpret_cast<BSTR *>(dst) = copy;
    }
  } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto *unk = static_cast<IUnknown *>(pv);
    if (unk != nullptr) unk->AddRef();
    IUnknown *old = *reinterpret_cast<IUnknown **>(dst);
    *reinterpret_cast<IUnknown **>(dst) = unk;
    if (old != nullptr) old->Release();
  } else if (features & FADF_VARIANT) {
    // VariantCopy clears the old element first.
    hr = VariantCopy(reinterpret_cast<VARIANT *>(dst), static_cast<const VARIANT *>(pv));
  } else {
    std::memcpy(dst, pv, psa->cbElements);
  }
  try_unlock(psa);
  return hr;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayGetVartype(SAFEARRAY *psa, VARTYPE *pvt) {
  if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
  const USHORT f = psa->fFeatures;
  if (f & FADF_RECORD) {
    *pvt = VT_RECORD;
  } else if (f & FADF_HAVEIID) {
    *pvt = (f & FADF_DISPATCH) ? VT_DISPATCH : VT_UNKNOWN;
  } else if (f & FADF_HAVEVARTYPE) {
    *pvt = static_cast<VARTYPE>(*vartype_slot(psa));
  } else if (f & FADF_BSTR) {
    *pvt = VT_BSTR;
  } else if (f & FADF_UNKNOWN) {
    *pvt = VT_UNKNOWN;
  } else if (f & FADF_DISPATCH) {
    *pvt = VT_DISPATCH;
  } else if (f & FADF_VARIANT) {
    *pvt = VT_VARIANT;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayCopyData(SAFEARRAY *psaSource, SAFEARRAY *psaTarget) {
  if (psaSource == nullptr || psaTarget == nullptr || psaSource == psaTarget) return E_INVALIDARG;
  if (psaSource->cDims != psaTarget->cDims || psaSource->cbElements != psaTarget->cbElements) return E_INVALIDARG;
  for (USHORT d = 0; d < psaSource->cDims; ++d) {
    if (psaSource->rgsabound[d].cElements != psaTarget->rgsabound[d].cElements) return E_INVALIDARG;
  }
  if (psaSource->pvData == nullptr || psaTarget->pvData == nullptr) return E_INVALIDARG;
  size_t count = 0;
  cell_count(psaSource, count);
  const ULONG cb = psaSource->cbElements;
  const USHORT features = psaSource->fFeatures;
  clear_elements(psaTarget->fFeatures, cb, psaTarget->pvData, count);
  if (!(features & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT))) {
    std::memcpy(psaTarget->pvData, psaSource->pvData, count * cb);
    return S_OK;
  }
  for (size_t i = 0; i < count; ++i) {
    const HRESULT hr = copy_element(features, cb, static_cast<char *>(psaTarget->pvData) + i * cb,
                                    static_cast<const char *>(psaSource->pvData) + i * cb);
    if (FAILED(hr)) {
      clear_elements(features, cb, psaTarget->pvData, count);
      return hr;
    }
  }
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayCopy(SAFEARRAY *psa, SAFEARRAY **ppsaOut) {
  if (ppsaOut == nullptr) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (psa == nullptr) return S_OK;
  if (psa->pvData == nullptr) return E_INVALIDARG;  // a descriptor without data
  if (psa->fFeatures & FADF_RECORD) return E_NOTIMPL;
  SAFEARRAY *copy = nullptr;
  HRESULT hr = alloc_descriptor(psa->cDims, &copy);
  if (FAILED(hr)) return hr;
  std::memcpy(block_of(copy), block_of(psa), kPrefix);
  copy->fFeatures = static_cast<USHORT>(psa->fFeatures & ~kStorageFeatures);
  copy->cbElements = psa->cbElements;
  std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
  hr = SafeArrayAllocData(copy);
  if (SUCCEEDED(hr)) hr = SafeArrayCopyData(psa, copy);
  if (FAILED(hr)) {
    std::free(copy->pvData);
    free_descriptor(copy);
    return hr;
  }
  *ppsaOut = copy;
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArrayGetIID(SAFEARRAY *psa, GUID *pguid) {
  if (psa == nullptr || pguid == nullptr || !(psa->fFeatures & FADF_HAVEIID)) return E_INVALIDARG;
  *pguid = *iid_slot(psa);
  return S_OK;
}

EXTERN_C WXP_API HRESULT STDAPICALLTYPE SafeArraySetIID(SAFEARRAY *psa, REFGUID guid) {
  if (psa == nullptr || !(psa->fFeatures & FADF_HAVEIID)) return E_INVALIDARG;
  *iid_slot(psa) = guid;
  return S_OK;
}
