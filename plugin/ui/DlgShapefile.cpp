/*
 * Drives two dialogs, one that picks a shapefile with its coordinate system and one that picks
 * where and how to save. In both, UpdateData(true) copies the controls into the public fields and
 * UpdateData(false) copies the fields back, so a handler reads first, changes fields, then writes.
 * Choosing a file to add fills in the title and looks in the neighbouring ".prj" for a system to
 * preselect; accept turns the radio position into a system code. The save dialog starts from the
 * stored profile and writes it back only on OK. The two dialogs list the systems in different
 * orders, so their positions are not interchangeable.
 */
#include "DlgShapefile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstdio>
#include <iterator>
#include <cstring>
#include <strings.h>

#include "ExtFileDialog.h"
#include "FileDialogRules.h"
#include "PluginSettings.h"
#include "ThemeDialogKit.h"

using themeui::MakeLabel;
using themeui::Tagged;

namespace {

// One radio button: its control number, its label and the system code that CodeOfPosition returns
// for it.
struct RadioRow {
    int id;
    const char* text;
    int code;
};
// The position in this table is not the code: position 6, "Roma40", has code 9. The first six rows
// are projected systems and the last three geographic ones, and the constructor relies on that
// split when it places the second heading before row 6.
constexpr RadioRow kRadios[CDlgAddShapefile::kRadioCount] = {
    {6139, "UTM su ED50 fuso 32", 1},    {6140, "UTM su ED50 fuso 33", 2},  {6141, "Gauss-Boaga fuso Ovest", 3},
    {6142, "Gauss-Boaga fuso Est", 4},   {6143, "UTM su WGS84 fuso 32", 5}, {6144, "UTM su WGS84 fuso 33", 6},
    {6145, "Roma40", 9},                 {6146, "ED50", 8},                 {6147, "WGS84", 10},
};

// Links the start of a ".prj" line to an index in kRadios, not to a system code.
struct PrjRow {
    const char* beginning;
    int position;
};
// Each beginning includes the closing quote, so a longer name that merely starts the same way does
// not match. A projected file starts with PROJCS and has its GEOGCS further along the line, so it
// cannot match one of the geographic rows.
constexpr PrjRow kPrjNames[] = {
    {"GEOGCS[\"GCS_WGS_1984\"", 8},
    {"GEOGCS[\"GCS_Roma_1940\"", 6},
    {"GEOGCS[\"GCS_European_1950\"", 7},
    {"PROJCS[\"WGS_1984_UTM_Zone_32N\"", 4},
    {"PROJCS[\"WGS_1984_UTM_Zone_33N\"", 5},
    {"PROJCS[\"ED_1950_UTM_Zone_32N\"", 0},
    {"PROJCS[\"ED_1950_UTM_Zone_33N\"", 1},
    {"PROJCS[\"Roma_1940_Gauss_Boaga_Est\"", 3},
    {"PROJCS[\"Roma_1940_Gauss_Boaga_Ovest\"", 2},
};

bool OpenFileDialog(bool open, const char* title, const char* filter, const char* ext, unsigned flags,
                    const CString& initial, CString& chosen, QWidget* parent)
{
    CExtFileDialog dialog(open, ext, initial, flags, filter, parent);
    dialog.setWindowTitle(QString::fromUtf8(title));
    // On cancel the caller's chosen path is left untouched.
    if (dialog.exec() != QDialog::Accepted) return false;
    chosen = dialog.GetPathName();
    return true;
}

// CString text is treated as UTF-8 in both directions; the two helpers must agree, or accented
// letters in paths and titles would change on each UpdateData.
QString Q(const CString& s) { return QString::fromUtf8(static_cast<const char*>(s)); }
CString C(const QString& s) { return CString(s.toUtf8().constData()); }

}  // namespace

// ---------------------------------------------------------------- add

