/*
 * Runs the legend dialogs for points, arcs and polygons through one base class, plus a separate
 * dialog for a single legend item. A derived constructor calls BuildModeRows, which creates the
 * widgets the other methods use; the caller then sets the record pointer. OnInitDialog copies the
 * record into fields indexed by mode and shows them, and the handlers for colours and styles
 * change those fields at once. On OK, SaveControls reads the remaining controls and StoreRecord
 * writes the record, so a cancel leaves the record untouched. The item dialog has no record and
 * hands back its own fields.
 */
#include "DlgLegend.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "StyleCombos.h"
#include "ThemeDialogKit.h"

using themeui::FindControl;
using themeui::MakeLabel;
using themeui::Tagged;

namespace {

QString Q(const CString& s) { return QString::fromUtf8(static_cast<const char*>(s)); }
CString C(const QString& s) { return CString(s.toUtf8().constData()); }

// Tables with three entries are indexed by mode: 0 single symbol, 1 unique values, 2 colour ramp.
// The one with two entries skips mode 0, which has no attribute, and is indexed by mode - 1.
constexpr int kRadioIds[3] = {6127, 6128, 6129};
constexpr const char* kRadioTexts[3] = {"Singolo simbolo", "Valori unici", "Gradazione di colori"};
constexpr int kAttributeCombos[2] = {6126, 6130};
constexpr int kStyleLabels[3] = {6106, 6108, 6110};
constexpr int kBorderLabels[3] = {6112, 6113, 6114};

// Finds which mode a control belongs to by its place in a table, for colour buttons as well as
// combos: 227 in kStyleCombos gives 2, and 6137, which is not in that table, gives -1.
int ModeOfCombo(const int (&ids)[3], int id)
{
    for (int m = 0; m < 3; ++m)
        if (ids[m] == id) return m;
    return -1;
}

}  // namespace

CDlgLegendBase::CDlgLegendBase(int templateId, const char* caption, bool polygons, QWidget* parent)
    : CDialogSkinned(templateId, parent), m_polygons(polygons)
{
    setWindowTitle(QString::fromUtf8(caption));
    // The keys also decide which notifications OnColourPicked accepts. A COLORREF keeps red in its
    // low byte, so 255 is red and 0xFFFF is yellow.
    m_colours = {{6134, 255}, {6027, 255}, {6028, 0xFFFF}, {6029, 255}, {6030, 0xFFFF}};
    if (polygons) m_colours.insert({{6137, 0}, {6139, 0}, {6141, 0}});
    m_grid = new QGridLayout(this);
}

