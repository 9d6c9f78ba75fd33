// NativeObject.Initialize and NativeObject.Finalize: the apartment, the Java cache, the version
// check and the process-wide records; and the orderly tear-down.
#include <cstdio>
#include <string>

#include "../com_to_java/module.h"
#include "dispatch_support.h"
#include "natives.h"
#include "service_impl.h"
#include "WendaxRT_h.h"
#include "wxp/utf.h"

namespace wendax {

namespace {

constexpr char kMtaTrace[] = "Wendax initialized in MTA";

// Looks up a class and keeps it as a global reference.
bool findClass(JNIEnv *env, const char *name, GlobalRef<jclass> &out) {
  LocalRef<jclass> local(env, env->FindClass(name));
  if (!local) return false;
  out = GlobalRef<jclass>::make(env, local.get());
  return static_cast<bool>(out);
}

// Each group of lookups ends with a check for a pending exception: the lookup failed.
bool lookupsFailed(JNIEnv *env) { return env->ExceptionCheck() == JNI_TRUE; }

bool lookupComException(JNIEnv *env, JavaCache &c) {
  if (!findClass(env, "com/halvex/wendax/ComException", c.comException)) return false;
  jclass k = c.comException.get();
  c.comExceptionCtor = env->GetMethodID(k, "<init>", "(ILjava/lang/String;Ljava/lang/String;)V");
  if (c.comExceptionCtor) c.comExceptionGetCode = env->GetMethodID(k, "getCode", "()I");
  if (c.comExceptionGetCode) c.comExceptionGetSource = env->GetMethodID(k, "getSource", "()Ljava/lang/String;");
  if (c.comExceptionGetSource)
    c.comExceptionGetDescription = env->GetMethodID(k, "getDescription", "()Ljava/lang/String;");
  if (!c.comExceptionGetDescription) return false;
  if (!findClass(env, "java/lang/Object", c.object)) return false;
  c.objectToString = env->GetMethodID(c.object.get(), "toString", "()Ljava/lang/String;");
  return c.objectToString != nullptr;
}

bool lookupTrace(JNIEnv *env, JavaCache &c, bool &enabled) {
  if (!findClass(env, "com/halvex/wendax/WendaxTrace", c.trace)) return false;
  c.tracePrintln = env->GetStaticMethodID(c.trace.get(), "println", "(Ljava/lang/String;)V");
  if (c.tracePrintln)
    c.tracePrintException = env->GetStaticMethodID(c.trace.get(), "printException", "(Ljava/lang/Throwable;)V");
  if (!c.tracePrintException) return false;
  jfieldID field = env->GetStaticFieldID(c.trace.get(), "enabled", "Z");
  if (!field) return false;
  enabled = env->GetStaticBooleanField(c.trace.get(), field) == 1;
  return true;
}

bool lookupBoxes(JNIEnv *env, JavaCache &c) {
  static const char *const kBoxes[kBoxKinds] = {"java/lang/Boolean", "java/lang/Byte",    "java/lang/Character",
                                                "java/lang/Short",   "java/lang/Integer", "java/lang/Float",
                                                "java/lang/Double"};
  static const char kLetters[kBoxKinds + 1] = "ZBCSIFD";
  static const char *const kAccessors[kBoxKinds] = {"booleanValue", "byteValue",  "charValue",  "shortValue",
                                                    "intValue",     "floatValue", "doubleValue"};
  for (int i = 0; i < kBoxKinds; ++i) {
    // Signatures from the templates "(?)V", "()?" and "[?".
    std::string ctor = "(?)V", accessor = "()?", array = "[?";
    ctor[1] = accessor[2] = array[1] = kLetters[i];
    if (!findClass(env, kBoxes[i], c.box[i])) return false;
    if (!findClass(env, array.c_str(), c.primitiveArray[i])) return false;
    c.boxCtor[i] = env->GetMethodID(c.box[i].get(), "<init>", ctor.c_str());
    if (!c.boxCtor[i]) return false;
    c.boxValue[i] = env->GetMethodID(c.box[i].get(), kAccessors[i], accessor.c_str());
    if (!c.boxValue[i]) return false;
    const char letter[2] = {kLetters[i], 0};
    c.boxField[i] = env->GetFieldID(c.box[i].get(), "value", letter);
    if (!c.boxField[i]) env->ExceptionClear();  // the accessor serves
  }
  return true;
}

bool lookupRest(JNIEnv *env, JavaCache &c) {
  if (!findClass(env, "[Ljava/lang/Object;", c.objectArray)) return false;
  if (!findClass(env, "java/lang/String", c.string)) return false;
  if (!findClass(env, "[Ljava/lang/String;", c.stringArray)) return false;
  if (!findClass(env, "com/halvex/wendax/INativeObject", c.nativeObject)) return false;
  c.nativeObjectHandle = env->GetMethodID(c.nativeObject.get(), "nativeObject", "(Ljava/lang/Class;)J");
  if (!c.nativeObjectHandle) return false;
  if (!findClass(env, "com/halvex/wendax/WendaxUtilities", c.utilities)) return false;
  c.getComProxyIds = env->GetStaticMethodID(c.utilities.get(), "getComProxyIds", "(Ljava/lang/Class;)[Ljava/lang/String;");
  if (!c.getComProxyIds) return false;
  if (!findClass(env, "java/util/Date", c.date)) return false;
  if (!findClass(env, "[Ljava/util/Date;", c.dateArray)) return false;
  if (!findClass(env, "java/util/GregorianCalendar", c.gregorianCalendar)) return false;
  c.gregorianCtor = env->GetMethodID(c.gregorianCalendar.get(), "<init>", "()V");
  if (!c.gregorianCtor) return false;
  c.gregorianCtorFields = env->GetMethodID(c.gregorianCalendar.get(), "<init>", "(IIIIII)V");
  if (!c.gregorianCtorFields) return false;
  if (!findClass(env, "java/util/Calendar", c.calendar)) return false;
  jclass cal = c.calendar.get();
  c.calendarGetTime = env->GetMethodID(cal, "getTime", "()Ljava/util/Date;");
  if (!c.calendarGetTime) return false;
  c.calendarSetTime = env->GetMethodID(cal, "setTime", "(Ljava/util/Date;)V");
  if (!c.calendarSetTime) return false;
  c.calendarGet = env->GetMethodID(cal, "get", "(I)I");
  if (!c.calendarGet) return false;
  struct Field {
    const char *name;
    jint *out;
  } fields[] = {{"YEAR", &c.calYear},          {"MONTH", &c.calMonth},   {"DATE", &c.calDate},
                {"HOUR_OF_DAY", &c.calHourOfDay}, {"MINUTE", &c.calMinute}, {"SECOND", &c.calSecond}};
  for (auto &f : fields) {
    jfieldID id = env->GetStaticFieldID(cal, f.name, "I");
    if (!id) return false;
    *f.out = env->GetStaticIntField(cal, id);
  }
  LocalRef<jclass> missing(env, env->FindClass("com/halvex/wendax/MissingVariant"));
  if (!missing) return false;
  jfieldID value = env->GetStaticFieldID(missing.get(), "VALUE", "Lcom/halvex/wendax/MissingVariant;");
  if (!value) return false;
  LocalRef<jobject> instance(env, env->GetStaticObjectField(missing.get(), value));
  c.missingValue = GlobalRef<jobject>::make(env, instance.get());
  return true;
}

// The records of step 11: the generic proxy info and the proxies' Java class information. Each
// is published as soon as it exists; after a failed lookup the caller's abandon() frees them.
bool createProcessRecords(JNIEnv *env) {
  LocalRef<jclass> proxy(env, env->FindClass("com/halvex/wendax/ComObjectProxy"));
  if (!proxy) return false;
  jmethodID proxyCtor = env->GetMethodID(proxy.get(), "<init>", "(J)V");
  if (!proxyCtor) return false;
  g_genericProxyInfo = new ProxyInfo{nullptr, static_cast<jclass>(env->NewGlobalRef(proxy.get())), proxyCtor, CLSID{}};

  auto *dispatch = g_dispatchClassInfo = new DispatchClassInfo;
  if (!findClass(env, "com/halvex/wendax/WendaxDispatch", dispatch->dispatchClass)) return false;
  jclass d = dispatch->dispatchClass.get();
  if (!(dispatch->ctor = env->GetMethodID(d, "<init>", "(Ljava/lang/Object;Z)V"))) return false;
  if (!(dispatch->getWrappedObject = env->GetMethodID(d, "getWrappedObject", "()Ljava/lang/Object;"))) return false;
  if (!(dispatch->getIdOfName = env->GetMethodID(d, "getIdOfName", "(Ljava/lang/String;)I"))) return false;
  if (!(dispatch->invoke = env->GetMethodID(d, "invoke", "(II[Ljava/lang/Object;)Ljava/lang/Object;"))) return false;
  if (!(dispatch->directTable = env->GetFieldID(d, "directTable", "I"))) return false;
  if (!(dispatch->directMethod = env->GetMethodID(d, "directMethod", "(II[Ljava/lang/Object;)Ljava/lang/reflect/Method;")))
    return false;
  if (!(dispatch->directShape = env->GetMethodID(d, "directShape", "(Ljava/lang/reflect/Method;)Ljava/lang/String;")))
    return false;

  auto *enumeration = g_enumerationClassInfo = new EnumerationClassInfo;
  if (!findClass(env, "java/util/Enumeration", enumeration->enumerationClass)) return false;
  jclass e = enumeration->enumerationClass.get();
  if (!(enumeration->hasMoreElements = env->GetMethodID(e, "hasMoreElements", "()Z"))) return false;
  return (enumeration->nextElement = env->GetMethodID(e, "nextElement", "()Ljava/lang/Object;")) != nullptr;
}

void deleteProcessRecords(JNIEnv *env) {
  if (g_genericProxyInfo) {
    if (g_genericProxyInfo->proxyClass) env->DeleteGlobalRef(g_genericProxyInfo->proxyClass);
    delete std::exchange(g_genericProxyInfo, nullptr);
  }
  if (g_dispatchClassInfo) {
    g_dispatchClassInfo->dispatchClass.reset(env);
    delete std::exchange(g_dispatchClassInfo, nullptr);
  }
  if (g_enumerationClassInfo) {
    g_enumerationClassInfo->enumerationClass.reset(env);
    delete std::exchange(g_enumerationClassInfo, nullptr);
  }
}

// Uninitializes COM when Initialize initialized it.
void uninitializeApartment(const WendaxServiceImpl &service) {
  if (!service.comInitializedByUs) return;
  if (service.inMta)
    CoUninitialize();
  else
    OleUninitialize();
}

// Undoes a failed Initialize: the Java exception of the failed lookup stays pending.
void abandon(JNIEnv *env, WendaxServiceImpl *service) {
  withdrawService();
  LocalRef<jthrowable> pendingException(env, env->ExceptionOccurred());
  env->ExceptionClear();
  service->java.reset(env);
  deleteProcessRecords(env);
  // What AdoptJavaVM took goes too: the runtime counts as not initialized.
  WendaxModule::instance().DropJavaReferences(env);
  uninitializeApartment(*service);
  delete service;
  if (pendingException) env->Throw(pendingException.get());
}

}  // namespace

void JavaCache::reset(JNIEnv *env) {
  for (auto *g : {&comException, &object, &trace, &objectArray, &string, &stringArray, &nativeObject, &utilities,
                  &date, &dateArray, &gregorianCalendar, &calendar})
    g->reset(env);
  for (int i = 0; i < kBoxKinds; ++i) {
    box[i].reset(env);
    primitiveArray[i].reset(env);
  }
  missingValue.reset(env);
}

void initializeRuntime(JNIEnv *env, jclass nativeObjectClass, jint major, jint minor) {
  if (g_service) return;

  // The apartment of this thread.
  bool mtaOnly = false;
  {
    LocalRef<jclass> system(env, env->FindClass("java/lang/System"));
    jmethodID getProperty =
        system ? env->GetStaticMethodID(system.get(), "getProperty", "(Ljava/lang/String;)Ljava/lang/String;") : nullptr;
    if (!getProperty) return;
    LocalRef<jstring> name(env, env->NewStringUTF("WENDAX_IN_MTA_ONLY"));
    LocalRef<jobject> value(env, env->CallStaticObjectMethod(system.get(), getProperty, name.get()));
    if (env->ExceptionCheck()) return;
    mtaOnly = static_cast<bool>(value);
  }
  HRESULT apartment;
  bool inMta;
  if (mtaOnly) {
    apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    inMta = apartment != RPC_E_CHANGED_MODE;
  } else {
    apartment = OleInitialize(nullptr);
    inMta = apartment == RPC_E_CHANGED_MODE;
  }

  auto *service = new WendaxServiceImpl();
  service->setApartment(inMta);
  service->initEnv = env;
  if (apartment != RPC_E_CHANGED_MODE && SUCCEEDED(apartment)) service->comInitializedByUs = true;
  publishService(service);

  WendaxModule::instance().AdoptJavaVM(env, nativeObjectClass);

  if (!lookupComException(env, service->java) || lookupsFailed(env)) return abandon(env, service);

  if (major != WENDAX_MAJOR_VERSION || minor != WENDAX_MINOR_VERSION) {
    char text[160];
    snprintf(text, sizeof text, "\"Wendax.dll\" and \"Wendax.jar\" versions mismatch: %d.%d and %d.%d", WENDAX_MAJOR_VERSION,
             WENDAX_MINOR_VERSION, static_cast<int>(major), static_cast<int>(minor));
    // The Java side is expected to stop using the runtime: leave it uninitialized, with the
    // exception pending.
    service->throwComException(env, moduleErrorReport(wxp::utf8_to_utf16(text)));
    return abandon(env, service);
  }

  if (!lookupTrace(env, service->java, service->traceEnabled) || lookupsFailed(env)) return abandon(env, service);
  if (!lookupBoxes(env, service->java) || lookupsFailed(env)) return abandon(env, service);
  if (!lookupRest(env, service->java) || lookupsFailed(env)) return abandon(env, service);

  // The apartment's records were set before the object was published.
  if (inMta) service->trace(env, wxp::utf8_to_utf16(kMtaTrace));

  if (!createProcessRecords(env) || lookupsFailed(env)) return abandon(env, service);

  if (apartment != RPC_E_CHANGED_MODE && FAILED(apartment)) service->throwComException(env, apartment);
}

void finalizeRuntime(JNIEnv *env) {
  if (serviceHeldByThisThread()) {
    // Called back from inside a native or a COM call of this runtime, which goes on using the
    // service object when it returns.
    throwJavaError(env, "java/lang/IllegalStateException",
                   "NativeObject.Finalize cannot run inside a call of the Wendax runtime");
    return;
  }
  // From here on natives of other threads find no service; those inside have finished.
  WendaxServiceImpl *service = withdrawService();
  if (!service) return;

  // Releases still queued would leak: carry them out while the apartment still exists.
  service->drainPendingReleases(DrainMode::kNatives);

  // Every bridge is finalized and released whatever one of them reports; the first failure is
  // raised once everything is freed.
  HRESULT firstFailure = S_OK;
  while (BridgeNode *node = service->bridges) {
    HRESULT hr = node->bridge->Finalize(reinterpret_cast<LONG_PTR>(env));
    if (FAILED(hr) && SUCCEEDED(firstFailure)) firstFailure = hr;
    node->bridge->Release();
    service->bridges = node->next;
    delete node;
  }
  // The exception is made while the Java cache still exists and thrown after the clean-up.
  LocalRef<jthrowable> failure;
  if (FAILED(firstFailure)) {
    service->throwComException(env, firstFailure);
    failure = LocalRef<jthrowable>(env, env->ExceptionOccurred());
    env->ExceptionClear();
  }

  service->java.reset(env);
  DispatchValues::release(env);
  deleteProcessRecords(env);
  WendaxModule::instance().DropJavaReferences(env);
  uninitializeApartment(*service);
  delete service;
  if (failure) env->Throw(failure.get());
}

}  // namespace wendax
