/*
 * Lets the user pick a data source (shapefile, .orx file, Access, SQL Server or Oracle), a feature
 * class in it and an optional WHERE clause, and hands the choice back as a COrbalDatasetInfo.
 * COpenDatasetDlg keeps each value twice, in a widget and in a field: readControls copies widgets
 * to fields and writeControls copies fields to widgets, so the order of these calls decides which
 * side wins. Start fills the fields from the profile or from m_info, RefreshFeatureClasses lists
 * what the source holds, ChooseFeatureClass settles the selection and TryAccept stores the result.
 * CFeatureClassDlg is a smaller chooser over a ready list of names. The two install functions at
 * the end connect both dialogs to the library through hooks.
 */
#include "OpenDatasetDlg.h"
#include "OracleSDOUtility.h"

#include "GeoDatabaseReader.h"

#include "GeoDatabaseUtility.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTextCursor>

#include <stdexcept>

#include "AppProfile.h"
#include "DatabaseStore.h"
#include "OrbalDataset.h"
#include "OrbalReader.h"
#include "ShapeReader.h"

namespace {

// Profile section shared by Start and TryAccept. The key names used in those two methods must stay
// the same, or a saved value is not found again.
const char* const kSection = "QzorxOpenDlg";
const char* const kFilterShp = "Shapefile (*.shp);;Tutti i file (*.*)";
const char* const kFilterOrx = "File .orx (*.orx);;Tutti i file (*.*)";
const char* const kFilterMdb = "Database Access (*.mdb);;Tutti i file (*.*)";
const char* const kFilterOrs = "File Orbal data source info (*.ors);;Tutti i file (*.*)";
const char* const kFilterSqw = "File di clausola where (*.sqw);;Tutti i file (*.*)";

// Text crosses between CString and QString as UTF-8 in both directions, so accented letters in
// paths and names survive the round trip.
QString q(const CString& s) { return QString::fromUtf8(s.c_str()); }
CString c(const QString& s) { return CString(s.toUtf8().toStdString()); }

// GeoDatabases (Access and SQL Server) and Oracle Spatial schemas are listed
// by the library itself.
OrbalFeatureClassLister builtInLister()
{
    return [](const CGeoDatabaseConnectInfo& ci, CStringArray& names, CStringArray& descriptions,
              CArray<int>& counts) {
        if (ci.m_Type == CGeoDatabaseConnectInfo::ConnectOracle) {
            // The listing works on a local copy, so the caller's connection data stays as it was.
            CGeoDatabaseConnectInfo info = ci;
            counts.RemoveAll();
            // A failed listing is turned into an exception. RefreshFeatureClasses catches it, and
            // with no name in the combo box ChooseFeatureClass then disables OK.
            if (!COracleSDOUtility::ListFeatureClass(info, names, descriptions, &counts))
                throw std::runtime_error("The feature classes of this store cannot be listed.");
            return;
        }
        if (ci.m_Type != CGeoDatabaseConnectInfo::ConnectAccess && ci.m_Type != CGeoDatabaseConnectInfo::ConnectSQLServer)
            throw std::runtime_error("The feature classes of this store cannot be listed.");
        GeoDatabaseListFeatureClassesForDialog(ci, names, descriptions, counts);
    };
}

// The function-local static is built on first use, so the lister is ready however early it is
// asked for. The reference lets Orbal_SetFeatureClassLister replace it in place.
OrbalFeatureClassLister& lister()
{
    static OrbalFeatureClassLister l = builtInLister();
    return l;
}

std::function<void(const QString&)>& messageHook()
{
    static std::function<void(const QString&)> h;
    return h;
}

// With a hook set the text goes to the hook alone and no modal box opens, so the caller is not
// blocked waiting for a click.
void showMessage(const QString& text)
{
    if (messageHook()) messageHook()(text);
    else QMessageBox::warning(nullptr, QString(), text);
}

QString escapeBreaks(QString s)
{
    // The pair must be replaced before the single newline, otherwise a stray carriage return would
    // stay in front of each marker. "A=1\r\nAND B=2" becomes "A=1#%$AND B=2", which fits on one
    // profile line; Start turns the marker back into a line break.
    s.replace("\r\n", "#%$");
    s.replace("\n", "#%$");
    return s;
}

}  // namespace

// Passing an empty function brings the built-in lister back.
void Orbal_SetFeatureClassLister(OrbalFeatureClassLister l) { lister() = l ? std::move(l) : builtInLister(); }
void QzorxUiSetMessageHook(std::function<void(const QString&)> hook) { messageHook() = std::move(hook); }

