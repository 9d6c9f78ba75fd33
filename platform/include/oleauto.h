// OLE Automation.
#pragma once
#include "objbase.h"
#include "oaidl.h"
#include "wxp/oleauto_bstr.h"
#include "wxp/oleauto_variant.h"
#include "wxp/oleauto_arith.h"
#include "wxp/oleauto_safearray.h"
#include "wxp/oleauto_errorinfo.h"
#include "wxp/oleauto_typelib.h"
#include "wxp/oleauto_active.h"
