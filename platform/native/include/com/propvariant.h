// PROPVARIANT for the value types the system passes through events, attributes and properties.
#pragma once

#include <cstring>

#include "com/unknown.h"

#ifndef QMX_FILETIME_DEFINED
#define QMX_FILETIME_DEFINED
// Hundred-nanosecond units since 1601-01-01 UTC.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;
#endif

typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef unsigned short VARTYPE;
enum VARENUM : unsigned short {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_LPWSTR = 31,
    VT_FILETIME = 64,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
    VT_UI1 = 17,
};

typedef struct tagCAUB {
    ULONG cElems;
    UCHAR* pElems;
} CAUB;

typedef struct tagCALPWSTR {
    ULONG cElems;
    LPWSTR* pElems;
} CALPWSTR;

typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        FILETIME filetime;
        IUnknown* punkVal;
        LPWSTR pwszVal;
        CLSID* puuid;
        CAUB caub;
        CALPWSTR calpwstr;
    };
} PROPVARIANT;
typedef const PROPVARIANT& REFPROPVARIANT;

// The whole value is zeroed, vectors' pointers included, as the platform does.
inline void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof *value); }
HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source);
HRESULT PropVariantClear(PROPVARIANT* value);
