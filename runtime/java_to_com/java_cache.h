// The Java classes, method IDs, field IDs and constants that the runtime looks up once, at
// NativeObject.Initialize, and keeps for the life of the service object.
#pragma once
#include <jni.h>

#include "jni_refs.h"
#include "oleauto.h"

namespace wendax {

// The box classes by position; primitive arrays and box accessors use the same positions.
enum BoxKind { kBoolean = 0, kByte, kCharacter, kShort, kInteger, kFloat, kDouble, kBoxKinds };

// The scalar VARIANT types and the boxes that stand for them in Java, both ways: the one mapping
// that toJavaObject, toVariant and the dispatch proxy's direct calls share.
// The box kind and value of a VARIANT of a type that toJavaObject boxes (VT_I2, VT_I4, VT_UI4,
// VT_INT, VT_UINT, VT_R4, VT_R8, VT_BOOL, VT_I1, VT_UI1, VT_UI2); false for every other type.
bool scalarToJava(const VARIANT &v, BoxKind *kind, jvalue *value);
// A primitive value of a box kind as toVariant gives the box. `out` is empty on entry.
void primitiveToVariant(BoxKind kind, const jvalue &value, VARIANT *out);

struct JavaCache {
  // ComException
  GlobalRef<jclass> comException;
  jmethodID comExceptionCtor = nullptr;  // (ILjava/lang/String;Ljava/lang/String;)V
  jmethodID comExceptionGetCode = nullptr;
  jmethodID comExceptionGetSource = nullptr;
  jmethodID comExceptionGetDescription = nullptr;
  // Object
  GlobalRef<jclass> object;
  jmethodID objectToString = nullptr;
  // WendaxTrace
  GlobalRef<jclass> trace;
  jmethodID tracePrintln = nullptr;
  jmethodID tracePrintException = nullptr;
  // Boxes and primitive arrays, by BoxKind.
  GlobalRef<jclass> box[kBoxKinds];
  GlobalRef<jclass> primitiveArray[kBoxKinds];
  jmethodID boxCtor[kBoxKinds] = {};
  jmethodID boxValue[kBoxKinds] = {};
  // The boxes' own value fields, read straight instead of through the accessors when the JVM
  // has them (null: the accessor is called).
  jfieldID boxField[kBoxKinds] = {};
  // Object and String arrays, String.
  GlobalRef<jclass> objectArray;
  GlobalRef<jclass> string;
  GlobalRef<jclass> stringArray;
  // INativeObject
  GlobalRef<jclass> nativeObject;
  jmethodID nativeObjectHandle = nullptr;  // nativeObject(Ljava/lang/Class;)J
  // WendaxUtilities
  GlobalRef<jclass> utilities;
  jmethodID getComProxyIds = nullptr;
  // Dates.
  GlobalRef<jclass> date;
  GlobalRef<jclass> dateArray;
  GlobalRef<jclass> gregorianCalendar;
  jmethodID gregorianCtor = nullptr;        // ()V
  jmethodID gregorianCtorFields = nullptr;  // (IIIIII)V
  GlobalRef<jclass> calendar;
  jmethodID calendarGetTime = nullptr;
  jmethodID calendarSetTime = nullptr;
  jmethodID calendarGet = nullptr;
  jint calYear = 0, calMonth = 0, calDate = 0, calHourOfDay = 0, calMinute = 0, calSecond = 0;
  // MissingVariant.VALUE
  GlobalRef<jobject> missingValue;

  // Deletes every global reference.
  void reset(JNIEnv *env);
};

}  // namespace wendax