CDlgAddShapefile::CDlgAddShapefile(QWidget* parent) : CDialogSkinned(kTemplate, parent)
{
    setWindowTitle(QString::fromUtf8("Aggiunta di uno shapefile locale alla visualizzazione 3D..."));
    auto* grid = new QGridLayout(this);
    // Counts the grid rows as they are filled; the increment sits on the last widget of each row.
    int row = 0;
    grid->addWidget(MakeLabel(this, "Path dello shapefile da caricare:"), row, 0);
    grid->addWidget(m_pathEdit = Tagged(new QLineEdit(this), 6136), row, 1);
    auto* browse = Tagged(new QPushButton(QString::fromUtf8("Seleziona..."), this), 1002);
    grid->addWidget(browse, row++, 2);
    grid->addWidget(MakeLabel(this, "Nome del layer da mostrare sull'albero:"), row, 0);
    grid->addWidget(m_titleEdit = Tagged(new QLineEdit(this), 6137), row++, 1, 1, 2);
    grid->addWidget(MakeLabel(this, "Descrizione estesa del layer:"), row, 0);
    grid->addWidget(m_descriptionEdit = Tagged(new QLineEdit(this), 6148), row++, 1, 1, 2);
    m_applyBox = Tagged(new QCheckBox(QString::fromUtf8("Applica una conversione di coordinate allo shapefile"), this), 6138);
    grid->addWidget(m_applyBox, row++, 0, 1, 3);
    auto* projected = MakeLabel(this, "Il file selezionato contiene coordinate nel sistema proiettato:", 6106);
    projected->setEnabled(false);
    grid->addWidget(projected, row++, 0, 1, 3);
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < kRadioCount; ++i) {
        // Starts the geographic group; the index must match the first geographic row of kRadios.
        if (i == 6) {
            auto* geographic = MakeLabel(this, "Il file selezionato contiene coordinate geografiche sul Datum:", 6107);
            geographic->setEnabled(false);
            grid->addWidget(geographic, row++, 0, 1, 3);
        }
        m_radios[i] = Tagged(new QRadioButton(QString::fromUtf8(kRadios[i].text), this), kRadios[i].id);
        // The radios and their two headings start disabled, and OnApplyConversion enables them
        // together.
        m_radios[i]->setEnabled(false);
        group->addButton(m_radios[i], i);
        grid->addWidget(m_radios[i], row++, 0, 1, 3);
    }
    auto* ok = Tagged(new QPushButton("OK", this), 1);
    auto* cancel = Tagged(new QPushButton("Annulla", this), 2);
    ok->setDefault(true);
    grid->addWidget(ok, row, 1);
    grid->addWidget(cancel, row, 2);
    connect(ok, &QPushButton::clicked, this, &CDlgAddShapefile::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgAddShapefile::reject);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    // The clicked signal is not emitted by setChecked. With toggled, UpdateData(false) would run
    // OnApplyConversion halfway through, and its UpdateData(true) would read the old radio into
    // m_position before the new one was set.
    connect(m_applyBox, &QCheckBox::clicked, this, [this] { OnApplyConversion(); });
}

bool CDlgAddShapefile::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    themeui::SetDialogIcon(this, 318);
    // Shows the fields the caller may have set after construction.
    UpdateData(false);
    return true;
}

void CDlgAddShapefile::UpdateData(bool save)
{
    if (save) {
        m_path = C(m_pathEdit->text());
        m_title = C(m_titleEdit->text());
        m_description = C(m_descriptionEdit->text());
        m_applyConversion = m_applyBox->isChecked();
        // Reset first, so that no checked radio gives -1 and not the previous choice.
        m_position = -1;
        for (int i = 0; i < kRadioCount; ++i)
            if (m_radios[i]->isChecked()) m_position = i;
    } else {
        m_pathEdit->setText(Q(m_path));
        m_titleEdit->setText(Q(m_title));
        m_descriptionEdit->setText(Q(m_description));
        m_applyBox->setChecked(m_applyConversion);
        for (int i = 0; i < kRadioCount; ++i) {
            // A radio group can only be cleared with exclusivity off.
            m_radios[i]->setAutoExclusive(false);
            m_radios[i]->setChecked(i == m_position);
        }
        // The button group keeps them exclusive while the user clicks.
        for (auto* r : m_radios) r->setAutoExclusive(true);
    }
}

int CDlgAddShapefile::CodeOfPosition(int position)
{
    // Position 3, "Gauss-Boaga fuso Est", gives code 4.
    return position >= 0 && position < kRadioCount ? kRadios[position].code : -1;
}

