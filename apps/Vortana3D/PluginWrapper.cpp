/*
 * Drives the main control through IDispatch: the public methods pack their arguments as DispArg
 * values, and Call sends them by numeric id and reduces the outcome to success or failure. Create
 * has to succeed first; without a control the getters give 0, FALSE or null and the other calls do
 * nothing. Events travel the other way, from the control through m_sink to the handler given to
 * Create.
 */
#include "PluginWrapper.h"

#include <cstdint>

#include "ControlRegistry.h"
#include "WindowedControl.h"

namespace {

// A value that cannot be converted to a long counts as false.
bool IsTrue(const COleVariant& v)
{
    long l = 0;
    return DispArgToLong(DispArg(v), &l) && l != 0;
}

DispArg Text(const char* s) { return DispArg(COleVariant(s ? s : "")); }
DispArg Long(long v) { return DispArg(COleVariant(v)); }

}  // namespace

CVortana3Dplugin::CVortana3Dplugin() = default;

CVortana3Dplugin::~CVortana3Dplugin() { Destroy(); }

bool CVortana3Dplugin::Create(std::function<void(DISPID)> onEvent)
{
    Destroy();
    HRESULT hr = E_FAIL;
    try {
        m_control = vortana::com::CreateControl(kProgId, &hr);
    } catch (...) {
        m_control.reset();
        hr = E_FAIL;
    }
    // A null control with a success code still becomes E_FAIL, so CreateResult cannot report S_OK
    // after a failed Create.
    m_createResult = m_control ? S_OK : (FAILED(hr) ? hr : E_FAIL);
    if (!m_control) return false;
    // The handler is in place before Advise, so an event raised during that call already reaches
    // it.
    m_onEvent = std::move(onEvent);
    // A failed Advise does not fail Create: the control stays usable without events, and cookie 0
    // tells Destroy that there is no connection to end.
    if (FAILED(m_control->Advise(&m_sink, &m_cookie))) m_cookie = 0;
    return true;
}

void CVortana3Dplugin::Destroy()
{
    // The sink is a member of this wrapper, so the connection ends before the control is released
    // and while the sink still exists.
    if (m_control && m_cookie) m_control->Unadvise(m_cookie);
    m_cookie = 0;
    m_control.reset();
}

HRESULT CVortana3Dplugin::CSink::Invoke(DISPID id, uint16_t, std::vector<DispArg>&, COleVariant*)
{
    if (m_owner.m_onEvent) m_owner.m_onEvent(id);
    return S_OK;
}

bool CVortana3Dplugin::Call(DISPID id, uint16_t flags, std::vector<DispArg> args, COleVariant* result)
{
    if (!m_control) return false;
    // Invoke gets a result slot even when the caller wants none.
    COleVariant ignored;
    return SUCCEEDED(m_control->Invoke(id, flags, args, result ? result : &ignored));
}

bool CVortana3Dplugin::AttachWindow(QWidget* site)
{
    vortana::com::IWindowedControl* windowed = m_control ? vortana::com::WindowedControlOf(m_control.get()) : nullptr;
    return windowed && windowed->AttachWindow(site);
}

QWidget* CVortana3Dplugin::Window()
{
    COleVariant v;
    // The window pointer travels as a 64-bit integer; an answer of another type is treated as no
    // window.
    if (!Call(kDispidHwnd, DISPATCH_PROPERTYGET, {}, &v) || v.vt != VT_I8) return nullptr;
    return reinterpret_cast<QWidget*>(static_cast<intptr_t>(v.llVal));
}

long CVortana3Dplugin::GetCaptionHeight()
{
    COleVariant v;
    long l = 0;
    if (Call(1, DISPATCH_PROPERTYGET, {}, &v)) DispArgToLong(DispArg(v), &l);
    return l;
}

void CVortana3Dplugin::SetCaptionHeight(long value) { Call(1, DISPATCH_PROPERTYPUT, {Long(value)}, nullptr); }

BOOL CVortana3Dplugin::GetTimerEnabled()
{
    COleVariant v;
    return Call(2, DISPATCH_PROPERTYGET, {}, &v) && IsTrue(v) ? TRUE : FALSE;
}

void CVortana3Dplugin::SetTimerEnabled(BOOL on)
{
    Call(2, DISPATCH_PROPERTYPUT, {DispArg(COleVariant(on != 0))}, nullptr);
}

BOOL CVortana3Dplugin::ProjectLoad(const char* projectUrl)
{
    COleVariant v;
    // TRUE needs both a call that succeeded and a non-zero answer from the control.
    return Call(3, DISPATCH_METHOD, {Text(projectUrl)}, &v) && IsTrue(v) ? TRUE : FALSE;
}

BOOL CVortana3Dplugin::SetCatalogConnection(const char* url, long type, const char* user, const char* password,
                                            long imageType, long quality, const char* srs)
{
    COleVariant v;
    return Call(7, DISPATCH_METHOD,
                {Text(url), Long(type), Text(user), Text(password), Long(imageType), Long(quality), Text(srs)}, &v) &&
                   IsTrue(v)
               ? TRUE
               : FALSE;
}

void CVortana3Dplugin::ElabBeforeClose() { Call(8, DISPATCH_METHOD, {}, nullptr); }

void CVortana3Dplugin::AboutBox() { Call(-552, DISPATCH_METHOD, {}, nullptr); }
