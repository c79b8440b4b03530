/*
 * Builds the setup dialog for an external data source, either a plain table or a join, and ties it
 * to the objects that use it. The constructor creates the widgets, takes starting values from the
 * caller or from the profile, and then sets the tab and the table or query mode. From there
 * showKind, tableMode and queryMode decide what is visible, while RefillTables opens the described
 * database to list its tables. OK runs TryAccept, which checks the input and writes the profile;
 * the hooks installed at the end then copy Values back into the object. Cancel leaves both profile
 * and object as they were.
 */
#include "QzdbSetupDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTextStream>

#include "AdoConnection.h"
#include "AdoTable.h"
#include "FileUtils.h"
#include "QzdbJoin.h"
#include "AppProfile.h"
#include "QzdbRecordset.h"
#include "QzdbText.h"
#include "QzdbUi.h"

namespace {

// The constructor reads this section and writeProfile writes it, so a key renamed in one must be
// renamed in the other or the saved value is no longer found.
const char* const kSection = "Qzdbsetup";

// Text crosses between CString and QString as UTF-8 in both directions; changing one of these two
// helpers alone would garble accented letters.
QString q(const CString& s) { return QString::fromUtf8(s.c_str()); }
CString c(const QString& s) { return CString(s.toUtf8().toStdString()); }

const char* const kFilterDbf = "File DBF (*.dbf);;Tutti i file (*.*)";
const char* const kFilterMdb = "Database Access (*.mdb);;Tutti i file (*.*)";
const char* const kFilterSql = "File di query SQL (*.sql);;Tutti i file (*.*)";
const char* const kFilterCnn = "File di connessione (*.cnn);;Tutti i file (*.*)";

}  // namespace

// The object name is the link to Control: id 22007 becomes "c22007", which findChild looks up
// later. The cast is unchecked, so W must be the real type of the widget passed in.
template <class W>
W* QzdbSetupDlg::make(int id, QWidget* w)
{
    w->setObjectName(QString("c%1").arg(id));
    return static_cast<W*>(w);
}

