// The object the late-binding benchmark calls, built in a translation unit of its own so that
// the compiler cannot see its class and devirtualize the floor's vtable call.
#pragma once
#include "bench_typelib_invoke.h"

IAdder *bench_adder();
