// JNI helpers that drive the runtime's service object, its conversions and its COM proxies the
// way a generated bridge or a COM client would. The service comes from the last test bridge.
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../com_server/test_server.h"
#include "WendaxRT_h.h"
#include "oleauto.h"
#include "wendax/WendaxService.h"
#include "windows.h"
#include "wxp/com_ptr.h"
#include "wxp/scoped_bstr.h"
#include "wxp/scoped_variant.h"
#include "wxp/utf.h"

namespace {

HMODULE server() { return GetModuleHandleW(u"libWendaxTestServer.so"); }

wendax::WendaxService *service() {
  HMODULE m = server();
  auto get = m ? reinterpret_cast<WendaxTestServiceFn>(reinterpret_cast<void *>(GetProcAddress(m, "WendaxTest_Service")))
               : nullptr;
  return get ? static_cast<wendax::WendaxService *>(get()) : nullptr;
}

std::string utf8(JNIEnv *env, jstring s) {
  if (!s) return {};
  const char *c = env->GetStringUTFChars(s, nullptr);
  std::string out(c);
  env->ReleaseStringUTFChars(s, c);
  return out;
}

jstring javaString(JNIEnv *env, const std::string &s) { return env->NewStringUTF(s.c_str()); }

std::string hex(HRESULT hr) {
  char b[16];
  snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
  return b;
}

const char *typeName(VARTYPE t) {
  switch (t) {
    case VT_EMPTY: return "VT_EMPTY";
    case VT_NULL: return "VT_NULL";
    case VT_I2: return "VT_I2";
    case VT_I4: return "VT_I4";
    case VT_R4: return "VT_R4";
    case VT_R8: return "VT_R8";
    case VT_CY: return "VT_CY";
    case VT_DATE: return "VT_DATE";
    case VT_BSTR: return "VT_BSTR";
    case VT_DISPATCH: return "VT_DISPATCH";
    case VT_ERROR: return "VT_ERROR";
    case VT_BOOL: return "VT_BOOL";
    case VT_VARIANT: return "VT_VARIANT";
    case VT_UNKNOWN: return "VT_UNKNOWN";
    case VT_DECIMAL: return "VT_DECIMAL";
    case VT_I1: return "VT_I1";
    case VT_UI1: return "VT_UI1";
    case VT_UI2: return "VT_UI2";
    case VT_UI4: return "VT_UI4";
    case VT_I8: return "VT_I8";
    case VT_UI8: return "VT_UI8";
    default: return "VT_?";
  }
}

std::string describe(const VARIANT &v);

std::string describeArray(SAFEARRAY *sa, VARTYPE element) {
  if (!sa) return "null";
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(sa, 1, &lower);
  SafeArrayGetUBound(sa, 1, &upper);
  std::string out = "[";
  for (LONG i = lower; i <= upper; ++i) {
    if (i > lower) out += ", ";
    VARIANT item;
    VariantInit(&item);
    if (element == VT_VARIANT) {
      SafeArrayGetElement(sa, &i, &item);
    } else {
      item.vt = element;
      SafeArrayGetElement(sa, &i, &item.lVal);
    }
    out += describe(item);
    VariantClear(&item);
  }
  return out + "]";
}

// "VT_I4 5", "VT_BSTR abc", "VT_ARRAY|VT_VARIANT [VT_I4 1, VT_I4 2]", ...
std::string describe(const VARIANT &v) {
  if (v.vt & VT_ARRAY) {
    return std::string("VT_ARRAY|") + typeName(v.vt & VT_TYPEMASK) + " " +
           describeArray((v.vt & VT_BYREF) ? *v.pparray : v.parray, v.vt & VT_TYPEMASK);
  }
  std::string name = typeName(v.vt);
  char b[64];
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return name;
    case VT_I2: return name + " " + std::to_string(v.iVal);
    case VT_I4: return name + " " + std::to_string(v.lVal);
    case VT_UI1: return name + " " + std::to_string(v.bVal);
    case VT_UI2: return name + " " + std::to_string(v.uiVal);
    case VT_R4: snprintf(b, sizeof b, "%g", v.fltVal); return name + " " + b;
    case VT_R8: snprintf(b, sizeof b, "%g", v.dblVal); return name + " " + b;
    case VT_DATE: snprintf(b, sizeof b, "%.6f", v.date); return name + " " + b;
    case VT_BOOL: return name + (v.boolVal == VARIANT_TRUE ? " true" : v.boolVal == 0 ? " false" : " invalid");
    case VT_ERROR: return name + " " + hex(v.scode);
    case VT_BSTR: return name + " " + (v.bstrVal ? wxp::utf16_to_utf8({v.bstrVal, SysStringLen(v.bstrVal)}) : "(null)");
    case VT_DISPATCH:
    case VT_UNKNOWN: return name + (v.punkVal ? "" : " (null)");
    default: return name;
  }
}

