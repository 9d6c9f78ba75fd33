// VARIANT life cycle: VariantInit, VariantClear, VariantCopy, VariantCopyInd.
#include <cstring>

#include "oleauto/var_internal.h"
#include "wxp/oleauto_safearray.h"

namespace wxp::oa {
namespace {

bool base_type_ok(VARTYPE t) {
  switch (t) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT:
    case VT_UNKNOWN: case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: case VT_RECORD:
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT validate_vt(VARTYPE vt) {
  if (vt & (VT_VECTOR | VT_RESERVED)) return DISP_E_BADVARTYPE;
  VARTYPE base = vt & VT_TYPEMASK;
  if (!base_type_ok(base)) return DISP_E_BADVARTYPE;
  if (vt & (VT_ARRAY | VT_BYREF)) {
    return (base == VT_EMPTY || base == VT_NULL) ? DISP_E_BADVARTYPE : S_OK;
  }
  return base == VT_VARIANT ? DISP_E_BADVARTYPE : S_OK;
}

HRESULT deref_shallow(const VARIANT *src, VARIANT &out) {
  VARTYPE vt = V_VT(src);
  if (!(vt & VT_BYREF)) {
    out = *src;
    return S_OK;
  }
  VARTYPE base = vt & ~VT_BYREF;
  std::memset(&out, 0, sizeof out);
  if (!V_BYREF(src)) return E_INVALIDARG;
  if (base == VT_VARIANT) {
    const VARIANT *inner = V_VARIANTREF(src);
    if (V_VT(inner) == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
    out = *inner;
    return S_OK;
  }
  if (base & VT_ARRAY) {
    out.parray = *V_ARRAYREF(src);
  } else {
    switch (base) {
      case VT_I1: case VT_UI1: out.bVal = *V_UI1REF(src); break;
      case VT_I2: case VT_UI2: case VT_BOOL: out.iVal = *V_I2REF(src); break;
      case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: out.lVal = *V_I4REF(src); break;
      case VT_R4: out.fltVal = *V_R4REF(src); break;
      case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: out.llVal = *V_I8REF(src); break;
      case VT_BSTR: out.bstrVal = *V_BSTRREF(src); break;
      case VT_DISPATCH: case VT_UNKNOWN: out.punkVal = *V_UNKNOWNREF(src); break;
      case VT_DECIMAL: out.decVal = *V_DECIMALREF(src); break;
      default: return DISP_E_BADVARTYPE;  // VT_RECORD by reference is not dereferenced
    }
  }
  V_VT(&out) = base;
  return S_OK;
}

}  // namespace wxp::oa

using namespace wxp::oa;

void VariantInit(VARIANTARG *pvarg) {
  if (!pvarg) return;
  V_VT(pvarg) = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG *pvarg) {
  if (!pvarg) return E_INVALIDARG;
  VARTYPE vt = V_VT(pvarg);
  HRESULT hr = validate_vt(vt);
  if (FAILED(hr)) return hr;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      if (V_ARRAY(pvarg)) {
        hr = SafeArrayDestroy(V_ARRAY(pvarg));
        if (FAILED(hr)) return hr;  // a locked array stays where it is
      }
    } else {
      switch (vt) {
        case VT_BSTR:
          SysFreeString(V_BSTR(pvarg));
          break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
          if (V_UNKNOWN(pvarg)) V_UNKNOWN(pvarg)->Release();
          break;
        case VT_RECORD:
          // The record's contents belong to its IRecordInfo, which this layer does not drive;
          // only the reference to the record information is given up.
          if (V_RECORDINFO(pvarg)) reinterpret_cast<IUnknown *>(V_RECORDINFO(pvarg))->Release();
          break;
        default:
          break;
      }
    }
  }
  // Only the type changes: the payload is left as it was.
  V_VT(pvarg) = VT_EMPTY;
  return S_OK;
}

namespace {

// A deep copy of a VARIANT that is not by reference into raw storage.
HRESULT copy_value(VARIANT *dst, const VARIANT *src) {
  VARTYPE vt = V_VT(src);
  VARIANT tmp;
  std::memcpy(&tmp, src, sizeof tmp);
  if (vt & VT_ARRAY) {
    if (V_ARRAY(src)) {
      SAFEARRAY *copy = nullptr;
      HRESULT hr = SafeArrayCopy(V_ARRAY(src), &copy);
      if (FAILED(hr)) return hr;
      V_ARRAY(&tmp) = copy;
    }
  } else if (vt == VT_BSTR) {
    if (V_BSTR(src)) {
      BSTR copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(V_BSTR(src)), SysStringByteLen(V_BSTR(src)));
      if (!copy) return E_OUTOFMEMORY;
      V_BSTR(&tmp) = copy;
    }
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (V_UNKNOWN(src)) V_UNKNOWN(src)->AddRef();
  } else if (vt == VT_RECORD) {
    return E_NOTIMPL;
  }
  std::memcpy(dst, &tmp, sizeof tmp);
  return S_OK;
}

}  // namespace

HRESULT VariantCopy(VARIANTARG *pvargDest, const VARIANTARG *pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  HRESULT hr = validate_vt(V_VT(pvargSrc));
  if (FAILED(hr)) return hr;
  if (pvargDest == pvargSrc) return S_OK;
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) return hr;
  if (V_VT(pvargSrc) & VT_BYREF) {
    std::memcpy(pvargDest, pvargSrc, sizeof *pvargDest);  // references are copied, not followed
    return S_OK;
  }
  return copy_value(pvargDest, pvargSrc);
}

HRESULT VariantCopyInd(VARIANT *pvarDest, const VARIANTARG *pvargSrc) {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  HRESULT hr = validate_vt(V_VT(pvargSrc));
  if (FAILED(hr)) return hr;
  if (!(V_VT(pvargSrc) & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  VARIANT shallow;
  hr = deref_shallow(pvargSrc, shallow);
  if (FAILED(hr)) return hr;
  hr = validate_vt(V_VT(&shallow));
  if (FAILED(hr)) return hr;
  if (V_VT(&shallow) & VT_BYREF) {
    // A VT_VARIANT reference to a VARIANT that is itself by reference: that one is followed too.
    VARIANT inner;
    hr = deref_shallow(&shallow, inner);
    if (FAILED(hr)) return hr;
    shallow = inner;
  }
  // Copy first: the destination may be the source or hold what the reference points at.
  VARIANT copy;
  hr = copy_value(&copy, &shallow);
  if (FAILED(hr)) return hr;
  if (pvarDest != pvargSrc) {
    hr = VariantClear(pvarDest);
    if (FAILED(hr)) {
      VariantClear(&copy);
      return hr;
    }
  }
  std::memcpy(pvarDest, &copy, sizeof copy);
  return S_OK;
}
