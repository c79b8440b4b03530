/*
 * Lets the user pick, define, load and save an input and an output coordinate system, and shows
 * the conversion between them as text. The base dialog keeps its own copy of each system beside
 * the conversion, and commands that change a side update both before RefreshDescription redraws
 * the fields. Recompute is the hook through which a derived dialog refreshes its own results.
 * Derived constructors build the menu and the systems panel first, since refreshing writes into
 * those widgets. The free functions start and stop the separate about and help programs.
 */
#include "ConversionDlg.h"

#include "Archive.h"
#include "Catalogue.h"
#include "ExtMessageBox.h"
#include "MessageBoxRules.h"
#include "QzconvDialogs.h"
#include "SystemDefineDlg.h"
#include "SystemSelectDlg.h"
#include "UiTexts.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

using qzconv::Catalogue;
using qzconv::CConversion;
using qzconv::CSystem;

namespace qzconvui {

namespace {

// Indexed by the AboutKind value. A slot owns its process: StartAbout fills it, and EndAbout
// deletes the process and sets the slot back to null.
QProcess* g_about[2] = {nullptr, nullptr};

QString LibraryFolder()
{
    // Zero filling leaves an empty, terminated string if the call writes nothing.
    char buffer[4096] = {};
    Qzconv_GetLibraryFolder(buffer, sizeof buffer);
    return QString::fromLocal8Bit(buffer);
}

QString ProgramBeside(const char* name) { return FindCompanionProgram(LibraryFolder(), name); }

// Sets the manual page for the length of a nested dialog.
class HelpPageScope {
public:
    // The previous page comes back in the destructor, so it is restored on early returns too, such
    // as when the nested dialog is cancelled. Scopes can be nested, each putting back what it
    // found.
    explicit HelpPageScope(int page) : m_previous(Qzconv_GetHelpPage()) { Qzconv_SetHelpPage(page); }
    ~HelpPageScope() { Qzconv_SetHelpPage(m_previous); }
    // A copy would restore the page a second time, at the wrong moment.
    HelpPageScope(const HelpPageScope&) = delete;
    HelpPageScope& operator=(const HelpPageScope&) = delete;

private:
    int m_previous;
};

}  // namespace

// In the build tree the programs sit beside the library; an installation
// keeps the library in lib/vortana3d/ and the programs in bin/.
QString FindCompanionProgram(const QString& libraryFolder, const char* name)
{
    // The library's own folder wins over the installed one. For /opt/lib/vortana3d the second try
    // is /opt/lib/vortana3d/../../bin, which canonicalFilePath returns as /opt/bin, with symbolic
    // links resolved too.
    for (const QString& folder : {libraryFolder, libraryFolder + "/../../bin"}) {
        const QFileInfo info(folder + "/" + name);
        if (info.isFile() && info.isExecutable()) return info.canonicalFilePath();
    }
    return QString();
}

// The calculator's manual: a PDF beside the library (the one a site may put
// there) or the short manual that ships with it, beside the library in the
// build tree and in share/vortana3d/ in an installation.
QString FindCalculatorManual(const QString& libraryFolder)
{
    // The order is the priority: the PDF hides both HTML manuals when it exists.
    for (const QString& path :
         {libraryFolder + "/ManualeCoord.pdf", libraryFolder + "/ManualeCoord.html",
          libraryFolder + "/../../share/vortana3d/ManualeCoord.html"}) {
        const QFileInfo info(path);
        if (info.isFile()) return info.canonicalFilePath();
    }
    return QString();
}

void EndAbout(AboutKind kind)
{
    // A reference to the slot, so that setting p to null at the end empties the table entry and
    // not just a local copy.
    QProcess*& p = g_about[static_cast<int>(kind)];
    if (!p) return;
    if (p->state() != QProcess::NotRunning) {
        // Asks the program to close first and kills it only if it is still running after two
        // seconds. Both waits block the caller, for about four seconds at worst.
        p->terminate();
        if (!p->waitForFinished(2000)) {
            p->kill();
            p->waitForFinished(2000);
        }
    }
    delete p;
    p = nullptr;
}

bool AboutRunning(AboutKind kind)
{
    // A program that the user has closed keeps its slot until EndAbout, so a non-null pointer
    // alone does not mean it is running.
    const QProcess* p = g_about[static_cast<int>(kind)];
    return p && p->state() != QProcess::NotRunning;
}

// The program gets its arguments as a list: no shell ever reads them.
void StartAbout(AboutKind kind)
{
    // Ends an earlier program of this kind first, because the slot is overwritten below and its
    // process would otherwise be lost. This happens even if the program then cannot be found.
    EndAbout(kind);
    const QString program = ProgramBeside("Qzabout");
    if (program.isEmpty()) return;
    auto p = std::make_unique<QProcess>();
    p->setProgram(program);
    p->setArguments({LibraryFolder() + "/libQzconv.so#Velk"});
    // The program's output and error text goes to this process's own streams instead of being
    // buffered here.
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start();
    // On a failed start the unique_ptr deletes the process and the slot stays null. Ownership
    // passes to the slot only once the program is up.
    if (!p->waitForStarted(5000)) return;
    g_about[static_cast<int>(kind)] = p.release();
}

void StartHelp()
{
    const QString program = ProgramBeside("Qzhelp");
    if (program.isEmpty()) return;
    // With no manual found the help program still says which is missing.
    QString manual = FindCalculatorManual(LibraryFolder());
    if (manual.isEmpty()) manual = LibraryFolder() + "/ManualeCoord.pdf";
    // Detached, so the help window outlives the dialog; no slot tracks it and done() does not
    // close it. The current help page goes along as the last argument.
    QProcess::startDetached(program,
                            {QString::fromUtf8(kCalculatorCaption), manual, QString::number(Qzconv_GetHelpPage())});
}

QString DialogFilter(const char* filter)
{
    // Names stand at even places and patterns at odd ones. "a|*.a|b|*.b||" splits into a, *.a, b,
    // *.b and two empty parts, and the result is "a;;b". The separate patterns are dropped, as Qt
    // takes them from the parentheses inside a name.
    const QStringList parts = QString::fromUtf8(filter).split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty()) out << parts[i];
    return out.join(";;");
}

}  // namespace qzconvui

