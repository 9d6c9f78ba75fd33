// MkParseDisplayName with an empty private store (no class is registered, so nothing is
// activated) and the display name of every moniker it makes.
#include "fuzz_input.h"
#include "objbase.h"
#include "wxp/com_ptr.h"
#include "wxp/oleauto_errorinfo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  wxfuzz::use_scratch_registry(true);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const wxfuzz::ExactText name(wxfuzz::text16(data, size));
  wxp::ComPtr<IBindCtx> bc;
  if (FAILED(CreateBindCtx(0, bc.receive()))) return 0;
  ULONG eaten = 0;
  wxp::ComPtr<IMoniker> mk;
  if (SUCCEEDED(MkParseDisplayName(bc.get(), name.p, &eaten, mk.receive())) && mk) {
    LPOLESTR shown = nullptr;
    if (SUCCEEDED(mk->GetDisplayName(bc.get(), nullptr, &shown))) CoTaskMemFree(shown);
  }
  SetErrorInfo(0, nullptr);
  return 0;
}
