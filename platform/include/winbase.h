// Kernel functions.
#pragma once
#include "winerror.h"
#include "wxp/kernel_error.h"
#include "wxp/kernel_sync.h"
#include "wxp/kernel_process.h"
#include "wxp/kernel_module.h"
#include "wxp/kernel_file.h"
#include "wxp/kernel_sysinfo.h"
