// The base of the typed wrappers around the controls the main control hosts:
// a child window site holding one control's dispatch interface, and the
// invoke helpers that call a member by dispatch id. Every call that reaches a
// control is written to the process's dispatch trace (child id, dispatch id,
// kind and the arguments as text), which tests and diagnostics read.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CString.h"
#include "Dispatch.h"
#include "PluginApi.h"

#include "FileUtils.h"  // BOOL, TRUE, FALSE

namespace plugin {

struct PLUGIN_API DispatchTraceEntry {
    int childId = 0;       // the wrapper's control id (0 when none)
    DISPID dispid = 0;
    uint16_t flags = 0;    // DISPATCH_METHOD, _PROPERTYGET or _PROPERTYPUT
    std::string args;      // "a, b, c": longs and doubles as numbers, texts quoted,
                           // BOOL as TRUE/FALSE, dispatch pointers as "null" or "dispatch"
    std::string Text() const;  // "5001 put 14(-98264)"
};

// The process's trace; it keeps the last 4096 calls.
PLUGIN_API const std::vector<DispatchTraceEntry>& DispatchTrace();
PLUGIN_API void ClearDispatchTrace();

class PLUGIN_API CHostedControl {
public:
    CHostedControl() = default;
    virtual ~CHostedControl();
    CHostedControl(const CHostedControl&) = delete;
    CHostedControl& operator=(const CHostedControl&) = delete;

    // Creates the control by ProgID in a child window of parent (hidden
    // unless style has WS_VISIBLE), at rect, with control id `id`. False, and
    // no window, when the control cannot be created.
    bool CreateControl(const char* progId, const char* windowName, unsigned style, const QRect& rect,
                       QWidget* parent, int id);
    // Creation by the wrapper's own class id.
    bool Create(const char* windowName, unsigned style, const QRect& rect, QWidget* parent, int id);
    void DestroyWindow();

    QWidget* GetSafeHwnd() const { return m_window.data(); }
    bool HasWindow() const { return m_window != nullptr; }
    int GetDlgCtrlID() const { return m_id; }
    IDispatch* GetDispatch() const { return m_window ? m_control.get() : nullptr; }

    void ShowWindow(bool show);
    void MoveWindow(const QRect& rect, bool repaint = true);

    virtual const char* ClassId() const = 0;

    // The host's handler of the control's events (child id, event id,
    // arguments). Set before creation: the control is then connected to it
    // when created, and disconnected before the control goes.
    using EventHandler = std::function<void(int childId, DISPID eventId, std::vector<DispArg>& args)>;
    void SetEventHandler(EventHandler handler) { m_eventHandler = std::move(handler); }
    bool IsEventConnected() const { return m_eventCookie != 0; }

    void AboutBox() { InvokeMethod(-552, {}); }

protected:
    // One call by dispatch id; false when there is no control or the call
    // failed (the result is then left empty).
    bool Invoke(DISPID id, uint16_t flags, std::vector<DispArg> args, COleVariant* result);
    // The same for a call whose argument `secretIndex` is a password: the
    // trace shows "***" in its place.
    bool InvokeSecret(DISPID id, std::vector<DispArg> args, int secretIndex, COleVariant* result);
    void InvokeMethod(DISPID id, std::vector<DispArg> args) { Invoke(id, DISPATCH_METHOD, std::move(args), nullptr); }
    BOOL InvokeBool(DISPID id, std::vector<DispArg> args);
    long InvokeLong(DISPID id, std::vector<DispArg> args);
    double InvokeDouble(DISPID id, std::vector<DispArg> args);
    CString InvokeString(DISPID id, std::vector<DispArg> args);

    long GetLong(DISPID id, std::vector<DispArg> index = {});
    double GetDouble(DISPID id, std::vector<DispArg> index = {});
    BOOL GetBool(DISPID id, std::vector<DispArg> index = {}) { return GetLong(id, std::move(index)) != 0; }
    CString GetString(DISPID id, std::vector<DispArg> index = {});
    void Put(DISPID id, COleVariant value, std::vector<DispArg> index = {});
    // A put of a password: the trace shows "***" for the value.
    void PutSecret(DISPID id, const char* value);

    static bool IsTrue(const COleVariant& v)
    {
        long l = 0;
        DispArg a(v);
        return DispArgToLong(a, &l) && l != 0;
    }
    static DispArg Bool(BOOL b) { return DispArg(COleVariant(b != 0)); }
    static DispArg Text(const char* s) { return DispArg(COleVariant(s ? s : "")); }

private:
    bool Call(DISPID id, uint16_t flags, std::vector<DispArg>& args, int secretIndex, COleVariant* result);
    bool Attach(std::unique_ptr<IDispatch> control, const char* windowName, unsigned style, const QRect& rect,
                QWidget* parent, int id);

    // The sink object handed to the control: each event it is called with
    // goes to the host's handler.
    class CEventSink : public IDispatch {
    public:
        explicit CEventSink(CHostedControl& owner) : m_owner(owner) {}
        HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
        HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override;

    private:
        CHostedControl& m_owner;
    };

    std::unique_ptr<IDispatch> m_control;
    QPointer<QWidget> m_window;
    int m_id = 0;
    EventHandler m_eventHandler;
    CEventSink m_eventSink{*this};
    uint32_t m_eventCookie = 0;
};

}  // namespace plugin
