// The invoke layer of the viewer control: arguments converted by the types
// of the table's row, the row's common rules applied once here, and the
// members' bodies bound to the rows in the table's order.
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <string>
#include <unordered_map>

#include "SorvexViewerCtrl.h"
#include "ViewerDispatchTable.h"

using namespace viewer_dispatch;

namespace {

// Sizes the slots of CInvokeArgs and, with two more places, the letter buffer in Invoke. The
// parameters of a row plus the value of a put have to fit: RouteLoad alone reads up to index 21,
// so it needs 22 slots.
constexpr int kMaxParams = 24;

}  // namespace

// The arguments of one call, converted to the row's types; texts are read
// in place from the caller's variants, by-reference outputs point at local
// values written back after the body, and the answer goes straight into the
// caller's result.
class CInvokeArgs {
public:
    // Keeps just the address of the answer, so that variant has to outlive this object. Invoke
    // declares both possible targets before it.
    explicit CInvokeArgs(COleVariant* result) : m_result(result) {}

    // The accessors read one member of the slot and do not check the row's letter. A body has to
    // use the accessor and index that match its row: for "TB" these are T(0) and B(1), and another
    // accessor could read a member that Load never set.
    long L(int i) const { return m_slots[size_t(i)].l; }
    // The narrowing loses nothing, because Load refuses an 'S' argument outside the 16-bit range.
    short S(int i) const { return static_cast<short>(m_slots[size_t(i)].l); }
    BOOL B(int i) const { return m_slots[size_t(i)].l ? TRUE : FALSE; }
    double D(int i) const { return m_slots[size_t(i)].d; }
    // The reference leads into the caller's variant or to the shared empty text, so it holds
    // during the call; a body that needs the text later has to copy it.
    const CString& T(int i) const { return *m_slots[size_t(i)].t; }
    IDispatch* P(int i) const { return m_slots[size_t(i)].p; }
    // A body writes through this pointer into the slot, not into the caller's variant.
    // StoreOutputs decides afterwards whether the value travels back.
    double* Dout(int i) { return &m_slots[size_t(i)].d; }
    long* Lout(int i) { return &m_slots[size_t(i)].l; }

    // BOOL is a plain int, so the comparison is what turns the answer into a VT_BOOL variant, and
    // StoreOutputs looks for that type to tell success from failure. An int expression also picks
    // this overload, which is why numeric answers have to be passed as long.
    void Result(BOOL v) { *m_result = COleVariant(v != 0); }
    void Result(long v) { *m_result = COleVariant(v); }
    void Result(double v) { *m_result = COleVariant(v); }
    void Result(const CString& v) { *m_result = COleVariant(v); }
    void ResultDispatch(IDispatch* d)
    {
        *m_result = COleVariant();
        // The type is set by hand after the variant was cleared. The pointer goes through the
        // 64-bit member, so on a 32-bit build the upper half is written as zero too.
        m_result->vt = VT_DISPATCH;
        m_result->ullVal = reinterpret_cast<uintptr_t>(d);
    }

    // Converts the arguments by the type letters; an error answer for a
    // value that does not convert.
    HRESULT Load(std::vector<DispArg>& args, const char* types)
    {
        // Static because a slot keeps its address after Load has returned.
        static const CString empty;
        // Indexes args without a bounds check. This relies on Invoke having compared the argument
        // count with the number of letters first.
        for (int i = 0; types[i]; ++i) {
            Slot& s = m_slots[size_t(i)];
            DispArg& a = args[size_t(i)];
            switch (types[i]) {
            case 'L':
            case 'B':
                // 'B' takes the same path as 'L': the number is kept as it came, and B() reduces
                // it to TRUE or FALSE when a body reads it.
                if (!DispArgToLong(a, &s.l)) return DISP_E_TYPEMISMATCH;
                break;
            case 'S':
                // The range is tested here because S() merely casts. An argument of 40000 is
                // refused as a type mismatch, where the cast alone would give -25536.
                if (!DispArgToLong(a, &s.l) || s.l < -32768 || s.l > 32767) return DISP_E_TYPEMISMATCH;
                break;
            case 'D':
                if (!DispArgToDouble(a, &s.d)) return DISP_E_TYPEMISMATCH;
                break;
            case 'T': {
                // A text passed by reference is read through the reference. No copy is made, so
                // the args vector must stay unchanged until the body is done.
                const COleVariant& v = a.byRef ? *a.byRef : a.value;
                if (v.vt == VT_BSTR) s.t = &v.strVal;
                else if (v.vt == VT_EMPTY || v.vt == VT_NULL) s.t = &empty;
                else return DISP_E_TYPEMISMATCH;
                break;
            }
            case 'P': {
                const VARTYPE vt = a.value.vt;
                // Empty and null variants are accepted and reach the body as a null pointer, so
                // P() may return null.
                if (vt != VT_DISPATCH && vt != VT_EMPTY && vt != VT_NULL) return DISP_E_TYPEMISMATCH;
                s.p = vt == VT_DISPATCH ? a.dispatch : nullptr;
                break;
            }
            case 'l':
            case 'd':
                // An output needs a variant of the caller to write to, so a plain value in this
                // place is refused.
                if (!a.byRef) return DISP_E_TYPEMISMATCH;
                s.ref = a.byRef;
                // Both numbers get a defined value first, since the input may hold nothing that
                // converts and both are copied below.
                s.l = 0;
                s.d = 0.0;
                // The caller's value is read in as the starting value, but the outcome is ignored:
                // an output argument does not have to hold a number on the way in.
                if (types[i] == 'l') DispArgToLong(a, &s.l);
                else DispArgToDouble(a, &s.d);
                // The starting values are kept so that StoreOutputs can tell whether the body
                // wrote something else.
                s.l0 = s.l;
                s.d0 = s.d;
                break;
            default:
                // Reached by a letter in the table that has no case here, so a new type letter
                // needs a case before a row can use it.
                return E_FAIL;
            }
        }
        return S_OK;
    }

