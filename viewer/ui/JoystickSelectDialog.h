// The modal list from which the user picks one of several joysticks.
#pragma once

#include <QDialog>

#include <vector>

#include "CString.h"

class QListWidget;
class QPushButton;

class CJoystickSelectDlg : public QDialog {
public:
    explicit CJoystickSelectDlg(const std::vector<CString>& names, QWidget* parent = nullptr);
    // The picked entry after OK; -1 before.
    int Chosen() const { return m_chosen; }
    QListWidget* List() const { return m_list; }
    QPushButton* OkButton() const { return m_ok; }
    void accept() override;

private:
    QListWidget* m_list;
    QPushButton* m_ok;
    int m_chosen = -1;
};

// Makes the dialog the control's choice among several joysticks.
void InstallJoystickSelectDialog();
