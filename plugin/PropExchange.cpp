/*
 * Moves the control's two stock colours and a version number between the control and a container's
 * named-value bag. InitNew, Load and Save each lead to a CPropExchange in a different mode, and
 * DoPropExchange runs the same sequence for all three. The mode alone decides whether a value is
 * written, read or set to its default, so a property added there is covered in all three
 * directions.
 */
#include "PropExchange.h"

#include "Dispatch.h"
#include "SorvexIEpluginCtrl.h"

bool CPropExchange::ExchangeVersion(long version, bool allowConvert)
{
    m_version = version;
    if (m_mode == Save) {
        if (m_bag) (*m_bag)["_Version"] = COleVariant(version);
        return true;
    }
    if (m_mode == Reset || !m_bag) return true;
    auto it = m_bag->find("_Version");
    long stored = version;
    // A stored version that does not convert to a number counts as the current one, so it cannot
    // make the load fail.
    if (it != m_bag->end() && !DispArgToLong(DispArg(it->second), &stored)) stored = version;
    m_version = stored;
    return stored == version || allowConvert;
}

void CPropExchange::ExchangeLong(const char* name, long& value, long defaultValue)
{
    if (m_mode == Save) {
        if (m_bag) (*m_bag)[name] = COleVariant(value);
        return;
    }
    // The default goes in first, so a reset, a missing name or a failed conversion all leave a
    // defined value.
    value = defaultValue;
    if (m_mode == Reset || !m_bag) return;
    auto it = m_bag->find(name);
    long stored = 0;
    if (it != m_bag->end() && DispArgToLong(DispArg(it->second), &stored)) value = stored;
}

// --- the control's side -------------------------------------------------------

void CSorvexIEpluginCtrl::DoPropExchange(CPropExchange& px)
{
    // Version 1.0; properties saved by another version still load.
    px.ExchangeVersion(kPropertyVersion, true);
    // The stock colours: without a saved value they follow the container's
    // window colours, which this surface shows as black and white.
    long back = static_cast<long>(m_stockBackColor);
    long fore = static_cast<long>(m_stockForeColor);
    px.ExchangeLong("BackColor", back, static_cast<long>(kAmbientBackColor));
    px.ExchangeLong("ForeColor", fore, static_cast<long>(kAmbientForeColor));
    // IsLoading is also true for Reset, so defaults pass through the setters too, which recompute
    // the drawn colours and repaint. Saving leaves the control untouched.
    if (px.IsLoading()) {
        SetBackColor(static_cast<uint32_t>(back));
        SetForeColor(static_cast<uint32_t>(fore));
    }
}

void CSorvexIEpluginCtrl::OnResetState()
{
    CPropExchange px(CPropExchange::Reset, nullptr);
    DoPropExchange(px);
}

// --- the object's side: what the container calls ---------------------------

HRESULT CSorvexIEpluginObject::InitNew()
{
    if (!m_control) return E_FAIL;
    m_control->OnResetState();
    return S_OK;
}

HRESULT CSorvexIEpluginObject::Load(const CPropertyBag& bag)
{
    if (!m_control) return E_FAIL;
    // The exchange takes a non-const bag because Save writes through the same pointer, so the
    // caller's const bag is copied.
    CPropertyBag copy = bag;
    CPropExchange px(CPropExchange::Load, &copy);
    m_control->DoPropExchange(px);
    return S_OK;
}

HRESULT CSorvexIEpluginObject::Save(CPropertyBag& bag)
{
    if (!m_control) return E_FAIL;
    CPropExchange px(CPropExchange::Save, &bag);
    m_control->DoPropExchange(px);
    return S_OK;
}
