// Everything of the JNI support library.
#pragma once
#include "arrays.h"
#include "env.h"
#include "ids.h"
#include "refs.h"
#include "strings.h"
