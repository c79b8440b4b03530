// The wait window: a borderless plain dialog with an animated picture that
// the control puts up while a project loads or a long first elaboration
// runs. At most one exists; the free functions work on it.
#pragma once

#include <QDialog>
#include <QPointer>

#include "CString.h"
#include "PluginApi.h"

class CAnimatedGifCtrl;

class PLUGIN_API CDlgWait : public QDialog {
public:
    static constexpr int kTemplate = 217;
    static constexpr unsigned kBackground = 0x535353;

    explicit CDlgWait(QWidget* parent = nullptr);
    ~CDlgWait() override;

    void SetKind(int kind) { m_kind = kind; }
    int GetKind() const { return m_kind; }
    // Keeps the text; with the pump flag on, the pending events of the thread
    // are processed first. Nothing shows the text.
    void SetText(const CString& text);
    const CString& GetText() const { return m_text; }
    void SetPumpMessages(bool on) { m_pump = on; }

    // The picture resource of a kind: 285 for 0, 287 for 333, else 286.
    static int PictureOfKind(int kind);
    // Creates the modeless window: picture, placement, shown.
    bool CreateAndShow();
    CAnimatedGifCtrl* Picture() const { return m_picture; }
    // The template's own size in pixels (180 x 97 dialog units).
    static QSize TemplateSize();

protected:
    void paintEvent(class QPaintEvent* event) override;

private:
    QWidget* m_owner;
    CAnimatedGifCtrl* m_picture;
    CString m_text;
    bool m_pump = true;
    int m_kind = 0;
};

PLUGIN_API void ShowWaitWindow(QWidget* parent, const char* text, int kind);
// The value truncated to an integer while a wait window is up, else 0.
PLUGIN_API int SetWaitWindowProgress(double value);
PLUGIN_API void CloseWaitWindow();
// The wait window shown now, or null (tests).
PLUGIN_API CDlgWait* CurrentWaitWindow();
