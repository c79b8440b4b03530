// The launcher's wrapper of the main control: made by ProgID through the
// control factory (the launcher does not link the control's library) and
// called by dispatch id only.
#pragma once

#include <functional>
#include <memory>

#include "CString.h"
#include "Dispatch.h"
#include "FileUtils.h"  // BOOL

class QWidget;

class CVortana3Dplugin {
public:
    static constexpr const char* kProgId = "VORTANA3DPLUGIN.Vortana3DpluginCtrl.1";
    static constexpr const char* kClassId = "{E8559042-11B8-4B1E-899A-C0529C9F9D20}";
    // The stock window-handle property: a control with a window of its own
    // answers it with that window, which the host places in its site.
    static constexpr DISPID kDispidHwnd = -515;

    CVortana3Dplugin();
    ~CVortana3Dplugin();
    CVortana3Dplugin(const CVortana3Dplugin&) = delete;
    CVortana3Dplugin& operator=(const CVortana3Dplugin&) = delete;

    // Creates the control; false when the factory has none. The handler gets
    // the control's events (event id 1: ShowAbout).
    bool Create(std::function<void(DISPID)> onEvent);
    // Why the last Create failed (REGDB_E_CLASSNOTREG, CO_E_DLLNOTFOUND,
    // E_FAIL), S_OK after a successful one.
    HRESULT CreateResult() const { return m_createResult; }
    void Destroy();
    bool IsCreated() const { return m_control != nullptr; }
    // The control's own window, when it has one.
    QWidget* Window();
    // Gives a windowed control its site, where it creates its window; false
    // when the control takes no site.
    bool AttachWindow(QWidget* site);

    long GetCaptionHeight();
    void SetCaptionHeight(long value);
    BOOL GetTimerEnabled();
    void SetTimerEnabled(BOOL on);
    BOOL ProjectLoad(const char* projectUrl);
    BOOL SetCatalogConnection(const char* url, long type, const char* user, const char* password, long imageType,
                              long quality, const char* srs);
    void ElabBeforeClose();
    void AboutBox();

private:
    class CSink : public IDispatch {
    public:
        explicit CSink(CVortana3Dplugin& owner) : m_owner(owner) {}
        HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
        HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override;

    private:
        CVortana3Dplugin& m_owner;
    };
    bool Call(DISPID id, uint16_t flags, std::vector<DispArg> args, COleVariant* result);

    std::unique_ptr<IDispatch> m_control;
    std::function<void(DISPID)> m_onEvent;
    CSink m_sink{*this};
    uint32_t m_cookie = 0;
    HRESULT m_createResult = S_OK;
};
