// A small self-describing value in the manner of an automation VARIANT: the
// type codes are the automation ones because stored files and the database
// layer speak in them (e.g. VT_ARRAY | VT_UI1 for binary chunks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CString.h"

enum VARENUM : uint16_t {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

using VARTYPE = uint16_t;

// An exact decimal: value = mantissa / 10^scale (scale 0..28), as a database
// DECIMAL/NUMERIC column holds it.
struct Decimal {
    __int128 mantissa = 0;
    uint8_t scale = 0;
    double ToDouble() const;
    CString ToString() const;                  // plain digits, '.' before the fraction
    static bool Parse(const char* text, Decimal& out);
    friend bool operator==(const Decimal& a, const Decimal& b);
};

class COleVariant {
public:
    VARTYPE vt = VT_EMPTY;
    union {
        int16_t iVal;
        int32_t lVal;
        int64_t llVal;
        float fltVal;
        double dblVal;
        double date;        // OLE date
        int64_t cyVal;      // currency: amount * 10,000
        bool boolVal;
        uint8_t bVal;
        int8_t cVal;
        uint16_t uiVal;
        uint32_t ulVal;
        uint64_t ullVal;
    };
    CString strVal;               // VT_BSTR (UTF-8)
    std::vector<uint8_t> bytes;   // VT_ARRAY | VT_UI1
    Decimal decVal;               // VT_DECIMAL

    COleVariant() : llVal(0) {}
    COleVariant(int16_t v) : vt(VT_I2), llVal(0) { iVal = v; }
    COleVariant(int32_t v) : vt(VT_I4), llVal(0) { lVal = v; }
    COleVariant(long v) : vt(VT_I4), llVal(0) { lVal = static_cast<int32_t>(v); }
    COleVariant(double v) : vt(VT_R8), llVal(0) { dblVal = v; }
    COleVariant(float v) : vt(VT_R4), llVal(0) { fltVal = v; }
    COleVariant(bool v) : vt(VT_BOOL), llVal(0) { boolVal = v; }
    COleVariant(uint8_t v) : vt(VT_UI1), llVal(0) { bVal = v; }
    COleVariant(const char* s) : vt(VT_BSTR), llVal(0), strVal(s) {}
    COleVariant(const CString& s) : vt(VT_BSTR), llVal(0), strVal(s) {}
    COleVariant(const std::string& s) : vt(VT_BSTR), llVal(0), strVal(s) {}

    static COleVariant Null() { COleVariant v; v.vt = VT_NULL; return v; }
    static COleVariant I8(int64_t x) { COleVariant v; v.vt = VT_I8; v.llVal = x; return v; }
    static COleVariant Date(double ole) { COleVariant v; v.vt = VT_DATE; v.date = ole; return v; }
    static COleVariant Currency(int64_t scaled) { COleVariant v; v.vt = VT_CY; v.cyVal = scaled; return v; }
    static COleVariant FromDecimal(const Decimal& d) { COleVariant v; v.vt = VT_DECIMAL; v.decVal = d; return v; }
    static COleVariant Bytes(std::vector<uint8_t> b) { COleVariant v; v.vt = VT_ARRAY | VT_UI1; v.bytes = std::move(b); return v; }
    static COleVariant Error() { COleVariant v; v.vt = VT_ERROR; return v; }

    bool IsEmpty() const { return vt == VT_EMPTY; }
    bool IsNull() const { return vt == VT_NULL; }
    void Clear() { *this = COleVariant(); }

    friend bool operator==(const COleVariant& a, const COleVariant& b);
};

using VARIANT = COleVariant;
using _variant_t = COleVariant;

// Text in the Windows manner: the system's automation strings are UTF-16;
// here a BSTR is simply a CString that may hold NUL bytes.
using BSTR = CString;
