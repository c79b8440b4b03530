/*
 * Lets the user pick a map service, either from a portal's catalogue or by typing a WMS server
 * address, and leaves the choice in public members for the caller to read. Replies are scanned as
 * lines of text rather than parsed as XML, so a tag counts only at the start of a line. Both
 * dialogs build their widgets in the constructor, fill them in OnInitDialog and check the choice
 * in accept. That last step refuses to close when the layers come only in unusable coordinate
 * systems, but a service whose capabilities cannot be fetched or read raises no objection.
 */
#include "DlgMapServices.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cctype>
#include <strings.h>

#include "AppProfile.h"
#include "ExtMessageBox.h"
#include "HistoryCombo.h"
#include "HostedControls.h"
#include "HttpGet.h"
#include "PluginSettings.h"
#include "SortListCtrl.h"
#include "ThemeDialogKit.h"
#include "WmsSystems.h"

using themeui::MakeLabel;
using themeui::Tagged;

namespace mapservices {

namespace {

std::string Trim(const std::string& s)
{
    // The range [a, b) shrinks from both ends; text of white space only ends with a equal to b and
    // gives an empty string. The casts matter because isspace is undefined for negative char
    // values, which UTF-8 bytes can be.
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The search resumes after the inserted text, so a replacement that contains the searched text
// cannot loop. The searched text must not be empty: find would match it at every position and the
// loop would not end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An online resource with its XLink namespace: 71 characters up to the
// opening quote of the address.
const std::string kOnlineResource =
    "<OnlineResource xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"";

// The reply of a GET always fetched anew; false when the server could not
// be reached.
bool Fetch(const std::string& url, std::vector<uint8_t>& reply)
{
    // An empty address counts as a failed fetch. On failure the caller's reply is left as it was.
    if (url.empty()) return false;
    CByteArray data;
    if (!HttpGetData(url.c_str(), &data, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, nullptr, nullptr))
        return false;
    reply = data.vec();
    return true;
}

}  // namespace

bool LineReader::Next(std::string& line)
{
    // After a last line without a line feed the position is one past the size, hence >= and not
    // ==. For "a\nb" it goes 0, 2, 4 and the third call returns false. A line feed at the very end
    // adds no empty line, while blank lines in between are returned as empty text with true.
    if (m_at >= m_bytes.size()) return false;
    const auto begin = m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at);
    const auto end = std::find(begin, m_bytes.end(), uint8_t('\n'));
    // Trimming also removes the carriage return of CR LF line ends and the indentation, which lets
    // callers compare tags from the first character.
    line = Trim(std::string(begin, end));
    m_at = static_cast<size_t>(end - m_bytes.begin()) + 1;
    return true;
}

bool StartsWithTag(const std::string& line, const char* tag)
{
    const size_t n = std::strlen(tag);
    return line.size() >= n && strncasecmp(line.c_str(), tag, n) == 0;
}

std::string TagText(const std::string& line, size_t tagLength)
{
    // A line holding nothing after the tag gives empty text; the test also keeps substr from
    // throwing on a line shorter than the tag.
    if (line.size() <= tagLength) return std::string();
    // For "<Name>abc</Name>" and a length of 6 the next "<" is at 9, so three characters are
    // taken. The text is returned as written, with entities undecoded.
    const size_t end = line.find('<', tagLength);
    return line.substr(tagLength, end == std::string::npos ? std::string::npos : end - tagLength);
}

// Name and title are remembered as they go by, and each address line makes an entry from the
// latest of both. They are not reset between entries, so one without its own title takes the one
// before it. The order name, title, address in the reply is therefore what ties the three
// together.
std::vector<CatalogueEntry> ParseCatalogue(const std::vector<uint8_t>& reply)
{
    // sizeof counts the terminating null, hence the -1. The assertion measures its own copy of the
    // text, so a change to kOnlineResource has to be made here too.
    static_assert(sizeof("<OnlineResource xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"") - 1 == 71);
    std::vector<CatalogueEntry> entries;
    std::string name, title, line;
    LineReader reader(reply);
    while (reader.Next(line)) {
        if (StartsWithTag(line, "<Name>")) {
            name = TagText(line, 6);
        } else if (StartsWithTag(line, "<Title>")) {
            title = TagText(line, 7);
        } else if (line.size() >= kOnlineResource.size() + 3 && line.compare(0, kOnlineResource.size(), kOnlineResource) == 0) {
            // The attribute and the element close with the last three characters.
            const std::string address = line.substr(kOnlineResource.size(), line.size() - kOnlineResource.size() - 3);
            // The length test above keeps the subtraction from wrapping: a line of 80 characters
            // leaves 80 - 71 - 3 = 6 for the address. Addresses that name the catalogue's own map,
            // in any letter case, are the catalogue describing itself and make no entry.
            if (Upper(address).find("CATALOGO.MAP") != std::string::npos) continue;
            std::string shown = title;
            ReplaceAll(shown, " fuso 32", "");
            // Only the apostrophe entity is decoded, and only in the title shown; name and address
            // stay as they came.
            ReplaceAll(shown, "&#39;", "'");
            entries.push_back({name, shown, address});
        }
    }
    return entries;
}

// Both loops draw on the same reader, so no line is seen twice. Inside a layer a nested "<Layer>"
// line is simply passed over, which is how a child's name is found when its parent has none. A
// closing tag met before a name sends the search back to the outer loop for the next layer.
std::string FirstLayerName(const std::vector<uint8_t>& reply)
{
    LineReader reader(reply);
    std::string line;
    while (reader.Next(line)) {
        if (!StartsWithTag(line, "<Layer>")) continue;
        while (reader.Next(line)) {
            if (StartsWithTag(line, "<Name>")) {
                // An empty name does not end the search; the scan goes on within the same layer.
                const std::string name = TagText(line, 6);
                if (!name.empty()) return name;
            } else if (StartsWithTag(line, "</Layer>")) {
                break;
            }
        }
    }
    return std::string();
}

// With the lines "a\x" and "b\y" the layers become "a,b" and the styles "x,y". Anything after a
// second backslash is dropped. Both results are cleared before the text is read, so neither may be
// the same string as the text.
void SplitVisibleLayers(const std::string& text, std::string& layers, std::string& styles)
{
    layers.clear();
    styles.clear();
    size_t at = 0;
    // The bound is inclusive so that empty text still makes one pass; the last line sets the
    // position to size + 1, which ends the loop.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        std::string layer = line, style;
        const size_t slash = line.find('\\');
        if (slash != std::string::npos) {
            layer = line.substr(0, slash);
            const size_t next = line.find('\\', slash + 1);
            style = line.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
        }
        layer = Trim(layer);
        style = Trim(style);
        // The comma goes in only when something is already there, so skipped blank lines leave no
        // empty items in the list.
        if (!layer.empty()) layers += (layers.empty() ? "" : ",") + layer;
        if (!style.empty()) styles += (styles.empty() ? "" : ",") + style;
        at = end + 1;
    }
    if (styles.empty()) styles = "default";
}

std::string CatalogueAddress()
{
    std::string host = Trim(std::string(plugin::GetProfileString("PortalHost", "")));
    if (host.empty()) return std::string();
    while (!host.empty() && host.back() == '/') host.pop_back();
    // Trailing slashes are gone by now because the catalogue path begins with one. A host set as
    // "portal//" loses both and gets the http scheme; one that already names a scheme keeps it.
    if (host.find("://") == std::string::npos) host = "http://" + host;
    return host + CDlgPortalServices::kCataloguePath;
}

// Asks the service for its capabilities and hands them to SystemProblemOf. This is a network call,
// so callers show a wait cursor around it.
std::string SystemProblem(const std::string& address, const std::string& layers)
{
    // The address may already carry a query: one without "?" gets it, one ending in "?" or "&"
    // needs nothing, and one ending in "?map=x" gets "&" before the parameters.
    std::string request = address;
    if (request.find('?') == std::string::npos) request += '?';
    else if (request.back() != '?' && request.back() != '&') request += '&';
    request += "SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.1.1";
    std::vector<uint8_t> reply;
    // A service that cannot be asked now is judged by its pictures later, as
    // before.
    if (!Fetch(request, reply)) return {};
    return SystemProblemOf(std::string(reply.begin(), reply.end()), address, layers);
}

std::string SystemProblemOf(const std::string& capabilities, const std::string& address, const std::string& layers)
{
    // An answer that does not read is judged by the pictures later too.
    std::vector<std::string> listed;
    if (!wmssystems::ListedSystems(capabilities, wmssystems::LayerNames(layers), &listed)) return {};
    // A non-empty choice means one of the listed systems will do, and an empty result tells the
    // caller there is no objection.
    if (!wmssystems::Choose(kTerritorySystem, listed).empty()) return {};
    return wmssystems::NoSystemMessage(address, kTerritorySystem, listed);
}

}  // namespace mapservices

namespace {
// Program strings are taken as UTF-8 bytes; going through these two helpers in both directions
// keeps accented letters intact.
QString Q(const CString& s) { return QString::fromUtf8(static_cast<const char*>(s)); }
CString C(const QString& s) { return CString(s.toUtf8().constData()); }

// The history combo keeps its items in the program's profile; the address
// history belongs to the control's own, so the combo is pointed there for
// the length of a load or a save.
struct ControlProfileScope {
    // The initialiser runs before the body, so the old path is read before the new one replaces
    // it. The path is program-wide state: keep the scope down to the single load or save.
    ControlProfileScope() : saved(AppProfilePath()) { AppSetProfilePath(std::string(plugin::ProfilePath())); }
    ~ControlProfileScope() { AppSetProfilePath(saved); }
    std::string saved;
};

// Qt stacks override cursors, so each set needs exactly one restore; tying the restore to the
// destructor covers early returns as well.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};
}  // namespace

// ---------------------------------------------------------------- portal

CDlgPortalServices::CDlgPortalServices(QWidget* parent)
    : CDialogSkinned(394, parent), m_catalogueAddress(mapservices::CatalogueAddress())
{
    setWindowTitle(QString::fromUtf8("Seleziona un servizio dal Dravenna..."));
    auto* grid = new QGridLayout(this);
    m_list = Tagged(new CSortListCtrl(this), 6119);
    grid->addWidget(m_list, 0, 0, 1, 3);
    m_ok = Tagged(new QPushButton("OK", this), 1);
    auto* cancel = Tagged(new QPushButton("Annulla", this), 2);
    // Stays disabled until OnListClick finds a selected row.
    m_ok->setEnabled(false);
    m_ok->setDefault(true);
    grid->addWidget(m_ok, 1, 1);
    grid->addWidget(cancel, 1, 2);
    // The pointer to QDialog::accept still dispatches virtually, so the click runs this class's
    // accept with its checks.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QAbstractItemView::clicked, this, [this] { OnListClick(); });
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this] { accept(); });
}