    // Outputs go back when the body changed them or the call succeeded; a
    // failed call leaves the caller's variants as they were.
    void StoreOutputs(const char* types)
    {
        // Only a BOOL answer of FALSE counts as failure. Numbers, texts and an empty answer count
        // as success whatever their value, so a 0 from a long member still sends the outputs back.
        const bool succeeded = m_result->vt != VT_BOOL || m_result->boolVal;
        for (int i = 0; types[i]; ++i) {
            Slot& s = m_slots[size_t(i)];
            if (types[i] == 'l' && (succeeded || s.l != s.l0)) *s.ref = COleVariant(s.l);
            // The bytes are compared instead of the values: a NaN that was not touched counts as
            // unchanged, although NaN != NaN is true, and a change from 0.0 to -0.0 counts as a
            // change.
            if (types[i] == 'd' && (succeeded || std::memcmp(&s.d, &s.d0, sizeof s.d) != 0)) *s.ref = COleVariant(s.d);
        }
    }

private:
    // Left unset until Load fills the slots of the row's parameters: a call
    // pays only for the arguments it has.
    struct Slot {
        // l0 and d0 are the values before the body ran, filled just for the output letters.
        long l, l0;
        double d, d0;
        // Not owned: points into the caller's variant or to the static empty text in Load.
        const CString* t;
        IDispatch* p;
        // The caller's variant behind an output argument, set for the letters 'l' and 'd' alone.
        COleVariant* ref;
    };
    std::array<Slot, kMaxParams> m_slots;
    // Not owned: the caller's result or Invoke's scratch for a get or a call, and a separate
    // variant for a put.
    COleVariant* m_result;
};

using Body = void (*)(CSorvexViewerCtrl&, CInvokeArgs&);
// The pair of functions behind one table row. They are plain function pointers, so the lambdas
// bound to them cannot capture anything; control and arguments arrive as parameters.
struct CSorvexViewerCtrl::InvokeBinding {
    Body get = nullptr;  // a property's get, a method's call
    // Stays null for methods and read-only properties; Invoke answers a null body with
    // DISP_E_MEMBERNOTFOUND.
    Body put = nullptr;
};

