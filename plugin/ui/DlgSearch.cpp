/*
 * Builds the search window, ties its edit to a completion object and hands changes of mode or
 * match to the owner together with that object. The owner and the inputs must be set first,
 * because OnInitDialog reads them when it creates the completion. A timer then polls the
 * completion for a selected item. A chosen place name or recent search is left with the owner,
 * after which OnOK copies the controls into the public members and ends the dialog.
 */
#include "DlgSearch.h"

#include <QButtonGroup>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "AutoCompleteEdit.h"
#include "DlgPlaceNames.h"
#include "PluginResources.h"
#include "TouchAutoCompleteEdit.h"

CDlgSearch::CDlgSearch(QWidget* parent) : CDialogSkinned(kTemplate, parent)
{
    setWindowTitle(QString::fromUtf8("Ricerca località o punto di interesse..."));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8("Immetti la stringa di ricerca:"), this));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("282"));
    layout->addWidget(m_edit);

    const char* modes[3] = {"Ricerca sia le località che punti di interesse (POI)", "Ricerca solo le località",
                            "Ricerca solo i punti di interesse (POI)"};
    auto* modeGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        m_modes[i] = new QRadioButton(QString::fromUtf8(modes[i]), this);
        m_modes[i]->setObjectName(QString::number(208 + i));
        modeGroup->addButton(m_modes[i]);
        layout->addWidget(m_modes[i]);
        // The signal is clicked, which setChecked does not emit, so OnInitDialog and OnModeButton
        // can check a button without running the handler again.
        connect(m_modes[i], &QRadioButton::clicked, this, [this, i] { OnModeButton(i); });
    }
    auto* matchRow = new QHBoxLayout;
    const char* matches[2] = {"Ricerca le parole che iniziano per ...", "Ricerca le parole che contengono ..."};
    auto* matchGroup = new QButtonGroup(this);
    for (int i = 0; i < 2; ++i) {
        m_match[i] = new QPushButton(QString::fromUtf8(matches[i]), this);
        m_match[i]->setObjectName(QString::number(283 + i));
        m_match[i]->setCheckable(true);
        // Push buttons in a QDialog are auto-default otherwise, and Enter could then press this
        // one instead of OK.
        m_match[i]->setAutoDefault(false);
        matchGroup->addButton(m_match[i]);
        matchRow->addWidget(m_match[i]);
        connect(m_match[i], &QPushButton::clicked, this, [this, i] { OnMatchButton(i); });
    }
    layout->addLayout(matchRow);
    m_placeNames = new QPushButton(QString::fromUtf8("Ricerca toponimi del comune selezionato..."), this);
    m_placeNames->setObjectName(QStringLiteral("299"));
    m_placeNames->setEnabled(false);
    m_placeNames->setAutoDefault(false);
    layout->addWidget(m_placeNames);
    auto* bottom = new QHBoxLayout;
    m_recent = new QPushButton(QString::fromUtf8("Destinazioni recenti"), this);
    m_recent->setObjectName(QStringLiteral("300"));
    m_recent->setEnabled(false);
    m_recent->setAutoDefault(false);
    bottom->addWidget(m_recent);
    bottom->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Annulla"), this);
    cancel->setObjectName(QStringLiteral("2"));
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer1(); });
    connect(m_placeNames, &QPushButton::clicked, this, [this] { OnPlaceNames(); });
    connect(m_recent, &QPushButton::clicked, this, [this] { OnRecentSearches(); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

    m_placeNamesRunner = [](CDlgPlaceNames& dlg) { return dlg.exec(); };
    // A dismissed menu gives a null action and so 0, which lies outside the command range that
    // OnRecentSearches accepts.
    m_menuRunner = [](QMenu& menu) {
        QAction* chosen = menu.exec(QCursor::pos());
        return chosen ? chosen->data().toInt() : 0;
    };
}

CDlgSearch::~CDlgSearch()
{
    // The completion object watches the edit: it goes first.
    m_completion.reset();
}

bool CDlgSearch::IsTimerRunning() const { return m_timer->isActive(); }

bool CDlgSearch::OnInitDialog()
{
    // A repeated call must not replace the completion already bound to the edit.
    if (IsInitialised()) return true;
    // 1.
    CDialogSkinned::OnInitDialog();
    setWindowIcon(plugin::LoadResourceIcon(381));
    // 2.
    m_recent->setIcon(plugin::LoadResourceIcon(402));
    // Without an owner the button stays disabled. The count is read once, on opening.
    m_recent->setEnabled(m_owner && m_owner->GetRecentSearchCount() > 0);
    // 3.
    m_match[0]->setIcon(plugin::LoadResourceIcon(280));
    m_match[1]->setIcon(plugin::LoadResourceIcon(30046));
    // 4.-5. The touch completion opens the touch keyboard with the edit.
    const bool touch = m_owner && m_owner->IsTouchInterface();
    if (touch)
        m_completion = std::make_unique<CTouchAutoCompleteEdit>();
    else
        m_completion = std::make_unique<CAutoCompleteEdit>();
    m_completion->Bind(m_edit);
    m_completion->Init();
    // Just the value 1 selects matching anywhere; other values count as the start of the words,
    // here and for the checked button below.
    m_completion->SetMode(m_matchAnywhere == 1 ? 33 : 1);
    // The mode indexes m_modes next, so a value out of range falls back to 0 first.
    if (m_searchMode < 0 || m_searchMode > 2) m_searchMode = 0;
    m_modes[m_searchMode]->setChecked(true);
    m_match[m_matchAnywhere == 1 ? 1 : 0]->setChecked(true);
    // 6.
    if (m_owner) {
        // The old result goes before OnPlaceNames or OnRecentCommand can store a new one in this
        // run.
        m_owner->ClearSearchResults();
        if (m_searchMode == 1)
            m_owner->SetSearchModePlaces(m_completion.get());
        else if (m_searchMode == 2)
            m_owner->SetSearchModePoi(m_completion.get());
        else
            m_owner->SetSearchModeAll(m_completion.get());
    }
    // 7.
    m_timer->start(kTimerPeriodMs);
    // 8.
    if (!m_searchText.IsEmpty() && m_itemData > 0) {
        // Text and item id come back as a pair: with the default id of -1 the edit stays empty
        // even if m_searchText holds something. This follows the mode setup, which hands the
        // completion to the owner.
        m_completion->SetTextQuietly(static_cast<const char*>(m_searchText));
        m_completion->SetSelectedData(m_itemData);
    }
    return true;
}

// Runs every 400 ms. The first tick gives the edit the focus, except on a touch interface, and the
// flag keeps later ticks from taking it back from another control.
void CDlgSearch::OnTimer1()
{
    if (m_firstFocus) {
        if (!(m_owner && m_owner->IsTouchInterface())) m_edit->setFocus(Qt::OtherFocusReason);
        m_firstFocus = false;
    }
    // Being polled, the button can lag behind the selection by a tick, so OnPlaceNames checks the
    // id again.
    m_placeNames->setEnabled(m_completion && m_completion->GetSelectedData() > 0);
}

void CDlgSearch::OnModeButton(int mode)
{
    if (mode < 0 || mode > 2) return;
    m_searchMode = mode;
    m_modes[mode]->setChecked(true);
    // The choice above is kept even when there is no completion yet; OnInitDialog then passes it
    // to the owner.
    if (!m_owner || !m_completion) return;
    if (mode == 0)
        m_owner->SetSearchModeAll(m_completion.get());
    else if (mode == 1)
        m_owner->SetSearchModePlaces(m_completion.get());
    else
        m_owner->SetSearchModePoi(m_completion.get());
}

void CDlgSearch::OnMatchButton(int anywhere)
{
    // Any nonzero argument becomes 1, which keeps the index into m_match within its two entries.
    m_matchAnywhere = anywhere ? 1 : 0;
    m_match[m_matchAnywhere]->setChecked(true);
    if (m_owner && m_completion) m_owner->SetCompletionAnywhere(m_matchAnywhere, m_completion.get());
}

void CDlgSearch::OnPlaceNames()
{
    if (!m_completion || !m_owner) return;
    const int data = m_completion->GetSelectedData();
    if (data <= 0) return;
    CString name, code;
    // An item that is no town, such as a point of interest, leaves the dialog open and unchanged.
    if (!m_owner->GetTownForItem(data, &name, &code)) return;
    CDlgPlaceNames dlg(this);
    dlg.m_municipalityName = name;
    dlg.m_municipalityCode = code;
    dlg.m_baseAddress = m_owner->GetModelAddress();
    if (m_placeNamesRunner(dlg) != QDialog::Accepted) return;
    // Stored before OnOK, since that call ends the dialog. Cancelling the place names returns to
    // the search without reaching this.
    m_owner->SetRefinedLocation(dlg.m_x, dlg.m_y, dlg.m_z, dlg.m_name);
    OnOK();
}

void CDlgSearch::OnRecentSearches()
{
    QMenu menu(this);
    // Menu 3139 holds one popup; the recent searches go in after its
    // first entry.
    menu.addSection(QString::fromUtf8("Destinazioni recenti"));
    if (m_owner) m_owner->FillRecentSearchMenu(&menu);
    const int command = m_menuRunner(menu);
    if (command >= 15000 && command <= 16000) OnRecentCommand(command);
}

void CDlgSearch::OnRecentCommand(int command)
{
    if (!m_owner || command < 15000 || command > 16000) return;
    // Command 15000 is position 0 and 15003 is position 3. If the owner finds no such search, the
    // dialog stays open.
    if (!m_owner->ChooseRecentSearch(command - 15000)) return;
    OnOK();
}

void CDlgSearch::OnOK()
{
    if (m_completion) {
        // Without a completion the text and the id keep the values they came in with.
        m_searchText = m_edit->text().toUtf8().constData();
        m_itemData = m_completion->GetSelectedData();
    }
    for (int i = 0; i < 3; ++i)
        if (m_modes[i]->isChecked()) m_searchMode = i;
    // Read from the buttons, like the mode above, so a button checked without its handler still
    // counts.
    m_matchAnywhere = m_match[1]->isChecked() ? 1 : 0;
    // Calls done directly because accept is overridden to call OnOK and would recurse without end.
    done(QDialog::Accepted);
}
