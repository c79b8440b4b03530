// The in-process stand-in for automation: an abstract dispatch interface that
// any object implements (members by dispatch id or by name, variant
// arguments, by-reference outs), and a member table that implements it from
// plain callables.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Variant.h"

#define VORTANA_COM_API __attribute__((visibility("default")))

using DISPID = int32_t;
using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
// An object without events, or a cookie that names no connection.
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

enum : uint16_t {
    DISPATCH_METHOD = 1,
    DISPATCH_PROPERTYGET = 2,
    DISPATCH_PROPERTYPUT = 4,
};

class IDispatch;

// One argument of a call: a value, a dispatch pointer (value.vt VT_DISPATCH)
// or, for by-reference outs, the caller's variant that the member writes.
struct DispArg {
    COleVariant value;
    IDispatch* dispatch = nullptr;
    COleVariant* byRef = nullptr;

    DispArg() = default;
    DispArg(COleVariant v) : value(std::move(v)) {}
    static DispArg Dispatch(IDispatch* d)
    {
        DispArg a;
        a.value.vt = VT_DISPATCH;
        a.dispatch = d;
        return a;
    }
    static DispArg Out(COleVariant* target)
    {
        DispArg a;
        a.value.vt = VT_VARIANT | VT_BYREF;
        a.byRef = target;
        return a;
    }
};

class VORTANA_COM_API IDispatch {
public:
    virtual ~IDispatch();
    // Name lookup ignores case; DISP_E_UNKNOWNNAME when no member has it.
    virtual HRESULT GetIDOfName(const char* name, DISPID* id) = 0;
    // Arguments in call order (not reversed). A property put takes the value
    // as its last argument.
    virtual HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) = 0;

    // Conveniences over Invoke.
    HRESULT GetProperty(DISPID id, COleVariant* result);
    HRESULT PutProperty(DISPID id, const COleVariant& value);
    HRESULT CallMethod(DISPID id, std::vector<DispArg> args = {}, COleVariant* result = nullptr);
    HRESULT InvokeByName(const char* name, uint16_t flags, std::vector<DispArg>& args, COleVariant* result);

    // Connection of an event sink to the object's event interface. While
    // connected, each event the object fires becomes one synchronous call
    // sink->Invoke(event id, DISPATCH_METHOD, arguments in call order) on
    // the object's thread; an event's outs are DispArg::Out variants that
    // the sink may write. The cookie (never 0) ends the connection. The sink
    // must stay alive until then; an object that is destroyed drops its
    // connections without calling them. Objects without events answer
    // CONNECT_E_NOCONNECTION to both.
    virtual HRESULT Advise(IDispatch* sink, uint32_t* cookie);
    virtual HRESULT Unadvise(uint32_t cookie);
};

// Argument conversions for members; each answers false on a type that does
// not convert (the caller answers DISP_E_TYPEMISMATCH).
VORTANA_COM_API bool DispArgToLong(const DispArg& a, long* out);
VORTANA_COM_API bool DispArgToDouble(const DispArg& a, double* out);
VORTANA_COM_API bool DispArgToString(const DispArg& a, CString* out);
VORTANA_COM_API bool DispArgToBool(const DispArg& a, bool* out);

// A table of members (dispatch id, name, kind) implementing IDispatch.
// Handlers check their own arguments; the table checks the count.
class VORTANA_COM_API CDispatchTable : public IDispatch {
public:
    using Handler = std::function<HRESULT(std::vector<DispArg>& args, COleVariant* result)>;

    // A method taking exactly `argCount` arguments (-1: any count).
    void AddMethod(DISPID id, const char* name, int argCount, Handler call);
    // A property: get takes `indexCount` arguments, put that many plus the value.
    void AddProperty(DISPID id, const char* name, Handler get, Handler put, int indexCount = 0);

    HRESULT GetIDOfName(const char* name, DISPID* id) override;
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override;

    bool HasMember(DISPID id) const { return m_members.count(id) != 0; }

private:
    struct Member {
        std::string name;
        int argCount = 0;
        bool isMethod = false;
        Handler call, get, put;
    };
    std::map<DISPID, Member> m_members;
    std::map<std::string, DISPID> m_names;  // upper-cased
};