namespace {

// Gives names one spelling, so that lookups ignore case. A null pointer yields an empty string.
std::string Upper(const char* s)
{
    std::string u = s ? s : "";
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a signed char above 127 would give.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Builds the map from upper-case name to id on the first call and keeps it for the rest of the
// run. Unused rows are left out, so their ids cannot be found by name.
const std::unordered_map<std::string, DISPID>& NameIndex()
{
    static const std::unordered_map<std::string, DISPID> index = [] {
        std::unordered_map<std::string, DISPID> m;
        for (int i = 0; i < MemberCount(); ++i)
            if (Members()[i].kind != MemberKind::Unused) m[Upper(Members()[i].name)] = Members()[i].id;
        return m;
    }();
    return index;
}

// Maps an id to its index in the bindings: 1 gives 0, 174 gives 173, -501 gives 174 and -552 gives
// 175. It has to agree with ByIndex in the table file. The -1 for other ids is no usable index, so
// callers check the id with FindMember first.
int Position(DISPID id) { return id >= 1 && id <= 174 ? id - 1 : id == -501 ? 174 : id == -552 ? 175 : -1; }

// The answer of a row whose guard refused the call.
void FailureAnswer(const MemberInfo& m, uint8_t rules, COleVariant& r)
{
    switch (m.type) {
    // The one type with a choice: FlyMode's get carries kFailMinusOne and answers -1, so a refused
    // call can be told from mode 0.
    case 'L': r = COleVariant(static_cast<long>((rules & kFailMinusOne) ? -1 : 0)); break;
    case 'S': r = COleVariant(int16_t(0)); break;
    case 'D': r = COleVariant(0.0); break;
    case 'B': r = COleVariant(false); break;
    case 'T': r = COleVariant(CString()); break;
    // Covers 'V' and 'P': an empty variant stands for no result and for no object.
    default: r = COleVariant(); break;
    }
}

// One letter stands for one parameter, so the length of the string is the count.
size_t ParamCount(const char* p) { return std::char_traits<char>::length(p); }

}  // namespace

// Resolves a name to the id that Invoke takes. On failure *id is left as it was.
HRESULT CSorvexViewerCtrl::GetIDOfName(const char* name, DISPID* id)
{
    if (!name || !id) return E_INVALIDARG;
    const auto& index = NameIndex();
    auto it = index.find(Upper(name));
    if (it == index.end()) return DISP_E_UNKNOWNNAME;
    *id = it->second;
    return S_OK;
}

// Decides whether a member may run in the present state of the scene, and traces the refusal if
// not. A non-negative explicitRules replaces the row's rules, so a caller can ask under other
// conditions than the table's; a negative one means the table's.
bool CSorvexViewerCtrl::Admit(DISPID id, bool put, int explicitRules)
{
    const MemberInfo* m = FindMember(id);
    if (!m) return false;
    const int rules = explicitRules >= 0 ? explicitRules : put ? m->putRules : m->getRules;
    // Only these two bits can refuse a call. The others steer what Invoke does around the body, so
    // a row with none of these two runs without a project as well.
    if (!(rules & (kProject | kFlyOnly))) return true;
    // kFlyOnly asks for a loaded project and for the FLY view mode; kProject alone asks just for
    // the project.
    if (m_scene.IsLoaded() && (!(rules & kFlyOnly) || m_scene.GetViewMode() == FLY)) return true;
    std::string method;
    // Properties are traced under a Get or Set name and methods under their own: a refused put of
    // SunAzimuth gives "SetSunAzimuth(...)", a refused FlyReset gives "FlyReset(...)".
    if (m->kind != MemberKind::Method) method = put ? "Set" : "Get";
    method += m->name;
    method += "(...)";
    Trace("SorvexViewerCtrl", method.c_str());
    return false;
}

namespace {

// Goes by the name's first letters alone. A new reading method needs one of these two prefixes, or
// each call to it makes Invoke mark the view as changed.
bool MethodOnlyReads(const MemberInfo& m)
{
    return std::strncmp(m.name, "Get", 3) == 0 || std::strncmp(m.name, "FlyGet", 6) == 0;
}

}  // namespace

// Runs one call in a fixed order: find the row, choose get or put, check the count, convert the
// arguments, apply the rules, run the body, write the outputs back. Errors in the request itself
// come back as an HRESULT; a refusal by the rules or an exception in the body comes back as S_OK
// with the row's failure answer.
HRESULT CSorvexViewerCtrl::Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result)
{
    const MemberInfo* m = FindMember(id);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    // Position cannot give -1 here, because FindMember has already accepted the id.
    const InvokeBinding& binding = InvokeBindings()[Position(id)];
    bool put = false;
    size_t count = ParamCount(m->params);
    if (m->kind == MemberKind::Method) {
        // A method also accepts the property-get flag, since automation clients may send both
        // flags when they cannot tell a call from a read.
        if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    } else if (flags & DISPATCH_PROPERTYPUT) {
        // Tested before the argument count, so writing a read-only property gives this answer
        // whatever was passed.
        if (m->readOnly) return kSetNotSupported;
        put = true;
        // The new value follows the index parameters. ModelShow has the parameters "T", so its get
        // takes one argument and its put takes two.
        ++count;
    } else if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // The count has to match exactly, as there are no optional arguments. Load depends on this
    // when it indexes args.
    if (args.size() != count) return DISP_E_BADPARAMCOUNT;
    Body body = put ? binding.put : binding.get;
    if (!body) return DISP_E_MEMBERNOTFOUND;

    // The put value's type is the property's.
    char types[kMaxParams + 2];
    const size_t n = ParamCount(m->params);
    // Copies the letters without their terminator, because a put adds one more letter. For a put
    // of ModelShow the buffer becomes "TB" and a zero, and the body reads the value with B(1).
    std::memcpy(types, m->params, n);
    types[n] = put ? m->type : '\0';
    types[n + 1] = '\0';
    // A host may pass no result pointer; the body still needs a variant to write its answer to.
    COleVariant scratch;
    COleVariant& out = result ? *result : scratch;
    // A put answers nothing: its body's answer goes to the scratch.
    COleVariant putAnswer;
    CInvokeArgs call(put ? &putAnswer : &out);
    // The conversion comes before the rules, so a wrong argument type is reported even when no
    // project is loaded. The control has not been touched at this point.
    if (HRESULT hr = call.Load(args, types); FAILED(hr)) return hr;
    // Members without a result answer an empty variant; the others always set one.
    if (!put && m->type == 'V') out = COleVariant();

    const uint8_t rules = put ? m->putRules : m->getRules;
    try {
        // Inside the try block, so an exception from the trace recorder also ends in the failure
        // answer and does not reach the host.
        if (!Admit(id, put)) {
            FailureAnswer(*m, rules, out);
            return S_OK;
        }
        // Remembers whether the target was really made current, so that the release below runs
        // only in that case.
        const bool target = (rules & kInTarget) && MakeTargetCurrent();
        // A put or a method of the host may change the picture (a theme
        // shown, a point added): the render timer draws the next frame. The
        // readers (Get..., FlyGet...) answer through their parameters and
        // change nothing: the host's timers call them every second, and a
        // still view would be drawn again each time.
        if (put || (m->kind == MemberKind::Method && !MethodOnlyReads(*m))) MarkViewChanged();
        body(*this, call);
        if (target) ReleaseTarget();
        // Set once the body has returned, without regard to its answer.
        if (rules & kMarksModified) m_projectModified = true;
    } catch (...) {
        // No member throws to the host: the row's failure answer.
        FailureAnswer(*m, rules, out);
        // Returns before StoreOutputs, so the caller's output variants keep their values after an
        // exception.
        return S_OK;
    }
    // Has to follow the body, as it reads both the answer and the changed slots.
    call.StoreOutputs(types);
    return S_OK;
}