// Builds the three mode blocks top to bottom and then the buttons. It needs m_grid and m_polygons
// from the base constructor, and it must run before OnInitDialog, SaveControls or OnMode, which
// use the attribute combos and the class controls without a null test.
void CDlgLegendBase::BuildModeRows(const char* styleLabel, const std::function<QWidget*(int mode)>& makeCombo)
{
    auto* group = new QButtonGroup(this);
    // A running row, because the blocks differ in height. For points they start at rows 0, 2 and 5
    // and OK lands on row 9; with a border line in each block, polygons start at 0, 3 and 7 and OK
    // lands on row 12.
    int row = 0;
    for (int m = 0; m < 3; ++m) {
        m_radios[m] = Tagged(new QRadioButton(QString::fromUtf8(kRadioTexts[m]), this), kRadioIds[m]);
        group->addButton(m_radios[m], m);
        m_grid->addWidget(m_radios[m], row++, 0, 1, 4);
        connect(m_radios[m], &QRadioButton::clicked, this, [this, m] { OnMode(m); });
        if (m > 0) {
            m_grid->addWidget(MakeLabel(this, "Attributo di tematizzazione:", m == 1 ? 6107 : 6109), row, 0);
            m_attributeCombos[m - 1] = Tagged(new QComboBox(this), kAttributeCombos[m - 1]);
            m_grid->addWidget(m_attributeCombos[m - 1], row++, 1, 1, 3);
        }
        m_grid->addWidget(MakeLabel(this, styleLabel, kStyleLabels[m]), row, 0);
        QWidget* combo = makeCombo(m);
        Tagged(combo, kStyleCombos[m]);
        m_grid->addWidget(combo, row, 1);
        // The cast is unchecked, so makeCombo has to return a QComboBox. activated fires for the
        // user's choice but not for setCurrentIndex, so clearing a selection in code does not
        // write back into the fields.
        connect(static_cast<QComboBox*>(combo), &QComboBox::activated, this,
                [this, m] { OnComboSelected(kStyleCombos[m]); });
        auto addColour = [&](int id, const char* text, int column) {
            auto* button = new CColourButton(text, id, this);
            button->OnPicked([this](long colour, int notifyId) { OnColourPicked(colour, notifyId); });
            m_grid->addWidget(button, row, column);
        };
        if (m == 0) {
            addColour(6134, m_polygons ? "Colore riemp." : "Colore", 2);
        } else {
            addColour(m == 1 ? 6027 : 6029, "Colore minimo", 2);
            addColour(m == 1 ? 6028 : 6030, "Colore massimo", 3);
        }
        ++row;
        if (m == 2) {
            m_grid->addWidget(MakeLabel(this, "Numero di classi:", 6111), row, 0);
            m_grid->addWidget(m_classesEdit = Tagged(new QLineEdit(this), 6135), row, 1);
            m_frequencyBox = Tagged(new QCheckBox(QString::fromUtf8("Considera frequenza"), this), 290);
            m_grid->addWidget(m_frequencyBox, row++, 2, 1, 2);
        }
        if (m_polygons) {
            m_grid->addWidget(MakeLabel(this, "Bordo:", kBorderLabels[m]), row, 0);
            auto* border = Tagged(new CStileBordoCtrl(this), kBorderCombos[m]);
            m_grid->addWidget(border, row, 1);
            connect(border, &QComboBox::activated, this, [this, m] { OnComboSelected(kBorderCombos[m]); });
            addColour(kBorderColour[m], "Colore bordo", 2);
            ++row;
        }
    }
    auto* ok = Tagged(new QPushButton("OK", this), 1);
    auto* cancel = Tagged(new QPushButton("Annulla", this), 2);
    ok->setDefault(true);
    m_grid->addWidget(ok, row, 2);
    m_grid->addWidget(cancel, row, 3);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::vector<int> CDlgLegendBase::ModeControls(int mode) const
{
    // The radio buttons are not listed, so ApplyMode leaves them visible in each mode. A polygon
    // dialog in mode 0 gives 6106, 6133, 6134, 6112, 6136, 6137.
    std::vector<int> ids;
    switch (mode) {
    case 0: ids = {6106, 6133, 6134}; break;
    case 1: ids = {6107, 6126, 6108, 226, 6027, 6028}; break;
    case 2: ids = {6109, 6130, 6110, 227, 6029, 6030, 6111, 6135, 290}; break;
    // Leaving here keeps an unknown mode from indexing past the border tables below.
    default: return ids;
    }
    if (m_polygons) ids.insert(ids.end(), {kBorderLabels[mode], kBorderCombos[mode], kBorderColour[mode]});
    return ids;
}

bool CDlgLegendBase::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    themeui::SetDialogIcon(this, 321);
    // Without a record the fields keep their defaults, so the result is not tested. It comes first
    // because the steps below show what it loads.
    LoadRecord();
    // The lists have to be filled before ShowFields, which looks the stored attribute up in them.
    for (QComboBox* combo : m_attributeCombos) {
        combo->clear();
        for (const CString& name : m_attributes) combo->addItem(Q(name));
    }
    for (auto& [id, colour] : m_colours)
        if (auto* button = dynamic_cast<CColourButton*>(FindControl(this, id))) {
            button->SetColour(colour);
            button->SetTrackingId(id);
        }
    for (int m = 0; m < 3; ++m) {
        refreshCombo(m);
        if (m_polygons) refreshBorder(m);
    }
    ApplyMode();
    ShowFields();
    return true;
}

