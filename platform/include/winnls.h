// Code pages and locales.
#pragma once
#include "winbase.h"
#include "wxp/strings.h"