using namespace qzconvui;

// Builds no widgets; the derived constructor does that through BuildMenu and BuildSystemsPanel.
// The calculator flag decides which about slot this dialog uses.
CConversionDlgBase::CConversionDlgBase(int templateId, bool calculator, QWidget* parent)
    : CDialogSkinned(templateId, parent), m_calculator(calculator)
{
}

CConversionDlgBase::~CConversionDlgBase() = default;

void CConversionDlgBase::Bind(int id, QAction* action)
{
    // The object name is the decimal id, so the action can also be found by name with findChild.
    action->setObjectName(QString::number(id));
    m_actions.append({id, action});
}

QAction* CConversionDlgBase::Action(int id) const
{
    // A linear search that returns the first action bound to the id, or null if there is none.
    for (const auto& a : m_actions)
        if (a.first == id) return a.second;
    return nullptr;
}

// Creates the two read-only system fields and the description list that RefreshDescription fills,
// and returns the panel for the caller to place in its layout.
QWidget* CConversionDlgBase::BuildSystemsPanel()
{
    auto* panel = new QWidget(this);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    // Each side takes two grid rows: label and buttons in the given row, the text field across all
    // three columns below. Input thus fills rows 0 and 1, output rows 2 and 3, leaving 4 and 5 for
    // the description. The edit parameter is a reference to the member pointer, so the new field
    // lands in m_inputEdit or m_outputEdit.
    auto addSide = [&](int row, const char* label, int selectId, int defineId, int editId, QLineEdit*& edit,
                       int command) {
        grid->addWidget(new QLabel(QString::fromUtf8(label), panel), row, 0);
        auto* select = new QPushButton(QString::fromUtf8("Seleziona esistente..."), panel);
        select->setObjectName(QString::number(selectId));
        select->setAutoDefault(false);
        auto* define = new QPushButton(QString::fromUtf8("Definisci nuovo..."), panel);
        define->setObjectName(QString::number(defineId));
        define->setAutoDefault(false);
        grid->addWidget(select, row, 1);
        grid->addWidget(define, row, 2);
        edit = new QLineEdit(panel);
        edit->setObjectName(QString::number(editId));
        edit->setReadOnly(true);
        grid->addWidget(edit, row + 1, 0, 1, 3);
        // The side is captured by value, because the click comes long after addSide has returned.
        // Zero stands for input, anything else for output.
        connect(select, &QPushButton::clicked, this, [this, command] { SelectSystem(command != 0); });
        connect(define, &QPushButton::clicked, this, [this, command] { DefineSystem(command != 0); });
    };
    addSide(0, "Sistema di coordinate di INPUT:", 24111, 24112, 24116, m_inputEdit, 0);
    addSide(2, "Sistema di coordinate di OUTPUT:", 24113, 24114, 24117, m_outputEdit, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("Descrizione della conversione:"), panel), 4, 0, 1, 3);
    m_description = new QListWidget(panel);
    m_description->setObjectName("24119");
    grid->addWidget(m_description, 5, 0, 1, 3);
    return panel;
}

