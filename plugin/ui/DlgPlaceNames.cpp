/*
 * Lets the user pick one place name of a municipality and hands back its position and name.
 * OnInitDialog runs once: it sets up the columns, has LoadPlaceNames fetch the archive and parse
 * its text into m_records, then shows the rows and reports a problem if there was one. The inputs
 * must therefore be set before it. FillList rebuilds the rows from m_records whenever the text
 * filter or a group switch changes, without fetching again. Each row carries its index into
 * m_records, and OnOK uses that index to copy the result.
 */
#include "DlgPlaceNames.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Encoding.h"
#include "ExtMessageBox.h"
#include "HttpGet.h"
#include "OpenWithProgram.h"
#include "PluginResources.h"
#include "PluginSettings.h"
#include "QzzipArchive.h"
#include "SortListCtrl.h"

namespace {

// Position matters: category n is entry n - 1, so 20 reads kCategories[19], "Fontana". Inserting
// or removing an entry would shift the text of every later category, which is why class 71 keeps
// its place with a blank text.
const char* const kCategories[112] = {
    "Case isolate",  // 1
    "Area geografica",  // 2
    "Monte / cima / corno",  // 3
    "Fiume / torrente",  // 4
    "Polla o laghetto",  // 5
    "Nucleo abitato o gruppo di case paragonate a nucleo abitato",  // 6
    "Centri abitati",  // 7
    "Palude",  // 8
    "Pozzo per estrazione",  // 9
    "Ponte",  // 10
    "Cimitero",  // 11
    "Croce isolata",  // 12
    "Capanna",  // 13
    "Impianto di approvvig. o depurazione delle acque",  // 14
    "Area archeologica",  // 15
    "Abbeveratoio / abbeveratoio con fontana",  // 16
    "Mura dirute e semidirute",  // 17
    "Stazione / edificio ferroviario",  // 18
    "Presa / serbatoio / cisterna",  // 19
    "Fontana",  // 20
    "Passo / valico",  // 21
    "Miniera",  // 22
    "Strada",  // 23
    "Acquedotto",  // 24
    "Punti trigonometrici e loro quota riferita al suolo",  // 25
    "Tratturo pista B5",  // 26
    "Galleria / sottopassaggio",  // 27
    "Torri",  // 28
    "Lago / stagno",  // 29
    "Bacino montano (lago) (vasca di colmata)",  // 30
    "Grotta o caverna",  // 31
    "Area allevamento bestiame",  // 32
    "Cippo di S.",  // 33
    "Aeroporto",  // 34
    "Canaletto di irrigazione  montana",  // 35
    "Passerella / pedanca / pontile",  // 36
    "Monumento",  // 37
    "Fossi irrigui e di scolo",  // 38
    "Burrone",  // 39
    "Poligono di tiro a segno",  // 40
    "Campo sportivo",  // 41
    "Doline",  // 42
    "Giardini e parchi",  // 43
    "Faro",  // 44
    "Chiusa senza passerella",  // 45
    "Calanchi",  // 46
    "Incrocio / passaggio a livello",  // 47
    "Colmata di pianura",  // 48
    "Idrovora / stazione di pompaggio",  // 49
    "Mulattiera / sentiero",  // 50
    "Fanale",  // 51
    "Carrareccia B2",  // 52
    "Valle",  // 53
    "Risaia",  // 54
    "Terreno coltivato",  // 55
    "Spiagge",  // 56
    "Fosso",  // 57
    "Salina",  // 58
    "Isola",  // 59
    "Antenna per telecomunicazioni",  // 60
    "Zona di rimboschimento",  // 61
    "Lava",  // 62
    "Centrale elettrica",  // 63
    "Diga",  // 64
    "Bastione",  // 65
    "Silos",  // 66
    "Scoglio",  // 67
    "Guado",  // 68
    "Salto, in conduttura forzata, per qualunque numero di tubi",  // 69
    "Bonifica",  // 70
    " ",  // 71
    "Alpe / casa di alta montagna",  // 72
    "Laguna",  // 73
    "Fortificazione",  // 74
    "Vigneti con viti consociate ad alberi a filari",  // 75
    "Fiume largo con sponde var.ed isole perm.(>mt.20): area coperta dall'isola",  // 76
    "Campeggio",  // 77
    "Pescaia, conca",  // 78
    "Argine",  // 79
    "Cabina di trasformazione",  // 80
    "Molo",  // 81
    "Stazione di rifornimento e assistenza auto / parcheggio",  // 82
    "Cascata",  // 83
    "Tettoia",  // 84
    "Colmata di collina",  // 85
    "Aeromotore",  // 86
    "Piscina",  // 87
    "Ferrovia",  // 88
    "Banchi / massicci rocciosi",  // 89
    "Guglie e campanili",  // 90
    "Idroscalo",  // 91
    "Limite / confine",  // 92
    "Linea di costa",  // 93
    "Ghiacciaio",  // 94
    "Bosco",  // 95
    "Pantano",  // 96
    "Vedretta (piccolo ghiacciaio)",  // 97
    "Idrometro",  // 98
    "Seggiovia, cabinovia e similari / teleferica",  // 99
    "Lanterna",  // 100
    "Serbatoio per raffinerie",  // 101
    "Casello o uscita autostradale",  // 102
    "Frana viva",  // 103
    "Sifone",  // 104
    "Strati di filtrazione / aerazione",  // 105
    "Piazza",  // 106
    "Porto",  // 107
    "Pista da sci",  // 108
    "Pista per corse",  // 109
    "Eliporto",  // 110
    "Fessura / crepaccio",  // 111
    "Isola in terreno paludoso",  // 112
};

// Check boxes 294-297: their group codes, profile keys, tips and texts.
struct GroupSwitch {
    int button;
    // The value compared with CPlaceName::group. It does not follow the button order: button 295
    // stands for group 3 and button 297 for group 2.
    int group;
    const char* key;
    const char* text;
    const char* tip;
};
// The row number is the button number minus 294, and the same index is used in m_groups, m_groupOn
// and kGroupIcons. Reordering the rows means reordering the icons and the arithmetic in OnGroup as
// well.
const GroupSwitch kSwitches[4] = {
    {294, 1, "ToponimiInsediamenti", "Insediamenti", "Attiva/Disattiva la categoria dei toponomi Insediamenti"},
    {295, 3, "ToponimiNaturali", "Naturali", "Attiva/Disattiva la categoria dei toponomi Naturali"},
    {296, 4, "ToponimiIdrografia", "Idrografia", "Attiva/Disattiva la categoria dei toponomi Idrografia"},
    {297, 2, "ToponimiAltro", "Altro", "Attiva/Disattiva la categoria dei toponomi Altro"},
};

QString Q(const CString& s) { return QString::fromUtf8(static_cast<const char*>(s)); }

// A text shorter than the prefix is no match; otherwise exactly the first n characters are
// compared, ignoring case.
bool StartsWithNoCase(const CString& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return text.GetLength() >= int(n) && text.Left(int(n)).CompareNoCase(prefix) == 0;
}

}  // namespace