bool CDlgPortalServices::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    WaitCursor wait;
    // The three vectors are parallel: one index stands for the same service in all of them.
    // Clearing them first keeps a second initialisation from appending to the first.
    m_names.clear();
    m_titles.clear();
    m_addresses.clear();
    std::vector<uint8_t> reply;
    CString why;
    if (m_catalogueAddress.empty()) {
        // Without a portal the list can only be empty: the user learns
        // which setting names it.
        why.Format("Nessun portale dei servizi configurato: impostare la chiave PortalHost nella sezione [Settings] "
                   "del file %s.",
                   static_cast<const char*>(plugin::ProfilePath()));
    } else if (mapservices::Fetch(m_catalogueAddress, reply)) {
        for (const auto& e : mapservices::ParseCatalogue(reply)) {
            m_names.emplace_back(e.name.c_str());
            m_titles.emplace_back(e.title.c_str());
            m_addresses.emplace_back(e.address.c_str());
        }
    } else {
        why.Format("Impossibile leggere il catalogo dei servizi da %s (chiave PortalHost).", m_catalogueAddress.c_str());
    }
    m_list->EnableHeaderSort(true);
    m_list->SetItemDrawMode(true);
    m_list->DeleteAllItems();
    m_list->DeleteAllColumns();
    // The fraction is cut to a whole number before the 2 is taken off: a viewport 410 wide gives
    // 397 - 2 = 395.
    m_list->InsertColumn(0, "Servizio", 0, static_cast<int>(m_list->viewport()->width() * 0.97) - 2);
    for (size_t i = 0; i < m_titles.size(); ++i) {
        const int row = m_list->InsertItem(static_cast<int>(i), Q(m_titles[i]));
        // Each row carries its index into the vectors, because sorting by the header moves rows
        // and the row number then no longer matches.
        m_list->SetItemData(row, static_cast<uint32_t>(i));
    }
    OnListClick();
    // The warning waits until the list is set up, and the dialog opens all the same, with nothing
    // to choose. A catalogue that was read but holds no services gives an empty list and no
    // warning.
    if (!why.IsEmpty()) ShowExtMessageBox(this, why, MB_OK | MB_ICONWARNING);
    return true;
}