// Fills m_menu and binds each command to its id, so Action() finds it afterwards. The caller still
// has to put the bar into its layout. The returned menu is the utilities one.
QMenu* CConversionDlgBase::BuildMenu(bool withTable)
{
    m_menu = new QMenuBar(this);
    auto add = [&](QMenu* menu, int id, const char* text, auto handler) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        Bind(id, a);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    QMenu* file = m_menu->addMenu(QString::fromUtf8("&File"));
    add(file, ID_FILE_OPEN, "&Apri conversione...", [this] { OpenConversion(QString()); });
    add(file, ID_FILE_SAVE_AS, "&Salva conversione con nome...", [this] { SaveConversion(QString()); });
    file->addSeparator();
    // Leaving through the menu counts as cancelling; reject() ends in done(), which also closes
    // the about program.
    QAction* exit = add(file, ID_EXIT, "&Esci", [this] { reject(); });
    exit->setStatusTip(QString::fromUtf8("Esce da Coordinate Calculator"));
    exit->setToolTip(QString::fromUtf8("Esci da Coordinate Calculator"));
    const char* sides[2] = {"&Sistema di coordinate di INPUT", "S&istema di coordinate di OUTPUT"};
    const int ids[2][4] = {{ID_INPUT_SELECT, ID_INPUT_DEFINE, ID_INPUT_OPEN, ID_INPUT_SAVE},
                           {ID_OUTPUT_SELECT, ID_OUTPUT_DEFINE, ID_OUTPUT_OPEN, ID_OUTPUT_SAVE}};
    for (int side = 0; side < 2; ++side) {
        // A fresh constant for each pass, captured by value, ties each handler to its own side.
        const bool output = side == 1;
        QMenu* m = m_menu->addMenu(QString::fromUtf8(sides[side]));
        add(m, ids[side][0], "&Seleziona sistema esistente...", [this, output] { SelectSystem(output); });
        add(m, ids[side][1], "Definisci nuovo sistema...", [this, output] { DefineSystem(output); });
        m->addSeparator();
        add(m, ids[side][2], "&Apri sistema...", [this, output] { OpenSystem(output, QString()); });
        add(m, ids[side][3], "&Salva sistema con nome...", [this, output] { SaveSystem(output, QString()); });
    }
    m_utilities = m_menu->addMenu(QString::fromUtf8("&Utilità"));
    add(m_utilities, ID_SAVE_DESCRIPTION, "&Salva descrizione della conversione su file...",
        [this] { SaveDescription(QString()); });
    if (withTable) {
        // The table commands do nothing here, since the base has no table; a dialog that has one
        // connects its own slots to these ids.
        add(m_utilities, ID_SAVE_TABLE, "Salva il contenuto della &tabella su file...", [] {});
        m_utilities->addSeparator();
        add(m_utilities, ID_CLEAR_ROW, "&Azzera la riga corrente della tabella", [] {});
        add(m_utilities, ID_CLEAR_TABLE, "&Azzera l'intera tabella...", [] {});
    }
    QMenu* help = m_menu->addMenu(QString::fromUtf8("&?"));
    add(help, ID_ABOUT, "&Informazioni sul programma...", [this] { About(); });
    add(help, ID_HELP, "&Aiuto su Coordinate Calculator...", [this] { Help(); });
    return m_utilities;
}

QString CConversionDlgBase::AskSavePath(const char* ext, const char* filter, const char* title)
{
    QFileDialog dlg(this, QString::fromUtf8(title), QString(), DialogFilter(filter));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    // Qt adds this extension when the user types a name without one.
    dlg.setDefaultSuffix(QString::fromUtf8(ext));
    // Cancelling gives an empty string, which the callers take as "do nothing".
    return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().first() : QString();
}

QString CConversionDlgBase::AskOpenPath(const char* filter, const char* title)
{
    QFileDialog dlg(this, QString::fromUtf8(title), QString(), DialogFilter(filter));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    // Limits the choice to one file that already exists.
    dlg.setFileMode(QFileDialog::ExistingFile);
    return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().first() : QString();
}

// Stores the system twice, in the dialog's copy and in the conversion. The two must stay in step:
// the fields and the saved system come from the copy, the results from the conversion.
void CConversionDlgBase::SetSystem(bool output, const CSystem& system)
{
    if (output) {
        m_output = system;
        m_conversion.SetOutputSystem(m_output);
    } else {
        m_input = system;
        m_conversion.SetInputSystem(m_input);
    }
    RefreshDescription();
    // Does nothing in the base; the calculator overrides it to convert all its rows again with the
    // new system.
    Recompute();
}