const char* PlaceGroupName(int group)
{
    switch (group) {
    case 1: return "Insediamenti";
    case 2: return "Altro";
    case 3: return "Naturali";
    case 4: return "Idrografia";
    default: return "";
    }
}

const char* PlaceCategoryName(int category)
{
    // The range test comes before the subscript because the number comes straight from the
    // downloaded text: 0 and 113 both give "".
    return category >= 1 && category <= 112 ? kCategories[category - 1] : "";
}

// Walks the buffer once with a single position, taking two lines per turn. The buffer needs no
// terminating zero, since the search for a line end is bounded by size, and a size of 0 gives an
// empty vector.
std::vector<CPlaceName> ParsePlaceNames(const char* data, size_t size)
{
    std::vector<CPlaceName> records;
    records.reserve(1024);
    size_t pos = 0;
    // The next line, cut at 1023 characters, without its line end; false at
    // the end of the data.
    auto nextLine = [&](std::string& line) {
        if (pos >= size) return false;
        const char* start = data + pos;
        const void* lf = std::memchr(start, '\n', size - pos);
        const size_t len = lf ? size_t(static_cast<const char*>(lf) - start) : size - pos;
        // The position moves by the full line length even when the text is cut. A line of 2000
        // characters plus line feed keeps 1023 characters but advances 2001, so the rest of it is
        // not mistaken for the next line.
        pos += len + (lf ? 1 : 0);
        line.assign(start, std::min<size_t>(len, 1023));
        // Files with CR LF line ends leave the CR at the end of the line; without this it would
        // become part of the place name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };
    std::string numbers, name;
    // Both lines are taken before the numbers are checked. The pairs thus stay in step when a
    // record is skipped, and a numbers line without a name line after it ends the loop.
    while (nextLine(numbers) && nextLine(name)) {
        CPlaceName p;
        long group = 0, category = 0;
        // The name line has already been consumed here, so continue goes on with the next pair
        // rather than reading the name as numbers.
        if (std::sscanf(numbers.c_str(), "%lf %lf %lf %ld %ld", &p.X, &p.Y, &p.Z, &group, &category) != 5) continue;
        p.group = int32_t(group);
        p.category = int32_t(category);
        // The file's text is in a Windows encoding, while the dialog's Q() expects UTF-8 in a
        // CString; the conversion is done once here so that filter, list and result all work on
        // the same text.
        p.name = WindowsTextToUtf8(name).c_str();
        records.push_back(std::move(p));
    }
    records.shrink_to_fit();
    return records;
}

bool IsSafePlaceCode(const char* code)
{
    // A null or empty code is refused too, which is how PlaceNamesAddress comes to return "" for a
    // municipality without a code.
    if (!code || !*code) return false;
    // Plain ASCII ranges keep the test independent of the locale. "A1b2" passes, while "../x"
    // fails at its first dot, so no separator can reach the address or the entry name.
    for (const char* c = code; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z'))) return false;
    return true;
}

CString PlaceNamesAddress(const char* base, const char* code)
{
    if (!base || !*base || !IsSafePlaceCode(code)) return CString();
    CString address;
    address.Format("%s/Toponimi/%s.zip", base, code);
    // A project served over http or https keeps its scheme; anything else
    // that is not already a file address is a folder on disk.
    if (!plugin::IsWebAddress(address) && !StartsWithNoCase(address, "file://")) {
        address = CString("file://") + address;
        address.Replace("\\", "/");
    }
    return address;
}

// Unpacks the whole archive into two parallel arrays and looks for the wanted name, ignoring case.
// The first match wins. The code is checked again because this function can be called without
// PlaceNamesAddress.
bool ReadPlaceNamesEntry(CByteArray& zip, const char* code, std::string* text)
{
    if (!IsSafePlaceCode(code)) return false;
    CStringArray names;
    CArray<CByteArray> entries;
    if (!CQzzipArchive::ExtractAll(zip, names, entries)) return false;
    CString wanted;
    wanted.Format("%s.txt", code);
    for (int i = 0; i < int(names.GetSize()) && i < int(entries.GetSize()); ++i)
        if (names[i].CompareNoCase(wanted) == 0) {
            const CByteArray& bytes = entries[i];
            // The bytes are copied because the entries array dies on return. The length is passed
            // explicitly, as the data need not end in a zero. A null text turns the call into a
            // mere test for the entry.
            if (text) text->assign(reinterpret_cast<const char*>(bytes.GetData()), size_t(bytes.GetSize()));
            return true;
        }
    return false;
}

// The pictures of the four group switches: settlements, nature, water,
// other.
constexpr int kGroupIcons[4] = {400, 397, 399, 398};

// Builds the controls and connects them, but loads nothing: the municipality is set by the caller
// after construction and read in OnInitDialog. The object names are the control numbers, so a
// control can be found by its number.
CDlgPlaceNames::CDlgPlaceNames(QWidget* parent) : CDialogSkinned(kTemplate, parent)
{
    setWindowTitle(QString::fromUtf8("Ricerca dei toponimi nel comune selezionato..."));
    auto* layout = new QVBoxLayout(this);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QString::fromUtf8("Seleziona toponimo che contiene:"), this));
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("298"));
    filterRow->addWidget(m_filter);
    auto* clear = new QPushButton(QString::fromUtf8("Azzera"), this);
    clear->setObjectName(QStringLiteral("210"));
    clear->setToolTip(QString::fromUtf8("Azzera la selezione alfanumerica"));
    // Push buttons in a dialog are auto-default in Qt, so Enter could trigger this one instead of
    // OK. The other helper buttons are switched off for the same reason.
    clear->setAutoDefault(false);
    clear->setIcon(plugin::LoadResourceIcon(401));
    filterRow->addWidget(clear);
    layout->addLayout(filterRow);

    auto* groupRow = new QHBoxLayout;
    auto* all = new QPushButton(QString::fromUtf8("Tutte"), this);
    all->setObjectName(QStringLiteral("292"));
    all->setToolTip(QString::fromUtf8("Attiva tutte le categorie"));
    all->setAutoDefault(false);
    auto* none = new QPushButton(QString::fromUtf8("Nessuna"), this);
    none->setObjectName(QStringLiteral("293"));
    none->setToolTip(QString::fromUtf8("Disattiva tutte le categorie"));
    none->setAutoDefault(false);
    groupRow->addWidget(all);
    groupRow->addWidget(none);
    for (int i = 0; i < 4; ++i) {
        // A group that has no stored setting yet starts switched on.
        m_groupOn[i] = plugin::GetProfileInt(kSwitches[i].key, 1) != 0;
        // Push-like switches with the group's picture, as the kit's check
        // buttons look.
        auto* group = new QPushButton(QString::fromUtf8(kSwitches[i].text), this);
        group->setCheckable(true);
        group->setAutoDefault(false);
        group->setIcon(plugin::LoadResourceIcon(kGroupIcons[i]));
        m_groups[i] = group;
        m_groups[i]->setObjectName(QString::number(kSwitches[i].button));
        m_groups[i]->setToolTip(QString::fromUtf8(kSwitches[i].tip));
        // The stored state is set before the signal is connected. The other way round, restoring
        // it would call OnGroup and from there FillList, while m_list is still null.
        m_groups[i]->setChecked(m_groupOn[i]);
        groupRow->addWidget(m_groups[i]);
        // A copy for the lambda to capture by value, because the signal fires long after the loop
        // has ended.
        const int button = kSwitches[i].button;
        connect(m_groups[i], &QCheckBox::toggled, this, [this, button](bool on) { OnGroup(button, on); });
    }
    layout->addLayout(groupRow);

    m_list = new CSortListCtrl(this);
    m_list->SetDlgCtrlID(kList);
    m_list->setObjectName(QString::number(kList));
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Annulla"), this);
    cancel->setObjectName(QStringLiteral("2"));
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    resize(560, 420);

    // These come last, when the list and the OK button exist, since FillList uses both.
    connect(m_filter, &QLineEdit::textChanged, this, [this] { OnFilterChanged(); });
    connect(clear, &QPushButton::clicked, this, [this] { OnClearFilter(); });
    connect(all, &QPushButton::clicked, this, [this] { OnAll(); });
    connect(none, &QPushButton::clicked, this, [this] { OnNone(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_list, &QAbstractItemView::clicked, this, [this] { OnListClick(); });
    // A double click selects the row and then confirms it, just as the OK button does.
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this] { OnOK(); });
}

