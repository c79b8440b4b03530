/*
 * Converts exact decimals to and from text and floating point and compares values. Decimal keeps
 * an integer mantissa and a count of fraction digits, so Parse and ToString work digit by digit
 * without rounding. Comparing two variants picks the union member, string, byte vector or Decimal
 * that the shared type code names.
 */
#include "Variant.h"

#include <cctype>
#include <cmath>

double Decimal::ToDouble() const
{
    // Mantissa 150 with scale 2 gives 1.5; the result is rounded to what a double can hold.
    double m = static_cast<double>(mantissa);
    return m / std::pow(10.0, scale);
}

CString Decimal::ToString() const
{
    unsigned __int128 u = mantissa < 0 ? static_cast<unsigned __int128>(-mantissa) : static_cast<unsigned __int128>(mantissa);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    } while (u);
    while (digits.size() <= scale) digits.insert(digits.begin(), '0');
    // Zeros padded in front keep a digit before the point: mantissa 5 with scale 2 goes from "5"
    // to "005" to "0.05".
    if (scale) digits.insert(digits.end() - scale, '.');
    if (mantissa < 0) digits.insert(digits.begin(), '-');
    return CString(digits);
}

bool Decimal::Parse(const char* text, Decimal& out)
{
    if (!text) return false;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    __int128 m = 0;
    int scale = 0, digits = 0;
    bool frac = false;
    for (; *p; ++p) {
        if (*p == '.' && !frac) { frac = true; continue; }
        if (!std::isdigit(static_cast<unsigned char>(*p))) break;
        // Leading zeros count towards the 29 digits, which keeps m well inside 128 bits. A failed
        // parse leaves out untouched.
        if (digits >= 29 || (frac && scale >= 28)) return false;
        m = m * 10 + (*p - '0');
        ++digits;
        if (frac) ++scale;
    }
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p || digits == 0) return false;
    out.mantissa = neg ? -m : m;
    out.scale = static_cast<uint8_t>(scale);
    return true;
}

bool operator==(const Decimal& a, const Decimal& b)
{
    // Compare at a common scale so 1.50 equals 1.5.
    __int128 x = a.mantissa, y = b.mantissa;
    int sa = a.scale, sb = b.scale;
    while (sa < sb) { x *= 10; ++sa; }
    while (sb < sa) { y *= 10; ++sb; }
    return x == y;
}

bool operator==(const COleVariant& a, const COleVariant& b)
{
    // Types are not converted, so a VT_I2 of 1 differs from a VT_I4 of 1.
    if (a.vt != b.vt) return false;
    switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR: return true;
    case VT_I2: return a.iVal == b.iVal;
    case VT_I4: return a.lVal == b.lVal;
    case VT_R4: return a.fltVal == b.fltVal;
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_DATE: return a.date == b.date;
    case VT_CY: return a.cyVal == b.cyVal;
    case VT_BOOL: return a.boolVal == b.boolVal;
    case VT_UI1: return a.bVal == b.bVal;
    case VT_I1: return a.cVal == b.cVal;
    case VT_UI2: return a.uiVal == b.uiVal;
    case VT_UI4: return a.ulVal == b.ulVal;
    case VT_I8: return a.llVal == b.llVal;
    case VT_UI8: return a.ullVal == b.ullVal;
    case VT_BSTR: return a.strVal == b.strVal;
    case VT_DECIMAL: return a.decVal == b.decVal;
    case VT_ARRAY | VT_UI1: return a.bytes == b.bytes;
    default: return a.llVal == b.llVal;
    }
}
