/*
 * Carries out calls on an object by numeric id or by name, using a table of callables, and
 * converts loosely typed arguments for the handlers. The convenience calls all end in the virtual
 * Invoke, so an implementation supplies only that and the name lookup. The table keeps members by
 * id and a second map from upper-cased name to id; both must be filled before a call can find its
 * member. Invoke picks the handler by member kind and flags, checks the argument count and passes
 * the handler's result code back.
 */
#include "Dispatch.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {
std::string Upper(const char* s)
{
    std::string u = s ? s : "";
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}
// By-reference arguments are read through to the caller's variant, so every conversion below sees
// its current content and not the VT_BYREF placeholder.
const COleVariant& ValueOf(const DispArg& a) { return a.byRef ? *a.byRef : a.value; }
}  // namespace

IDispatch::~IDispatch() = default;

// Passes no arguments, so a table property with indexes answers DISP_E_BADPARAMCOUNT here; such a
// property needs Invoke with its indexes.
HRESULT IDispatch::GetProperty(DISPID id, COleVariant* result)
{
    std::vector<DispArg> none;
    return Invoke(id, DISPATCH_PROPERTYGET, none, result);
}

HRESULT IDispatch::PutProperty(DISPID id, const COleVariant& value)
{
    std::vector<DispArg> args{DispArg(value)};
    return Invoke(id, DISPATCH_PROPERTYPUT, args, nullptr);
}

HRESULT IDispatch::CallMethod(DISPID id, std::vector<DispArg> args, COleVariant* result)
{
    return Invoke(id, DISPATCH_METHOD, args, result);
}

HRESULT IDispatch::InvokeByName(const char* name, uint16_t flags, std::vector<DispArg>& args, COleVariant* result)
{
    DISPID id = 0;
    HRESULT hr = GetIDOfName(name, &id);
    if (FAILED(hr)) return hr;
    return Invoke(id, flags, args, result);
}

HRESULT IDispatch::Advise(IDispatch*, uint32_t* cookie)
{
    if (cookie) *cookie = 0;
    return CONNECT_E_NOCONNECTION;
}

HRESULT IDispatch::Unadvise(uint32_t) { return CONNECT_E_NOCONNECTION; }

bool DispArgToLong(const DispArg& a, long* out)
{
    const COleVariant& v = ValueOf(a);
    switch (v.vt) {
    case VT_I2: *out = v.iVal; return true;
    case VT_I4: case VT_INT: *out = v.lVal; return true;
    case VT_I8: *out = static_cast<long>(v.llVal); return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_UI4: case VT_UINT: *out = static_cast<long>(v.ulVal); return true;
    case VT_BOOL: *out = v.boolVal ? 1 : 0; return true;
    // Fractions are cut toward zero (2.9 gives 2, -2.9 gives -2). NaN and infinity are refused
    // first, since casting them to an integer is undefined.
    case VT_R4: if (!std::isfinite(v.fltVal)) return false; *out = static_cast<long>(v.fltVal); return true;
    // The bound lies just under 2^63, about 9.22e18, so the cast stays within a 64-bit long.
    case VT_R8: if (!std::isfinite(v.dblVal) || std::fabs(v.dblVal) > 9.2e18) return false;
        *out = static_cast<long>(v.dblVal); return true;
    case VT_BSTR: {
        const char* s = v.strVal.c_str();
        char* end = nullptr;
        long x = std::strtol(s, &end, 10);
        // The whole text must be a number: "12" gives 12, while "", "12x" and "1.5" are refused.
        if (end == s || *end) return false;
        *out = x;
        return true;
    }
    default: return false;
    }
}

bool DispArgToDouble(const DispArg& a, double* out)
{
    const COleVariant& v = ValueOf(a);
    switch (v.vt) {
    case VT_R8: *out = v.dblVal; return true;
    case VT_R4: *out = v.fltVal; return true;
    case VT_BSTR: {
        const char* s = v.strVal.c_str();
        char* end = nullptr;
        double x = std::strtod(s, &end);
        if (end == s || *end) return false;
        *out = x;
        return true;
    }
    // Integer and boolean types go through the long conversion, so a true boolean becomes 1.0;
    // empty and null variants fail there.
    default: {
        long l = 0;
        if (!DispArgToLong(a, &l)) return false;
        *out = static_cast<double>(l);
        return true;
    }
    }
}

bool DispArgToString(const DispArg& a, CString* out)
{
    const COleVariant& v = ValueOf(a);
    if (v.vt == VT_BSTR) { *out = v.strVal; return true; }
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) { *out = CString(); return true; }
    return false;
}

bool DispArgToBool(const DispArg& a, bool* out)
{
    // Goes through long, so 0.5 is cut to 0 and reads as false, and the text "true" does not
    // convert while "1" does.
    long l = 0;
    if (!DispArgToLong(a, &l)) return false;
    *out = l != 0;
    return true;
}

void CDispatchTable::AddMethod(DISPID id, const char* name, int argCount, Handler call)
{
    Member& m = m_members[id];
    m.name = name;
    m.argCount = argCount;
    m.isMethod = true;
    m.call = std::move(call);
    m_names[Upper(name)] = id;
}

void CDispatchTable::AddProperty(DISPID id, const char* name, Handler get, Handler put, int indexCount)
{
    Member& m = m_members[id];
    m.name = name;
    // For a property this holds the number of indexes only; Invoke adds one for the value of a
    // put.
    m.argCount = indexCount;
    m.isMethod = false;
    m.get = std::move(get);
    m.put = std::move(put);
    m_names[Upper(name)] = id;
}

HRESULT CDispatchTable::GetIDOfName(const char* name, DISPID* id)
{
    if (!name || !id) return E_INVALIDARG;
    auto it = m_names.find(Upper(name));
    if (it == m_names.end()) return DISP_E_UNKNOWNNAME;
    *id = it->second;
    return S_OK;
}

HRESULT CDispatchTable::Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result)
{
    auto it = m_members.find(id);
    if (it == m_members.end()) return DISP_E_MEMBERNOTFOUND;
    Member& m = it->second;
    COleVariant scratch;
    // Handlers get a non-null result pointer even when the caller wants no result.
    COleVariant* out = result ? result : &scratch;
    try {
        if (m.isMethod) {
            // A method may also be reached as a property get (automation allows it).
            if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
            if (m.argCount >= 0 && static_cast<int>(args.size()) != m.argCount) return DISP_E_BADPARAMCOUNT;
            return m.call(args, out);
        }
        // Put is tested before get, so flags holding both run the put. With one index, put needs
        // two arguments and get one.
        if (flags & DISPATCH_PROPERTYPUT) {
            if (!m.put) return DISP_E_MEMBERNOTFOUND;
            if (static_cast<int>(args.size()) != m.argCount + 1) return DISP_E_BADPARAMCOUNT;
            return m.put(args, out);
        }
        if (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) {
            if (!m.get) return DISP_E_MEMBERNOTFOUND;
            if (static_cast<int>(args.size()) != m.argCount) return DISP_E_BADPARAMCOUNT;
            return m.get(args, out);
        }
    } catch (...) {
        // An exception from a handler becomes an error code here; by-reference outs it wrote
        // before throwing keep their new values.
        return DISP_E_EXCEPTION;
    }
    return DISP_E_MEMBERNOTFOUND;
}
