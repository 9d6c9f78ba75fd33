// Calling conventions, linkage and export macros of the platform layer.
#pragma once

#ifdef __cplusplus
#define EXTERN_C extern "C"
#define WXP_EXTERN_C_BEGIN extern "C" {
#define WXP_EXTERN_C_END }
#else
#define EXTERN_C extern
#define WXP_EXTERN_C_BEGIN
#define WXP_EXTERN_C_END
#endif

// Symbols of libwendaxplatform.so and of the system's own libraries are exported explicitly;
// everything else stays hidden.
#define WXP_EXPORT __attribute__((visibility("default")))
#define WXP_API WXP_EXPORT

// The 32-bit conventions have no meaning on x86-64; the macros stay for the source's sake.
#define WINAPI
#define APIENTRY
#define CALLBACK
#define WINAPIV
#define __stdcall
#define __cdecl
#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define STDAPICALLTYPE
#define STDAPIVCALLTYPE

#define STDAPI EXTERN_C WXP_API HRESULT STDAPICALLTYPE
#define STDAPI_(type) EXTERN_C WXP_API type STDAPICALLTYPE
#define WINBASEAPI EXTERN_C WXP_API
#define WINADVAPI EXTERN_C WXP_API
#define WINUSERAPI EXTERN_C WXP_API
#define WINOLEAPI EXTERN_C WXP_API HRESULT STDAPICALLTYPE
#define WINOLEAPI_(type) EXTERN_C WXP_API type STDAPICALLTYPE
#define WINOLEAUTAPI EXTERN_C WXP_API HRESULT STDAPICALLTYPE
#define WINOLEAUTAPI_(type) EXTERN_C WXP_API type STDAPICALLTYPE
#define SHSTDAPI_(type) EXTERN_C WXP_API type STDAPICALLTYPE

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0
#define THIS_
#define THIS void
#define DECLSPEC_NOVTABLE
#define DECLSPEC_UUID(x)
#define MIDL_INTERFACE(x) struct DECLSPEC_NOVTABLE

#define UNREFERENCED_PARAMETER(p) ((void)(p))