// Builds a VARIANT from "TYPE:value", or "ARRAY:TYPE:lower:v1,v2,..." for a vector, or
// "ARRAY2D:TYPE" for a 2x2 array.
bool parseSpec(const std::string &spec, VARIANT *v) {
  VariantInit(v);
  auto colon = spec.find(':');
  std::string type = spec.substr(0, colon);
  std::string rest = colon == std::string::npos ? "" : spec.substr(colon + 1);
  auto scalarType = [](const std::string &t) -> VARTYPE {
    static const std::pair<const char *, VARTYPE> kTypes[] = {
        {"EMPTY", VT_EMPTY}, {"NULL", VT_NULL}, {"I2", VT_I2},     {"I4", VT_I4},     {"R4", VT_R4},
        {"R8", VT_R8},       {"CY", VT_CY},     {"DATE", VT_DATE}, {"BSTR", VT_BSTR}, {"ERROR", VT_ERROR},
        {"BOOL", VT_BOOL},   {"DECIMAL", VT_DECIMAL}, {"I1", VT_I1}, {"UI1", VT_UI1}, {"UI2", VT_UI2},
        {"UI4", VT_UI4},     {"I8", VT_I8},     {"UI8", VT_UI8},   {"INT", VT_INT},   {"UINT", VT_UINT},
        {"VARIANT", VT_VARIANT}, {"UNKNOWN", VT_UNKNOWN}};
    for (auto &[n, vt] : kTypes)
      if (t == n) return vt;
    return VT_ILLEGAL;
  };
  if (type == "ARRAY2D") {
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    v->parray = SafeArrayCreate(scalarType(rest), 2, bounds);
    v->vt = static_cast<VARTYPE>(VT_ARRAY | scalarType(rest));
    return v->parray != nullptr;
  }
  if (type == "ARRAY") {
    auto c2 = rest.find(':');
    VARTYPE element = scalarType(rest.substr(0, c2));
    std::string after = rest.substr(c2 + 1);
    auto c3 = after.find(':');
    LONG lower = std::atol(after.substr(0, c3).c_str());
    std::string list = c3 == std::string::npos ? "" : after.substr(c3 + 1);
    std::vector<std::string> items;
    size_t start = 0;
    while (!list.empty() && start <= list.size()) {
      auto comma = list.find(',', start);
      items.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    SAFEARRAY *sa = SafeArrayCreateVector(element, lower, static_cast<ULONG>(items.size()));
    if (!sa) return false;
    for (size_t k = 0; k < items.size(); ++k) {
      LONG index = lower + static_cast<LONG>(k);
      VARIANT item;
      if (element == VT_VARIANT) {
        if (!parseSpec(items[k], &item)) return false;
        SafeArrayPutElement(sa, &index, &item);
      } else {
        if (!parseSpec(std::string(typeName(element)).substr(3) + ":" + items[k], &item)) return false;
        SafeArrayPutElement(sa, &index, element == VT_BSTR ? static_cast<void *>(item.bstrVal) : &item.lVal);
      }
      VariantClear(&item);
    }
    v->vt = static_cast<VARTYPE>(VT_ARRAY | element);
    v->parray = sa;
    return true;
  }
  VARTYPE vt = scalarType(type);
  if (vt == VT_ILLEGAL) return false;
  if (vt == VT_EMPTY || vt == VT_NULL) {
    v->vt = vt;
    return true;
  }
  if (vt == VT_ERROR) {
    v->vt = VT_ERROR;
    v->scode = static_cast<SCODE>(std::strtoul(rest.c_str(), nullptr, 0));
    return true;
  }
  // Everything else goes through the platform's coercion from text.
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  std::u16string units = wxp::utf8_to_utf16(rest);
  text.bstrVal = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
  if (vt == VT_BSTR) {
    *v = text;
    return true;
  }
  if (vt == VT_UI4 && rest.rfind("0x", 0) == 0) {
    VariantClear(&text);
    v->vt = VT_UI4;
    v->ulVal = static_cast<ULONG>(std::strtoul(rest.c_str(), nullptr, 16));
    return true;
  }
  HRESULT hr = VariantChangeTypeEx(v, &text, 0x409, 0, vt);
  VariantClear(&text);
  return SUCCEEDED(hr);
}

jobjectArray strings(JNIEnv *env, const std::vector<std::string> &items) {
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(items.size()), stringClass, nullptr);
  for (size_t i = 0; i < items.size(); ++i) {
    jstring s = javaString(env, items[i]);
    env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  return out;
}

std::string describeExcepInfo(EXCEPINFO &e) {
  if (e.pfnDeferredFillIn) e.pfnDeferredFillIn(&e);
  std::string out = hex(e.scode) + " " +
                    (e.bstrSource ? wxp::utf16_to_utf8({e.bstrSource, SysStringLen(e.bstrSource)}) : "(null)") + ": " +
                    (e.bstrDescription ? wxp::utf16_to_utf8({e.bstrDescription, SysStringLen(e.bstrDescription)})
                                       : "(null)");
  SysFreeString(e.bstrSource);
  SysFreeString(e.bstrDescription);
  SysFreeString(e.bstrHelpFile);
  return out;
}

}  // namespace

