// Loading the generated bridges that a Java class needs before its objects go to COM.
#include "module.h"

namespace wendax {

// Stand-in until the class factory brings the Java side's bridge look-up: no bridge is loaded.
HRESULT WendaxModule::ForceBridgeLoad(JNIEnv *, jclass, jobject) { return S_OK; }

}  // namespace wendax