// --- the rows' bodies ------------------------------------------------------------

namespace {

using C = CSorvexViewerCtrl;
using A = CInvokeArgs;

}  // namespace

// Wraps an expression over c and a into a lambda without captures. The type of the expression
// picks the Result overload and so the type of the variant. The void casts keep the compiler quiet
// when a body uses only one of the two.
#define GET(expr) [](C& c, A& a) { (void)c; (void)a; a.Result(expr); }
// For bodies without an answer, such as puts and 'V' methods.
#define DO(stmt) [](C& c, A& a) { (void)c; (void)a; stmt; }
// A field of the flight settings, the project settings or the environment;
// acc is the argument accessor of the field's type.
#define FIELD(path, f, T, acc) {[](C& c, A& a) { a.Result(T(c.GetScene().GetSettings().path f)); }, \
                                [](C& c, A& a) { auto& v = c.GetScene().GetSettings().path f; v = decltype(v + 0)(a.acc(0)); }}
// The trailing dot joins path and field: FLYFIELD(m_bKeyboardEnableSpeed, BOOL, B) reads and
// writes GetSettings().m_FlySettings.m_bKeyboardEnableSpeed, and its put takes B(0). In FIELD,
// decltype(v + 0) yields a plain value type to convert to, where decltype(v) would be a reference.
#define FLYFIELD(f, T, acc) FIELD(m_FlySettings., f, T, acc)
// The path is empty, so the field is a direct member of the settings.
#define PRJFIELD(f, T, acc) FIELD(, f, T, acc)
#define ENVFIELD(f, T, acc) FIELD(m_EnvironmentSettings., f, T, acc)
// The get reads the field itself, but the put goes through the named setter. Widening to double
// selects the right Result overload.
#define ENVSET(getf, setf) {[](C& c, A& a) { a.Result(double(c.GetScene().GetSettings().m_EnvironmentSettings.getf)); }, \
                            [](C& c, A& a) { c.GetScene().GetSettings().m_EnvironmentSettings.setf(a.D(0)); }}
// k counts from 0 over ids 49 to 56, so AttitudeHeading, id 52, uses 3.
#define ATTITUDE(k) {[](C& c, A& a) { a.Result(c.GetAttitudeValue(k)); }, DO(c.SetAttitudeValue(k, a.D(0)))}
// k counts from 0 over ids 163 to 168. Argument 0 is the property's own index, so the value of a
// put is argument 1.
#define INCREASE(k) {[](C& c, A& a) { a.Result(c.GetFlyIncrease(k, a.L(0))); }, DO(c.SetFlyIncrease(k, a.L(0), a.D(1)))}
// The text is the method name handed on to GetModelThemeName together with the model and the
// index.
#define THEMENAME(name) {[](C& c, A& a) { a.Result(c.GetModelThemeName(a.T(0), a.L(1), name)); }, nullptr}
// The suffix in 0L matters: a plain 0 is an int and would be answered as a BOOL.
#define ZERO_LONG {GET(0L), nullptr}
// Fills the places of the unused ids 102 and 103, so that the rows after them keep their index.
#define NONE {nullptr, nullptr}

// BOOL results travel as BOOL: a helper keeps the lambdas short.
#define CALLB(expr) [](C& c, A& a) { (void)c; (void)a; a.Result(BOOL(expr)); }