void CConversionDlgBase::SelectSystem(bool output)
{
    const CSystem& current = output ? m_output : m_input;
    int chosen = -1;
    {
        // The block ends the page scope before the new system is applied, so the manual page is
        // back to the caller's by then.
        HelpPageScope page(5);
        CSystemSelectDlg dlg(current.SystemFamilyID, current.SystemID, this);
        if (dlg.exec() != QDialog::Accepted) return;
        chosen = dlg.ChosenId();
    }
    if (chosen < 0) return;
    // Works on a copy, so a failing setup leaves the dialog's system untouched. The reference
    // "current" points at the member itself.
    CSystem s = current;
    if (!s.SetupEXISTING(chosen)) return;
    SetSystem(output, s);
}

void CConversionDlgBase::DefineSystem(bool output)
{
    CSystem result;
    {
        HelpPageScope page(7);
        // The definition starts from the side's present system; its result is taken over only
        // after the dialog was accepted.
        CSystemDefineDlg dlg(output ? m_output : m_input, this);
        if (dlg.exec() != QDialog::Accepted) return;
        result = dlg.System();
    }
    SetSystem(output, result);
}

void CConversionDlgBase::RefreshDescription()
{
    const Catalogue& cat = Catalogue::Instance();
    auto sideText = [&](const CSystem& s) {
        std::string text;
        // A negative family id means there is no family to name, so the field shows the system
        // name alone instead of "family/name".
        if (s.SystemFamilyID >= 0) text = cat.FamilyName(s.SystemFamilyID) + "/";
        return QString::fromStdString(text + s.SystemName);
    };
    m_inputEdit->setText(m_conversion.InputDefined ? sideText(m_input) : QString());
    m_outputEdit->setText(m_conversion.OutputDefined ? sideText(m_output) : QString());
    std::string text;
    // The conversion is described only when both sides are defined; otherwise the list says which
    // side is still missing.
    if (m_conversion.InputDefined && m_conversion.OutputDefined) text = m_conversion.Describe();
    else if (!m_conversion.InputDefined && !m_conversion.OutputDefined) text = kBothUndefined;
    else if (!m_conversion.InputDefined) text = kInputUndefined;
    else text = kOutputUndefined;
    m_description->clear();
    size_t start = 0;
    // One list row per line. "A\nB" gives A, then B through the branch without a line break. A
    // final line break adds no empty row, but an empty line in the middle does.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            m_description->addItem(QString::fromStdString(text.substr(start)));
            break;
        }
        m_description->addItem(QString::fromStdString(text.substr(start, end - start)));
        start = end + 1;
    }
}

bool CConversionDlgBase::SaveDescription(const QString& given)
{
    const QString path = given.isEmpty() ? AskSavePath("txt", kTxtFilter, kSaveDescriptionTitle) : given;
    if (path.isEmpty()) return false;
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "w");
    if (!f) {
        ShowExtMessageBox(this, kCannotWrite, MB_OK | MB_ICONERROR);
        return false;
    }
    // Writes the rows as they stand in the list, so the file matches the screen, including the
    // notice about an undefined side.
    for (int i = 0; i < m_description->count(); ++i)
        std::fprintf(f, "%s\n", m_description->item(i)->text().toLocal8Bit().constData());
    const bool ok = std::fclose(f) == 0;
    if (!ok) ShowExtMessageBox(this, kCannotWrite, MB_OK | MB_ICONERROR);
    return ok;
}

// Copies the conversion and both its systems but redraws nothing; the caller follows with
// RefreshDescription.
void CConversionDlgBase::SetConversionFrom(const CConversion& c)
{
    m_conversion = c;
    m_input = c.GetInputSystem();
    m_output = c.GetOutputSystem();
}

// The conversion, then the input and the output system, in one archive. A
// file that does not read whole leaves the dialog as it was.
bool CConversionDlgBase::OpenConversion(const QString& given)
{
    const QString path = given.isEmpty() ? AskOpenPath(kQzcFilter, kOpenConversionTitle) : given;
    if (path.isEmpty()) return false;
    std::vector<uint8_t> bytes;
    if (!vortana::ReadWholeFile(path.toStdString(), bytes)) return false;
    vortana::ArchiveReader ar(bytes);
    // Everything is read into locals and the members are assigned only after the last check. The
    // three loads must keep the order in which SaveConversion stores them.
    CConversion c;
    CSystem in, out;
    if (!c.Load(ar) || !in.Load(ar) || !out.Load(ar)) return false;
    // A side stored undefined stays undefined: setting it would convert
    // with the default system as if it had been chosen.
    if (c.InputDefined && !c.SetInputSystem(in)) return false;
    if (c.OutputDefined && !c.SetOutputSystem(out)) return false;
    m_conversion = c;
    m_input = in;
    m_output = out;
    RefreshDescription();
    Recompute();
    return true;
}

