// The launcher's only top-level window: it checks OpenGL once, hosts the main
// control (child 5000) over its whole client area and, 1.1 s after it is
// made, reads "Vortana3D.ini" and has the control load the project.
#pragma once

#include <QDialog>
#include <QTimer>

#include "CString.h"
#include "CheckOpenGL.h"
#include "PluginWrapper.h"

class CSplashWindow;

// The message of a main control that cannot be made, with the reason the
// control factory gave (`hr`) and the module its record names.
CString MainControlFailureMessage(HRESULT hr);

class CLauncherDlg : public QDialog {
public:
    static constexpr const char* kCaption = "Vortana 3D - Dravenna";
    static constexpr int kControlId = 5000;
    static constexpr int kStartTimerId = 1001;
    // The project starts as soon as the dialog's event loop runs: no fixed
    // wait before it (the splash covers the start until the terrain shows).
    static constexpr int kStartTimerMs = 0;

    explicit CLauncherDlg(CSplashWindow* splash, QWidget* parent = nullptr);
    ~CLauncherDlg() override;

    // The OpenGL check's context source (by default a Qt context).
    void SetContextSource(GlContextSource source) { m_contextSource = std::move(source); }

    // The set-up before the dialog is first shown: placement, OpenGL check,
    // the control and the start timer. False when the control cannot be
    // made (the dialog then stays empty).
    bool OnInitDialog();
    // Timer 1001: the project start.
    void OnTimer(int id);
    // A later start handed a viewpoint over: raise, then fly there.
    void OnLoadV3DFile();
    // The close command: the control saves its state, the placement is kept,
    // the dialog ends.
    void OnSysCommandClose();

    CVortana3Dplugin& Plugin() { return m_plugin; }
    const OpenGLCheck& GLCheck() const { return m_glCheck; }
    bool IsStartTimerRunning() const { return m_startTimer.isActive(); }
    // True once the dialog has ended (closed or destroyed on a failed start).
    bool Ended() const { return m_ended; }
    // True when the start failed (no control, no project): the program then
    // ends with a non-zero status.
    bool StartFailed() const { return m_startFailed; }
    // True once the main view has shown its first frame of the project
    // (the splash then fades out).
    bool TerrainShown() const { return m_terrainShown; }

    // The placement text ("%d,%d,%d,%d,%d,%d") of this window, and applying
    // one read back; false when it does not read six integers.
    CString PlacementText() const;
    bool ApplyPlacement(const CString& text);

    void accept() override {}  // Enter does not end the dialog
    void reject() override {}  // nor does Escape

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool event(QEvent* e) override;
    // While the splash shows: a window of the program's own that appears
    // (a message box, a prompt of the control) takes the splash away, so
    // that nothing the user must answer hides behind it.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The splash stays until the main view's first frame after the project
    // loaded; without a view that draws, it goes at once.
    void WaitForFirstTerrainFrame();
    void OnFirstTerrainFrame();
    void DestroyDialog();
    // A start that cannot go on: the splash goes, the message is printed on
    // standard error and, unless the control has shown it already, shown in
    // a message box; then the dialog ends.
    void FailStart(const CString& text, bool showBox = true);
    // The control's window over the whole client area.
    void PlaceControl();
    // The window's least height follows what the control's interface needs
    // (the touch interface's left column), within the screen's available
    // height; a shorter window grows to it.
    void KeepControlHeight();
    void OnControlEvent(DISPID id);

    CSplashWindow* m_splash;
    CVortana3Dplugin m_plugin;
    GlContextSource m_contextSource;
    OpenGLCheck m_glCheck;
    QTimer m_startTimer;
    bool m_ended = false;
    bool m_startFailed = false;
    bool m_maximizedPlacement = false;
    bool m_terrainShown = false;
};