void AppEndWaitCursor()
{
    // Override cursors nest in Qt, so this takes off one level and must be paired with one
    // setOverrideCursor. Without an application or an active override it does nothing.
    if (qApp && QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// Builds the widgets and wires the signals, but loads no data; that waits for Start. Widgets are
// created without a parent and get one when they are added to a layout, which also makes the
// dialog their owner.
COpenDatasetDlg::COpenDatasetDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8("Apertura sorgente dati Orbal..."));
    auto* grid = new QGridLayout(this);
    auto named = [](QWidget* w, int id) {
        // The object name, such as "c30607" for id 30607, is what Control looks up. An id changed
        // here must also be changed in showForTab.
        w->setObjectName(QString("c%1").arg(id));
        return w;
    };
    auto label = [&](int id, const char* text) { return static_cast<QLabel*>(named(new QLabel(QString::fromUtf8(text)), id)); };
    auto edit = [&](int id) { return static_cast<QLineEdit*>(named(new QLineEdit, id)); };
    int row = 0;
    grid->addWidget(new QLabel(QString::fromUtf8("Seleziona la sorgente dei dati:")), row++, 0, 1, 4);
    m_tabs = static_cast<QTabBar*>(named(new QTabBar, 30640));
    grid->addWidget(m_tabs, row++, 0, 1, 4);
    // These three labels share one grid cell. It works because showForTab leaves at most one of
    // them visible; the database and data source fields further down share a cell in the same way.
    grid->addWidget(label(30609, "Path dello shapefile:"), row, 0);
    grid->addWidget(label(30613, "Path del file .ORX:"), row, 0);
    grid->addWidget(label(30610, "Path del file .MDB:"), row++, 0);
    m_path = edit(30607);
    grid->addWidget(m_path, row, 0, 1, 3);
    auto* browse = static_cast<QPushButton*>(named(new QPushButton("Seleziona..."), 30649));
    grid->addWidget(browse, row++, 3);
    grid->addWidget(label(30624, "(*) Data Source deve contenere il nome del DSN tra quelli presenti nel file "
                                 "...\\oracle\\ora81\\network\\Admin\\tnsnames.ora"),
                    row++, 0, 1, 4);
    grid->addWidget(label(30620, "Server Name:"), row, 0);
    m_server = edit(30621);
    grid->addWidget(m_server, row++, 1);
    grid->addWidget(label(30622, "Database Name:"), row, 0);
    grid->addWidget(label(30614, "Data Source (*):"), row, 0);
    m_database = edit(30623);
    m_dataSource = edit(30615);
    grid->addWidget(m_database, row, 1);
    grid->addWidget(m_dataSource, row++, 1);
    grid->addWidget(label(30616, "User:"), row, 0);
    m_user = edit(30617);
    grid->addWidget(m_user, row++, 1);
    grid->addWidget(label(30618, "Password:"), row, 0);
    m_password = edit(30619);
    m_password->setEchoMode(QLineEdit::Password);
    grid->addWidget(m_password, row, 1);
    auto* refresh = static_cast<QPushButton*>(named(new QPushButton("Aggiorna lista Feature Class"), 30603));
    grid->addWidget(refresh, row++, 3);
    grid->addWidget(label(30634, "Seleziona la Feature Class da aprire:"), row, 0);
    m_count = label(30637, "");
    grid->addWidget(m_count, row++, 2, 1, 2);
    m_featureClass = static_cast<QComboBox*>(named(new QComboBox, 30635));
    grid->addWidget(m_featureClass, row, 0, 1, 2);
    m_description = label(30602, "");
    m_description->setWordWrap(true);
    grid->addWidget(m_description, row++, 2, 1, 2);
    grid->addWidget(label(30652, "Nome della vista da aprire:\n(N.B.: deve contenere  i campi OBJECTID e SHAPE)"), row, 0);
    m_view = edit(30651);
    grid->addWidget(m_view, row++, 1);
    auto* filter = new QGroupBox(QString::fromUtf8("Filtra i dati tramite una clausola WHERE SQL:"));
    auto* fg = new QGridLayout(filter);
    m_where = static_cast<QPlainTextEdit*>(named(new QPlainTextEdit, 30647));
    m_saveWhere = static_cast<QPushButton*>(named(new QPushButton("Salva clausola where su file ascii..."), 30611));
    m_saveWhere->setEnabled(false);
    auto* loadWhere = static_cast<QPushButton*>(named(new QPushButton("Carica clausola where da file ascii..."), 30612));
    fg->addWidget(m_where, 1, 0);
    fg->addWidget(m_saveWhere, 2, 0);
    fg->addWidget(loadWhere, 3, 0);
    fg->addWidget(new QLabel(QString::fromUtf8("Attributi disponibili:")), 0, 1);
    fg->addWidget(new QLabel(QString::fromUtf8("Valori univoci:")), 0, 2);
    m_attributes = static_cast<QListWidget*>(named(new QListWidget, 30604));
    m_attributes->setSortingEnabled(true);
    m_values = static_cast<QListWidget*>(named(new QListWidget, 30605));
    fg->addWidget(m_attributes, 1, 1, 3, 1);
    fg->addWidget(m_values, 1, 2, 3, 1);
    grid->addWidget(filter, row++, 0, 1, 4);
    grid->addWidget(label(30653, "Timeout di attesa per il completamento delle chiamate al database (in millisecondi):"), row, 0, 1, 3);
    m_timeout = edit(30654);
    grid->addWidget(m_timeout, row++, 3);
    grid->addWidget(label(30655, "Timeout di attesa specifico per le operazioni di editing (in millisecondi):"), row, 0, 1, 3);
    m_timeoutEditing = edit(30656);
    grid->addWidget(m_timeoutEditing, row++, 3);
    m_ok = static_cast<QPushButton*>(named(new QPushButton("OK"), 1));
    m_ok->setDefault(true);
    auto* cancel = static_cast<QPushButton*>(named(new QPushButton("Annulla"), 2));
    auto* saveOrs = static_cast<QPushButton*>(named(new QPushButton("Salva su file..."), 30657));
    auto* loadOrs = static_cast<QPushButton*>(named(new QPushButton("Leggi da file..."), 30658));
    grid->addWidget(m_ok, row, 0);
    grid->addWidget(cancel, row, 1);
    grid->addWidget(saveOrs, row, 2);
    grid->addWidget(loadOrs, row++, 3);

    connect(m_tabs, &QTabBar::currentChanged, this, [this](int t) {
        // Start adds and selects tabs while m_started is still false. Without this test those
        // signals would clear the path and WHERE clause that have just been loaded.
        if (!m_started) return;
        tab = t;
        // Edits are read first so that server, user and the other fields survive the change of
        // tab. The path and clause are cleared after that, since reading later would bring the old
        // text back.
        readControls();
        path.clear();
        whereClause.clear();
        writeControls();
        showForTab();
        RefreshFeatureClasses();
    });
    connect(browse, &QPushButton::clicked, this, [this] {
        // Tabs 0 to 2 are the ones that open a file; SQL Server and Oracle have no path to browse
        // for.
        if (tab > 2) return;
        const char* f = tab == 0 ? kFilterShp : tab == 1 ? kFilterOrx : kFilterMdb;
        const QString file = QFileDialog::getOpenFileName(this, QString(), m_path->text(), QString::fromUtf8(f));
        if (file.isEmpty()) return;
        m_path->setText(file);
        // The new path has to reach the field before the refresh, because RefreshFeatureClasses
        // starts by writing the fields over the widgets.
        readControls();
        RefreshFeatureClasses();
    });
    connect(m_where, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_started) return;
        readControls();
        m_saveWhere->setEnabled(!whereClause.isEmpty());
    });
    connect(refresh, &QPushButton::clicked, this, [this] {
        readControls();
        RefreshFeatureClasses();
    });
    connect(m_attributes, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { InsertIntoWhereClause(item->text()); });
    connect(m_values, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { InsertIntoWhereClause(item->text()); });
    // Moving to another attribute queries its distinct values at once, while a double click on it
    // inserts its name into the clause.
    connect(m_attributes, &QListWidget::currentRowChanged, this, [this] { FillValueList(); });
    // The activated signal comes from user choices, not from code that fills the box or sets its
    // index. That is why RefreshFeatureClasses and LoadDescription call ChooseFeatureClass
    // themselves.
    connect(m_featureClass, &QComboBox::activated, this, [this] { ChooseFeatureClass(); });
    connect(loadWhere, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QString(), QString(), QString::fromUtf8(kFilterSqw));
        if (!file.isEmpty()) LoadWhereClause(file);
    });
    connect(m_saveWhere, &QPushButton::clicked, this, [this] {
        QFileDialog d(this, QString(), QString(), QString::fromUtf8(kFilterSqw));
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setDefaultSuffix("sql");
        if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) SaveWhereClause(d.selectedFiles().first());
    });
    connect(saveOrs, &QPushButton::clicked, this, [this] {
        // A dialog object is used instead of the static helper because setDefaultSuffix needs one:
        // a name typed as "roads" is returned as "roads.ors".
        QFileDialog d(this, QString(), QString(), QString::fromUtf8(kFilterOrs));
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setDefaultSuffix("ors");
        if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) SaveDescription(d.selectedFiles().first());
    });
    connect(loadOrs, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QString(), QString(), QString::fromUtf8(kFilterOrs));
        if (!file.isEmpty()) LoadDescription(file);
    });
    connect(m_ok, &QPushButton::clicked, this, [this] {
        // The dialog closes only if TryAccept succeeds; with a bad timeout it stays open for
        // correction.
        if (TryAccept()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Finds a widget by its numeric id, searching nested children too, so controls inside the filter
// group box are reached. Returns null for an unknown id.
QWidget* COpenDatasetDlg::Control(int id) const { return findChild<QWidget*>(QString("c%1").arg(id)); }

// Makes Start take its values from this info instead of the profile. It has to be called before
// Start or exec, because Start reads both members.
void COpenDatasetDlg::SetInfo(const COrbalDatasetInfo& info)
{
    m_info = info;
    startFromProfile = 0;
}

int COpenDatasetDlg::exec()
{
    // Start may already have been called by hand; running it again would add a second set of tabs.
    if (!m_started) Start();
    return QDialog::exec();
}

void COpenDatasetDlg::Start()
{
    if (startFromProfile) {
        // The password is never kept in the profile, nor taken from it.
        tab = static_cast<int>(AppProfileGetInt(kSection, "DatasetType", 0));
        databaseName = q(AppProfileGetString(kSection, "DatabaseName", ""));
        dataSource = q(AppProfileGetString(kSection, "DataSource", ""));
        path = q(AppProfileGetString(kSection, "FilePath", ""));
        // Undoes the escaping that escapeBreaks applied when the clause was saved.
        whereClause = q(AppProfileGetString(kSection, "WhereClause", "")).replace("#%$", "\r\n");
        serverName = q(AppProfileGetString(kSection, "ServerName", ""));
        user = q(AppProfileGetString(kSection, "User", ""));
        featureClass = q(AppProfileGetString(kSection, "TableName", ""));
        viewName = q(AppProfileGetString(kSection, "ViewName", ""));
        timeout = static_cast<int>(AppProfileGetInt(kSection, "Timeout", 10000));
        timeoutEditing = static_cast<int>(AppProfileGetInt(kSection, "TimeoutEditing", 10000));
    } else {
        tab = m_info.SourceType;
        path = q(m_info.Path);
        whereClause = q(m_info.FilterWhereClause);
        featureClass = q(m_info.FeatureClass);
        timeout = m_info.Timeout;
        timeoutEditing = m_info.TimeoutEditing;
        serverName = q(m_info.SQLServerName);
        databaseName = q(m_info.SQLDatabaseName);
        viewName = q(m_info.SQLViewName);
        dataSource = q(m_info.ORADataSource);
        // User and password live in separate members for SQL Server and Oracle but share one pair
        // of fields here, so the source type decides which pair is loaded.
        if (m_info.SourceType == 3) {
            user = q(m_info.SQLUserID);
            password = q(m_info.SQLPassword);
        } else if (m_info.SourceType == 4) {
            user = q(m_info.ORAUserID);
            password = q(m_info.ORAPassword);
        }
    }
    // A stored type outside the five tabs falls back to the shapefile tab.
    if (tab < 0 || tab > 4) tab = 0;
    writeControls();
    // The first tab added to an empty bar becomes current and emits currentChanged, so this must
    // happen before m_started is set.
    for (const char* t : {"Shapefile", "File .ORX", "Access", "SQL Server", "Oracle"}) m_tabs->addTab(QString::fromUtf8(t));
    m_tabs->setCurrentIndex(tab);
    showForTab();
    m_started = true;
    // Uses featureClass as loaded above to preselect an entry. Calling readControls before this
    // would replace it with the text of the still empty combo box.
    RefreshFeatureClasses();
    // writeControls blocks the signals of the clause editor, so the button state has to be set by
    // hand.
    m_saveWhere->setEnabled(!whereClause.isEmpty());
}

// Reads hidden widgets as well, so values typed for another kind of source are kept. A timeout
// that is not valid is reported to the user here and leaves its field unchanged.
void COpenDatasetDlg::readControls()
{
    path = m_path->text();
    serverName = m_server->text();
    databaseName = m_database->text();
    user = m_user->text();
    password = m_password->text();
    dataSource = m_dataSource->text();
    whereClause = m_where->toPlainText();
    featureClass = m_featureClass->currentText();
    viewName = m_view->text();
    timeoutsValid(true);
}

// Each timeout is checked on its own and stored only if valid: with "500" and "0" the first keeps
// its old value, the second becomes 0, and the result is false. With report set, at most one
// message appears, the one for the first timeout taking precedence.
bool COpenDatasetDlg::timeoutsValid(bool report)
{
    bool ok1 = false, ok2 = false;
    const int t = m_timeout->text().trimmed().toInt(&ok1);
    const int te = m_timeoutEditing->text().trimmed().toInt(&ok2);
    ok1 = ok1 && t >= 1000 && t <= 999999;
    ok2 = ok2 && te >= 0 && te <= 999999;
    if (ok1) timeout = t;
    if (ok2) timeoutEditing = te;
    if (report && !ok1) showMessage(QString::fromUtf8("Immettere un numero intero compreso tra 1000 e 999999."));
    if (report && ok1 && !ok2) showMessage(QString::fromUtf8("Immettere un numero intero compreso tra 0 e 999999."));
    return ok1 && ok2;
}

void COpenDatasetDlg::writeControls()
{
    // Without the block, setting the clause would fire textChanged, whose handler calls
    // readControls while some widgets still hold old text. The timeouts, written last, would be
    // overwritten with their former values.
    const QSignalBlocker block(m_where);
    m_path->setText(path);
    m_server->setText(serverName);
    m_database->setText(databaseName);
    m_user->setText(user);
    m_password->setText(password);
    m_dataSource->setText(dataSource);
    m_where->setPlainText(whereClause);
    m_view->setText(viewName);
    m_timeout->setText(QString::number(timeout));
    m_timeoutEditing->setText(QString::number(timeoutEditing));
}

void COpenDatasetDlg::showForTab()
{
    auto show = [this](int id, bool on) {
        if (QWidget* w = Control(id)) w->setVisible(on);
    };
    // Access (tab 2) counts both as a file and as a database, so it shows the path together with
    // the timeouts.
    const bool file = tab <= 2, db = tab >= 2, sql = tab == 3, ora = tab == 4;
    show(30609, tab == 0);
    show(30613, tab == 1);
    show(30610, tab == 2);
    show(30607, file);
    show(30649, file);
    for (int id : {30620, 30621, 30622, 30623}) show(id, sql);
    for (int id : {30614, 30615, 30624}) show(id, ora);
    for (int id : {30616, 30617, 30618, 30619, 30603, 30652, 30651}) show(id, sql || ora);
    for (int id : {30653, 30654, 30655, 30656}) show(id, db);
}

// Tells whether enough is filled in to try the source at all. User and password are not required,
// and a path must name an existing file, not a folder.
bool COpenDatasetDlg::preconditionHolds() const
{
    switch (tab) {
    case 0: case 1: case 2: return !path.isEmpty() && QFileInfo(path).isFile();
    case 3: return !serverName.isEmpty() && !databaseName.isEmpty();
    case 4: return !dataSource.isEmpty();
    default: return false;
    }
}

// Builds the connection data for the database tabs from the fields, so readControls must have run
// if the widgets were edited. For tabs 0 and 1 only the timeout is filled in.
CGeoDatabaseConnectInfo COpenDatasetDlg::connection() const
{
    CGeoDatabaseConnectInfo ci;
    ci.m_Timeout = timeout;
    if (tab == 2) {
        ci.m_Type = CGeoDatabaseConnectInfo::ConnectAccess;
        ci.m_MDBPath = c(path);
    } else if (tab == 3) {
        ci.m_Type = CGeoDatabaseConnectInfo::ConnectSQLServer;
        ci.m_SQLServerName = c(serverName);
        ci.m_SQLDatabaseName = c(databaseName);
        ci.m_SQLUserID = c(user);
        ci.m_SQLPassword = c(password);
    } else if (tab == 4) {
        ci.m_Type = CGeoDatabaseConnectInfo::ConnectOracle;
        ci.m_ORADataSource = c(dataSource);
        ci.m_ORAUserID = c(user);
        ci.m_ORAPassword = c(password);
    }
    return ci;
}

// Rebuilds all lists for the current tab. It begins by writing the fields to the widgets, so a
// caller that wants to keep the user's edits must call readControls first.
void COpenDatasetDlg::RefreshFeatureClasses()
{
    writeControls();
    const QString remembered = featureClass;
    m_featureClass->clear();
    m_attributes->clear();
    m_values->clear();
    m_names.RemoveAll();
    m_descriptions.RemoveAll();
    m_counts.RemoveAll();
    const bool ready = preconditionHolds();
    try {
        if (tab <= 1) {
            if (ready) {
                int count = 0;
                const CString file = c(path);
                const CString description = tab == 0 ? CShapeReader::GetDescription(file, &count)
                                                      : COrbalReader::GetDescription(file, &count);
                // A file source has exactly one entry, named after the file: "roads.v2.shp" gives
                // "roads.v2". Its attributes are loaded here too, since they do not depend on a
                // choice in the combo box.
                m_names.Add(c(QFileInfo(path).completeBaseName()));
                m_descriptions.Add(description);
                m_counts.Add(count);
                m_featureClass->addItem(q(m_names[0]));
                CStringArray attributes;
                if (tab == 0) CShapeReader::GetAttributeNames(file, attributes);
                else COrbalReader::GetAttributeNames(file, attributes);
                for (int i = 0; i < attributes.GetSize(); ++i) m_attributes->addItem(q(attributes[i]));
            }
        } else if (ready) {
            if (!lister()) throw std::runtime_error("The feature classes of this store cannot be listed.");
            lister()(connection(), m_names, m_descriptions, m_counts);
            // The combo box gets a sorted copy while m_names keeps the lister's order, in step
            // with m_descriptions and m_counts. A combo index is therefore not an index into those
            // arrays.
            QStringList sorted;
            for (int i = 0; i < m_names.GetSize(); ++i) sorted << q(m_names[i]);
            sorted.sort();
            m_featureClass->addItems(sorted);
        }
    } catch (...) {
        // The lists keep what they hold.
    }
    m_featureClass->setEnabled(tab >= 3 || ready);
    int at = -1;
    if (!remembered.isEmpty()) {
        // Takes the first entry that starts with the remembered name, ignoring case: "roads" in
        // the list Railways, Roads, RoadsOld gives index 1. With no match nothing is selected; the
        // first entry is the default only when no name was remembered.
        for (int i = 0; i < m_featureClass->count() && at < 0; ++i)
            if (m_featureClass->itemText(i).startsWith(remembered, Qt::CaseInsensitive)) at = i;
    } else if (m_featureClass->count() > 0) {
        at = 0;
    }
    // A lone entry is selected whatever was remembered, so a newly browsed file is picked although
    // its name differs from the last one.
    if (m_featureClass->count() == 1) at = 0;
    m_featureClass->setCurrentIndex(at);
    ChooseFeatureClass();
}

// Brings description, count, attributes and the OK button in line with the combo box. The box must
// already have its selection, as readControls takes featureClass from its text.
void COpenDatasetDlg::ChooseFeatureClass()
{
    readControls();
    m_count->clear();
    int found = -1;
    // Searches by exact name because the box is sorted and m_names is not. With duplicate names
    // the first one is used.
    for (int i = 0; i < m_names.GetSize() && found < 0; ++i)
        if (!featureClass.isEmpty() && q(m_names[i]) == featureClass) found = i;
    if (found < 0) {
        m_description->clear();
        m_ok->setEnabled(false);
        return;
    }
    // Relies on the lister giving a description for each name. Counts may be fewer; a missing one
    // is shown as 0.
    m_description->setText(q(m_descriptions[found]));
    m_ok->setEnabled(true);
    CString count;
    count.Format("Numero %ld feature presenti", static_cast<long>(found < m_counts.GetSize() ? m_counts[found] : 0));
    m_count->setText(q(count));
    // Database attributes depend on the chosen feature class, so they are reloaded here. For tabs
    // 0 and 1 RefreshFeatureClasses has already filled the list and it must not be cleared.
    if (tab >= 2) {
        m_attributes->clear();
        m_values->clear();
        COrbalDatabaseStore* store = Orbal_GetDatabaseStore();
        if (store && preconditionHolds()) {
            try {
                CGeoDatabaseConnectInfo ci = connection();
                CStringArray names;
                store->GetAttributeNames(tab, ci, c(featureClass), names);
                for (int i = 0; i < names.GetSize(); ++i) m_attributes->addItem(q(names[i]));
            } catch (...) {
            }
        }
    }
}

// Lists the distinct values of the current attribute, from the file reader or from the database
// store according to the tab. When there is no store, or the query throws, the list stays empty.
void COpenDatasetDlg::FillValueList()
{
    m_values->clear();
    QListWidgetItem* item = m_attributes->currentItem();
    if (!item || !preconditionHolds()) return;
    // Set after the early return and before the try block, so that each path from here on reaches
    // the matching AppEndWaitCursor, even after an exception.
    if (qApp) QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        CStringArray values;
        const CString attribute = c(item->text());
        if (tab == 0) CShapeReader::GetAttributeDistinctValues(c(path), attribute, values);
        else if (tab == 1) COrbalReader::GetAttributeDistinctValues(c(path), attribute, values);
        else if (COrbalDatabaseStore* store = Orbal_GetDatabaseStore()) {
            CGeoDatabaseConnectInfo ci = connection();
            store->GetAttributeDistinctValues(tab, ci, c(featureClass), attribute, values);
        }
        for (int i = 0; i < values.GetSize(); ++i) m_values->addItem(q(values[i]));
    } catch (...) {
    }
    AppEndWaitCursor();
}

void COpenDatasetDlg::InsertIntoWhereClause(const QString& text)
{
    // Inserts at the cursor and replaces any selected text. The textChanged signal then updates
    // whereClause, so no field is set here.
    m_where->textCursor().insertText(text);
    m_where->setFocus();
}

// Replaces the clause with the file's text. If the file cannot be opened, it returns false and the
// present clause stays.
bool COpenDatasetDlg::LoadWhereClause(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    QString text;
    bool first = true;
    while (!f.atEnd()) {
        // Pieces of at most 2046 characters, as the files have always been read.
        QByteArray piece = f.readLine(2047);
        if (piece.endsWith('\n')) piece.chop(1);
        // The break goes in front of each piece but the first, so a final newline in the file is
        // dropped: "A\nB\n" loads as "A\nB".
        if (!first) text += '\n';
        text += QString::fromUtf8(piece);
        first = false;
    }
    whereClause = text;
    m_where->setPlainText(whereClause);
    m_saveWhere->setEnabled(!whereClause.isEmpty());
    return true;
}

bool COpenDatasetDlg::SaveWhereClause(const QString& file)
{
    readControls();
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // Compares bytes, not characters, because an accented letter takes more than one byte in
    // UTF-8: "NOME='è'" has 8 characters but 9 bytes.
    return f.write(whereClause.toUtf8()) == whereClause.toUtf8().size();
}

// Fills in only what the current tab uses and leaves the other members at their defaults, so
// values typed for another kind of source do not end up in the file.
COrbalDatasetInfo COpenDatasetDlg::descriptionForFile() const
{
    COrbalDatasetInfo d;
    d.SourceType = tab;
    d.FilterWhereClause = c(whereClause);
    if (tab <= 2) d.Path = c(path);
    if (tab >= 2) {
        d.FeatureClass = c(featureClass);
        d.Timeout = timeout;
        d.TimeoutEditing = timeoutEditing;
    }
    if (tab == 3) {
        d.SQLServerName = c(serverName);
        d.SQLDatabaseName = c(databaseName);
        d.SQLUserID = c(user);
        d.SQLPassword = c(password);
        d.SQLViewName = c(viewName);
    } else if (tab == 4) {
        d.ORADataSource = c(dataSource);
        d.ORAUserID = c(user);
        d.ORAPassword = c(password);
    }
    return d;
}

bool COpenDatasetDlg::SaveDescription(const QString& file)
{
    readControls();
    COrbalDatasetInfo d = descriptionForFile();
    return d.Write(c(file)) != 0;
}

// Loads a saved description into the fields and refreshes the dialog. If reading fails, nothing
// changes; fields that the loaded source type does not use keep their values.
bool COpenDatasetDlg::LoadDescription(const QString& file)
{
    COrbalDatasetInfo d;
    if (!d.Read(c(file))) return false;
    if (d.SourceType >= 0 && d.SourceType <= 4) {
        tab = d.SourceType;
        whereClause = q(d.FilterWhereClause);
        if (tab <= 2) path = q(d.Path);
        if (tab >= 2) {
            featureClass = q(d.FeatureClass);
            timeout = d.Timeout;
            timeoutEditing = d.TimeoutEditing;
        }
        if (tab == 3) {
            serverName = q(d.SQLServerName);
            databaseName = q(d.SQLDatabaseName);
            user = q(d.SQLUserID);
            password = q(d.SQLPassword);
            viewName = q(d.SQLViewName);
        } else if (tab == 4) {
            dataSource = q(d.ORADataSource);
            user = q(d.ORAUserID);
            password = q(d.ORAPassword);
        }
    }
    // Kept aside because the refresh below ends in readControls, which overwrites featureClass
    // with whatever entry was preselected.
    const QString loaded = featureClass;
    writeControls();
    {
        // Selecting the tab would otherwise run the currentChanged handler, which clears the path
        // and clause just loaded.
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(tab);
    }
    showForTab();
    RefreshFeatureClasses();
    // The refresh matches by prefix and ignores case, so it can land on a similar name. With ROADS
    // and Roads in the list and "Roads" loaded, it picks the first; this exact search then moves
    // to the second.
    const int at = m_featureClass->findText(loaded);
    if (at >= 0) {
        m_featureClass->setCurrentIndex(at);
        ChooseFeatureClass();
    }
    return true;
}

// Saves the fields to the profile and copies them to m_info. On a bad timeout it returns false
// before either is touched.
bool COpenDatasetDlg::TryAccept()
{
    readControls();
    // Checked silently, since readControls has just shown the message.
    if (!timeoutsValid(false)) return false;
    // The password is never written to the profile.
    AppProfileWriteInt(kSection, "DatasetType", tab);
    AppProfileWriteString(kSection, "DatabaseName", c(databaseName));
    AppProfileWriteString(kSection, "DataSource", c(dataSource));
    AppProfileWriteString(kSection, "FilePath", c(path));
    AppProfileWriteString(kSection, "WhereClause", c(escapeBreaks(whereClause)));
    AppProfileWriteString(kSection, "ServerName", c(serverName));
    AppProfileWriteString(kSection, "User", c(user));
    AppProfileWriteString(kSection, "TableName", c(featureClass));
    AppProfileWriteString(kSection, "ViewName", c(viewName));
    AppProfileWriteInt(kSection, "Timeout", timeout);
    AppProfileWriteInt(kSection, "TimeoutEditing", timeoutEditing);

    // Only members that belong to the chosen source are set; the others keep what SetInfo put
    // there.
    m_info.SourceType = tab;
    if (tab <= 2) m_info.Path = c(path);
    if (tab <= 1) m_info.FilterWhereClause = c(whereClause);
    if (tab >= 2) {
        m_info.FeatureClass = c(featureClass);
        m_info.FilterWhereClause = c(whereClause);
        m_info.Timeout = timeout;
        m_info.TimeoutEditing = timeoutEditing;
    }
    if (tab == 3) {
        m_info.SQLServerName = c(serverName);
        m_info.SQLDatabaseName = c(databaseName);
        m_info.SQLUserID = c(user);
        m_info.SQLPassword = c(password);
        m_info.SQLViewName = c(viewName);
    } else if (tab == 4) {
        m_info.ORADataSource = c(dataSource);
        m_info.ORAUserID = c(user);
        m_info.ORAPassword = c(password);
        m_info.SQLViewName = c(viewName);
    }
    return true;
}

// Smaller dialog that picks one name from a given list. The caller fills m_Names and
// m_Descriptions, calls Start, then exec, and reads Chosen.
CFeatureClassDlg::CFeatureClassDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8("Seleziona la Feature Class..."));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QString::fromUtf8("Feature Class disponibili:")), 0, 0);
    m_combo = new QComboBox;
    m_combo->setObjectName("c30639");
    grid->addWidget(m_combo, 1, 0);
    m_description = new QLabel;
    m_description->setObjectName("c30601");
    m_description->setWordWrap(true);
    grid->addWidget(m_description, 2, 0);
    auto* ok = new QPushButton("OK");
    ok->setObjectName("c1");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Annulla");
    cancel->setObjectName("c2");
    grid->addWidget(ok, 0, 1);
    grid->addWidget(cancel, 1, 1);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_combo, &QComboBox::currentIndexChanged, this, [this](int i) {
        // The index is -1 when the box is emptied, and there may be fewer descriptions than names;
        // in both cases the label is blank.
        m_description->setText(i >= 0 && i < m_Descriptions.GetSize() ? q(m_Descriptions[i]) : QString());
    });
}

