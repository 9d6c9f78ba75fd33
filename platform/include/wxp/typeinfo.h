// Type information: ITypeLib, ITypeInfo, ITypeComp and their records (TYPEATTR, FUNCDESC, ...).
// Owned by the type-library area; included by oaidl.h.
#pragma once