void CDlgLegendBase::refreshCombo(int mode)
{
    QWidget* w = FindControl(this, kStyleCombos[mode]);
    const COLORREF colour = m_colours[kComboColour[mode]];
    if (auto* style = dynamic_cast<CStyleCombo*>(w)) {
        style->m_color = colour;
        style->RefreshItems();
        // A size and code that are not in the list leave the combo blank, but m_size and m_code
        // keep them, so OK without a new choice stores the old values.
        if (!style->SelectStyle(m_size[mode], m_code[mode])) style->setCurrentIndex(-1);
    } else if (auto* pattern = dynamic_cast<CPatternCtrl*>(w)) {
        pattern->m_ink = colour;
        pattern->RefreshItems();
        if (!pattern->SelectPattern(m_pattern[mode][0], m_pattern[mode][1])) pattern->setCurrentIndex(-1);
    }
}

void CDlgLegendBase::refreshBorder(int mode)
{
    auto* border = dynamic_cast<CStyleCombo*>(FindControl(this, kBorderCombos[mode]));
    if (!border) return;
    border->m_color = m_colours[kBorderColour[mode]];
    border->RefreshItems();
    // Borders are always solid.
    if (!border->SelectStyle(m_borderWidth[mode], 1)) border->setCurrentIndex(-1);
}

void CDlgLegendBase::ApplyMode()
{
    for (int m = 0; m < 3; ++m)
        for (int id : ModeControls(m))
            if (QWidget* w = FindControl(this, id)) {
                w->setVisible(m == m_mode);
                w->setEnabled(m == m_mode);
            }
}

void CDlgLegendBase::ShowFields()
{
    for (int m = 0; m < 3; ++m) {
        m_radios[m]->setAutoExclusive(false);
        m_radios[m]->setChecked(m == m_mode);
        m_radios[m]->setAutoExclusive(true);
    }
    // Entry i belongs to mode i + 1. An empty name, or one that is not among the attributes,
    // leaves the combo without a selection.
    for (int i = 0; i < 2; ++i)
        m_attributeCombos[i]->setCurrentIndex(
            m_attribute[i].IsEmpty() ? -1 : m_attributeCombos[i]->findText(Q(m_attribute[i]), Qt::MatchExactly));
    m_classesEdit->setText(QString::number(m_classes));
    m_frequencyBox->setChecked(m_considerFrequency);
}

bool CDlgLegendBase::SaveControls()
{
    bool whole = false;
    // Parsing comes before any field is written, which is what keeps the fields intact on failure.
    // " 7 " gives 7; an empty text, "5.5" or a number too large for int is refused.
    const int classes = m_classesEdit->text().trimmed().toInt(&whole);
    if (!whole) {
        const char* text = "Immettere un numero intero.";
        if (m_reportInvalid)
            m_reportInvalid(text);
        else
            QMessageBox::warning(this, windowTitle(), QString::fromUtf8(text));
        m_classesEdit->setFocus();
        m_classesEdit->selectAll();
        return false;
    }
    for (int m = 0; m < 3; ++m)
        if (m_radios[m]->isChecked()) m_mode = m;
    m_classes = classes;
    for (int i = 0; i < 2; ++i) m_attribute[i] = C(m_attributeCombos[i]->currentText());
    m_considerFrequency = m_frequencyBox->isChecked();
    return true;
}