namespace {
// The first selected row, or -1 when there is none or the list has no selection model yet.
int SelectedRow(CSortListCtrl* list)
{
    const auto rows = list->selectionModel() ? list->selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}
}  // namespace

void CDlgPortalServices::OnListClick() { m_ok->setEnabled(SelectedRow(m_list) >= 0); }

void CDlgPortalServices::accept()
{
    // A double click arrives here without passing through the OK button, so the selection is
    // tested again.
    const int row = SelectedRow(m_list);
    if (row < 0) return;
    const uint32_t index = m_list->GetItemData(row);
    if (index >= m_titles.size()) return;
    std::string why;
    {
        WaitCursor wait;
        // Emptied first, so that a failed fetch cannot leave the layer name of a service tried
        // earlier.
        m_layerName.Empty();
        m_title = m_titles[index];
        m_address = m_addresses[index];
        std::vector<uint8_t> reply;
        // The parameters are joined with "&" without a look at the address, which must therefore
        // already contain its "?".
        const std::string url = std::string(m_address) + "&REQUEST=GetCapabilities&SERVICE=WMS&VERSION=1.1.1";
        // When the fetch fails or no layer has a name, the dialog still closes as accepted with an
        // empty m_layerName; callers must be ready for that.
        if (mapservices::Fetch(url, reply)) {
            m_layerName = mapservices::FirstLayerName(reply).c_str();
            if (!m_layerName.IsEmpty())
                why = mapservices::SystemProblemOf(std::string(reply.begin(), reply.end()), std::string(m_address),
                                                   std::string(m_layerName));
        }
    }
    // A layer offered only in systems the territory's cannot be converted to
    // would drape nothing: the user learns it here and may choose another
    // service from the list.
    if (!why.empty()) {
        ShowExtMessageBox(this, why.c_str(), MB_OK | MB_ICONWARNING);
        // The members keep the refused service, so after a later cancel only the dialog's result
        // tells whether they are valid.
        return;
    }
    CDialogSkinned::accept();
}