// The order matters: widgets first, then the starting values, then the tab and mode, and the
// signal connections last. Until those are made, filling the fields triggers none of the dialog's
// own handlers, which is why the dependent states are set by hand.
QzdbSetupDlg::QzdbSetupDlg(bool join, const QzdbSetupValues& given, bool readProfile,
                           const CStringArray* attributeNames, QWidget* parent)
    : QDialog(parent), m_join(join)
{
    setWindowTitle(QString::fromUtf8(join ? "Configurazione della Join..." : "Apertura tabella da database esterno..."));
    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(new QLabel(QString::fromUtf8(join ? "Seleziona la sorgente dei dati per la Join:"
                                                      : "Seleziona la sorgente dei dati:")),
                    row++, 0, 1, 3);
    m_tabs = make<QTabBar>(22000, new QTabBar);
    // The tab position is the database kind used throughout: 0 DBF, 1 and 2 Access, 3 Oracle, 4
    // SQL Server, 5 a free connection string. Reordering the tabs would change the meaning of
    // stored kinds and of the tests in showKind and RefillTables.
    for (const char* t : {"File DBF", "Access 97", "Access 2000", "Oracle", "SQL Server", "Altri database..."})
        m_tabs->addTab(QString::fromUtf8(t));
    grid->addWidget(m_tabs, row++, 0, 1, 3);

    m_dbfLabel = make<QLabel>(22009, new QLabel("Path del file .DBF"));
    m_mdbLabel = make<QLabel>(22010, new QLabel("Path del file .MDB"));
    m_path = make<QLineEdit>(22007, new QLineEdit);
    // The path changes through chooseFile rather than by typing, so the table list can be refilled
    // at the moment a new file is picked.
    m_path->setReadOnly(true);
    m_choose = make<QPushButton>(22008, new QPushButton("Seleziona..."));
    // Both labels go into the same grid cell, as row advances only after the second; showKind
    // shows at most one of them.
    grid->addWidget(m_dbfLabel, row, 0);
    grid->addWidget(m_mdbLabel, row++, 0);
    grid->addWidget(m_path, row, 0, 1, 2);
    grid->addWidget(m_choose, row++, 2);

    // Adds one label and edit row. The row counter and the two member pointers are captured or
    // passed by reference, so each call moves the layout on and fills in the members.
    auto pair = [&](int labelId, int editId, const char* text, QLabel*& label, QLineEdit*& edit) {
        label = make<QLabel>(labelId, new QLabel(QString::fromUtf8(text)));
        edit = make<QLineEdit>(editId, new QLineEdit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row++, 1, 1, 2);
    };
    pair(22014, 22015, "Data Source (*):", m_dsLabel, m_dataSource);
    m_dsNote = make<QLabel>(22024, new QLabel(QString::fromUtf8(
                                       "(*) Data Source deve contenere il nome del DSN tra quelli presenti nel file "
                                       "...\\oracle\\ora81\\network\\Admin\\tnsnames.ora")));
    m_dsNote->setWordWrap(true);
    grid->addWidget(m_dsNote, row++, 0, 1, 3);
    pair(22020, 22021, "Server Name:", m_serverLabel, m_server);
    pair(22022, 22023, "Database Name:", m_dbLabel, m_database);
    pair(22016, 22017, "User:", m_userLabel, m_user);
    pair(22018, 22019, "Password:", m_passwordLabel, m_password);
    m_password->setEchoMode(QLineEdit::Password);

    m_cnnLabel = make<QLabel>(22026, new QLabel(QString::fromUtf8("Stringa di connessione ADO al database:")));
    m_connection = make<QPlainTextEdit>(22025, new QPlainTextEdit);
    m_saveCnn = make<QPushButton>(22013, new QPushButton(QString::fromUtf8("Salva stringa su file ascii...")));
    m_loadCnn = make<QPushButton>(22027, new QPushButton(QString::fromUtf8("Carica stringa da file ascii...")));
    m_saveCnn->setEnabled(false);
    grid->addWidget(m_cnnLabel, row++, 0, 1, 3);
    grid->addWidget(m_connection, row++, 0, 1, 3);
    grid->addWidget(m_saveCnn, row, 1);
    grid->addWidget(m_loadCnn, row++, 2);

    m_tableRadio = make<QRadioButton>(
        22031, new QRadioButton(QString::fromUtf8(join ? "Apri la Join su una intera tabella" : "Apri una intera tabella")));
    m_queryRadio = make<QRadioButton>(22032, new QRadioButton(QString::fromUtf8("Definisci una query di selezione")));
    grid->addWidget(m_tableRadio, row, 0);
    grid->addWidget(m_queryRadio, row++, 1);
    m_tableLabel = make<QLabel>(22034, new QLabel(QString::fromUtf8("Seleziona la tabella da aprire:")));
    m_table = make<QComboBox>(22035, new QComboBox);
    // For a plain table the user may type a name that is not listed; for a join the name has to
    // come from the list.
    m_table->setEditable(!join);
    m_table->setInsertPolicy(QComboBox::InsertAlphabetically);
    grid->addWidget(m_tableLabel, row, 0);
    grid->addWidget(m_table, row++, 1, 1, 2);
    m_queryLabel = make<QLabel>(22033, new QLabel(QString::fromUtf8(join ? "Query SQL di selezione dei dati per la Join:"
                                                                        : "Query SQL di selezione dei dati:")));
    m_query = make<QPlainTextEdit>(22006, new QPlainTextEdit);
    m_saveQuery = make<QPushButton>(22011, new QPushButton(QString::fromUtf8("Salva query su file ascii...")));
    m_loadQuery = make<QPushButton>(22012, new QPushButton(QString::fromUtf8("Carica query da file ascii...")));
    m_saveQuery->setEnabled(false);
    grid->addWidget(m_queryLabel, row++, 0, 1, 3);
    grid->addWidget(m_query, row++, 0, 1, 3);
    grid->addWidget(m_saveQuery, row, 1);
    grid->addWidget(m_loadQuery, row++, 2);

    // These two fields are created only for a join, so code that touches m_joinField or
    // m_foreignKey must first test join or m_join.
    if (join) {
        grid->addWidget(new QLabel(QString::fromUtf8("Nome del campo chiave interno:")), row, 0);
        grid->addWidget(new QLabel(QString::fromUtf8("<------>")), row, 1);
        grid->addWidget(new QLabel(QString::fromUtf8("Nome del campo chiave esterno:")), row++, 2);
        m_joinField = make<QComboBox>(22029, new QComboBox);
        m_foreignKey = make<QLineEdit>(22028, new QLineEdit);
        grid->addWidget(m_joinField, row, 0);
        grid->addWidget(m_foreignKey, row++, 2);
        if (attributeNames)
            for (int i = 0; i < attributeNames->GetSize(); ++i) m_joinField->addItem(q((*attributeNames)[i]));
    }

    auto* options = new QGroupBox(QString::fromUtf8(join ? "Opzioni di esecuzione della Join:" : "Opzioni di esecuzione:"));
    auto* og = new QGridLayout(options);
    m_readWrite = make<QCheckBox>(22001, new QCheckBox(QString::fromUtf8(
                                             join ? "Consenti Join in lettura/scrittura" : "Apri in modalit\xC3\xA0 lettura/scrittura")));
    m_resync = make<QCheckBox>(22002, new QCheckBox(QString::fromUtf8(
                                          join ? "Sincronizza automaticamente i dati della Join con la sorgente"
                                               : "Sincronizza automaticamente i dati con la sorgente")));
    m_requery = make<QCheckBox>(22003, new QCheckBox(QString::fromUtf8("Ri-esegui la query ad intervalli di tempo regolari")));
    m_seconds = make<QSpinBox>(22004, new QSpinBox);
    // The spin box clamps what it is given: a stored timeout of 200000000 would show, and be
    // returned by Values, as 99999999.
    m_seconds->setRange(0, 99999999);
    m_secondsLabel = make<QLabel>(22005, new QLabel("secondi"));
    og->addWidget(m_readWrite, 0, 0, 1, 3);
    og->addWidget(m_resync, 1, 0, 1, 3);
    og->addWidget(m_requery, 2, 0);
    og->addWidget(m_seconds, 2, 1);
    og->addWidget(m_secondsLabel, 2, 2);
    grid->addWidget(options, row++, 0, 1, 3);
    auto* buttons = new QDialogButtonBox;
    // The buttons follow the same naming scheme as make, so Control(1) finds OK and Control(2)
    // finds Annulla.
    buttons->addButton(QString::fromUtf8("OK"), QDialogButtonBox::AcceptRole)->setObjectName("c1");
    buttons->addButton(QString::fromUtf8("Annulla"), QDialogButtonBox::RejectRole)->setObjectName("c2");
    grid->addWidget(buttons, row++, 0, 1, 3);

    // 1. Starting values: the profile for an object not yet initialised.
    QzdbSetupValues v = given;
    // With readProfile set, the profile replaces the caller's values, with defaults for missing
    // keys: kind 0, empty texts, flags off and 120 seconds.
    if (readProfile) {
        v.kind = AppProfileGetInt(kSection, "DatabaseType", 0);
        v.databaseName = AppProfileGetString(kSection, "DatabaseName", "");
        v.dataSource = AppProfileGetString(kSection, "DataSource", "");
        v.filePath = AppProfileGetString(kSection, "FilePath", "");
        // The query and the connection string can span several lines; they are unescaped here
        // because writeProfile escapes them on the way out.
        v.query = QzdbUnescapeLines(AppProfileGetString(kSection, "SelectionString", ""));
        v.serverName = AppProfileGetString(kSection, "ServerName", "");
        v.user = AppProfileGetString(kSection, "User", "");
        v.connectionString = QzdbUnescapeLines(AppProfileGetString(kSection, "ConnectionString", ""));
        v.table = AppProfileGetString(kSection, "TableName", "");
        // This key carries the state of the read/write check box as it is, 1 for checked, and
        // writeProfile stores it the same way. The inversion in valuesOf applies to the object's
        // ReadOnlyFlag, not to this key.
        v.readWrite = static_cast<int>(AppProfileGetInt(kSection, "ReadOnlyFlag", 0));
        v.resync = static_cast<int>(AppProfileGetInt(kSection, "ResyncFlag", 0));
        v.requery = static_cast<int>(AppProfileGetInt(kSection, "RequeryFlag", 0));
        v.timeout = static_cast<unsigned>(AppProfileGetInt(kSection, "RequeryTimeout", 120));
        // The profile holds no password entry, so the field starts blank. For Oracle and SQL
        // Server that keeps RefillTables from connecting until the user has typed one.
        v.password.Empty();
        if (join) {
            v.joinField = AppProfileGetString(kSection, "JoinFieldName", "");
            v.foreignKey = AppProfileGetString(kSection, "ForeignKeyFieldName", "");
        }
    }
    m_path->setText(q(v.filePath));
    m_dataSource->setText(q(v.dataSource));
    m_server->setText(q(v.serverName));
    m_database->setText(q(v.databaseName));
    m_user->setText(q(v.user));
    m_password->setText(q(v.password));
    m_connection->setPlainText(q(v.connectionString));
    m_readWrite->setChecked(v.readWrite != 0);
    m_resync->setChecked(v.resync != 0);
    m_requery->setChecked(v.requery != 0);
    m_seconds->setValue(static_cast<int>(v.timeout));
    if (join) {
        // The match is exact and case-sensitive. When the stored name is not among the attributes,
        // the index is left alone and the first attribute stays selected.
        const int at = m_joinField->findText(q(v.joinField));
        if (at >= 0) m_joinField->setCurrentIndex(at);
        m_foreignKey->setText(q(v.foreignKey));
    }
    // 2. A query when the text's first word is Select; else the text is the table.
    const bool isQuery = QzdbSelectionIsQuery(v.query);
    // In table mode the selection text is itself the table name. With query "CITY" and an empty
    // table, "CITY" is remembered; with a Select text, v.table is taken instead. The name waits
    // here until RefillTables has a list to find it in.
    m_rememberedTable = isQuery ? v.table : (v.table.IsEmpty() ? v.query : v.table);
    if (isQuery) m_query->setPlainText(q(v.query));
    // The textChanged connections do not exist yet, so the save buttons have to be matched to the
    // initial texts here.
    m_saveQuery->setEnabled(!m_query->toPlainText().isEmpty());
    m_saveCnn->setEnabled(!m_connection->toPlainText().isEmpty());

    // 3. Tabs, kind controls, seconds, the radio buttons.
    m_tabs->setCurrentIndex(static_cast<int>(v.kind >= 0 && v.kind <= 5 ? v.kind : 0));
    // Called directly because the signal is not connected yet, and because setting a tab that is
    // already current would emit nothing anyway. A kind outside 0 to 5, such as 7, has become tab
    // 0 by now.
    showKind(m_tabs->currentIndex());
    m_seconds->setVisible(m_requery->isChecked());
    m_secondsLabel->setVisible(m_requery->isChecked());
    // Kind 5 forces query mode even without a Select text, since a free connection string offers
    // no table list.
    if (isQuery || v.kind == 5) {
        m_queryRadio->setChecked(true);
        queryMode();
    } else {
        m_tableRadio->setChecked(true);
        tableMode();
    }

    connect(m_tabs, &QTabBar::currentChanged, this, [this](int k) { showKind(k); });
    // The clicked signal comes from the user's action and not from setChecked, so code that checks
    // a radio button must also call tableMode or queryMode itself.
    connect(m_tableRadio, &QRadioButton::clicked, this, [this] { tableMode(); });
    connect(m_queryRadio, &QRadioButton::clicked, this, [this] { queryMode(); });
    connect(m_requery, &QCheckBox::toggled, this, [this](bool on) {
        m_seconds->setVisible(on);
        m_secondsLabel->setVisible(on);
    });
    connect(m_query, &QPlainTextEdit::textChanged, this,
            [this] { m_saveQuery->setEnabled(!m_query->toPlainText().isEmpty()); });
    connect(m_connection, &QPlainTextEdit::textChanged, this,
            [this] { m_saveCnn->setEnabled(!m_connection->toPlainText().isEmpty()); });
    connect(m_choose, &QPushButton::clicked, this, [this] { chooseFile(); });
    connect(m_loadQuery, &QPushButton::clicked, this, [this] { loadText(true); });
    connect(m_saveQuery, &QPushButton::clicked, this, [this] { saveText(true); });
    connect(m_loadCnn, &QPushButton::clicked, this, [this] { loadText(false); });
    connect(m_saveCnn, &QPushButton::clicked, this, [this] { saveText(false); });
    // The dialog closes only when TryAccept succeeds; after a failed check it stays open with the
    // input intact.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (TryAccept()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Returns null when no child has that id, for instance for 22028 and 22029 when the dialog was not
// built for a join.
QWidget* QzdbSetupDlg::Control(int id) const { return findChild<QWidget*>(QString("c%1").arg(id)); }

// Works through currentChanged, so showKind and the table refill follow by themselves. Selecting
// the tab that is already current does nothing.
void QzdbSetupDlg::SelectKind(int kind) { m_tabs->setCurrentIndex(kind); }

// Shows the fields that belong to the given kind and hides the others. Hidden fields keep their
// text, so switching tabs back and forth loses no input.
void QzdbSetupDlg::showKind(int kind)
{
    const bool dbf = kind == 0, mdb = kind == 1 || kind == 2, ora = kind == 3, sql = kind == 4, custom = kind == 5;
    m_dbfLabel->setVisible(dbf);
    m_mdbLabel->setVisible(mdb);
    m_path->setVisible(dbf || mdb);
    m_choose->setVisible(dbf || mdb);
    m_dsLabel->setVisible(ora);
    m_dataSource->setVisible(ora);
    m_dsNote->setVisible(ora);
    m_serverLabel->setVisible(sql);
    m_server->setVisible(sql);
    m_dbLabel->setVisible(sql);
    m_database->setVisible(sql);
    m_userLabel->setVisible(ora || sql);
    m_user->setVisible(ora || sql);
    m_passwordLabel->setVisible(ora || sql);
    m_password->setVisible(ora || sql);
    m_cnnLabel->setVisible(custom);
    m_connection->setVisible(custom);
    m_saveCnn->setVisible(custom);
    m_loadCnn->setVisible(custom);
    m_tableRadio->setEnabled(!custom);
    // With a free connection string the table choice is disabled and the query is the only way to
    // select data. Moving to another tab enables the table button again but leaves query mode on.
    if (custom) {
        m_queryRadio->setChecked(true);
        queryMode();
    }
    // Needed for kind 5 too: RefillTables then remembers the chosen table and empties the list, so
    // the name can be selected again on returning to a listed kind.
    RefillTables();
}

void QzdbSetupDlg::tableMode()
{
    m_queryLabel->setVisible(false);
    m_query->setVisible(false);
    m_saveQuery->setVisible(false);
    m_loadQuery->setVisible(false);
    m_tableLabel->setVisible(true);
    m_table->setVisible(true);
    // Clicking the table button thus also renews the list. Typing a server, user or password does
    // not do so by itself, so this is how new login data takes effect.
    RefillTables();
}

void QzdbSetupDlg::queryMode()
{
    // Text that does not count as a query, such as a bare table name "CITY", is dropped on
    // entering this mode; a real query is kept.
    if (!QzdbSelectionIsQuery(c(m_query->toPlainText()))) m_query->clear();
    m_queryLabel->setVisible(true);
    m_query->setVisible(true);
    m_saveQuery->setVisible(true);
    m_loadQuery->setVisible(true);
    m_tableLabel->setVisible(false);
    m_table->setVisible(false);
}

// Rebuilds the table list for the current tab and tries to keep the selection. It opens its own
// connection each time, so it can be slow and is skipped while the needed fields are incomplete.
void QzdbSetupDlg::RefillTables()
{
    // This must come before clear, which wipes the current text. An empty text does not overwrite
    // the remembered name, so a table missing from one list can still be found in a later one.
    if (m_table->count() > 0 && !m_table->currentText().isEmpty()) m_rememberedTable = c(m_table->currentText());
    m_table->clear();
    const int kind = m_tabs->currentIndex();
    const CString path = c(m_path->text());
    // The suffix comes without its dot and is compared ignoring case, so "STRADE.DBF" passes as a
    // DBF file.
    const CString ext = CString(QFileInfo(q(path)).suffix().toUtf8().toStdString());
    // Stays false for kind 5 and for incomplete input, which leaves the list empty. Access accepts
    // a path with any suffix for a plain table, but a join needs "mdb"; Oracle and SQL Server need
    // all their login fields filled.
    bool ready = false;
    if (kind == 0) ready = ext.CompareNoCase("dbf") == 0;
    else if (kind == 1 || kind == 2) ready = !path.IsEmpty() && (!m_join || ext.CompareNoCase("mdb") == 0);
    else if (kind == 3)
        ready = !m_dataSource->text().isEmpty() && !m_user->text().isEmpty() && !m_password->text().isEmpty();
    else if (kind == 4)
        ready = !m_server->text().isEmpty() && !m_database->text().isEmpty() && !m_user->text().isEmpty() &&
                !m_password->text().isEmpty();
    if (!ready) return;
    // Held by a pointer so that it can be created conditionally and still last until the function
    // returns; a join gets none.
    std::unique_ptr<QzdbWaitCursor> wait;
    if (!m_join) wait = std::make_unique<QzdbWaitCursor>();
    CAdoConnection connection;
    switch (kind) {
    case 0: connection.SetDBF(path); break;
    case 1: connection.SetACCESS97(path); break;
    case 2: connection.SetACCESS2000(path); break;
    case 3: connection.SetORACLE(c(m_dataSource->text()), c(m_user->text()), c(m_password->text())); break;
    // Only kind 4 arrives here, because kind 5 never becomes ready and has already returned.
    default:
        connection.SetSQLSERVER(c(m_server->text()), c(m_database->text()), c(m_user->text()),
                                c(m_password->text()));
        break;
    }
    QStringList names;
    {
        // The inner block limits the quiet scope to opening and listing. If the connection fails,
        // names stays empty and the code below carries on with that.
        AdoQuietScope quiet;
        if (connection.Open(adModeRead)) {
            const char* list = ADO_TableList(connection, 0);
            CStringArray lines;
            SplitText(list ? list : "", '\n', &lines);
            for (int i = 0; i < lines.GetSize(); ++i) {
                CString n = lines[i];
                // The list is split at line feeds, so a carriage return may remain on a name and
                // would spoil the comparisons below. Empty lines are left out.
                n.Trim("\r");
                if (!n.IsEmpty()) names << q(n);
            }
        }
    }
    // A DBF path names a single file, so the list is cut down to the table called like it: for
    // "strade.dbf" an entry "STRADE" is kept. If none matches, or the file could not be opened,
    // the base name itself becomes the one entry and the remembered table.
    if (kind == 0) {
        const QString title = QFileInfo(q(path)).completeBaseName();
        QStringList only;
        for (const QString& n : names)
            if (n.compare(title, Qt::CaseInsensitive) == 0) only << n;
        if (only.isEmpty()) {
            only << title;
            m_rememberedTable = c(title);
        }
        names = only;
    }
    names.sort();
    m_table->addItems(names);
    // The search is case-sensitive. If it fails, a sole entry is chosen anyway, while among
    // several none is selected, so the user is not given an arbitrary table.
    const int at = m_table->findText(q(m_rememberedTable));
    if (at >= 0) m_table->setCurrentIndex(at);
    else if (m_table->count() == 1) m_table->setCurrentIndex(0);
    else m_table->setCurrentIndex(-1);
}

void QzdbSetupDlg::chooseFile()
{
    const int kind = m_tabs->currentIndex();
    // Kinds 3 to 5 have no file to choose; past this point kind 0 takes the DBF filter, and 1 and
    // 2 the Access one.
    if (kind > 2) return;
    const QString file = QFileDialog::getOpenFileName(this, QString(), m_path->text(),
                                                      QString::fromUtf8(kind == 0 ? kFilterDbf : kFilterMdb));
    // A cancelled file dialog returns an empty name, which leaves the old path and table list in
    // place.
    if (file.isEmpty()) return;
    m_path->setText(file);
    RefillTables();
}

// Serves both text boxes: true means the query, false the connection string. Reading by lines
// removes the line endings, so a file with "a", CR LF, "b", CR LF arrives as "a" and "b" with one
// line feed between. Replacing the text fires textChanged, which updates the matching save button.
void QzdbSetupDlg::loadText(bool query)
{
    const QString file = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      QString::fromUtf8(query ? kFilterSql : kFilterCnn));
    if (file.isEmpty()) return;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return;
    QStringList lines;
    QTextStream in(&f);
    while (!in.atEnd()) lines << in.readLine();
    (query ? m_query : m_connection)->setPlainText(lines.join('\n'));
}

