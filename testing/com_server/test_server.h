// The COM test server's classes and its test hooks, shared with the test natives.
#pragma once
#include "objbase.h"

// {72FECA34-1ACF-4CED-B1A2-C16B46F10038} "Wendax.TestCounted.1": IUnknown and IPersist.
inline constexpr CLSID CLSID_TestCounted = {0x72FECA34, 0x1ACF, 0x4CED, {0xB1, 0xA2, 0xC1, 0x6B, 0x46, 0xF1, 0x00, 0x38}};
// {620A015C-0B3D-4096-8F20-2064C4AC462B}: IEnumVARIANT over 1, "two", empty, null, 4.5.
inline constexpr CLSID CLSID_TestEnum = {0x620A015C, 0x0B3D, 0x4096, {0x8F, 0x20, 0x20, 0x64, 0xC4, 0xAC, 0x46, 0x2B}};
// {5560F866-0D6A-4EC2-AA2A-B3AA0B1D0C75}: an IEnumVARIANT whose methods throw on demand.
inline constexpr CLSID CLSID_TestThrowing = {0x5560F866, 0x0D6A, 0x4EC2, {0xAA, 0x2A, 0xB3, 0xAA, 0x0B, 0x1D, 0x0C, 0x75}};
// {564F1F89-6620-4444-8FD6-6CB06D5E695D}: IJavaObject, bound to a Java object of its own at creation.
inline constexpr CLSID CLSID_TestSelfBinding = {0x564F1F89, 0x6620, 0x4444, {0x8F, 0xD6, 0x6C, 0xB0, 0x6D, 0x5E, 0x69, 0x5D}};
// {35923016-09C5-48B1-B454-B9A69DAC4A92}: IJavaObject, unbound until SetObject.
inline constexpr CLSID CLSID_TestWrapper = {0x35923016, 0x09C5, 0x48B1, {0xB4, 0x54, 0xB9, 0xA6, 0x9D, 0xAC, 0x4A, 0x92}};
// {1C858297-2DD3-426C-AAC7-4B7CE9F890E4}: creation fails with the HRESULT set by WendaxTest_SetFailure.
inline constexpr CLSID CLSID_TestFailing = {0x1C858297, 0x2DD3, 0x426C, {0xAA, 0xC7, 0x4B, 0x7C, 0xE9, 0xF8, 0x90, 0xE4}};

// {9C1E4A77-3F0B-4D2E-8B61-5A7D2C9E0F14}: a bridge module class (IWendaxBridge) that accepts the
// bridge version "1.0" only and keeps the service object it is given.
inline constexpr CLSID CLSID_TestBridge = {0x9C1E4A77, 0x3F0B, 0x4D2E, {0x8B, 0x61, 0x5A, 0x7D, 0x2C, 0x9E, 0x0F, 0x14}};

// What the throwing object throws from.
enum TestThrowMode : LONG {
  kThrowNone = 0,
  kThrowQueryInterface = 1,
  kThrowRelease = 2,
  kThrowNext = 4,
  kThrowClone = 8,
};

// Hooks exported by the test server (found with GetProcAddress).
typedef LONG (*WendaxTestLiveObjectsFn)();
typedef void (*WendaxTestSetThrowModeFn)(LONG mode);
typedef void (*WendaxTestSetFailureFn)(HRESULT hr, const OLECHAR *source, const OLECHAR *description);
// The service object the last test bridge was initialized with, or null.
typedef void *(*WendaxTestServiceFn)();
// How many times test bridges were finalized; what their Finalize returns.
typedef LONG (*WendaxTestBridgeFinalizationsFn)();
typedef void (*WendaxTestSetBridgeFinalizeResultFn)(HRESULT hr);
// What the test bridges' GetHINSTANCE returns (a failure, or S_OK for the module handle).
typedef void (*WendaxTestSetBridgeHinstanceResultFn)(HRESULT hr);