void CDlgLegendBase::OnMode(int mode)
{
    if (mode > 0) {
        QComboBox* combo = m_attributeCombos[mode - 1];
        // Entering a mode with an attribute picks the first one if none is chosen, and does it
        // before SaveControls reads the combos. An existing choice stays, and an empty list leaves
        // the combo at -1.
        if (combo->currentIndex() < 0 && combo->count() > 0) combo->setCurrentIndex(0);
    }
    // A class count being typed may not be a number yet: the mode changes
    // all the same and the count is checked again by OK.
    if (!m_classesEdit->text().trimmed().isEmpty()) {
        bool whole = false;
        m_classesEdit->text().trimmed().toInt(&whole);
        // The text has just parsed, so this call cannot raise the message. An unfinished count
        // skips the save of the attributes and the frequency box as well; they are read on OK.
        if (whole) SaveControls();
    }
    // Set after SaveControls, which takes the mode from the radio buttons: the argument wins when
    // the two differ.
    m_mode = mode;
    ApplyMode();
}

void CDlgLegendBase::OnColourPicked(long colour, int notifyId)
{
    // find is used because [] would add an entry for an unknown id.
    auto it = m_colours.find(notifyId);
    if (it == m_colours.end()) return;
    it->second = colour == -1 ? 0 : static_cast<COLORREF>(colour);
    if (auto* button = dynamic_cast<CColourButton*>(FindControl(this, notifyId))) button->SetColour(it->second);
    // The two tables share no id. 6029 refreshes the ramp's style combo and 6139 the border of
    // mode 1, while 6028 is in neither and changes just its button.
    const int comboMode = ModeOfCombo(kComboColour, notifyId);
    if (comboMode >= 0) refreshCombo(comboMode);
    const int borderMode = ModeOfCombo(kBorderColour, notifyId);
    if (borderMode >= 0) refreshBorder(borderMode);
}

// SaveControls does not read these combos, so a choice reaches the fields through here.
// refreshCombo and refreshBorder later use the stored values to select the entry again after a
// colour change.
void CDlgLegendBase::OnComboSelected(int comboId)
{
    QWidget* w = FindControl(this, comboId);
    int m = ModeOfCombo(kStyleCombos, comboId);
    if (m >= 0) {
        if (auto* style = dynamic_cast<CStyleCombo*>(w)) {
            int width = 1, code = 1;
            if (!style->GetSelectedStyle(&width, &code)) width = code = 1;
            m_size[m] = width;
            m_code[m] = code;
        } else if (auto* pattern = dynamic_cast<CPatternCtrl*>(w)) {
            uint32_t a = 0, b = 0;
            if (!pattern->GetSelectedPattern(&a, &b)) a = b = 0;
            m_pattern[m][0] = a;
            m_pattern[m][1] = b;
        }
        return;
    }
    m = ModeOfCombo(kBorderCombos, comboId);
    if (m >= 0)
        if (auto* border = dynamic_cast<CStyleCombo*>(w)) {
            int width = 1, style = 1;
            // The style is read but dropped: refreshBorder selects with style 1 every time.
            if (!border->GetSelectedStyle(&width, &style)) width = 1;
            m_borderWidth[m] = width;
        }
}

void CDlgLegendBase::accept()
{
    // Every value is checked before the record is touched: a refused class
    // count keeps the dialog open and the record as it was.
    if (!SaveControls()) return;
    // Without a record this does nothing and the dialog still closes as accepted, with the values
    // left in the fields.
    StoreRecord();
    CDialogSkinned::accept();
}

// ---------------------------------------------------------------- kinds

CDlgPointLegend::CDlgPointLegend(QWidget* parent)
    : CDlgLegendBase(6110, "Legenda di visualizzazione dei punti...", false, parent)
{
    BuildModeRows("Stile del punto:", [this](int) { return new CStilePuntoCtrl(this); });
}