void QzdbSetupDlg::saveText(bool query)
{
    // A dialog object is used instead of the static call because the default suffix has to be set
    // on it: a typed name "strade" is saved as "strade.sql" or "strade.cnn".
    QFileDialog d(this, QString(), QString(), QString::fromUtf8(query ? kFilterSql : kFilterCnn));
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix(query ? "sql" : "cnn");
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return;
    QFile f(d.selectedFiles().first());
    // Truncate removes the old content first, so a shorter text leaves no remains of a longer one
    // behind.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write((query ? m_query : m_connection)->toPlainText().toUtf8());
}

// Reads the widgets as they stand, including hidden ones, so the fields of other kinds are
// returned too. It changes nothing and still works after the dialog has been closed, as long as
// the object exists.
QzdbSetupValues QzdbSetupDlg::Values() const
{
    QzdbSetupValues v;
    v.kind = m_tabs->currentIndex();
    v.filePath = c(m_path->text());
    v.dataSource = c(m_dataSource->text());
    v.serverName = c(m_server->text());
    v.databaseName = c(m_database->text());
    v.user = c(m_user->text());
    v.password = c(m_password->text());
    // In table mode the query field carries the table name, which is how the choice reaches an
    // object's Selection; the constructor undoes this when the dialog opens again.
    v.query = m_tableRadio->isChecked() ? c(m_table->currentText()) : c(m_query->toPlainText());
    v.table = c(m_table->currentText());
    v.connectionString = c(m_connection->toPlainText());
    v.readWrite = m_readWrite->isChecked() ? 1 : 0;
    v.resync = m_resync->isChecked() ? 1 : 0;
    v.requery = m_requery->isChecked() ? 1 : 0;
    v.timeout = static_cast<unsigned>(m_seconds->value());
    if (m_join) {
        v.joinField = c(m_joinField->currentText());
        v.foreignKey = c(m_foreignKey->text());
    }
    return v;
}