// Compares only the start of the first line, ignoring case, and stops at the first row that
// matches. A line beginning PROJCS["WGS_1984_UTM_Zone_33N" gives position 5, whose code is 6.
// Leading blanks or other text before the keyword prevent a match.
int CDlgAddShapefile::PositionFromPrj(const char* prjPath)
{
    FILE* f = std::fopen(prjPath, "rb");
    if (!f) return -1;
    // A line longer than the buffer is cut, which does no harm as the names stand at its start.
    char line[8192] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // An empty file opens but yields no line, and counts as not recognised.
    if (!read) return -1;
    for (const PrjRow& row : kPrjNames)
        if (strncasecmp(line, row.beginning, std::strlen(row.beginning)) == 0) return row.position;
    return -1;
}

void CDlgAddShapefile::OnApplyConversion()
{
    // Reads the box's new state into m_applyConversion, which the lines below use to enable or
    // disable the headings and radios.
    UpdateData(true);
    for (int id : {6106, 6107})
        if (QWidget* w = themeui::FindControl(this, id)) w->setEnabled(m_applyConversion);
    for (auto* r : m_radios) r->setEnabled(m_applyConversion);
}

void CDlgAddShapefile::OnBrowse()
{
    // The description and the other entries must be in the fields now, because OnFileChosen ends
    // in UpdateData(false), which would otherwise put older values over what the user typed. It
    // also makes the typed path the dialog's starting point.
    UpdateData(true);
    CString chosen;
    const bool ok = m_chooseFile ? m_chooseFile(m_path, chosen)
                                 : OpenFileDialog(true, "Seleziona un file vettoriale da caricare...",
                                                  "File vettoriali in formato shapefile|*.shp|Tutti i file |*.*||",
                                                  nullptr, filedialog::kPathMustExist | filedialog::kHideReadOnly,
                                                  m_path, chosen, this);
    if (ok) OnFileChosen(chosen);
}

// Replaces the title with the file name up to its last dot and looks for the ".prj" under the same
// name: "/dati/strade.nord.shp" gives the title "strade.nord" and "/dati/strade.nord.prj".
void CDlgAddShapefile::OnFileChosen(const CString& path)
{
    m_path = path;
    const QFileInfo info(Q(path));
    m_title = C(info.completeBaseName());
    UpdateData(false);
    const QString prj = info.path() + "/" + info.completeBaseName() + ".prj";
    const int position = PositionFromPrj(prj.toUtf8().constData());
    // With no recognised ".prj" the path and title are already shown, and the conversion settings
    // stay as they were.
    if (position < 0) return;
    m_applyConversion = true;
    m_position = position;
    // This must come before OnApplyConversion, which begins by reading the controls; without it
    // the two fields just set would be overwritten by the old box and radio states.
    UpdateData(false);
    OnApplyConversion();
}

void CDlgAddShapefile::accept()
{
    UpdateData(true);
    // With no radio checked, m_systemCode keeps its earlier value. The code is taken whether or
    // not the box is ticked, so m_applyConversion has to be looked at as well.
    if (m_position >= 0 && m_position < kRadioCount) m_systemCode = CodeOfPosition(m_position);
    CDialogSkinned::accept();
}

// ---------------------------------------------------------------- save