extern "C" {

// The VARIANT that toVariant makes of a Java value, described.
JNIEXPORT jstring JNICALL Java_com_halvex_wendax_testing_TestNatives_describeVariant(JNIEnv *env, jclass, jobject value) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  wxp::ScopedVariant v;
  s->toVariant(env, value, v.receive());
  return javaString(env, describe(*v.get()));
}

// toVariant, then toJavaObject of the VARIANT made.
JNIEXPORT jobject JNICALL Java_com_halvex_wendax_testing_TestNatives_roundTrip(JNIEnv *env, jclass, jobject value) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  wxp::ScopedVariant v;
  s->toVariant(env, value, v.receive());
  return s->toJavaObject(env, v.get());
}

// toJavaObject of a VARIANT built from a spec ("UI4:0xFFFFFFFF", "ARRAY:BSTR:1:a,b", "ARRAY2D:I4").
JNIEXPORT jobject JNICALL Java_com_halvex_wendax_testing_TestNatives_fromVariant(JNIEnv *env, jclass, jstring spec) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  wxp::ScopedVariant v;
  if (!parseSpec(utf8(env, spec), v.receive())) {
    env->ThrowNew(env->FindClass("java/lang/IllegalArgumentException"), "bad VARIANT spec");
    return nullptr;
  }
  return s->toJavaObject(env, v.get());
}

// toJavaArray of `count` copies of a handle as VT_UNKNOWN elements, with a typed proxy info record.
JNIEXPORT jobject JNICALL Java_com_halvex_wendax_testing_TestNatives_typedArray(JNIEnv *env, jclass, jclass iface,
                                                                               jclass proxy, jlong handle, jint count) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  wendax::ProxyInfo info{iface, proxy, env->GetMethodID(proxy, "<init>", "(J)V"), CLSID{}};
  SAFEARRAY *sa = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(count));
  auto *p = reinterpret_cast<IUnknown *>(static_cast<intptr_t>(handle));
  for (LONG i = 0; i < count; ++i) SafeArrayPutElement(sa, &i, p);
  jobject out = s->toJavaArray(env, &info, sa, VT_UNKNOWN);
  SafeArrayDestroy(sa);
  return out;
}

