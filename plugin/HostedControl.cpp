/*
 * Puts a dispatch control behind a child widget and turns typed calls into invocations by dispatch
 * id. Both ways of creation end in Attach, which takes over the control, offers it the site widget
 * and connects the event sink; a handler therefore has to be set before creation. The typed
 * helpers all pass through Call, which writes the process-wide trace and then invokes the control,
 * while events come back through the sink to the host's handler. DestroyWindow undoes Attach in
 * reverse order, after which the object can create a control again.
 */
#include "HostedControl.h"

#include <cstdio>
#include <deque>

#include "ControlRegistry.h"
#include "WindowedControl.h"

namespace plugin {

namespace {

// Built on first use and shared by all wrappers of the process. It has no lock, so calls and reads
// belong on one thread.
std::vector<DispatchTraceEntry>& Trace()
{
    static std::vector<DispatchTraceEntry> trace;
    return trace;
}

constexpr size_t kTraceLimit = 4096;

std::string ArgText(const DispArg& a)
{
    // Tested before byRef, so a dispatch argument shows as "null" or "dispatch" even when passed
    // by reference.
    if (a.value.vt == VT_DISPATCH) return a.dispatch ? "dispatch" : "null";
    if (a.byRef) return "&";
    char buf[64];
    switch (a.value.vt) {
    case VT_BOOL: return a.value.boolVal ? "TRUE" : "FALSE";
    case VT_I2: std::snprintf(buf, sizeof buf, "%d", a.value.iVal); return buf;
    case VT_I4: std::snprintf(buf, sizeof buf, "%d", a.value.lVal); return buf;
    // Fifteen digits keep the text short: 0.1 is written as 0.1, where seventeen would give
    // 0.10000000000000001.
    case VT_R8: std::snprintf(buf, sizeof buf, "%.15g", a.value.dblVal); return buf;
    case VT_BSTR: return "\"" + std::string(static_cast<const char*>(a.value.strVal)) + "\"";
    case VT_EMPTY: return "empty";
    default: std::snprintf(buf, sizeof buf, "vt%d", int(a.value.vt)); return buf;
    }
}

}  // namespace

std::string DispatchTraceEntry::Text() const
{
    const char* kind = flags == DISPATCH_PROPERTYGET ? "get" : flags == DISPATCH_PROPERTYPUT ? "put" : "call";
    return std::to_string(childId) + " " + kind + " " + std::to_string(dispid) + "(" + args + ")";
}

const std::vector<DispatchTraceEntry>& DispatchTrace() { return Trace(); }
void ClearDispatchTrace() { Trace().clear(); }

// The explicit teardown is needed because members die in reverse order: m_eventSink would go
// before m_control, which may still be connected to it.
CHostedControl::~CHostedControl() { DestroyWindow(); }

bool CHostedControl::CreateControl(const char* progId, const char* windowName, unsigned style, const QRect& rect,
                                   QWidget* parent, int id)
{
    // An existing window is kept and the new arguments are ignored; call DestroyWindow first to
    // replace it.
    if (m_window) return true;
    // The code is not looked at afterwards; Attach judges success by whether a control came back.
    HRESULT hr = S_OK;
    return Attach(vortana::com::CreateControl(progId ? progId : "", &hr), windowName, style, rect, parent, id);
}

bool CHostedControl::Create(const char* windowName, unsigned style, const QRect& rect, QWidget* parent, int id)
{
    if (m_window) return true;
    HRESULT hr = S_OK;
    return Attach(vortana::com::CreateControlByClassId(ClassId(), &hr), windowName, style, rect, parent, id);
}

bool CHostedControl::Attach(std::unique_ptr<IDispatch> control, const char* windowName, unsigned style,
                            const QRect& rect, QWidget* parent, int id)
{
    // Tested before anything is changed, so a failed creation leaves the wrapper as it was.
    if (!control) return false;
    // The parent owns the site and may delete it first. m_window then turns null by itself, and
    // calls are skipped as if there were no control.
    auto* site = new QWidget(parent);
    site->setObjectName(QString::number(id));
    if (windowName) site->setWindowTitle(QString::fromUtf8(windowName));
    site->setGeometry(rect);
    // Style bit WS_VISIBLE (0x10000000): created shown; otherwise hidden.
    site->setVisible((style & 0x10000000u) != 0);
    // These are set before the sink is connected, so that an event sent as early as Advise already
    // carries the right child id.
    m_control = std::move(control);
    m_window = site;
    m_id = id;
    // A control that draws into a window of its own gets the site now, before
    // any call of the host reaches it; the others leave the site empty.
    if (vortana::com::IWindowedControl* windowed = vortana::com::WindowedControlOf(m_control.get()))
        windowed->AttachWindow(site);
    // A control without events simply stays unconnected.
    if (m_eventHandler && FAILED(m_control->Advise(&m_eventSink, &m_eventCookie))) m_eventCookie = 0;
    return true;
}

HRESULT CHostedControl::CEventSink::Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args,
                                           COleVariant* result)
{
    if (result) *result = COleVariant();
    if (flags != DISPATCH_METHOD) return DISP_E_MEMBERNOTFOUND;
    // The handler gets the caller's own argument vector, so changes it makes to the arguments are
    // seen by the control.
    if (m_owner.m_eventHandler) m_owner.m_eventHandler(m_owner.m_id, id, args);
    return S_OK;
}