CDlgSaveShapefile::CDlgSaveShapefile(QWidget* parent)
    : CDialogSkinned(kTemplate, parent),
      m_mode3D(plugin::GetProfileInt("SaveShape3D", 0)),
      m_system(plugin::GetProfileInt("SaveShapeSystem", 0)),
      m_path(plugin::GetProfileString("SaveShapePath", ""))
{
    setWindowTitle(QString::fromUtf8("Salvataggio delle feature vettoriali in formato shapefile..."));
    auto* grid = new QGridLayout(this);
    grid->addWidget(MakeLabel(this, "File di output dove effettuare il salvataggio:"), 0, 0);
    grid->addWidget(m_pathEdit = Tagged(new QLineEdit(this), 267), 0, 1);
    auto* browse = Tagged(new QPushButton(QString::fromUtf8("Seleziona..."), this), 210);
    grid->addWidget(browse, 0, 2);
    grid->addWidget(MakeLabel(this, "Sistema di coordinate:"), 1, 0);
    m_systemCombo = Tagged(new QComboBox(this), 268);
    // The list order must match kSavedSystems, because the combo index is what PrjOfPosition
    // takes. That index is also stored in the profile, so reordering would change the meaning of a
    // saved choice.
    for (const char* s : {"UTM su WGS84 fuso 32", "UTM su WGS84 fuso 33", "UTM su ED50 fuso 32", "UTM su ED50 fuso 33",
                          "Gauss-Boaga fuso Ovest", "Gauss-Boaga fuso Est"})
        m_systemCombo->addItem(QString::fromUtf8(s));
    grid->addWidget(m_systemCombo, 1, 1, 1, 2);
    grid->addWidget(MakeLabel(this, "Modalità di salvataggio delle coordinate delle feature vettoriali:"), 2, 0, 1, 3);
    m_mode[0] = Tagged(new QRadioButton(QString::fromUtf8("Salva i dati in 2D"), this), 208);
    m_mode[1] = Tagged(new QRadioButton(QString::fromUtf8("Salva i dati in 3D"), this), 209);
    grid->addWidget(m_mode[0], 3, 0);
    grid->addWidget(m_mode[1], 3, 1);
    auto* ok = Tagged(new QPushButton("OK", this), 1);
    auto* cancel = Tagged(new QPushButton("Annulla", this), 2);
    ok->setDefault(true);
    grid->addWidget(ok, 4, 1);
    grid->addWidget(cancel, 4, 2);
    connect(ok, &QPushButton::clicked, this, &CDlgSaveShapefile::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgSaveShapefile::reject);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    // The fields already hold the profile's values from the initialiser list, so the controls can
    // show them at once.
    UpdateData(false);
}

bool CDlgSaveShapefile::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    themeui::SetDialogIcon(this, 304);
    // Repeated here for fields the caller changed between construction and display.
    UpdateData(false);
    return true;
}

void CDlgSaveShapefile::UpdateData(bool save)
{
    if (save) {
        m_path = C(m_pathEdit->text());
        m_system = m_systemCombo->currentIndex();
        // Gives -1 when neither button is checked, so the field can tell "no choice" from 2D.
        m_mode3D = m_mode[1]->isChecked() ? 1 : m_mode[0]->isChecked() ? 0 : -1;
    } else {
        m_pathEdit->setText(Q(m_path));
        // An index outside the list, such as one from the stored profile, selects nothing; reading
        // it back then gives -1.
        m_systemCombo->setCurrentIndex(m_system >= 0 && m_system < m_systemCombo->count() ? m_system : -1);
        for (int i = 0; i < 2; ++i) {
            // Qt refuses to uncheck the checked button of an exclusive set, so exclusivity is
            // lifted while each button is set. That lets a mode of -1 clear both.
            m_mode[i]->setAutoExclusive(false);
            m_mode[i]->setChecked(i == m_mode3D);
            m_mode[i]->setAutoExclusive(true);
        }
    }
}

namespace {

// The systems of the save dialog's list, by position. All are transverse
// Mercator projections in metres; the datum's ellipsoid and the zone's
// parameters are those the national and international definitions give.
struct SavedSystem {
    const char* projection;   // the name the add dialog recognises
    const char* geographic;
    const char* datum;
    const char* spheroid;
    // The numbers are kept as text because PrjOfPosition inserts them as they stand, with no
    // rounding or locale formatting.
    const char* semiMajor;
    const char* inverseFlattening;
    const char* falseEasting;
    const char* centralMeridian;
};
// In the order of the save dialog's combo. UTM zones 32 and 33 have their central meridians at 6 *
// 32 - 183 = 9 and 15 degrees. The two Gauss-Boaga zones use the same meridians but have false
// eastings of their own, which keeps their coordinates apart.
constexpr SavedSystem kSavedSystems[] = {
    {"WGS_1984_UTM_Zone_32N", "GCS_WGS_1984", "D_WGS_1984", "WGS_1984", "6378137.0", "298.257223563", "500000.0", "9.0"},
    {"WGS_1984_UTM_Zone_33N", "GCS_WGS_1984", "D_WGS_1984", "WGS_1984", "6378137.0", "298.257223563", "500000.0", "15.0"},
    {"ED_1950_UTM_Zone_32N", "GCS_European_1950", "D_European_1950", "International_1924", "6378388.0", "297.0",
     "500000.0", "9.0"},
    {"ED_1950_UTM_Zone_33N", "GCS_European_1950", "D_European_1950", "International_1924", "6378388.0", "297.0",
     "500000.0", "15.0"},
    {"Roma_1940_Gauss_Boaga_Ovest", "GCS_Roma_1940", "D_Roma_1940", "International_1924", "6378388.0", "297.0",
     "1500000.0", "9.0"},
    {"Roma_1940_Gauss_Boaga_Est", "GCS_Roma_1940", "D_Roma_1940", "International_1924", "6378388.0", "297.0",
     "2520000.0", "15.0"},
};

}  // namespace

