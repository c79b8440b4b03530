// The open and save dialog of the main control and its panels: Qt's own
// (non-native) file dialog in the project look, which keeps the chosen path
// after the dialog has let it go and opens the touch keyboard for its
// file-name box in touch mode.
#pragma once

#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>

#include "CString.h"
#include "FileDialogRules.h"

class QTimer;

class CExtFileDialog : public QFileDialog {
public:
    static constexpr int kFileNameBox = 1152;
    static constexpr int kPollMs = 100;           // timer 1
    static constexpr int kKeyboardDelayMs = 300;  // timer 2, once, touch mode only

    // open: an open dialog, else a save dialog; filter in the class
    // library's "name|patterns|...||" form; flags its OFN bits.
    CExtFileDialog(bool open, const char* defaultExtension, const char* fileName, unsigned flags, const char* filter,
                   QWidget* parent = nullptr);
    ~CExtFileDialog() override;

    // The stored path when it is not empty, else the dialog's own answer.
    CString GetPathName() const;
    CString GetStoredPath() const { return m_storedPath; }
    void SetStoredPath(const CString& path) { m_storedPath = path; }
    // The path the file-name box stands for now (empty when it is empty).
    CString CurrentPathName() const;

    // Skins the dialog and starts its timers; runs once, by itself when the
    // dialog is first shown. Always true.
    bool OnInitDialog();
    void OnTimer(int id);
    bool IsTimerRunning(int id) const;

    QLineEdit* FileNameBox() const { return m_fileNameBox; }
    QAbstractButton* OkButton() const { return m_ok; }
    const filedialog::Options& Options() const { return m_options; }

    void accept() override;   // the OK handling
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void destroyKeyboard();

    CString m_storedPath;
    filedialog::Options m_options;
    std::string m_defaultExtension;
    QPointer<QLineEdit> m_fileNameBox;
    QPointer<QAbstractButton> m_ok;
    QTimer* m_timer1;
    QTimer* m_timer2;
    QObject* m_editFilter = nullptr;
    bool m_initialised = false;
};

// The dialog's OK button handling: after the button's own click, the stored
// path is filled from GetPathName, so only while it is still empty.
class CFileOpenButton : public QObject {
public:
    CFileOpenButton(QAbstractButton* button, CExtFileDialog* dialog);

private:
    QPointer<CExtFileDialog> m_dialog;
};
