// Shell command-line splitting.
#pragma once
#include "winbase.h"
#include "wxp/shell.h"
