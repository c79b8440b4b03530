// The progress dialog of the raster exchange server: a modeless view of the
// progress state kept by the library. "Annulla" only raises the cancelled
// flag; the library removes the dialog when it sees it.
#pragma once

#include <QDialog>

#include "Progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

class CProgressDlg : public QDialog, public IProgressView {
    Q_OBJECT
public:
    enum { IDD = 25103, IDC_PROGRESS = 25115, IDC_PERCENT = 25116, IDC_TEXT = 25117 };

    explicit CProgressDlg(ProgressDialogState& state, QWidget* owner = nullptr);
    ~CProgressDlg() override;

    void Refresh() override;
    void ProcessMessages() override;
    void Beep() override;

    QPushButton* CancelButton() const { return m_cancel; }
    QProgressBar* Bar() const { return m_bar; }
    QLabel* PercentLabel() const { return m_percent; }
    QLabel* TextLabel() const { return m_text; }

private:
    ProgressDialogState& m_state;
    QProgressBar* m_bar = nullptr;
    QLabel* m_percent = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_cancel = nullptr;
    QWidget* m_owner = nullptr;
    bool m_disabledOwner = false;
};

// Installs the dialog as the library's progress view (and the message boxes
// as Qt message boxes); owner is the window the dialog belongs to, disabled
// while it is shown.
void InstallProgressDialogHook(QWidget* owner = nullptr);