bool CDlgPointLegend::LoadRecord()
{
    // m_record is borrowed: the caller sets it before the dialog is initialised and must keep the
    // record alive until the dialog is closed.
    if (!m_record) return false;
    const CPointThemeLegend& r = *m_record;
    m_mode = r.m_mode;
    // The map key is the id of the button that edits the colour: 6134 for mode 0, 6027 and 6028
    // for mode 1, 6029 and 6030 for mode 2.
    m_colours[6134] = r.m_singleColour;
    m_colours[6027] = r.m_uniqueColourMin;
    m_colours[6028] = r.m_uniqueColourMax;
    m_colours[6029] = r.m_rampColourMin;
    m_colours[6030] = r.m_rampColourMax;
    m_size[0] = r.m_singleSize, m_size[1] = r.m_uniqueSize, m_size[2] = r.m_rampSize;
    m_code[0] = r.m_singleSymbol, m_code[1] = r.m_uniqueSymbol, m_code[2] = r.m_rampSymbol;
    m_attribute[0] = r.m_uniqueAttribute;
    m_attribute[1] = r.m_rampAttribute;
    m_classes = r.m_classes;
    m_considerFrequency = r.m_considerFrequency;
    return true;
}

bool CDlgPointLegend::StoreRecord()
{
    if (!m_record) return false;
    CPointThemeLegend& r = *m_record;
    // Mirrors LoadRecord; a member added to one must be added to the other, or its edits are lost
    // or it is overwritten with a default.
    r.m_mode = m_mode;
    r.m_singleColour = m_colours[6134];
    r.m_uniqueColourMin = m_colours[6027];
    r.m_uniqueColourMax = m_colours[6028];
    r.m_rampColourMin = m_colours[6029];
    r.m_rampColourMax = m_colours[6030];
    r.m_singleSize = m_size[0], r.m_uniqueSize = m_size[1], r.m_rampSize = m_size[2];
    r.m_singleSymbol = m_code[0], r.m_uniqueSymbol = m_code[1], r.m_rampSymbol = m_code[2];
    r.m_uniqueAttribute = m_attribute[0];
    r.m_rampAttribute = m_attribute[1];
    r.m_classes = m_classes;
    r.m_considerFrequency = m_considerFrequency;
    return true;
}

CDlgArcLegend::CDlgArcLegend(QWidget* parent)
    : CDlgLegendBase(6108, "Legenda di visualizzazione degli archi...", false, parent)
{
    BuildModeRows("Stile di linea:", [this](int) { return new CStileLineaCtrl(this); });
}

bool CDlgArcLegend::LoadRecord()
{
    if (!m_record) return false;
    const CArcThemeLegend& r = *m_record;
    m_mode = r.m_mode;
    m_colours[6134] = r.m_singleColour;
    m_colours[6027] = r.m_uniqueColourMin;
    m_colours[6028] = r.m_uniqueColourMax;
    m_colours[6029] = r.m_rampColourMin;
    m_colours[6030] = r.m_rampColourMax;
    // Arcs use m_size for line widths and m_code for line styles, so the base class handles them
    // like point sizes and symbols.
    m_size[0] = r.m_singleWidth, m_size[1] = r.m_uniqueWidth, m_size[2] = r.m_rampWidth;
    m_code[0] = r.m_singleStyle, m_code[1] = r.m_uniqueStyle, m_code[2] = r.m_rampStyle;
    m_attribute[0] = r.m_uniqueAttribute;
    m_attribute[1] = r.m_rampAttribute;
    m_classes = r.m_classes;
    m_considerFrequency = r.m_considerFrequency;
    return true;
}

bool CDlgArcLegend::StoreRecord()
{
    if (!m_record) return false;
    CArcThemeLegend& r = *m_record;
    // The three modes are written together, so settings made under a mode that is not current are
    // kept in the record too.
    r.m_mode = m_mode;
    r.m_singleColour = m_colours[6134];
    r.m_uniqueColourMin = m_colours[6027];
    r.m_uniqueColourMax = m_colours[6028];
    r.m_rampColourMin = m_colours[6029];
    r.m_rampColourMax = m_colours[6030];
    r.m_singleWidth = m_size[0], r.m_uniqueWidth = m_size[1], r.m_rampWidth = m_size[2];
    r.m_singleStyle = m_code[0], r.m_uniqueStyle = m_code[1], r.m_rampStyle = m_code[2];
    r.m_uniqueAttribute = m_attribute[0];
    r.m_rampAttribute = m_attribute[1];
    r.m_classes = m_classes;
    r.m_considerFrequency = m_considerFrequency;
    return true;
}

