// Strings between Java and the ANSI registry functions, as bytes of the JVM's default character
// set: String.getBytes() one way, the String(byte[]) constructor the other.
#pragma once
#include <jni.h>

#include <cstddef>
#include <memory>

namespace dornwick {

// A zero-terminated byte string made from a Java string; null when there is none.
using AnsiString = std::unique_ptr<char[]>;

// Looks up and keeps String and the two methods the conversions call (each conversion also looks
// them up on first use). Returns false with an exception pending when one cannot be found.
bool cache_string_methods(JNIEnv *env);

// The bytes of `text` (String.getBytes()) with a terminating zero byte. Null for a null string
// and on failure; a failure other than a null string leaves a Java exception pending
// (OutOfMemoryError without a message when the buffer cannot be allocated).
[[nodiscard]] AnsiString to_ansi(JNIEnv *env, jstring text);

// A new Java string built by String(byte[]) from `size` bytes. Null, usually with an exception
// pending, when any step fails.
[[nodiscard]] jstring to_java(JNIEnv *env, const char *bytes, std::size_t size);

// java/lang/String, looked up once; null with an exception pending when it cannot be found.
jclass string_class(JNIEnv *env);

// Throws java/lang/OutOfMemoryError without a message unless an exception is already pending.
void throw_out_of_memory(JNIEnv *env);

}  // namespace dornwick
