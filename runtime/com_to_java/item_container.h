// The item container that the running object table holds for a published class loader: clients
// bind "name:Class", "name:Class.class" and "name:Class.static" through it.
#pragma once
#include <jni.h>

#include <string_view>

#include "ole2.h"

namespace wendax {

// A new container for `name` over `loader` (a class loader, or null for the JVM's own class
// path), holding a global reference to the loader; *out carries one reference.
HRESULT createItemContainer(JNIEnv *env, std::u16string_view name, jobject loader, IOleItemContainer **out);

}  // namespace wendax
