// The set-up dialogs of the helper library: the source of a table (title
// "Apertura tabella da database esterno...") and of a join ("Configurazione
// della Join..."). Controls carry their numeric ids as object names
// ("c22007"), so a host or a test finds them by id.
#pragma once

#include <QDialog>

#include "Collections.h"
#include "CString.h"

class QTabBar;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QComboBox;
class QCheckBox;
class QSpinBox;

struct QzdbSetupValues {
    long kind = 0;
    CString filePath, dataSource, serverName, databaseName, user, password, query, connectionString, table;
    int readWrite = 0, resync = 0, requery = 0;
    unsigned timeout = 120;
    CString joinField, foreignKey;
};

class __attribute__((visibility("default"))) QzdbSetupDlg : public QDialog {
    Q_OBJECT
public:
    // readProfile: start from the profile section "Qzdbsetup" instead of the values.
    QzdbSetupDlg(bool join, const QzdbSetupValues& values, bool readProfile, const CStringArray* attributeNames,
                 QWidget* parent = nullptr);

    QzdbSetupValues Values() const;
    QWidget* Control(int id) const;
    void SelectKind(int kind);
    void RefillTables();
    // The OK rule: false (dialog stays) when a warning was shown.
    bool TryAccept();

private:
    void showKind(int kind);
    void tableMode();
    void queryMode();
    void chooseFile();
    void loadText(bool query);
    void saveText(bool query);
    void writeProfile();
    template <class W>
    W* make(int id, QWidget* w);

    bool m_join;
    CString m_rememberedTable;
    QTabBar* m_tabs = nullptr;
    QLabel *m_dbfLabel = nullptr, *m_mdbLabel = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_choose = nullptr;
    QLabel *m_dsLabel = nullptr, *m_dsNote = nullptr, *m_serverLabel = nullptr, *m_dbLabel = nullptr;
    QLabel *m_userLabel = nullptr, *m_passwordLabel = nullptr, *m_cnnLabel = nullptr;
    QLineEdit *m_dataSource = nullptr, *m_server = nullptr, *m_database = nullptr, *m_user = nullptr,
              *m_password = nullptr;
    QPlainTextEdit* m_connection = nullptr;
    QPushButton *m_saveCnn = nullptr, *m_loadCnn = nullptr;
    QRadioButton *m_tableRadio = nullptr, *m_queryRadio = nullptr;
    QLabel *m_tableLabel = nullptr, *m_queryLabel = nullptr;
    QComboBox* m_table = nullptr;
    QPlainTextEdit* m_query = nullptr;
    QPushButton *m_saveQuery = nullptr, *m_loadQuery = nullptr;
    QCheckBox *m_readWrite = nullptr, *m_resync = nullptr, *m_requery = nullptr;
    QSpinBox* m_seconds = nullptr;
    QLabel* m_secondsLabel = nullptr;
    QComboBox* m_joinField = nullptr;
    QLineEdit* m_foreignKey = nullptr;
};

// Installs the dialogs behind CQzdbRecordset::Setup and CQzdbJoin::Setup, and
// message boxes for the library's warnings.
__attribute__((visibility("default"))) void QzdbInstallDialogs();