CDlgPolygonLegend::CDlgPolygonLegend(QWidget* parent)
    : CDlgLegendBase(6111, "Legenda di visualizzazione dei poligoni...", true, parent)
{
    // CPatternCtrl sends refreshCombo and OnComboSelected down their pattern branch; m_size and
    // m_code stay unused for polygons.
    BuildModeRows("Riempimento:", [this](int) { return new CPatternCtrl(this); });
}

bool CDlgPolygonLegend::LoadRecord()
{
    if (!m_record) return false;
    const CPolygonThemeLegend& r = *m_record;
    m_mode = r.m_mode;
    m_colours[6134] = r.m_singleFillColour;
    m_colours[6027] = r.m_uniqueFillColourMin;
    m_colours[6028] = r.m_uniqueFillColourMax;
    m_colours[6029] = r.m_rampFillColourMin;
    m_colours[6030] = r.m_rampFillColourMax;
    m_colours[6137] = r.m_singleBorderColour;
    m_colours[6139] = r.m_uniqueBorderColour;
    m_colours[6141] = r.m_rampBorderColour;
    // The two numbers are matched as a pair by SelectPattern, so their order must be the same
    // here, in StoreRecord and in the combo.
    m_pattern[0][0] = r.m_singlePattern1, m_pattern[0][1] = r.m_singlePattern2;
    m_pattern[1][0] = r.m_uniquePattern1, m_pattern[1][1] = r.m_uniquePattern2;
    m_pattern[2][0] = r.m_rampPattern1, m_pattern[2][1] = r.m_rampPattern2;
    m_borderWidth[0] = r.m_singleBorderWidth, m_borderWidth[1] = r.m_uniqueBorderWidth;
    m_borderWidth[2] = r.m_rampBorderWidth;
    m_attribute[0] = r.m_uniqueAttribute;
    m_attribute[1] = r.m_rampAttribute;
    m_classes = r.m_classes;
    m_considerFrequency = r.m_considerFrequency;
    return true;
}

bool CDlgPolygonLegend::StoreRecord()
{
    if (!m_record) return false;
    CPolygonThemeLegend& r = *m_record;
    r.m_mode = m_mode;
    r.m_singleFillColour = m_colours[6134];
    r.m_uniqueFillColourMin = m_colours[6027];
    r.m_uniqueFillColourMax = m_colours[6028];
    r.m_rampFillColourMin = m_colours[6029];
    r.m_rampFillColourMax = m_colours[6030];
    r.m_singleBorderColour = m_colours[6137];
    r.m_uniqueBorderColour = m_colours[6139];
    r.m_rampBorderColour = m_colours[6141];
    r.m_singlePattern1 = m_pattern[0][0], r.m_singlePattern2 = m_pattern[0][1];
    r.m_uniquePattern1 = m_pattern[1][0], r.m_uniquePattern2 = m_pattern[1][1];
    r.m_rampPattern1 = m_pattern[2][0], r.m_rampPattern2 = m_pattern[2][1];
    r.m_singleBorderWidth = m_borderWidth[0], r.m_uniqueBorderWidth = m_borderWidth[1];
    r.m_rampBorderWidth = m_borderWidth[2];
    r.m_uniqueAttribute = m_attribute[0];
    r.m_rampAttribute = m_attribute[1];
    r.m_classes = m_classes;
    r.m_considerFrequency = m_considerFrequency;
    return true;
}

// ---------------------------------------------------------------- item