CDlgPlaceNames::~CDlgPlaceNames() = default;

bool CDlgPlaceNames::OnInitDialog()
{
    // A second call must not insert the columns again or repeat the download.
    if (IsInitialised()) return true;
    CDialogSkinned::OnInitDialog();
    // 1.
    if (!m_municipalityName.IsEmpty())
        setWindowTitle(QString::fromUtf8("Ricerca dei toponimi del comune di %1...").arg(Q(m_municipalityName)));
    // 2.
    m_list->EnableHeaderSort(true);
    m_list->SetItemDrawMode(true);
    // The viewport may have no width yet, so 540 stands in. The columns then get 214, 79 and 221
    // pixels, 514 in all, which leaves some room at the right edge.
    const int width = m_list->viewport()->width() > 0 ? m_list->viewport()->width() : 540;
    m_list->InsertColumn(0, QString::fromUtf8("Toponimo"), LVCFMT_LEFT, int(width * 0.4) - 2);
    m_list->InsertColumn(1, QString::fromUtf8("Categoria"), LVCFMT_LEFT, int(width * 0.15) - 2);
    m_list->InsertColumn(2, QString::fromUtf8("Descrizione"), LVCFMT_LEFT, int(width * 0.42) - 5);
    // 3.
    LoadPlaceNames();
    // 4.
    FillList();
    // An archive that is missing or unreadable leaves the list empty: the
    // user learns which address failed instead of an empty list alone.
    if (!m_problem.IsEmpty()) ShowExtMessageBox(this, m_problem, MB_OK | MB_ICONWARNING);
    return true;
}

