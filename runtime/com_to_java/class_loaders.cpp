// Class loaders of JVM records and servers: the URL class path of a JVM record read while the JVM
// runs, the WendaxClassLoader of a server with the loaders of its imports, the choice of the
// loader for a registered class, and the release of every Java reference at Finalize.
#include <string>
#include <vector>

#include "../java_to_com/service_impl.h"
#include "module.h"

namespace wendax {

namespace {

// Server ids of an import list: separated by any run of blanks, commas and tabs.
std::vector<std::u16string> importIds(const std::u16string &imports) {
  std::vector<std::u16string> ids;
  size_t i = 0;
  const char16_t *separators = u" ,\t";
  // For "a, b" the first pass finds index 0 and end 1 and stores "a"; the second finds 3 with no
  // end and stores "b". i is then npos, the next search fails, and the loop ends. A list of
  // separators alone gives no ids.
  while ((i = imports.find_first_not_of(separators, i)) != std::u16string::npos) {
    size_t end = imports.find_first_of(separators, i);
    ids.push_back(imports.substr(i, end == std::u16string::npos ? std::u16string::npos : end - i));
    i = end;
  }
  return ids;
}

}  // namespace

// Finds the class path among the JVM options; the first matching option wins. An option with
// nothing after the equals sign counts as found and gives an empty path, and *out is written only
// on success.
HRESULT WendaxModule::GetJvmClassPath(const std::u16string &options, std::u16string *out) {
  const std::u16string prefix = u"WendaxModule::GetJvmClassPath: ";
  std::vector<std::u16string> split;
  if (!splitJvmOptions(options, split)) return moduleErrorReport(prefix + u"cannot parse JVM options: " + options);
  constexpr std::u16string_view kClassPath = u"-Djava.class.path=";
  for (const auto &option : split) {
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the option.
    if (option.rfind(kClassPath, 0) == 0) {
      *out = option.substr(kClassPath.size());
      return S_OK;
    }
  }
  return moduleErrorReport(prefix + u"cannot find classpath in JVM options: " + options);
}

// Makes a java.net.URL for each class path entry through File.toURL. On success *out is a local
// reference that the caller must delete; on failure it stays null.
HRESULT WendaxModule::GetClassPathURLs(JNIEnv *env, const std::u16string &classPath, jobjectArray *out) {
  const std::u16string prefix = u"WendaxModule::GetClassPathURLs: ";
  *out = nullptr;
  // The failure is reported as an HRESULT, so the Java exception behind it is cleared and not left
  // pending for the caller's next JNI call.
  auto fail = [&](const char16_t *what) {
    env->ExceptionClear();
    return moduleErrorReport(prefix + what);
  };
  lock();
  // The two classes and the two method IDs are stored together, after every lookup has succeeded.
  // Finding both classes set therefore means that the IDs are set too.
  if (!urlClass_ || !fileClass_) {
    LocalRef<jclass> url(env, env->FindClass("java/net/URL"));
    // The comma operator releases the lock before fail runs; each early return in this block has
    // to do the same.
    if (!url) return unlock(), fail(u"cannot find URL class");
    LocalRef<jclass> file(env, env->FindClass("java/io/File"));
    if (!file) return unlock(), fail(u"cannot find File class");
    jmethodID ctor = env->GetMethodID(file.get(), "<init>", "(Ljava/lang/String;)V");
    if (!ctor) return unlock(), fail(u"cannot find File constructor");
    jmethodID toUrl = env->GetMethodID(file.get(), "toURL", "()Ljava/net/URL;");
    if (!toUrl) return unlock(), fail(u"cannot find File.toURL() method");
    urlClass_ = GlobalRef<jclass>::make(env, url.get());
    fileClass_ = GlobalRef<jclass>::make(env, file.get());
    fileCtor_ = ctor;
    fileToUrl_ = toUrl;
  }
  // Copied under the lock so that the URLs can be built without holding it. The class handles are
  // borrowed from the global references, which DropJavaReferences resets.
  jclass urlClass = urlClass_.get(), fileClass = fileClass_.get();
  jmethodID fileCtor = fileCtor_, toUrl = fileToUrl_;
  unlock();

  // Entries are separated by the platform's path separator; empty entries count.
  std::vector<std::u16string> entries;
  for (size_t start = 0;;) {
    size_t sep = classPath.find(u':', start);
    entries.push_back(classPath.substr(start, sep == std::u16string::npos ? std::u16string::npos : sep - start));
    if (sep == std::u16string::npos) break;
    start = sep + 1;
  }
  LocalRef<jobjectArray> urls(env, env->NewObjectArray(static_cast<jsize>(entries.size()), urlClass, nullptr));
  if (!urls) return fail(u"cannot instantiate URL[] array object");
  for (size_t i = 0; i < entries.size(); ++i) {
    // The references of one entry are deleted at the end of its pass, so a long class path does
    // not fill up the thread's local references.
    LocalRef<jstring> text(env, new_java_string(env, entries[i]));
    // If the string could not be made, the constructor is skipped and file stays null, so the test
    // below covers both failures.
    LocalRef<jobject> file(env, text ? env->NewObject(fileClass, fileCtor, text.get()) : nullptr);
    if (!file || env->ExceptionCheck()) return fail(u"cannot instantiate File object");
    LocalRef<jobject> url(env, env->CallObjectMethod(file.get(), toUrl));
    if (!url || env->ExceptionCheck()) return fail(u"cannot call File.toURL() method");
    env->SetObjectArrayElement(urls.get(), static_cast<jsize>(i), url.get());
    if (env->ExceptionCheck()) return fail(u"cannot set URL array element");
  }
  *out = urls.release();
  return S_OK;
}

// Builds a URLClassLoader from the class path in the record's own options and stores it in the
// record as a global reference. This serves a record whose JVM is already running.
HRESULT WendaxModule::CreateJvmClassLoader(JNIEnv *env, JvmRecord *record) {
  const std::u16string prefix = u"WendaxModule::CreateJvmClassLoader: ";
  if (!env) return moduleErrorReport(prefix + u"JNIEnv is null");
  auto fail = [&](const char16_t *what) {
    env->ExceptionClear();
    return moduleErrorReport(prefix + what);
  };
  std::u16string classPath;
  HRESULT hr = GetJvmClassPath(record->jvmOptions, &classPath);
  if (FAILED(hr)) return hr;
  jobjectArray rawUrls = nullptr;
  hr = GetClassPathURLs(env, classPath, &rawUrls);
  if (FAILED(hr)) return hr;
  LocalRef<jobjectArray> urls(env, rawUrls);
  LocalRef<jclass> loaderClass(env, env->FindClass("java/net/URLClassLoader"));
  if (!loaderClass) return fail(u"cannot find URLClassLoader class");
  lock();
  // The default JVM's loader becomes the parent, except for the default record itself, which would
  // otherwise be its own parent. Without a parent the one-argument constructor is used, and Java
  // then takes the system class loader.
  jobject parent = defaultJvm_ && defaultJvm_ != record ? defaultJvm_->classLoader.get() : nullptr;
  // The local reference is made while the lock is held, so the parent stays alive after unlock
  // even if DropJavaReferences resets the record's global one.
  LocalRef<jobject> parentRef(env, parent ? env->NewLocalRef(parent) : nullptr);
  unlock();
  jmethodID ctor = parentRef ? env->GetMethodID(loaderClass.get(), "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V")
                             : env->GetMethodID(loaderClass.get(), "<init>", "([Ljava/net/URL;)V");
  if (!ctor) return fail(u"cannot find URLClassLoader constructor");
  LocalRef<jobject> loader(env, parentRef ? env->NewObject(loaderClass.get(), ctor, urls.get(), parentRef.get())
                                          : env->NewObject(loaderClass.get(), ctor, urls.get()));
  if (!loader || env->ExceptionCheck()) return fail(u"cannot instantiate URLClassLoader");
  // The former loader is given up only once the new one exists, so a failure further up leaves the
  // record as it was.
  record->classLoader.reset(env);
  record->classLoader = GlobalRef<jobject>::make(env, loader.get());
  // Kept in the record until GetClassObject traces it. A failed registration is added to the text
  // and does not fail the call.
  record->pendingLogMessage += record->id + u" class loader successfully created with classpath=\"" + classPath + u"\"";
  if (FAILED(RegisterRunningServer(env, record->id.c_str(), loader.get(), true)))
    record->pendingLogMessage += u", but unable to register jvm in ROT";
  return S_OK;
}

// Collects the loaders of the imported servers, turns the server's class path into URLs and passes
// both to WendaxClassLoader.newInstance. startJavaSide must have run before, since it sets the
// class and the method used here.
HRESULT WendaxModule::CreateServerClassLoader(JNIEnv *env, jobject parentLoader, ServerRecord *record) {
  if (!env) return moduleErrorReport(u"WendaxModule::CreateServerClassLoader: JNIEnv is null");
  lock();
  jclass wendaxLoaderClass = wendaxClassLoaderClass_.get();
  jmethodID newInstance = newInstance_;
  unlock();
  if (!wendaxLoaderClass || !newInstance)
    return moduleErrorReport(u"WendaxModule::CreateServerClassLoader: WendaxClassLoader class not loaded");

  // Stays null when the server has no imports, and newInstance is then given null in place of an
  // empty array.
  LocalRef<jobjectArray> imports;
  const std::vector<std::u16string> ids = importIds(record->imports);
  if (!ids.empty()) {
    imports = LocalRef<jobjectArray>(env, env->NewObjectArray(static_cast<jsize>(ids.size()), wendaxLoaderClass, nullptr));
    HRESULT hr = reportJavaFailure(env);
    if (FAILED(hr)) return hr;
    if (!imports) return moduleErrorReport(u"WendaxModule::CreateServerClassLoader: cannot create import array");
    for (size_t i = 0; i < ids.size(); ++i) {
      ServerRecord *imported = nullptr;
      // Each import must resolve to a server record. A single id that fails ends the whole call,
      // and the record gets no loader.
      hr = FindServerInfo(env, parentLoader, ids[i], &imported);
      if (FAILED(hr)) return hr;
      env->SetObjectArrayElement(imports.get(), static_cast<jsize>(i), imported->classLoader.get());
      hr = reportJavaFailure(env);
      if (FAILED(hr)) return hr;
    }
  }
  jobjectArray rawUrls = nullptr;
  HRESULT hr = GetClassPathURLs(env, record->classpath, &rawUrls);
  if (FAILED(hr)) return hr;
  LocalRef<jobjectArray> urls(env, rawUrls);
  LocalRef<jstring> id(env, new_java_string(env, record->id));
  // The arguments pass through a C variadic call, which checks no types. Their order and kinds
  // must match the signature startJavaSide used to look up newInstance.
  LocalRef<jobject> loader(
      env, env->CallStaticObjectMethod(wendaxLoaderClass, newInstance, id.get(), urls.get(), imports.get(), parentLoader));
  hr = reportJavaFailure(env);
  if (FAILED(hr)) return hr;
  if (!loader) return moduleErrorReport(u"WendaxModule::CreateServerClassLoader: newInstance returned null");
  record->classLoader = GlobalRef<jobject>::make(env, loader.get());
  if (FAILED(RegisterRunningServer(env, record->id.c_str(), loader.get(), true))) {
    if (ServiceHold s; s) {
      s->trace(env, u"WendaxModule: unable to register server in ROT: " + record->id);
      env->ExceptionCheck();  // println does not throw
    }
  }
  return S_OK;
}

// Picks the loader for a class: the JVM record's loader if the class has no server, else a loader
// the Java side already has for that server id, else the one in the server's record. *loader is
// borrowed in each case, and is null for a class without a server if jvm is null.
HRESULT WendaxModule::ChooseClassLoader(JNIEnv *env, const ClsidRecord &record, JvmRecord *jvm, jobject *loader) {
  *loader = jvm ? jvm->classLoader.get() : nullptr;
  if (record.serverId.empty()) return S_OK;
  lock();
  jclass wendaxLoaderClass = wendaxClassLoaderClass_.get();
  jmethodID findExisting = findExistingLoader_;
  unlock();
  if (!wendaxLoaderClass || !findExisting)
    return moduleErrorReport(u"WendaxModule::CreateServerClassLoader: WendaxClassLoader class not loaded");
  LocalRef<jstring> id(env, new_java_string(env, record.serverId));
  // Kept as a plain jobject on purpose: a LocalRef would delete the reference on return, while the
  // caller still needs it.
  jobject existing = env->CallStaticObjectMethod(wendaxLoaderClass, findExisting, id.get());
  HRESULT hr = reportJavaFailure(env);
  if (FAILED(hr)) return hr;
  if (existing) {
    // A local reference of the request's frame; the Java side keeps the loader alive.
    *loader = existing;
    return S_OK;
  }
  ServerRecord *server = nullptr;
  hr = FindServerInfo(env, jvm ? jvm->classLoader.get() : nullptr, record.serverId, &server);
  if (FAILED(hr)) return hr;
  *loader = server->classLoader.get();
  return S_OK;
}

// Empties the records and caches under the lock. A later GetClassObject then finds
// wendaxClassLoaderClass_ empty and runs startJavaSide again.
void WendaxModule::DropJavaReferences(JNIEnv *env) {
  lock();
  classes_.clear();  // each record gives up its class factory
  // Cleared before the JVM records go, so that it does not point to a destroyed one.
  defaultJvm_ = nullptr;
  for (auto &[id, record] : jvms_) record->classLoader.reset(env);
  jvms_.clear();
  for (auto &[id, record] : servers_) record->classLoader.reset(env);
  servers_.clear();
  if (wendaxClassLoaderClass_ && env) {
    // The Java side forgets the loaders it made for servers, so that the next request builds
    // every loader again.
    jmethodID release = env->GetStaticMethodID(wendaxClassLoaderClass_.get(), "releaseLoaders", "()V");
    // If the method is missing, the call is skipped. The ExceptionClear that follows covers both
    // the failed lookup and an exception thrown by the method itself.
    if (release) env->CallStaticVoidMethod(wendaxClassLoaderClass_.get(), release);
    env->ExceptionClear();
  }
  // Must follow the releaseLoaders call, which still needs the loader class.
  for (auto *g : {&classLoaderClass_, &utilitiesClass_, &wendaxClassLoaderClass_, &urlClass_, &fileClass_})
    g->reset(env);
  // Method IDs mean nothing once their classes are given up. The null values also make
  // CreateServerClassLoader and ChooseClassLoader refuse to work until the start-up has run again.
  loadClass_ = forceBridgeLoad_ = findExistingLoader_ = newInstance_ = fileCtor_ = fileToUrl_ = nullptr;
  unlock();
}

}  // namespace wendax