void CHostedControl::DestroyWindow()
{
    // The sink is taken off before the control goes, so that nothing the
    // control does while closing reaches a host being torn down.
    if (m_control && m_eventCookie) m_control->Unadvise(m_eventCookie);
    // With the cookie at 0 a second call does not disconnect again, which matters as the
    // destructor always calls this. The handler and the id are kept, so a later creation connects
    // to the same handler.
    m_eventCookie = 0;
    // The control goes first: it may still talk to its window while closing.
    m_control.reset();
    // Does nothing when the parent has already deleted the site.
    delete m_window.data();
    m_window = nullptr;
}

void CHostedControl::ShowWindow(bool show)
{
    if (m_window) m_window->setVisible(show);
}

void CHostedControl::MoveWindow(const QRect& rect, bool repaint)
{
    if (!m_window) return;
    m_window->setGeometry(rect);
    if (repaint) m_window->update();
}

bool CHostedControl::Call(DISPID id, uint16_t flags, std::vector<DispArg>& args, int secretIndex,
                          COleVariant* result)
{
    if (result) *result = COleVariant();
    // Without a control (never created, or its creation failed) the call is
    // skipped and the member answers zero, FALSE or an empty text.
    if (!m_window || !m_control) return false;
    // The entry is completed before the control runs, so it shows the arguments as they were
    // passed in, and calls that fail are recorded too.
    DispatchTraceEntry e;
    e.childId = m_id;
    e.dispid = id;
    e.flags = flags;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) e.args += ", ";
        // secretIndex counts from 0, and -1 matches no argument. Two texts "a" and "b" with index
        // 1 are recorded as "a", ***.
        e.args += int(i) == secretIndex ? std::string("***") : ArgText(args[i]);
    }
    auto& trace = Trace();
    // At 4096 entries the oldest 1024 go at once, leaving 3072 before the new one is added. This
    // avoids shifting the whole vector on every call, but positions noted earlier by a reader no
    // longer fit.
    if (trace.size() >= kTraceLimit) trace.erase(trace.begin(), trace.begin() + kTraceLimit / 4);
    trace.push_back(std::move(e));
    COleVariant local;
    // The local takes the result when the caller wants none, so the control always has somewhere
    // to write.
    HRESULT hr = m_control->Invoke(id, flags, args, result ? result : &local);
    if (FAILED(hr)) {
        // Emptied again, since the control may have written to it before failing.
        if (result) *result = COleVariant();
        return false;
    }
    return true;
}

bool CHostedControl::Invoke(DISPID id, uint16_t flags, std::vector<DispArg> args, COleVariant* result)
{
    return Call(id, flags, args, -1, result);
}

bool CHostedControl::InvokeSecret(DISPID id, std::vector<DispArg> args, int secretIndex, COleVariant* result)
{
    return Call(id, DISPATCH_METHOD, args, secretIndex, result);
}

namespace {
// A result that cannot be converted counts as 0, so callers cannot tell it from a real zero.
long ToLong(const COleVariant& v)
{
    DispArg a(v);
    long l = 0;
    return DispArgToLong(a, &l) ? l : 0;
}
double ToDouble(const COleVariant& v)
{
    DispArg a(v);
    double d = 0;
    return DispArgToDouble(a, &d) ? d : 0.0;
}
CString ToText(const COleVariant& v)
{
    // Texts are not converted from other types: a numeric result gives an empty text.
    if (v.vt != VT_BSTR) return CString();
    return v.strVal;
}
}  // namespace

BOOL CHostedControl::InvokeBool(DISPID id, std::vector<DispArg> args)
{
    COleVariant r;
    // The whole && expression is the condition of ?:, and r is read only after Invoke has
    // succeeded.
    return Invoke(id, DISPATCH_METHOD, std::move(args), &r) && ToLong(r) != 0 ? TRUE : FALSE;
}

long CHostedControl::InvokeLong(DISPID id, std::vector<DispArg> args)
{
    COleVariant r;
    return Invoke(id, DISPATCH_METHOD, std::move(args), &r) ? ToLong(r) : 0;
}

double CHostedControl::InvokeDouble(DISPID id, std::vector<DispArg> args)
{
    COleVariant r;
    return Invoke(id, DISPATCH_METHOD, std::move(args), &r) ? ToDouble(r) : 0.0;
}

CString CHostedControl::InvokeString(DISPID id, std::vector<DispArg> args)
{
    COleVariant r;
    return Invoke(id, DISPATCH_METHOD, std::move(args), &r) ? ToText(r) : CString();
}

long CHostedControl::GetLong(DISPID id, std::vector<DispArg> index)
{
    COleVariant r;
    return Invoke(id, DISPATCH_PROPERTYGET, std::move(index), &r) ? ToLong(r) : 0;
}

double CHostedControl::GetDouble(DISPID id, std::vector<DispArg> index)
{
    COleVariant r;
    return Invoke(id, DISPATCH_PROPERTYGET, std::move(index), &r) ? ToDouble(r) : 0.0;
}

CString CHostedControl::GetString(DISPID id, std::vector<DispArg> index)
{
    COleVariant r;
    return Invoke(id, DISPATCH_PROPERTYGET, std::move(index), &r) ? ToText(r) : CString();
}

void CHostedControl::Put(DISPID id, COleVariant value, std::vector<DispArg> index)
{
    // The new value goes last, behind the indexes: index 2 and value 7 are sent, and traced, as
    // (2, 7).
    index.emplace_back(std::move(value));
    Invoke(id, DISPATCH_PROPERTYPUT, std::move(index), nullptr);
}

void CHostedControl::PutSecret(DISPID id, const char* value)
{
    std::vector<DispArg> args{Text(value)};
    // Goes straight to Call, because Invoke passes -1 and would write the value to the trace. The
    // value is the only argument, hence index 0.
    Call(id, DISPATCH_PROPERTYPUT, args, 0, nullptr);
}

}  // namespace plugin