// A COM client's IDispatch call on a Java object: {hr, result, excepinfo, by-reference args...}.
// Arguments go in the client's order; with byRefArrays, array arguments go by reference inside
// VARIANTs; namedArgs of the arguments are passed as named (DISPID 1, 2, ...).
JNIEXPORT jobjectArray JNICALL Java_com_halvex_wendax_testing_TestNatives_dispatchInvoke(
    JNIEnv *env, jclass, jobject target, jstring member, jint flags, jobjectArray args, jboolean byRefArrays,
    jint namedArgs) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  wxp::ComPtr<IDispatch> d;
  HRESULT hr = s->getComObject(env, nullptr, &IID_IDispatch, target, d.receive_void());
  if (FAILED(hr)) return strings(env, {hex(hr), "", ""});
  std::u16string name = wxp::utf8_to_utf16(utf8(env, member));
  LPOLESTR names[1] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return strings(env, {hex(hr), "", ""});
  const jsize n = args ? env->GetArrayLength(args) : 0;
  std::vector<VARIANT> values(static_cast<size_t>(n));
  std::vector<VARIANT> passed(static_cast<size_t>(n));
  for (jsize i = 0; i < n; ++i) {
    jobject item = env->GetObjectArrayElement(args, i);
    s->toVariant(env, item, &values[i]);
    env->DeleteLocalRef(item);
  }
  for (jsize i = 0; i < n; ++i) {
    VARIANT &slot = passed[static_cast<size_t>(n - 1 - i)];  // COM gives the arguments last first
    VariantInit(&slot);
    if (byRefArrays && (values[i].vt & VT_ARRAY)) {
      slot.vt = VT_BYREF | VT_VARIANT;
      slot.pvarVal = &values[i];
    } else {
      slot = values[i];
    }
  }
  std::vector<DISPID> namedIds;
  for (jint k = 0; k < namedArgs; ++k) namedIds.push_back(k + 1);
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{passed.data(), namedArgs > 0 ? namedIds.data() : nullptr, static_cast<UINT>(n),
                    static_cast<UINT>(namedArgs)};
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && namedArgs == 0 && n == 1) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  wxp::ScopedVariant result;
  EXCEPINFO excep{};
  UINT argErr = 0;
  hr = d->Invoke(id, IID_NULL, 0, static_cast<WORD>(flags), &params, result.receive(), &excep, &argErr);
  std::vector<std::string> out{hex(hr), describe(*result.get()), hr == DISP_E_EXCEPTION || excep.scode ? describeExcepInfo(excep) : ""};
  for (jsize i = 0; i < n; ++i) {
    if (byRefArrays && (values[i].vt & VT_ARRAY)) out.push_back(describe(values[i]));
    VariantClear(&values[i]);
  }
  return strings(env, out);
}

// GetIDsOfNames on a Java object's IDispatch: {hr, id of the first name}.
JNIEXPORT jintArray JNICALL Java_com_halvex_wendax_testing_TestNatives_dispatchIdsOfNames(JNIEnv *env, jclass,
                                                                                         jobject target,
                                                                                         jobjectArray names) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  wxp::ComPtr<IDispatch> d;
  HRESULT hr = s->getComObject(env, nullptr, &IID_IDispatch, target, d.receive_void());
  std::vector<std::u16string> texts;
  std::vector<LPOLESTR> pointers;
  const jsize n = env->GetArrayLength(names);
  for (jsize i = 0; i < n; ++i) {
    jstring name = static_cast<jstring>(env->GetObjectArrayElement(names, i));
    texts.push_back(wxp::utf8_to_utf16(utf8(env, name)));
    env->DeleteLocalRef(name);
  }
  for (auto &t : texts) pointers.push_back(t.data());
  std::vector<DISPID> ids(static_cast<size_t>(n), 12345);
  if (SUCCEEDED(hr)) hr = d->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(n), 0, ids.data());
  jint result[2] = {hr, ids.empty() ? 0 : ids[0]};
  jintArray out = env->NewIntArray(2);
  env->SetIntArrayRegion(out, 0, 2, result);
  return out;
}

// The HRESULT of asking a Java object's COM wrapper (an unknown proxy) for an interface.
JNIEXPORT jint JNICALL Java_com_halvex_wendax_testing_TestNatives_queryWrapper(JNIEnv *env, jclass, jobject target,
                                                                              jstring iidText) {
  wendax::WendaxService *s = service();
  if (!s) return E_UNEXPECTED;
  wxp::ComPtr<IUnknown> unknown;
  HRESULT hr = s->getComObject(env, nullptr, nullptr, target, unknown.receive_void());
  if (FAILED(hr)) return hr;
  std::u16string text = wxp::utf8_to_utf16(utf8(env, iidText));
  IID iid;
  hr = IIDFromString(text.c_str(), &iid);
  if (FAILED(hr)) return hr;
  wxp::ComPtr<IUnknown> other;
  return unknown->QueryInterface(iid, other.receive_void());
}