void CFeatureClassDlg::Start()
{
    m_combo->clear();
    for (int i = 0; i < m_Names.GetSize(); ++i) m_combo->addItem(q(m_Names[i]));
    m_combo->setCurrentIndex(m_Names.GetSize() > 0 ? 0 : -1);
    // Set directly as well, because setCurrentIndex emits no signal when the index stays the same,
    // as with an empty list.
    m_description->setText(m_Names.GetSize() > 0 && m_Descriptions.GetSize() > 0 ? q(m_Descriptions[0]) : QString());
}

QWidget* CFeatureClassDlg::Control(int id) const { return findChild<QWidget*>(QString("c%1").arg(id)); }

QString CFeatureClassDlg::Chosen() const { return m_combo->currentText(); }

// Installs a chooser that returns the position of the picked name in the caller's array, or -1
// when the user cancels or there is nothing to pick.
void QzorxInstallFeatureClassChooser()
{
    GeoDatabaseSetFeatureClassChooser([](const CStringArray& names, const CStringArray& descriptions) {
        CFeatureClassDlg dlg;
        for (int i = 0; i < names.GetSize(); ++i) dlg.m_Names.Add(names[i]);
        for (int i = 0; i < descriptions.GetSize(); ++i) dlg.m_Descriptions.Add(descriptions[i]);
        dlg.Start();
        if (dlg.exec() != QDialog::Accepted) return -1;
        const QString chosen = dlg.Chosen();
        // The dialog gives back text, so the index is found by comparing names; for duplicates it
        // is the first one.
        for (int i = 0; i < names.GetSize(); ++i)
            if (q(names[i]) == chosen) return i;
        return -1;
    });
}

// Installs both hooks. The open hook returns 1 after OK and 0 after cancel, and info is
// overwritten only after OK.
void QzorxInstallOpenDatasetDialog()
{
    QzorxInstallFeatureClassChooser();
    Orbal_SetOpenDatasetDialogHook([](COrbalDatasetInfo& info, int startFromInfo) {
        COpenDatasetDlg dlg;
        // Must come before exec, which runs Start and settles there whether the values come from
        // info or from the profile.
        if (startFromInfo) dlg.SetInfo(info);
        if (dlg.exec() != QDialog::Accepted) return 0;
        info = dlg.GetInfo();
        return 1;
    });
}
