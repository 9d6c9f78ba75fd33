// The natives of com.corvane.resourcemanagement.cmframework.VersiloConnection. Strings cross as
// UTF-16 (GetStringChars, NewString) and are converted to and from the ANSI code page; no native
// throws a Java exception of its own. The second JNI argument (class or object) is not read.
#include <jni.h>
#include <objbase.h>

#include <exception>
#include <string>

#include "client.h"
#include "operations.h"
#include "wxjni/jni_support.h"
#include "wxp/utf.h"

namespace farnholt {
namespace {

// The text of a Java string in the ANSI code page; a null string, or one whose characters the JVM
// cannot hand out, reads as empty.
std::string from_java(JNIEnv *env, jstring text) {
  if (!text) return {};
  wxjni::JavaChars chars(env, text);
  if (!chars.ok()) {
    env->ExceptionClear();  // the natives raise no exceptions of their own
    return {};
  }
  return wxp::utf16_to_utf8(chars.view());
}

jstring to_java(JNIEnv *env, const std::string &text) {
  return wxjni::new_java_string(env, wxp::utf8_to_utf16(text));
}

// The result class of the Java side and its setMessage, looked up once. A sink of another class
// (one that only has a method of that name) has the method looked up on its own class.
wxjni::CachedClass g_result{"com/corvane/resourcemanagement/cmframework/VersiloResult"};
wxjni::CachedMethod g_set_message{g_result, "setMessage", "(Ljava/lang/String;)V"};

jmethodID set_message_of(JNIEnv *env, jobject sink) {
  jclass result = g_result.get(env);
  if (!result) env->ExceptionClear();
  if (result && env->IsInstanceOf(sink, result)) {
    if (jmethodID id = g_set_message.get(env)) return id;
    env->ExceptionClear();
    return nullptr;
  }
  wxjni::LocalRef<jclass> cls(env, env->GetObjectClass(sink));
  jmethodID id = cls ? env->GetMethodID(cls.get(), "setMessage", "(Ljava/lang/String;)V") : nullptr;
  if (!id) env->ExceptionClear();  // a sink without the method gets nothing
  return id;
}

// Hands the text to the sink's setMessage(String) when the sink has one.
void to_sink(JNIEnv *env, jobject sink, const std::string &text) {
  if (!sink) return;
  jmethodID set_message = set_message_of(env, sink);
  if (!set_message) return;
  wxjni::LocalRef<jstring> message(env, to_java(env, text));
  if (message) env->CallVoidMethod(sink, set_message, message.get());
  if (env->ExceptionCheck()) env->ExceptionClear();  // nor do they pass the sink's on
}

// One guard per entry point: nothing thrown in C++ crosses into the JVM.
template <class F, class R>
R guarded(R fallback, F &&f) {
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

jint action(JNIEnv *env, jobject sink, const Outcome &outcome) {
  to_sink(env, sink, outcome.output);
  return outcome.status;
}

}  // namespace
}  // namespace farnholt

using namespace farnholt;

#define FARNHOLT_NATIVE(type, name) \
  extern "C" JNIEXPORT type JNICALL Java_com_corvane_resourcemanagement_cmframework_VersiloConnection_##name
#define S(arg) from_java(env, arg)
#define INT_BODY(expr) return guarded<>(jint(-1), [&]() -> jint { return expr; })
#define STRING_BODY(expr) return guarded<>(jstring(nullptr), [&]() -> jstring { return to_java(env, expr); })

FARNHOLT_NATIVE(jint, startOvi)(JNIEnv *, jobject) {
  INT_BODY(FAILED(CoInitialize(nullptr)) ? 1 : (client().connected ? 0 : 2));
}
FARNHOLT_NATIVE(jint, stopOvi)(JNIEnv *, jobject, jint mode) {
  return guarded<>(jint(0), [&]() -> jint {
    if (mode == 1) return 0;
    if (mode != 2) discard_client();
    CoUninitialize();
    return 0;
  });
}
FARNHOLT_NATIVE(jstring, getVSLVersion)(JNIEnv *env, jobject) { STRING_BODY(client().version); }
FARNHOLT_NATIVE(jstring, getVSLExtendedPathSeparator)(JNIEnv *env, jobject) { STRING_BODY(client().separator); }
FARNHOLT_NATIVE(jstring, getVSLInstallDir)(JNIEnv *env, jobject) { STRING_BODY(client().install_dir); }
FARNHOLT_NATIVE(jstring, getVSLProduct)(JNIEnv *env, jobject) { STRING_BODY(client().product_code); }

// Action natives.
FARNHOLT_NATIVE(jint, vslCheckIn)(JNIEnv *env, jobject, jstring path, jobject sink) {
  INT_BODY(action(env, sink, check_in(S(path))));
}
FARNHOLT_NATIVE(jint, addToSrc)(JNIEnv *env, jobject, jstring path) { INT_BODY(add_to_source(S(path)).status); }
FARNHOLT_NATIVE(jint, oviCheckOut)(JNIEnv *env, jobject, jstring path, jboolean reserved, jobject sink) {
  INT_BODY(action(env, sink, check_out(S(path), reserved != JNI_FALSE)));
}
FARNHOLT_NATIVE(jint, oviCommand)(JNIEnv *env, jobject, jstring text, jobject sink) {
  INT_BODY(action(env, sink, command(S(text))));
}
FARNHOLT_NATIVE(jint, oviAdd)(JNIEnv *env, jobject, jstring path, jboolean keep, jobject sink) {
  INT_BODY(action(env, sink, add(S(path), keep != JNI_FALSE)));
}
FARNHOLT_NATIVE(jint, oviMkDir)(JNIEnv *env, jobject, jstring path, jboolean make_path, jobject sink) {
  INT_BODY(action(env, sink, make_dir(S(path), make_path != JNI_FALSE)));
}
FARNHOLT_NATIVE(jint, oviUndoCheckOut)(JNIEnv *env, jobject, jstring path, jobject sink) {
  INT_BODY(action(env, sink, undo_check_out(S(path))));
}
FARNHOLT_NATIVE(jint, oviListRecursive)(JNIEnv *env, jobject, jstring path, jobject sink) {
  INT_BODY(action(env, sink, list_recursive(S(path))));
}
FARNHOLT_NATIVE(jint, oviRmname)(JNIEnv *env, jobject, jstring path, jobject sink) {
  INT_BODY(action(env, sink, remove_name(S(path))));
}
FARNHOLT_NATIVE(jint, oviMove)(JNIEnv *env, jobject, jstring from, jstring to, jobject sink) {
  INT_BODY(action(env, sink, move(S(from), S(to))));
}
FARNHOLT_NATIVE(jint, oviSetActivity)(JNIEnv *env, jobject, jstring view, jstring activity, jobject sink) {
  INT_BODY(action(env, sink, set_activity(S(view), S(activity))));
}
FARNHOLT_NATIVE(jint, oviDump)(JNIEnv *env, jobject, jstring path, jobject sink) {
  INT_BODY(action(env, sink, dump(S(path))));
}
FARNHOLT_NATIVE(jint, oviDescribe)(JNIEnv *env, jobject, jstring id, jobject sink) {
  INT_BODY(action(env, sink, describe(S(id))));
}

// Query natives.
FARNHOLT_NATIVE(jstring, oviDiffPredecessor)(JNIEnv *env, jobject, jstring path) {
  STRING_BODY(diff_predecessor(S(path)).output);
}
FARNHOLT_NATIVE(jstring, oviUpdatePrintSnapshot)(JNIEnv *env, jobject, jstring path) {
  STRING_BODY(update_print_snapshot(S(path)).output);
}
FARNHOLT_NATIVE(jstring, oviGetActivities)(JNIEnv *env, jobject, jstring view) {
  STRING_BODY(get_activities(S(view)).output);
}
FARNHOLT_NATIVE(jstring, oviGetOID)(JNIEnv *env, jobject, jstring path) { STRING_BODY(get_oid(S(path)).output); }
FARNHOLT_NATIVE(jstring, oviGetVobFamily)(JNIEnv *env, jobject, jstring id) {
  STRING_BODY(get_vob_family(S(id)).output);
}
FARNHOLT_NATIVE(jstring, oviGetVobTags)(JNIEnv *env, jobject) { STRING_BODY(get_vob_tags().output); }
FARNHOLT_NATIVE(jstring, oviGetViewTags)(JNIEnv *env, jobject) { STRING_BODY(get_view_tags().output); }
FARNHOLT_NATIVE(jstring, oviGetVSLProjRoot)(JNIEnv *env, jobject, jstring id, jstring vob) {
  STRING_BODY(get_project_root(S(id), S(vob)).output);
}
FARNHOLT_NATIVE(jstring, oviGetStream)(JNIEnv *env, jobject, jstring view) { STRING_BODY(get_stream(S(view)).output); }
FARNHOLT_NATIVE(jstring, oviGetOrbitProjectTag)(JNIEnv *env, jobject, jstring stream) {
  STRING_BODY(get_orbit_project_tag(S(stream)).output);
}
FARNHOLT_NATIVE(jstring, oviGetOrbitIntegStreamTag)(JNIEnv *env, jobject, jstring project, jstring vob) {
  STRING_BODY(get_orbit_integration_stream_tag(S(project), S(vob)).output);
}
FARNHOLT_NATIVE(jint, oviVerifyDiff)(JNIEnv *env, jobject, jstring path) { INT_BODY(verify_diff(S(path))); }

// Status and view queries.
FARNHOLT_NATIVE(jint, getOviStatus)(JNIEnv *env, jobject, jstring path) { INT_BODY(element_status(S(path))); }
FARNHOLT_NATIVE(jint, startBulkOviStatus)(JNIEnv *env, jobject, jstring paths) {
  INT_BODY(start_bulk_status(S(paths)));
}
FARNHOLT_NATIVE(jint, getBulkOviStatus)(JNIEnv *env, jobject, jstring path) { INT_BODY(bulk_status(S(path))); }
FARNHOLT_NATIVE(jstring, oviGetViewInfo)(JNIEnv *env, jobject, jstring path) { STRING_BODY(view_info(S(path))); }

// File attribute and file-system helpers.
FARNHOLT_NATIVE(jint, setFileWriteable)(JNIEnv *env, jobject, jstring path) {
  INT_BODY(set_file_writeable(S(path)));
}
FARNHOLT_NATIVE(jint, setFileReadOnly)(JNIEnv *env, jobject, jstring path) {
  INT_BODY(set_file_read_only(S(path)));
}
FARNHOLT_NATIVE(jstring, getMountPoints)(JNIEnv *env, jobject, jstring device) {
  STRING_BODY(mount_points(S(device)));
}
FARNHOLT_NATIVE(jstring, oviGetFileSystem)(JNIEnv *env, jobject, jstring root) {
  STRING_BODY(file_system(S(root)));
}

// Diagnosis: the failure messages of the last operation, for the class
// com.corvane.resourcemanagement.cmframework.VersiloDiagnostics.
extern "C" JNIEXPORT jstring JNICALL
Java_com_corvane_resourcemanagement_cmframework_VersiloDiagnostics_lastErrorText(JNIEnv *env, jclass) {
  STRING_BODY(existing_client() ? existing_client()->last_error_text : std::string());
}