// Checks the input and, if it passes, writes the profile before the dialog closes. The first
// failed check shows its message and returns false with nothing written. The foreign key is asked
// for only in a join.
bool QzdbSetupDlg::TryAccept()
{
    if (m_queryRadio->isChecked() && m_query->toPlainText().isEmpty()) {
        QzdbShowMessage(kQzdbMsgQueryMissing, QzdbIconError);
        return false;
    }
    if (m_join && m_foreignKey->text().isEmpty()) {
        QzdbShowMessage(kQzdbMsgForeignKeyMissing, QzdbIconError);
        return false;
    }
    writeProfile();
    return true;
}

void QzdbSetupDlg::writeProfile()
{
    // The password is never kept in the profile.
    const QzdbSetupValues v = Values();
    AppProfileWriteInt(kSection, "DatabaseType", v.kind);
    AppProfileWriteString(kSection, "DatabaseName", v.databaseName);
    AppProfileWriteString(kSection, "DataSource", v.dataSource);
    AppProfileWriteString(kSection, "FilePath", v.filePath);
    // Takes the text box rather than v.query, which in table mode would be the table name; that
    // name has its own key, TableName.
    AppProfileWriteString(kSection, "SelectionString", QzdbEscapeLines(c(m_query->toPlainText())));
    AppProfileWriteString(kSection, "ServerName", v.serverName);
    AppProfileWriteString(kSection, "User", v.user);
    AppProfileWriteString(kSection, "ConnectionString", QzdbEscapeLines(v.connectionString));
    AppProfileWriteString(kSection, "TableName", v.table);
    AppProfileWriteInt(kSection, "ReadOnlyFlag", v.readWrite);
    AppProfileWriteInt(kSection, "ResyncFlag", v.resync);
    AppProfileWriteInt(kSection, "RequeryFlag", v.requery);
    AppProfileWriteInt(kSection, "RequeryTimeout", static_cast<long>(v.timeout));
    if (m_join) {
        AppProfileWriteString(kSection, "JoinFieldName", v.joinField);
        AppProfileWriteString(kSection, "ForeignKeyFieldName", v.foreignKey);
    }
}