CDlgLegendItem::CDlgLegendItem(QWidget* parent) : CDialogSkinned(307, parent)
{
    setWindowTitle(QString::fromUtf8("Modifica di una voce di legenda..."));
    auto* grid = new QGridLayout(this);
    m_colourButton = new CColourButton("Colore", 6134, this);
    m_colourButton->OnPicked([this](long colour, int id) { OnColourPicked(colour, id); });
    grid->addWidget(m_colourButton, 0, 0);
    grid->addWidget(MakeLabel(this, "Descrizione:"), 1, 0);
    grid->addWidget(m_descriptionEdit = Tagged(new QLineEdit(this), 272), 1, 1, 1, 2);
    auto* lineLabel = MakeLabel(this, "Stile di linea:", 6106);
    m_lineCombo = Tagged(new CStileLineaCtrl(this), 6133);
    auto* pointLabel = MakeLabel(this, "Stile punto:", 6107);
    m_pointCombo = Tagged(new CStilePuntoCtrl(this), 226);
    grid->addWidget(lineLabel, 2, 0);
    grid->addWidget(m_lineCombo, 2, 1, 1, 2);
    grid->addWidget(pointLabel, 3, 0);
    grid->addWidget(m_pointCombo, 3, 1, 1, 2);
    // Both style rows start hidden; OnInitDialog shows them by the two flags, which the caller has
    // to set before.
    for (QWidget* w : {static_cast<QWidget*>(lineLabel), static_cast<QWidget*>(m_lineCombo),
                       static_cast<QWidget*>(pointLabel), static_cast<QWidget*>(m_pointCombo)})
        w->hide();
    connect(m_lineCombo, &QComboBox::activated, this, [this] { OnComboSelected(6133); });
    connect(m_pointCombo, &QComboBox::activated, this, [this] { OnComboSelected(226); });
    auto* ok = Tagged(new QPushButton("OK", this), 1);
    auto* cancel = Tagged(new QPushButton("Annulla", this), 2);
    ok->setDefault(true);
    grid->addWidget(ok, 4, 1);
    grid->addWidget(cancel, 4, 2);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool CDlgLegendItem::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    m_colourButton->SetColour(m_colour);
    m_colourButton->SetTrackingId(6134);
    refreshCombos();
    FindControl(this, 6106)->setVisible(m_showLineStyle);
    m_lineCombo->setVisible(m_showLineStyle);
    FindControl(this, 6107)->setVisible(m_showPointSymbol);
    m_pointCombo->setVisible(m_showPointSymbol);
    m_descriptionEdit->setText(Q(m_description));
    return true;
}

void CDlgLegendItem::refreshCombos()
{
    for (CStyleCombo* combo : {m_lineCombo, m_pointCombo}) {
        // Both combos show the same m_size and m_code, and a hidden one is refreshed too. A pair
        // that one of them does not list leaves just that combo blank; the fields keep it.
        combo->m_color = m_colour;
        combo->RefreshItems();
        if (!combo->SelectStyle(m_size, m_code)) combo->setCurrentIndex(-1);
    }
}

void CDlgLegendItem::OnColourPicked(long colour, int notifyId)
{
    if (notifyId != 6134) return;
    m_colour = colour == -1 ? 0 : static_cast<COLORREF>(colour);
    m_colourButton->SetColour(m_colour);
    refreshCombos();
}

void CDlgLegendItem::OnComboSelected(int comboId)
{
    // Any id but 6133 is taken as the point combo. When both rows are shown, the last choice in
    // either overwrites the shared fields.
    CStyleCombo* combo = comboId == 6133 ? m_lineCombo : m_pointCombo;
    int width = 1, code = 1;
    if (!combo->GetSelectedStyle(&width, &code)) width = code = 1;
    m_size = width;
    m_code = code;
}

void CDlgLegendItem::accept()
{
    // The description is the one field still to be read; colour and style were written when
    // picked, and so stay changed in the fields even after a cancel.
    m_description = C(m_descriptionEdit->text());
    CDialogSkinned::accept();
}