// A COM client walking a Java enumeration: {hr and fetched of Next(count), the elements...}; with
// clone, the result of Clone instead: {hr, error description}.
JNIEXPORT jobjectArray JNICALL Java_com_halvex_wendax_testing_TestNatives_enumerate(JNIEnv *env, jclass,
                                                                                   jobject enumeration, jint count,
                                                                                   jboolean clone) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  wxp::ComPtr<IEnumVARIANT> e;
  HRESULT hr = s->getEnumVariant(env, enumeration, e.receive());
  if (hr != S_OK || !e) return strings(env, {hex(hr)});
  if (clone) {
    wxp::ComPtr<IEnumVARIANT> copy;
    hr = e->Clone(copy.receive());
    std::string description;
    wxp::ComPtr<IErrorInfo> info;
    if (FAILED(hr) && GetErrorInfo(0, info.receive()) == S_OK && info) {
      wxp::ScopedBstr text;
      info->GetDescription(text.receive());
      description = wxp::utf16_to_utf8(text.view());
    }
    return strings(env, {hex(hr), description, hex(e->Reset())});
  }
  std::vector<VARIANT> items(static_cast<size_t>(count) + 1);
  ULONG fetched = 99;
  hr = e->Next(static_cast<ULONG>(count), items.data(), &fetched);
  items.pop_back();
  std::vector<std::string> out{hex(hr) + " " + std::to_string(fetched)};
  for (auto &item : items) {
    out.push_back(describe(item));
    VariantClear(&item);
  }
  return strings(env, out);
}

// toJavaArray of the SAFEARRAY of a VARIANT built from a spec, read as elementType.
JNIEXPORT jobject JNICALL Java_com_halvex_wendax_testing_TestNatives_javaArrayOf(JNIEnv *env, jclass, jstring spec,
                                                                                jint elementType) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  wxp::ScopedVariant v;
  if (!parseSpec(utf8(env, spec), v.receive()) || !(v.get()->vt & VT_ARRAY)) {
    env->ThrowNew(env->FindClass("java/lang/IllegalArgumentException"), "bad array spec");
    return nullptr;
  }
  return s->toJavaArray(env, s->getGenericProxyInfo(), v.get()->parray, static_cast<VARTYPE>(elementType));
}

// For Each of a COM client over a Java object: Invoke(DISPID_NEWENUM), IEnumVARIANT of the
// result, Next(count): {hr of each step, "hr fetched" of Next, the elements...}.
JNIEXPORT jobjectArray JNICALL Java_com_halvex_wendax_testing_TestNatives_forEach(JNIEnv *env, jclass, jobject target,
                                                                                 jint count) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  wxp::ComPtr<IDispatch> d;
  HRESULT hr = s->getComObject(env, nullptr, &IID_IDispatch, target, d.receive_void());
  if (FAILED(hr)) return strings(env, {hex(hr)});
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  wxp::ScopedVariant result;
  hr = d->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, result.receive(), nullptr,
                 nullptr);
  if (FAILED(hr)) return strings(env, {hex(hr)});
  if (result.get()->vt != VT_UNKNOWN && result.get()->vt != VT_DISPATCH) return strings(env, {"not an object"});
  wxp::ComPtr<IEnumVARIANT> e;
  hr = result.get()->punkVal->QueryInterface(IID_IEnumVARIANT, e.receive_void());
  if (FAILED(hr)) return strings(env, {hex(hr)});
  std::vector<VARIANT> items(static_cast<size_t>(count) + 1);
  ULONG fetched = 0;
  hr = e->Next(static_cast<ULONG>(count), items.data(), &fetched);
  items.pop_back();
  std::vector<std::string> out{hex(hr) + " " + std::to_string(fetched)};
  for (auto &item : items) {
    out.push_back(describe(item));
    VariantClear(&item);
  }
  return strings(env, out);
}

}  // extern "C"

namespace {

// A GUID string, or no GUID for null.
bool guidOf(JNIEnv *env, jstring text, GUID *out) {
  if (!text) return false;
  std::u16string s = wxp::utf8_to_utf16(utf8(env, text));
  return SUCCEEDED(CLSIDFromString(s.c_str(), out));
}

}  // namespace

extern "C" {

// Service operation 5 called as a bridge calls it, with an optional CLSID and IID: its HRESULT
// and whether a pointer came out.
JNIEXPORT jstring JNICALL Java_com_halvex_wendax_testing_TestNatives_comObject(JNIEnv *env, jclass, jstring clsidText,
                                                                              jstring iidText, jobject value) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  GUID clsid, iid;
  const bool haveClsid = guidOf(env, clsidText, &clsid);
  const bool haveIid = guidOf(env, iidText, &iid);
  void *out = reinterpret_cast<void *>(1);  // must be reset by the operation
  HRESULT hr = s->getComObject(env, haveClsid ? &clsid : nullptr, haveIid ? &iid : nullptr, value, &out);
  std::string text = hex(hr) + (out ? " object" : " null");
  if (out) static_cast<IUnknown *>(out)->Release();
  return javaString(env, text);
}

