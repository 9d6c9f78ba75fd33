// The floor of late binding from Java: a typed JNI native that calls ICatalog::Quote through its
// vtable slot, as a generated stub would.
#include <jni.h>

#include <limits>

#include "Catalog_h.h"

extern "C" JNIEXPORT jdouble JNICALL Java_DispatchBench_quote(JNIEnv *, jclass, jlong handle, jint position,
                                                               jint quantity) {
  auto *catalog = reinterpret_cast<ICatalog *>(static_cast<intptr_t>(handle));
  DOUBLE amount = 0;
  if (!catalog || FAILED(catalog->Quote(position, quantity, &amount))) return std::numeric_limits<double>::quiet_NaN();
  return amount;
}