bool CConversionDlgBase::SaveConversion(const QString& given)
{
    const QString path = given.isEmpty() ? AskSavePath("qzc", kQzcFilter, kSaveConversionTitle) : given;
    if (path.isEmpty()) return false;
    // Undefined sides are stored as well, because the reader expects three objects every time.
    vortana::ArchiveWriter ar;
    m_conversion.Store(ar);
    m_input.Store(ar);
    m_output.Store(ar);
    return vortana::WriteWholeFile(path.toStdString(), ar.Bytes());
}

bool CConversionDlgBase::OpenSystem(bool output, const QString& given)
{
    const QString path = given.isEmpty() ? AskOpenPath(kQzsFilter, kOpenSystemTitle) : given;
    if (path.isEmpty()) return false;
    std::vector<uint8_t> bytes;
    if (!vortana::ReadWholeFile(path.toStdString(), bytes)) return false;
    vortana::ArchiveReader ar(bytes);
    CSystem s;
    if (!s.Load(ar)) return false;
    if (output) {
        // The conversion has to accept the system before the dialog's copy changes, so a refused
        // one does not appear in the field.
        if (!m_conversion.SetOutputSystem(s)) return false;
        m_output = s;
    } else {
        if (!m_conversion.SetInputSystem(s)) return false;
        m_input = s;
    }
    RefreshDescription();
    return true;
}

bool CConversionDlgBase::SaveSystem(bool output, const QString& given)
{
    const QString path = given.isEmpty() ? AskSavePath("qzs", kQzsFilter, kSaveSystemTitle) : given;
    if (path.isEmpty()) return false;
    // The archive holds a single system and nothing else, which is just what OpenSystem reads.
    vortana::ArchiveWriter ar;
    (output ? m_output : m_input).Store(ar);
    return vortana::WriteWholeFile(path.toStdString(), ar.Bytes());
}

void CConversionDlgBase::About()
{
    StartAbout(m_calculator ? AboutKind::Calculator : AboutKind::Definition);
}

void CConversionDlgBase::Help() { StartHelp(); }

void CConversionDlgBase::done(int result)
{
    // In Qt, accept() and reject() both come through done(), so this one place ends the about
    // program however the dialog is closed.
    EndAbout(m_calculator ? AboutKind::Calculator : AboutKind::Definition);
    CDialogSkinned::done(result);
}

CConversionDefineDlg::CConversionDefineDlg(const CConversion& conversion, QWidget* parent)
    : CConversionDlgBase(24104, false, parent)
{
    setWindowTitle(QString::fromUtf8(kConversionCaption));
    auto* layout = new QVBoxLayout(this);
    BuildMenu(false);
    layout->setMenuBar(m_menu);
    layout->addWidget(BuildSystemsPanel());
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setObjectName("IDOK");
    buttons->addButton(QStringLiteral("Annulla"), QDialogButtonBox::RejectRole)->setObjectName("IDCANCEL");
    // ActionRole neither accepts nor rejects, so saving the description leaves the dialog open.
    auto* save = buttons->addButton(QString::fromUtf8("Salva descrizione..."), QDialogButtonBox::ActionRole);
    save->setObjectName("24003");
    connect(save, &QPushButton::clicked, this, [this] { SaveDescription(QString()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(640, 460);

    // The about command shows the about box before starting the program.
    if (QAction* about = Action(ID_ABOUT)) {
        // Removes the handler that BuildMenu connected; with both in place the about program would
        // be started twice for one click.
        disconnect(about, &QAction::triggered, this, nullptr);
        connect(about, &QAction::triggered, this, [this] {
            // The box is modal, so the program starts only after the user has closed it.
            ShowAboutBox();
            CConversionDlgBase::About();
        });
    }
    // Works on a copy of the caller's conversion. It comes after the panel is built because the
    // refresh that follows writes to the panel's widgets.
    SetConversionFrom(conversion);
    RefreshDescription();
}

void CConversionDefineDlg::ShowAboutBox()
{
    QMessageBox box(this);
    box.setObjectName("24007");
    box.setWindowTitle(QString::fromUtf8(kAboutCaption));
    box.setText(QString::fromUtf8(kAboutText) + "\n" + QString::fromUtf8(kAboutVersion));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
