// The running-server table: class loaders published in the running object table.
#include "module.h"

namespace wendax {

// Stand-in until the running object table's item container exists: nothing is published.
HRESULT WendaxModule::RegisterRunningServer(JNIEnv *, const char16_t *, jobject, bool) { return S_OK; }
HRESULT WendaxModule::UnregisterRunningServer(const char16_t *) { return S_OK; }

}  // namespace wendax
