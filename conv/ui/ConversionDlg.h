// The dialogs that put a conversion together: the conversion definition
// dialog, and the base the coordinate calculator shares with it (systems,
// description, files, about and help).
#pragma once

#include "Conversion.h"
#include "DialogSkinned.h"
#include "System.h"

#include <QString>

class QAction;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;

namespace qzconvui {

// One about program per dialog kind, process-wide.
enum class AboutKind { Calculator = 0, Definition = 1 };
void StartAbout(AboutKind kind);
void EndAbout(AboutKind kind);
bool AboutRunning(AboutKind kind);
void StartHelp();
// Where Qzabout and Qzhelp are, seen from the conversion library's folder
// (beside it, or the installation's bin/); empty when not found.
QString FindCompanionProgram(const QString& libraryFolder, const char* name);
// The manual the calculator's Help opens; empty when none is found.
QString FindCalculatorManual(const QString& libraryFolder);

// "a|*.a|b|*.b||" as a file dialog filter.
QString DialogFilter(const char* filter);

}  // namespace qzconvui

class CConversionDlgBase : public CDialogSkinned {
public:
    CConversionDlgBase(int templateId, bool calculator, QWidget* parent);
    ~CConversionDlgBase() override;

    const qzconv::CConversion& Conversion() const { return m_conversion; }
    const qzconv::CSystem& InputSystem() const { return m_input; }
    const qzconv::CSystem& OutputSystem() const { return m_output; }
    QLineEdit* InputEdit() const { return m_inputEdit; }
    QLineEdit* OutputEdit() const { return m_outputEdit; }
    QListWidget* DescriptionList() const { return m_description; }
    QMenuBar* Menu() const { return m_menu; }
    // The menu item or button bound to a command id.
    QAction* Action(int id) const;

    // Commands; the file ones without a path ask for it.
    void SelectSystem(bool output);
    void DefineSystem(bool output);
    void SetSystem(bool output, const qzconv::CSystem& system);
    bool SaveDescription(const QString& path);
    bool OpenConversion(const QString& path);
    bool SaveConversion(const QString& path);
    bool OpenSystem(bool output, const QString& path);
    bool SaveSystem(bool output, const QString& path);
    void About();
    void Help();

    void RefreshDescription();
    virtual void Recompute() {}

    void done(int result) override;

protected:
    QWidget* BuildSystemsPanel();
    QMenu* BuildMenu(bool withTable);
    void Bind(int id, QAction* action);
    QString AskSavePath(const char* ext, const char* filter, const char* title);
    QString AskOpenPath(const char* filter, const char* title);
    void SetConversionFrom(const qzconv::CConversion& c);

    qzconv::CConversion m_conversion;
    qzconv::CSystem m_input, m_output;
    QLineEdit* m_inputEdit = nullptr;
    QLineEdit* m_outputEdit = nullptr;
    QListWidget* m_description = nullptr;
    QMenuBar* m_menu = nullptr;
    QMenu* m_utilities = nullptr;
    bool m_calculator;
    QList<QPair<int, QAction*>> m_actions;
};

// Edits the conversion behind a handle; Conversion() holds the result.
class CConversionDefineDlg : public CConversionDlgBase {
public:
    explicit CConversionDefineDlg(const qzconv::CConversion& conversion, QWidget* parent = nullptr);
    // About shows the about box first, then starts the about program.
    void ShowAboutBox();
};