// ---------------------------------------------------------------- WMS

CDlgSelectWms::CDlgSelectWms(QWidget* parent) : CDialogSkinned(6113, parent), m_catalogue(new plugin::CPindra)
{
    setWindowTitle(QString::fromUtf8("Seleziona un servizio WMS da caricare..."));
    auto* grid = new QGridLayout(this);
    grid->addWidget(MakeLabel(this, "URL del server che espone il servizio WMS:"), 0, 0);
    m_history = Tagged(new CHistoryCombo(false, this), 1128);
    m_history->setEditable(true);
    // The address box takes its whole column, and the column the width the
    // label and the button leave: long addresses stay readable.
    m_history->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_history->setMinimumContentsLength(40);
    m_history->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    grid->setColumnStretch(1, 1);
    grid->addWidget(m_history, 0, 1);
    auto* list = Tagged(new QPushButton(QString::fromUtf8("Elenca i Layer del servizio WMS"), this), 276);
    grid->addWidget(list, 0, 2);
    // Without a registered catalogue control the area stays empty and its
    // calls do nothing.
    auto* area = new QWidget(this);
    area->setMinimumSize(400, 250);
    grid->addWidget(area, 1, 0, 1, 3);
    // The control is given the same 400 by 250 as the minimum size of the area that hosts it.
    m_catalogue->Create("", 0x10000000 /* visible */, QRect(0, 0, 400, 250), area, 265);
    grid->addWidget(MakeLabel(this, "Nome del layer da mostrare sull'albero:"), 2, 0);
    grid->addWidget(m_titleEdit = Tagged(new QLineEdit(this), 6137), 2, 1, 1, 2);
    grid->addWidget(MakeLabel(this, "Descrizione estesa del layer:"), 3, 0);
    grid->addWidget(m_descriptionEdit = Tagged(new QLineEdit(this), 6148), 3, 1, 1, 2);
    m_ok = Tagged(new QPushButton("OK", this), 1);
    auto* cancel = Tagged(new QPushButton("Annulla", this), 2);
    // Enabled by the first run of OnListLayers, whether or not the connection succeeds.
    m_ok->setEnabled(false);
    // The two buttons keep their own width at the right, however wide the
    // fields above them are.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 4, 0, 1, 3);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(list, &QPushButton::clicked, this, [this] { OnListLayers(); });
}

