// The open-dataset dialog ("Apertura sorgente dati Orbal...") and the
// feature-class chooser ("Seleziona la Feature Class..."), in Qt Widgets.
// Controls carry their numeric ids as object names ("c30607").
#pragma once

#include <QDialog>
#include <functional>

#include "Collections.h"
#include "GeoDatabaseConnectInfo.h"
#include "OrbalDatasetInfo.h"

class QTabBar;
class QComboBox;
class QListWidget;
class QLineEdit;
class QPlainTextEdit;
class QLabel;
class QPushButton;

#define QZORXUI_API __attribute__((visibility("default")))

// Lists the feature classes of a database store (connection type 0 Access,
// 1 SQL Server, 2 Oracle): names, descriptions and feature counts. The
// library lists Access and SQL Server GeoDatabases itself; another lister
// (Oracle) replaces it, and null puts the library's own back. A listing that
// throws leaves the dialog's list empty.
using OrbalFeatureClassLister = std::function<void(const CGeoDatabaseConnectInfo& connection, CStringArray& names,
                                                   CStringArray& descriptions, CArray<int>& counts)>;
QZORXUI_API void Orbal_SetFeatureClassLister(OrbalFeatureClassLister lister);

class QZORXUI_API COpenDatasetDlg : public QDialog {
    Q_OBJECT
public:
    explicit COpenDatasetDlg(QWidget* parent = nullptr);

    // Property mode: start from this description instead of the profile.
    void SetInfo(const COrbalDatasetInfo& info);
    const COrbalDatasetInfo& GetInfo() const { return m_info; }

    // Builds the controls from the start values; exec() calls it when needed.
    void Start();
    int exec() override;

    QWidget* Control(int id) const;
    void SelectTab(int tab);
    void RefreshFeatureClasses();
    void ChooseFeatureClass();
    void FillValueList();
    void InsertIntoWhereClause(const QString& text);
    bool LoadWhereClause(const QString& file);
    bool SaveWhereClause(const QString& file);
    bool SaveDescription(const QString& file);
    bool LoadDescription(const QString& file);
    // The OK rule: false (dialog stays) when a time-out is out of range.
    bool TryAccept();

    // Values, in the order of the dialog's data.
    QString path, serverName, databaseName, user, password, dataSource, whereClause, featureClass, viewName;
    int timeout = 10000, timeoutEditing = 10000;
    int tab = 0;
    int startFromProfile = 1;

private:
    void readControls();
    void writeControls();
    void showForTab();
    bool timeoutsValid(bool report);
    bool preconditionHolds() const;
    CGeoDatabaseConnectInfo connection() const;
    COrbalDatasetInfo descriptionForFile() const;

    COrbalDatasetInfo m_info;
    bool m_started = false;
    CStringArray m_names, m_descriptions;
    CArray<int> m_counts;
    QTabBar* m_tabs = nullptr;
    QComboBox* m_featureClass = nullptr;
    QListWidget *m_attributes = nullptr, *m_values = nullptr;
    QLineEdit *m_path = nullptr, *m_server = nullptr, *m_database = nullptr, *m_user = nullptr,
              *m_password = nullptr, *m_dataSource = nullptr, *m_view = nullptr, *m_timeout = nullptr,
              *m_timeoutEditing = nullptr;
    QPlainTextEdit* m_where = nullptr;
    QLabel *m_count = nullptr, *m_description = nullptr;
    QPushButton *m_ok = nullptr, *m_saveWhere = nullptr;
};

class QZORXUI_API CFeatureClassDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFeatureClassDlg(QWidget* parent = nullptr);
    // Fills the combo box from the names (call after filling them).
    void Start();
    QWidget* Control(int id) const;
    QString Chosen() const;

    CStringArray m_Names;
    CStringArray m_Descriptions;

private:
    QComboBox* m_combo = nullptr;
    QLabel* m_description = nullptr;
};

// Shows the range message of a refused time-out (a message box by default).
QZORXUI_API void QzorxUiSetMessageHook(std::function<void(const QString& text)> hook);

// Ends the application's wait cursor.
QZORXUI_API void AppEndWaitCursor();

// Puts the feature-class dialog behind the GeoDatabase reader's chooser
// (an Open with an empty class name).
QZORXUI_API void QzorxInstallFeatureClassChooser();

// Puts the open-dataset dialog behind COrbalDataset::OpenDialog and
// PropertyDialog, and the feature-class dialog behind the chooser.
QZORXUI_API void QzorxInstallOpenDatasetDialog();