namespace {

// One template serves both the recordset and the join because their members share these names. The
// table field is not set here, so the constructor falls back to the query text when that is a
// table name.
template <class T>
QzdbSetupValues valuesOf(const T& s)
{
    QzdbSetupValues v;
    v.kind = s.DatabaseType;
    v.filePath = s.FilePath;
    v.dataSource = s.DataSource;
    v.serverName = s.ServerName;
    v.databaseName = s.DatabaseName;
    v.user = s.User;
    v.password = s.Password;
    v.query = s.Selection;
    v.connectionString = s.ConnectionString;
    // The object stores read-only while the dialog shows read/write, so the flag is inverted here
    // and inverted back in takeValues; the two must change together.
    v.readWrite = !s.ReadOnlyFlag;
    v.resync = s.ResyncFlag;
    v.requery = s.RequeryFlag;
    v.timeout = s.RequeryTimeout;
    return v;
}

// The reverse of valuesOf. The separate table field is not copied, since Selection already holds
// either the query or the table name. The password does go back into the object, though the
// profile does not get it.
template <class T>
void takeValues(T& s, const QzdbSetupValues& v)
{
    s.DatabaseType = v.kind;
    s.FilePath = v.filePath;
    s.DataSource = v.dataSource;
    s.ServerName = v.serverName;
    s.DatabaseName = v.databaseName;
    s.User = v.user;
    s.Password = v.password;
    s.Selection = v.query;
    s.ConnectionString = v.connectionString;
    s.ReadOnlyFlag = !v.readWrite;
    s.ResyncFlag = v.resync;
    s.RequeryFlag = v.requery;
    s.RequeryTimeout = v.timeout;
}

}  // namespace