// Rows are found by position alone; the ids in the comments are not read by the code. A row added,
// removed or swapped here needs the same change in kMembers, and the accessors in a body have to
// match that row's letters. A body with a comma expression, as for id 127, takes an extra pair of
// parentheses so the macro sees one argument.
const CSorvexViewerCtrl::InvokeBinding* CSorvexViewerCtrl::InvokeBindings()
{
    using L = long;
    using D = double;
    static const InvokeBinding bindings[] = {
        /* 1 */ {GET(L(c.GetProjectModelNumber())), nullptr},
        /* 2 */ {GET(c.GetSkyImage()), DO(c.SetSkyImage(a.T(0)))},
        /* 3 */ {GET(c.GetSunAzimuth()), DO(c.SetSunAzimuth(a.D(0)))},
        /* 4 */ {GET(c.GetSunElevation()), DO(c.SetSunElevation(a.D(0)))},
        /* 5 */ ENVFIELD(m_bSunShow, BOOL, B),
        /* 6 */ {GET(c.GetMoonImage()), DO(c.SetMoonImage(a.T(0)))},
        /* 7 */ ENVSET(m_dMoonAzimuth, SetMoonAzimuth),
        /* 8 */ ENVSET(m_dMoonElevation, SetMoonElevation),
        /* 9 */ ENVFIELD(m_bMoonShow, BOOL, B),
        /* 10 */ ENVFIELD(m_bStarsShow, BOOL, B),
        /* 11 */ ENVSET(m_dStarsDensity, SetStarsDensity),
        /* 12 */ ENVSET(m_dFogDensity, SetFogDensity),
        /* 13 */ ENVSET(m_dSceneLight, SetSceneLight),
        /* 14 */ {GET(L(c.GetProjectViewMode())), DO(c.SetProjectViewMode(a.L(0)))},
        /* 15 */ PRJFIELD(m_dZFactor, D, D),
        /* 16 */ {CALLB(c.GetMovieIsStarted()), nullptr},
        /* 17 */ FLYFIELD(m_bShowFlyParameters, BOOL, B),
        /* 18 */ {GET(c.GetFlyMode()), DO(c.SetFlyMode(a.L(0)))},
        /* 19 */ {CALLB(c.GetFlyPause()), DO(c.SetFlyPause(a.B(0)))},
        /* 20 */ {GET(c.GetFlyAirplaneSpeed()), DO(c.SetFlyAirplaneSpeed(a.D(0)))},
        /* 21 */ FLYFIELD(m_dKeyboardCameraRotate, D, D),
        /* 22 */ FLYFIELD(m_dKeyboardAirplaneRotate, D, D),
        /* 23 */ FLYFIELD(m_dKeyboardTraslateUpDown, D, D),
        /* 24 */ FLYFIELD(m_dKeyboardTraslateLeftRight, D, D),
        /* 25 */ FLYFIELD(m_dKeyboardTraslateForwardBackward, D, D),
        /* 26 */ PRJFIELD(m_bKeyboardEnableViewMode, BOOL, B),
        /* 27 */ FLYFIELD(m_bKeyboardEnableFlyMode, BOOL, B),
        /* 28 */ FLYFIELD(m_bKeyboardEnableSpeed, BOOL, B),
        /* 29 */ FLYFIELD(m_bKeyboardEnableReset, BOOL, B),
        /* 30 */ FLYFIELD(m_bKeyboardEnablePause, BOOL, B),
        /* 31 */ FLYFIELD(m_bKeyboardEnableDriving, BOOL, B),
        /* 32 */ FLYFIELD(m_bKeyboardEnableQuality, BOOL, B),
        /* 33 */ PRJFIELD(m_bKeyboardEnableZFactor, BOOL, B),
        /* 34 */ FLYFIELD(m_bKeyboardEnableSceneLight, BOOL, B),
        /* 35 */ FLYFIELD(m_bKeyboardEnableRoute, BOOL, B),
        /* 36 */ FLYFIELD(m_bKeyboardEnableFog, BOOL, B),
        /* 37 */ {CALLB(c.GetFlyKeyboardEnableCameraRotate()), DO(c.SetFlyKeyboardEnableCameraRotate(a.B(0)))},
        /* 38 */ FLYFIELD(m_bKeyboardEnableAirplaneTraslate, BOOL, B),
        /* 39 */ FLYFIELD(m_bKeyboardEnableAirplaneRotate, BOOL, B),
        /* 40 */ {GET(c.GetFlyInteractStatus()), DO(c.SetFlyInteractStatus(a.L(0)))},
        /* 41 */ {GET(L(c.GetOrthoInteractStatus())), DO(c.SetOrthoInteractStatus(a.L(0)))},
        /* 42 */ {CALLB(c.GetTimerEnabled()), DO(c.SetTimerEnabled(a.B(0)))},
        /* 43 */ {GET(c.GetFlyAirplaneElevation()), DO(c.SetFlyAirplaneElevation(a.D(0)))},
        /* 44 */ {GET(c.GetFlyCameraVAngle()), DO(c.SetFlyCameraVAngle(a.D(0)))},
        /* 45 */ {GET(c.GetFlyCameraHAngle()), DO(c.SetFlyCameraHAngle(a.D(0)))},
        /* 46 */ {GET(c.GetOverviewPath()), nullptr},
        /* 47 */ {GET(c.GetViewPointsInfo()), nullptr},
        /* 48 */ {GET(c.GetCopyrightLabel()), DO(c.SetCopyrightLabel(a.T(0)))},
        /* 49 */ ATTITUDE(0),
        /* 50 */ ATTITUDE(1),
        /* 51 */ ATTITUDE(2),
        /* 52 */ ATTITUDE(3),
        /* 53 */ ATTITUDE(4),
        /* 54 */ ATTITUDE(5),
        /* 55 */ ATTITUDE(6),
        /* 56 */ ATTITUDE(7),
        /* 57 */ {GET(c.GetRoutePercent()), DO(c.SetRoutePercent(a.D(0)))},
        /* 58 */ {GET(c.GetMaxZenithAngle()), DO(c.SetMaxZenithAngle(a.D(0)))},
        /* 59 */ {GET(c.GetErrorsNumber()), nullptr},
        /* 60 */ {GET(c.GetIdentifyMode()), DO(c.SetIdentifyMode(a.L(0)))},
        /* 61 */ {CALLB(c.GetFlightAttitude(a.Dout(0), a.Dout(1), a.Dout(2), a.Dout(3), a.Dout(4), a.Dout(5),
                                            a.Dout(6), a.Dout(7))), nullptr},
        /* 62 */ {CALLB(c.SetFlightAttitude(a.D(0), a.D(1), a.D(2), a.D(3), a.D(4), a.D(5), a.D(6), a.D(7))),
                  nullptr},
        /* 63 */ {DO(c.SetFocus()), nullptr},
        /* 64 */ {DO(c.AttachAttitude(a.P(0))), nullptr},
        /* 65 */ {DO(c.AttachHeading(a.P(0))), nullptr},
        /* 66 */ {DO(c.AttachAltimeter(a.P(0))), nullptr},
        /* 67 */ {DO(c.AttachAirspeed(a.P(0))), nullptr},
        /* 68 */ {CALLB(c.ProjectLoad(a.T(0), a.B(1))), nullptr},
        /* 69 */ {CALLB(c.ProjectUnload()), nullptr},
        /* 70 */ {CALLB(c.ProjectSaveSettings()), nullptr},
        /* 71 */ {CALLB(c.ProjectAddModel(a.T(0), a.T(1))), nullptr},
        /* 72 */ {CALLB(c.ProjectRemoveModel(a.T(0))), nullptr},
        /* 73 */ {CALLB(c.MovieStart(a.T(0), a.L(1), a.L(2), a.L(3), a.T(4), a.L(5), a.B(6), a.B(7), a.L(8), a.L(9),
                                     a.L(10), a.L(11))), nullptr},
        /* 74 */ {CALLB(c.MovieStop()), nullptr},
        /* 75 */ {CALLB(c.ViewSave(a.T(0))), nullptr},
        /* 76 */ {CALLB(c.ViewSaveEx(a.L(0), a.L(1), a.T(2))), nullptr},
        /* 77 */ {CALLB(c.ViewpointSave(a.T(0))), nullptr},
        /* 78 */ {CALLB(c.ViewpointLoad(a.T(0), a.B(1))), nullptr},
        /* 79 */ {CALLB(c.RouteUnload()), nullptr},
        /* 80 */ {CALLB(c.RouteExecute(a.L(0))), nullptr},
        /* 81 */ {CALLB(c.OrthoReset()), nullptr},
        /* 82 */ {CALLB(c.FlyReset()), nullptr},
        /* 83 */ {CALLB(c.FlyResetCamera()), nullptr},
        /* 84 */ {CALLB(c.FlyResetAirplanePosition()), nullptr},
        /* 85 */ {CALLB(c.FlyResetAirplaneAngles()), nullptr},
        /* 86 */ {CALLB(c.FlyResetAirplaneAnglesToCamera()), nullptr},
        /* 87 */ {CALLB(c.FlySetAirplanePosition(a.D(0), a.D(1), a.D(2))), nullptr},
        /* 88 */ {CALLB(c.FlySetAirplaneAngles(a.D(0), a.D(1), a.D(2))), nullptr},
        /* 89 */ {CALLB(c.FlySetAirplane(a.D(0), a.D(1), a.D(2), a.D(3), a.D(4), a.D(5))), nullptr},
        /* 90 */ {CALLB(c.FlyGetAirplane(a.Dout(0), a.Dout(1), a.Dout(2), a.Dout(3), a.Dout(4), a.Dout(5))), nullptr},
        /* 91 */ {CALLB(c.FlyGetAirplanePosition(a.Dout(0), a.Dout(1), a.Dout(2))), nullptr},
        /* 92 */ {CALLB(c.FlyGetAirplaneAngles(a.Dout(0), a.Dout(1), a.Dout(2))), nullptr},
        /* 93 */ {CALLB(c.FlySetCameraAngles(a.D(0), a.D(1))), nullptr},
        /* 94 */ {CALLB(c.FlyGetCameraAngles(a.Dout(0), a.Dout(1))), nullptr},
        /* 95 */ {CALLB(c.FlyAnimate()), nullptr},
        /* 96 */ {DO(c.CancelQueryUnload()), nullptr},
        /* 97 */ {CALLB(c.RouteLoad(a.T(0), a.T(1), a.L(2), a.D(3), a.T(4), a.L(5), a.L(6), a.D(7), a.T(8), a.L(9),
                                    a.D(10), a.T(11), a.L(12), a.D(13), a.T(14), a.L(15), a.D(16), a.T(17), a.L(18),
                                    a.D(19), a.T(20), a.T(21))), nullptr},
        /* 98 */ {DO(c.AttachOverview(a.P(0))), nullptr},
        /* 99 */ {CALLB(c.ImageSize(a.T(0), a.Lout(1), a.Lout(2))), nullptr},
        /* 100 */ {DO(c.KeyPressed(a.L(0))), nullptr},
        /* 101 */ {DO(c.KeyReleased(a.L(0))), nullptr},
        /* 102 */ NONE,
        /* 103 */ NONE,
        /* 104 */ {CALLB(c.Qzpri3(a.T(0), a.T(1), a.T(2), a.B(3))), nullptr},
        /* 105 */ {CALLB(c.RenderingSetWindow()), nullptr},
        /* 106 */ {CALLB(c.RenderingSetBitmap(a.L(0), a.L(1), a.L(2))), nullptr},
        /* 107 */ {CALLB(c.SaveView2Qzimage(a.L(0), a.L(1), a.L(2), a.D(3), a.D(4), a.D(5), a.D(6), a.D(7), a.D(8),
                                           a.D(9), a.D(10))), nullptr},
        /* 108 */ {CALLB(c.GetProjectExtents(a.Dout(0), a.Dout(1), a.Dout(2), a.Dout(3), a.Dout(4), a.Dout(5))),
                   nullptr},
        /* 109 */ {GET(c.DoIdentify(a.L(0), a.L(1), a.L(2), a.L(3), a.D(4), a.D(5), a.D(6), a.D(7), a.D(8), a.D(9),
                                    a.D(10), a.D(11))), nullptr},
        /* 110 */ {CALLB(c.ViewSaveTiled(a.T(0), a.L(1), a.L(2), a.L(3))), nullptr},
        /* 111 */ {DO(c.SetMinRequestTextureChange(a.L(0), a.L(1))), nullptr},
        /* 112 */ {CALLB(c.ProjectLoadFromInternet(a.T(0))), nullptr},
        /* 113 */ {GET(c.TinEvaluate(a.D(0), a.D(1))), nullptr},
        /* 114 */ {CALLB(c.GraphicsCreateFacades(a.T(0), a.T(1), a.T(2), a.T(3), a.T(4))), nullptr},
        /* 115 */ {CALLB(c.GraphicsCreateViaduct(a.T(0), a.T(1), a.D(2), a.D(3), a.D(4))), nullptr},
        /* 116 */ {CALLB(c.GetScene().GetProject().EventObjectSetPos(a.T(0), a.D(1), a.D(2), a.D(3), a.D(4), a.D(5),
                                                                    a.D(6), a.D(7), a.D(8), a.D(9))), nullptr},
        /* 117 */ {CALLB(c.GetScene().GetProject().EventObjectGetPos(a.T(0), a.Dout(1), a.Dout(2), a.Dout(3),
                                                                    a.Dout(4), a.Dout(5), a.Dout(6), a.Dout(7),
                                                                    a.Dout(8), a.Dout(9))), nullptr},
        /* 118 */ {CALLB(c.EventObjectSetDefaultColor(a.T(0), a.L(1), a.L(2), a.L(3), a.L(4))), nullptr},
        /* 119 */ {[](C& c, A& a) {
                       // The project writes ints while the slots hold longs, so the four values
                       // pass through locals.
                       int r = 0, g = 0, b = 0, al = 0;
                       const BOOL ok = c.GetScene().GetProject().EventObjectGetDefaultColor(a.T(0), &r, &g, &b, &al);
                       // Copied only on success. After a failure the slots keep their starting
                       // values, and StoreOutputs then leaves the caller's variants alone.
                       if (ok) {
                           *a.Lout(1) = r;
                           *a.Lout(2) = g;
                           *a.Lout(3) = b;
                           *a.Lout(4) = al;
                       }
                       a.Result(ok);
                   }, nullptr},
        /* 120 */ {CALLB(c.GraphicsCreateSea(a.T(0), a.T(1), a.T(2), a.D(3), a.D(4))), nullptr},
        /* 121 */ {CALLB(c.GetScene().GetProject().EventObjectSetTimeController(a.T(0), a.P(1), a.Dout(2))), nullptr},
        /* 122 */ {CALLB(c.GraphicsCreateWood(a.T(0), a.T(1), a.L(2), a.D(3), a.D(4), a.T(5))), nullptr},
        /* 123 */ {CALLB(c.GetScene().GetProject().EventObjectGetExtents(a.T(0), a.Dout(1), a.Dout(2), a.Dout(3),
                                                                        a.Dout(4), a.Dout(5), a.Dout(6))), nullptr},
        /* 124 */ {DO(c.Qzpri4(a.T(0), a.B(1), a.B(2))), nullptr},
        /* 125 */ {CALLB(c.IdentifyTerrain(a.L(0), a.L(1), a.Dout(2), a.Dout(3), a.Dout(4))), nullptr},
        /* 126 */ {[](C& c, A& a) { a.ResultDispatch(c.GetIDispatch()); }, nullptr},
        /* 127 */ {CALLB((c.ModelLookup(a.T(0), "BeginModelShowOverlayVectors(...)"), FALSE)), nullptr},
        /* 128 */ {CALLB((c.ModelLookup(a.T(0), "AddModelShowOverlayVectors(...)"), FALSE)), nullptr},
        /* 129 */ {CALLB((c.ModelLookup(a.T(0), "EndModelShowOverlayVectors(...)"), FALSE)), nullptr},
        /* 130 */ {CALLB(c.POIadd(a.L(0), a.D(1), a.D(2), a.D(3), a.D(4), a.D(5), a.T(6), a.S(7), a.S(8), a.S(9),
                                 a.S(10))), nullptr},
        /* 131 */ {CALLB(c.POIremove(a.L(0))), nullptr},
        /* 132 */ {GET(c.StaticLinesCreate(a.T(0), a.T(1), a.S(2), a.S(3), a.S(4), a.S(5), a.S(6), a.D(7), a.D(8))),
                   nullptr},
        /* 133 */ {DO(c.StaticLinesRemove()), nullptr},
        /* 134 */ {CALLB(TRUE), nullptr},
        /* 135 */ {DO((void)0), nullptr},
        /* 136 */ {CALLB(c.RasterOverlay(a.T(0), a.L(1), a.T(2), a.T(3), a.T(4), a.L(5), a.L(6), a.T(7))), nullptr},
        /* 137 */ {CALLB(c.POIaddHBITMAP(a.L(0), a.D(1), a.D(2), a.D(3), a.D(4), a.D(5), a.L(6), a.S(7), a.S(8),
                                        a.S(9), a.S(10))), nullptr},
        /* 138 */ {GET(c.GetProjectModelPath(a.L(0))), nullptr},
        /* 139 */ {GET(c.GetProjectModelName(a.L(0))), nullptr},
        /* 140 */ THEMENAME("GetModelTextureName(...)"),
        /* 141 */ ZERO_LONG,
        /* 142 */ ZERO_LONG,
        /* 143 */ THEMENAME("GetModelBuildingsName(...)"),
        /* 144 */ ZERO_LONG,
        /* 145 */ THEMENAME("GetModelLightsName(...)"),
        /* 146 */ ZERO_LONG,
        /* 147 */ THEMENAME("GetModelLabelsName(...)"),
        /* 148 */ ZERO_LONG,
        /* 149 */ THEMENAME("GetModelVRMLobjectsName(...)"),
        /* 150 */ ZERO_LONG,
        /* 151 */ THEMENAME("GetModelVectorsName(...)"),
        /* 152 */ {CALLB(c.GetModelShow(a.T(0))), DO(c.SetModelShow(a.T(0), a.B(1)))},
        /* 153 */ {CALLB(FALSE), DO(c.SetModelShowTexture(a.T(0), a.T(1), a.B(2)))},
        /* 154 */ {CALLB(FALSE), DO(c.SetModelShowTheme(a.T(0), a.T(1), a.B(2)))},
        /* 155 */ {CALLB(FALSE), DO(c.SetModelShowTheme(a.T(0), a.T(1), a.B(2)))},
        /* 156 */ {CALLB(FALSE), DO(c.SetModelShowTheme(a.T(0), a.T(1), a.B(2)))},
        /* 157 */ {CALLB(FALSE), DO(c.SetModelShowVRMLobjects(a.T(0), a.T(1), a.B(2)))},
        /* 158 */ {CALLB(FALSE), DO(c.SetModelShowTheme(a.T(0), a.T(1), a.B(2)))},
        /* 159 */ {GET(c.GetModelTextureMaxLevel(a.T(0), a.T(1))), nullptr},
        /* 160 */ {GET(0.0), DO(c.SetModelQuality(a.T(0), a.T(1), a.D(2)))},
        /* 161 */ {GET(0L), DO(c.SetModelTextureUsableLevel(a.T(0), a.T(1), a.L(2)))},
        /* 162 */ {GET(0L), DO(c.SetModelTextureUsableLevel(a.T(0), a.T(1), a.L(2)))},
        /* 163 */ INCREASE(0),
        /* 164 */ INCREASE(1),
        /* 165 */ INCREASE(2),
        /* 166 */ INCREASE(3),
        /* 167 */ INCREASE(4),
        /* 168 */ INCREASE(5),
        /* 169 */ {CALLB(c.GetGraphicsShow(a.T(0))), DO(c.SetGraphicsShow(a.T(0), a.B(1)))},
        /* 170 */ {CALLB(c.GetEventObjectShow(a.T(0))), DO(c.SetEventObjectShow(a.T(0), a.B(1)))},
        /* 171 */ ZERO_LONG,
        /* 172 */ THEMENAME("GetModelOverlayVectorsName(...)"),
        /* 173 */ {CALLB(FALSE), nullptr},
        /* 174 */ {GET(c.GetErrorsString(a.L(0))), nullptr},
        /* -501 */ {GET(L(c.GetBackColor())), DO(c.SetBackColor(static_cast<uint32_t>(a.L(0))))},
        /* -552 */ {DO(c.AboutBox()), nullptr},
    };
    // Checks the number of rows, 174 numbered ids and two stock ones, but cannot notice two rows
    // in the wrong order.
    static_assert(sizeof bindings / sizeof bindings[0] == 176, "one binding per entry of the table");
    return bindings;
}