// Service operation 15 with an element type: its HRESULT and the SAFEARRAY made, described.
JNIEXPORT jstring JNICALL Java_com_halvex_wendax_testing_TestNatives_safeArrayOf(JNIEnv *env, jclass, jobject array,
                                                                                jint elementType) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  SAFEARRAY *sa = reinterpret_cast<SAFEARRAY *>(1);  // must be reset by the operation
  HRESULT hr = s->toSafeArray(env, nullptr, nullptr, static_cast<jarray>(array), &sa, static_cast<VARTYPE>(elementType));
  std::string text = hex(hr);
  if (sa) {
    text += " " + describeArray(sa, static_cast<VARTYPE>(elementType));
    SafeArrayDestroy(sa);
  } else {
    text += " null";
  }
  return javaString(env, text);
}

}  // extern "C"

extern "C" {

// A COM client driving a Java enumeration's IEnumVARIANT with a script of steps separated by
// spaces: "S<n>" Skip(n), "N<n>" Next(n), "C" Clone and go on with the copy. One result per
// step: the HRESULT, for Next also the fetched count and the elements.
JNIEXPORT jobjectArray JNICALL Java_com_halvex_wendax_testing_TestNatives_driveEnumeration(JNIEnv *env, jclass,
                                                                                         jobject enumeration,
                                                                                         jstring script) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  wxp::ComPtr<IEnumVARIANT> e;
  HRESULT hr = s->getEnumVariant(env, enumeration, e.receive());
  if (FAILED(hr) || !e) return strings(env, {hex(hr)});
  std::vector<std::string> out;
  const std::string steps = utf8(env, script);
  for (size_t at = 0; at < steps.size();) {
    size_t end = steps.find(' ', at);
    if (end == std::string::npos) end = steps.size();
    const std::string step = steps.substr(at, end - at);
    at = end + 1;
    if (step.empty()) continue;
    const ULONG n = step.size() > 1 ? static_cast<ULONG>(std::strtoul(step.c_str() + 1, nullptr, 10)) : 0;
    if (step[0] == 'S') {
      out.push_back(hex(e->Skip(n)));
    } else if (step[0] == 'N') {
      std::vector<VARIANT> items(n);
      for (auto &item : items) {
        VariantInit(&item);
        item.vt = VT_I4;  // Next must initialize every slot
      }
      ULONG fetched = 99;
      hr = e->Next(n, items.data(), &fetched);
      std::string line = hex(hr) + " " + std::to_string(fetched);
      for (auto &item : items) {
        line += ", " + describe(item);
        VariantClear(&item);
      }
      out.push_back(line);
    } else if (step[0] == 'C') {
      wxp::ComPtr<IEnumVARIANT> copy;
      hr = e->Clone(copy.receive());
      out.push_back(hex(hr));
      if (SUCCEEDED(hr) && copy) e = std::move(copy);
    }
  }
  return strings(env, out);
}

}  // extern "C"

extern "C" {

// A client passing an array of VARIANTs by reference inside a by-reference VARIANT
// (VT_BYREF|VT_VARIANT -> VT_BYREF|VT_ARRAY|VT_VARIANT) to a one-argument method of a Java
// object's IDispatch: {hr, the client's array after the call}.
JNIEXPORT jobjectArray JNICALL Java_com_halvex_wendax_testing_TestNatives_dispatchByRefArray(JNIEnv *env, jclass,
                                                                                           jobject target,
                                                                                           jstring member,
                                                                                           jobjectArray values) {
  wendax::WendaxService *s = service();
  if (!s) return nullptr;
  wxp::ComPtr<IDispatch> d;
  HRESULT hr = s->getComObject(env, nullptr, &IID_IDispatch, target, d.receive_void());
  if (FAILED(hr)) return strings(env, {hex(hr), ""});
  std::u16string name = wxp::utf8_to_utf16(utf8(env, member));
  LPOLESTR names[1] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return strings(env, {hex(hr), ""});
  wxp::ScopedVariant array;
  s->toVariant(env, values, array.receive());
  if (array.get()->vt != (VT_ARRAY | VT_VARIANT)) return strings(env, {"no array", ""});
  SAFEARRAY *client = array.ptr()->parray;
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
  inner.pparray = &client;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BYREF | VT_VARIANT;
  arg.pvarVal = &inner;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  array.ptr()->vt = VT_EMPTY;  // `client` owns the array from here on
  wxp::ScopedVariant result;
  hr = d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result.receive(), nullptr, nullptr);
  std::string after = describeArray(client, VT_VARIANT);
  if (client) SafeArrayDestroy(client);
  return strings(env, {hex(hr), after});
}

}  // extern "C"