// Every outcome is told through members: m_address holds what was tried, m_problem the message for
// the user, m_records the places. The fetch runs on the calling thread, so the dialog does not
// respond until it returns.
void CDlgPlaceNames::LoadPlaceNames()
{
    // Cleared first, so that the address or message of an earlier call cannot be taken for the
    // result of this one.
    m_address.Empty();
    m_problem.Empty();
    // Without a project there is nowhere to look; a town without a code is
    // a fault of the gazetteer, told below like an unsafe code.
    if (m_baseAddress.IsEmpty()) return;
    // The code names the address and the archive entry: anything but letters
    // and digits could lead elsewhere, and finds nothing.
    m_address = PlaceNamesAddress(m_baseAddress, m_municipalityCode);
    // An empty address can only mean a refused code at this point, because an empty base has
    // already returned above.
    if (m_address.IsEmpty()) {
        m_problem.Format("Il codice del comune \"%s\" non è valido: nessun toponimo da cercare.",
                         static_cast<const char*>(m_municipalityCode));
        return;
    }
    // The override cursor belongs to the GUI application object; without one the function still
    // loads, only without the wait cursor.
    const bool cursor = QGuiApplication::instance() != nullptr;
    if (cursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    CByteArray bytes;
    // Ask for a fresh copy from the server and keep none in the cache, so that a newly published
    // archive is seen at once.
    const uint32_t flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
    // One more attempt after a pause of 200 ms covers a short failure. The result of the second
    // call is not looked at: the number of bytes received decides below.
    if (!HttpGetData(m_address, &bytes, flags, nullptr, nullptr)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Whatever the failed attempt left in the buffer must go, or it could be taken for part of
        // the archive.
        bytes.RemoveAll();
        HttpGetData(m_address, &bytes, flags, nullptr, nullptr);
    }
    // The archive is read in memory and only the code's text is used: no
    // entry of a downloaded archive is written anywhere.
    std::string text;
    // Three failures are told apart, each with its own message: nothing received, no such entry in
    // the archive, and a text without a single valid record.
    if (bytes.GetSize() <= 0) {
        m_problem.Format("Toponimi del comune non disponibili: impossibile leggere %s.",
                         static_cast<const char*>(m_address));
    } else if (!ReadPlaceNamesEntry(bytes, m_municipalityCode, &text)) {
        m_problem.Format("L'archivio dei toponimi %s è danneggiato o non contiene %s.txt.",
                         static_cast<const char*>(m_address), static_cast<const char*>(m_municipalityCode));
    } else {
        m_records = ParsePlaceNames(text.data(), text.size());
        if (m_records.empty())
            m_problem.Format("L'archivio dei toponimi %s non contiene alcun toponimo leggibile.",
                             static_cast<const char*>(m_address));
    }
    // Override cursors are stacked, so one set needs exactly one restore. The early returns all
    // lie before the cursor is set, and every branch above falls through to here.
    if (cursor) QApplication::restoreOverrideCursor();
}

// Rebuilds the list from scratch. A record must pass the switch of its group and then, if a filter
// is given, contain it in at least one of the three columns.
void CDlgPlaceNames::FillList()
{
    m_list->DeleteAllItems();
    const QString filter = m_filter->text().toUpper();
    for (size_t i = 0; i < m_records.size(); ++i) {
        const CPlaceName& r = m_records[i];
        // Stays 0 when no switch has the record's group, so a record with a group outside 1-4 is
        // hidden even with all switches on.
        int shown = 0;
        for (int s = 0; s < 4; ++s)
            if (kSwitches[s].group == r.group) shown = m_groupOn[s];
        if (!shown) continue;
        const QString name = Q(r.name);
        const QString group = QString::fromUtf8(PlaceGroupName(r.group));
        const QString category = QString::fromUtf8(PlaceCategoryName(r.category));
        // Both sides are in upper case, so case does not matter. The filter "font" also finds a
        // place of category 20 by its description "Fontana", whatever its own name is.
        if (!filter.isEmpty() && !name.toUpper().contains(filter) && !group.toUpper().contains(filter) &&
            !category.toUpper().contains(filter))
            continue;
        const int row = m_list->InsertItem(m_list->GetItemCount(), name);
        m_list->SetItemText(row, 1, group);
        m_list->SetItemText(row, 2, category);
        // The index in m_records, not the row: if records 0 and 2 pass the filter, rows 0 and 1
        // carry 0 and 2. OnOK depends on this, since filtering and sorting by header separate rows
        // from records.
        m_list->SetItemData(row, uint32_t(i));
    }
    // The rebuilt list has no selected row, so OK waits for a new click.
    m_ok->setEnabled(false);
}

void CDlgPlaceNames::WriteGroups()
{
    for (int i = 0; i < 4; ++i) plugin::WriteProfileInt(kSwitches[i].key, m_groupOn[i]);
}

// Reached from the button's toggled signal and also callable from code. The new state is stored in
// the profile at once, so it remains even if the dialog is cancelled.
void CDlgPlaceNames::OnGroup(int button, bool on)
{
    if (button < 294 || button > 297) return;
    const int i = button - 294;
    m_groupOn[i] = on ? 1 : 0;
    // After a click the button already has the state and this is skipped. For a call from code the
    // button is brought in line with its signals blocked, otherwise toggled would call OnGroup a
    // second time.
    if (m_groups[i]->isChecked() != on) {
        const QSignalBlocker block(m_groups[i]);
        m_groups[i]->setChecked(on);
    }
    plugin::WriteProfileInt(kSwitches[i].key, m_groupOn[i]);
    FillList();
}

void CDlgPlaceNames::OnAll()
{
    for (int i = 0; i < 4; ++i) {
        m_groupOn[i] = 1;
        // Without the blocker each button that changes would write its setting and refill the
        // list; this way both happen once, after the loop.
        const QSignalBlocker block(m_groups[i]);
        m_groups[i]->setChecked(true);
    }
    WriteGroups();
    FillList();
}

// The counterpart of OnAll: the list becomes empty, but m_records stays, so switching a group on
// again needs no new download.
void CDlgPlaceNames::OnNone()
{
    for (int i = 0; i < 4; ++i) {
        m_groupOn[i] = 0;
        const QSignalBlocker block(m_groups[i]);
        m_groups[i]->setChecked(false);
    }
    WriteGroups();
    FillList();
}

void CDlgPlaceNames::OnFilterChanged() { FillList(); }

void CDlgPlaceNames::OnClearFilter()
{
    {
        // Keeps textChanged from filling the list as well. The inner braces end the block before
        // FillList runs, which then happens exactly once even if the field was already empty.
        const QSignalBlocker block(m_filter);
        m_filter->clear();
    }
    FillList();
}

// Looks at the state of the rows rather than at the clicked one, so OK is also disabled again when
// a click leaves nothing selected.
void CDlgPlaceNames::OnListClick()
{
    bool selected = false;
    for (int row = 0; row < m_list->GetItemCount(); ++row)
        if (m_list->GetItemState(row, LVIS_SELECTED)) selected = true;
    m_ok->setEnabled(selected);
}

// Takes the first selected row. Without a selection it returns and the dialog stays open with its
// results unchanged.
void CDlgPlaceNames::OnOK()
{
    int selected = -1;
    for (int row = 0; row < m_list->GetItemCount() && selected < 0; ++row)
        if (m_list->GetItemState(row, LVIS_SELECTED)) selected = row;
    if (selected < 0) return;
    const uint32_t index = m_list->GetItemData(selected);
    // Guards the subscript against a row whose item data does not point into the current
    // m_records.
    if (index >= m_records.size()) return;
    const CPlaceName& r = m_records[index];
    m_x = r.X;
    m_y = r.Y;
    m_z = r.Z;
    m_name = r.name;
    // Closes through done() because accept() is overridden to call OnOK; calling accept() here
    // would recurse without end.
    done(QDialog::Accepted);
}
