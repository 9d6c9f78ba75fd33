// Code page conversion.
#pragma once
#include "winnls.h"