// The text opens with PROJCS and the projection name, so PositionFromPrj can read it back, but as
// the add dialog's position: 0 here, WGS84 zone 32, is 4 there. A position of -1, from a combo
// with nothing selected, gives an empty string.
std::string CDlgSaveShapefile::PrjOfPosition(int position)
{
    if (position < 0 || position >= static_cast<int>(std::size(kSavedSystems))) return {};
    const SavedSystem& s = kSavedSystems[position];
    // The first piece is made a std::string so that + joins text. Scale factor 0.9996, latitude of
    // origin 0 and the degree in radians are written once, as all six systems share them.
    return std::string("PROJCS[\"") + s.projection + "\",GEOGCS[\"" + s.geographic + "\",DATUM[\"" + s.datum +
           "\",SPHEROID[\"" + s.spheroid + "\"," + s.semiMajor + "," + s.inverseFlattening +
           "]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
           "PARAMETER[\"False_Easting\"," + s.falseEasting + "],PARAMETER[\"False_Northing\",0.0],"
           "PARAMETER[\"Central_Meridian\"," + s.centralMeridian + "],PARAMETER[\"Scale_Factor\",0.9996],"
           "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
}

CString CDlgSaveShapefile::WithShpExtension(const CString& path)
{
    const QString p = Q(path);
    const int slash = p.lastIndexOf('/');
    const int dot = p.lastIndexOf('.');
    // A dot counts only after the last slash, so a dot in a folder name is not taken for an
    // extension: "/dati.v2/strade" has its dot at 5 and its slash at 8 and becomes
    // "/dati.v2/strade.shp". "/dati/strade.dbf" becomes "/dati/strade.shp". With neither character
    // both are -1 and the whole text is kept.
    const QString stem = dot > slash ? p.left(dot) : p;
    return C(stem + ".shp");
}

void CDlgSaveShapefile::OnBrowse()
{
    // Saves the combo and mode choices into the fields, since OnFileChosen writes all controls
    // back from them.
    UpdateData(true);
    CString chosen;
    const bool ok =
        m_chooseFile ? m_chooseFile(m_path, chosen)
                     : OpenFileDialog(false, "Seleziona lo shapefile su cui salvare i dati...",
                                      "File formato Shapefile (*.shp)|*.shp|Tutti i file (*.*)|*.*||", "shp",
                                      filedialog::kPathMustExist | filedialog::kHideReadOnly |
                                          filedialog::kOverwritePrompt,
                                      m_path, chosen, this);
    if (ok) OnFileChosen(chosen);
}

void CDlgSaveShapefile::OnFileChosen(const CString& path)
{
    m_path = WithShpExtension(path);
    UpdateData(false);
}

void CDlgSaveShapefile::accept()
{
    // The controls are read before the profile is written, so the next dialog starts from these
    // choices. Cancel does not pass through here and leaves the profile as it was.
    UpdateData(true);
    plugin::WriteProfileInt("SaveShape3D", m_mode3D);
    plugin::WriteProfileInt("SaveShapeSystem", m_system);
    plugin::WriteProfileString("SaveShapePath", m_path);
    CDialogSkinned::accept();
}
