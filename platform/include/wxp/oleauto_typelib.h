// Type libraries: loading, registration, DispInvoke, CreateStdDispatch.
// Owned by its area; see the aggregating Windows header.
#pragma once
#include "oaidl.h"

// Loads a type library file, or the resource TYPELIB 1 of a shared library given by its path
// ("lib.so\\2" names resource 2). A bare file name is looked up in the current folder, then in
// the installation's share/ folder, then among the registered type libraries. As on Windows,
// LoadTypeLib (REGKIND_DEFAULT) registers a library it was given by a bare file name, and one
// given by a path not. Loading a file again gives the same library object while it lives.
WINOLEAUTAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib **pptlib);
WINOLEAUTAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib **pptlib);
WINOLEAUTAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib **pptlib);
WINOLEAUTAPI QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, BSTR *lpbstrPathName);
// HKCR\TypeLib\{libid}\{major.minor} (hexadecimal) with the help string, {lcid}\win64 = the path,
// FLAGS and HELPDIR; HKCR\Interface\{iid} for dispinterfaces and automation interfaces. The
// platform also installs this as the module frame's type library registration
// (wxp::com::set_typelib_registration): a server's DllRegisterServer registers its resource
// TYPELIB 1 with its own folder as help folder, DllUnregisterServer removes it.
WINOLEAUTAPI RegisterTypeLib(ITypeLib *ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
WINOLEAUTAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);
WINOLEAUTAPI_(ULONG) LHashValOfNameSys(SYSKIND syskind, LCID lcid, const OLECHAR *szName);
#define LHashValOfName(lcid, szName) LHashValOfNameSys(SYS_WIN64, lcid, szName)

// Late binding through type information.
WINOLEAUTAPI DispGetIDsOfNames(ITypeInfo *ptinfo, OLECHAR **rgszNames, UINT cNames, DISPID *rgdispid);
WINOLEAUTAPI DispInvoke(void *_this, ITypeInfo *ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS *pparams,
                        VARIANT *pvarResult, EXCEPINFO *pexcepinfo, UINT *puArgErr);
WINOLEAUTAPI CreateStdDispatch(IUnknown *punkOuter, void *pvThis, ITypeInfo *ptinfo, IUnknown **ppunkStdDisp);
WINOLEAUTAPI DispGetParam(DISPPARAMS *pdispparams, UINT position, VARTYPE vtTarg, VARIANT *pvarResult,
                          UINT *puArgErr);
// Calls the function at byte offset oVft of pvInstance's vtable (or, when pvInstance is null, the
// function whose address is oVft) with arguments of the given types.
WINOLEAUTAPI DispCallFunc(void *pvInstance, ULONG_PTR oVft, CALLCONV cc, VARTYPE vtReturn, UINT cActuals,
                          VARTYPE *prgvt, VARIANTARG **prgpvarg, VARIANT *pvargResult);