// Connects the data classes to the Qt user interface. The lambdas capture nothing, so the hooks
// depend on no object's lifetime and each dialog lives only for its own call.
void QzdbInstallDialogs()
{
    QzdbSetRecordsetDialogHook([](CQzdbRecordset& source, bool readProfile) {
        QzdbSetupDlg dlg(false, valuesOf(source), readProfile, nullptr);
        // Returning false on cancel comes before takeValues, so the source keeps its earlier
        // settings.
        if (dlg.exec() != QDialog::Accepted) return false;
        takeValues(source, dlg.Values());
        return true;
    });
    QzdbSetJoinDialogHook([](CQzdbJoin& join, bool readProfile) {
        // The join's two key names are not part of the shared template, so they are copied by hand
        // here and again after the dialog.
        QzdbSetupValues v = valuesOf(join);
        v.joinField = join.JoinFieldName;
        v.foreignKey = join.ForeignKeyFieldName;
        // The attribute list is passed by address and read only while the constructor fills the
        // combo box; the dialog keeps no pointer to it.
        QzdbSetupDlg dlg(true, v, readProfile, &join.GetAttributeNames());
        if (dlg.exec() != QDialog::Accepted) return false;
        const QzdbSetupValues out = dlg.Values();
        takeValues(join, out);
        join.JoinFieldName = out.joinField;
        join.ForeignKeyFieldName = out.foreignKey;
        return true;
    });
    QzdbSetMessageHook([](const char* text, int icon) {
        QMessageBox box(icon == QzdbIconError ? QMessageBox::Critical : QMessageBox::Information, QString(),
                        QString::fromUtf8(text ? text : ""));
        box.exec();
    });
    QzdbSetWaitCursorHook([](bool show) {
        // Without an application object there is no cursor to set. Qt keeps override cursors on a
        // stack, so each call with true needs one with false, or the wait cursor stays on.
        if (!qApp) return;
        if (show) QApplication::setOverrideCursor(Qt::WaitCursor);
        else QApplication::restoreOverrideCursor();
    });
}