// Defined here because the header only declares CPindra, and unique_ptr needs the complete type to
// delete it.
CDlgSelectWms::~CDlgSelectWms() = default;

bool CDlgSelectWms::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    themeui::SetDialogIcon(this, 319);
    {
        // Only the load runs under the control's profile; the program's own path is back before
        // anything else happens.
        ControlProfileScope profile;
        m_history->LoadHistory("Vortana3DWMS", "URL");
    }
    if (m_history->CurrentText().IsEmpty()) m_history->setEditText("http://");
    // Both fields start from the public members, so a caller can preset them before showing the
    // dialog.
    m_titleEdit->setText(Q(m_title));
    m_descriptionEdit->setText(Q(m_description));
    return true;
}

void CDlgSelectWms::OnListLayers()
{
    CString failure;
    {
        WaitCursor wait;
        m_serverAddress = m_history->CurrentText();
        const QString text = Q(m_serverAddress);
        // An address already in the list is not added twice; one that differs only in letter case
        // counts as new.
        if (m_history->count() == 0 || m_history->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            m_history->AddString(m_serverAddress);
        m_history->setEditText(text);
        {
            // The history is saved before the connection is tried, so an address that fails can be
            // recalled too.
            ControlProfileScope profile;
            m_history->SaveHistory(true);
        }
        if (!m_catalogue->ConnectToServer(m_serverAddress)) {
            // The user learns why nothing is listed, and may try another
            // address in the same dialog.
            if (!m_catalogue->HasWindow()) {
                // The accented letter is spelled as its two UTF-8 bytes. The space after it
                // matters: a hexadecimal escape would swallow a following digit or letter from a
                // to f.
                failure = "Impossibile elencare i layer: il catalogo dei layer non \xC3\xA8 disponibile "
                          "(il suo modulo non \xC3\xA8 installato).";
            } else {
                const CString why = m_catalogue->GetLastError();
                failure = "Impossibile elencare i layer del servizio WMS:\n" + m_serverAddress;
                if (!why.IsEmpty()) failure += "\n\n" + why;
            }
        }
    }
    m_ok->setEnabled(true);
    // Shown after the inner block has ended, so the wait cursor is gone while the user reads.
    if (!failure.IsEmpty()) ShowExtMessageBox(this, failure, MB_OK | MB_ICONWARNING);
}

void CDlgSelectWms::accept()
{
    m_title = C(m_titleEdit->text());
    m_description = C(m_descriptionEdit->text());
    m_serverAddress = m_history->CurrentText();
    // With no layer ticked the layers come out empty and the styles "default"; the check below is
    // then skipped and the dialog closes.
    const std::string visible(m_catalogue->GetVisibleLayers());
    std::string layers, styles;
    mapservices::SplitVisibleLayers(visible, layers, styles);
    m_layers = layers.c_str();
    m_styles = styles.c_str();
    if (m_title.IsEmpty()) m_title = "Servizio WMS";
    // Layers offered only in systems that the territory's cannot be
    // converted to would drape nothing: the user learns it here, where
    // other layers or another service can still be chosen.
    if (!m_serverAddress.IsEmpty() && !m_layers.IsEmpty()) {
        std::string why;
        {
            WaitCursor wait;
            why = mapservices::SystemProblem(std::string(m_serverAddress), layers);
        }
        if (!why.empty()) {
            ShowExtMessageBox(this, why.c_str(), MB_OK | MB_ICONWARNING);
            // The dialog stays open, and the next OK reads every field and the ticked layers
            // afresh.
            return;
        }
    }
    CDialogSkinned::accept();
}
