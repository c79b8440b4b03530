/*
 * Runs the settings dialog by keeping three things in step: the public fields, the edits and the
 * logarithmic sliders. A typed number goes through OnEditChanged and EditSync into the fields and
 * then to the sliders; a moved slider goes through OnSliderMoved into the fields and then to the
 * edits through FieldsToControls. The two paths would trigger each other without m_busy, which is
 * set around programmatic updates and tested at the start of both handlers. OnInitDialog must run
 * before the sliders are used, since it gives them their ranges. The fields change while the user
 * works, not only at OK.
 */
#include "DlgSettings.h"

#include <QCheckBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "PluginResources.h"
#include <QVBoxLayout>
#include <cmath>

#include "DlgCacheSettings.h"
#include "ExtMessageBox.h"
#include "PictureLoad.h"

namespace {
// The columns are label, min edit, min slider, max slider, max edit, the two initial values and
// the slider range, so row 0 has min edit 225, min slider 223, initial values 10 and 1000 and the
// range 1..5000. The row order must follow the enum Row, because the same index selects m_min,
// m_max and the control arrays.
const CDlgSettings::RowInfo kRowInfo[CDlgSettings::kRows] = {
    {"Incremento di velocità (km/h)", 225, 223, 224, 226, 10, 1000, 1, 5000},
    {"Entità degli spostamenti sul piano (metri)", 229, 227, 228, 230, 10, 2000, 1, 2000},
    {"Entità degli spostamenti in quota  (metri)", 234, 232, 233, 235, 2, 20, 1, 50},
    {"Sensibilità alla virata (gradi/sec)", 238, 236, 237, 239, 8, 15, 0.1, 20},
    {"Sensibilità alla cabrata (gradi/sec)", 242, 240, 241, 243, 2, 8, 0.1, 10},
    {"Inclinazione delle ali (gradi/sec)", 246, 244, 245, 247, 0.1, 0.2, 0, 0.5},
    {"Velocità di livellamento orizzontale", 250, 248, 249, 251, 1, 2, 0, 5},
    {"Velocità di livellamento verticale", 254, 252, 253, 255, 1, 2, 0, 5},
};

// An edit's number in the C locale; false for anything else.
bool EditNumber(const QLineEdit* edit, double* value)
{
    bool ok = false;
    const double v = edit->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// Shows the value in the short number form (15 significant digits); an edit
// whose text already reads as that value is left alone, so that typing
// "1." or "0.50" is not rewritten under the cursor.
void ShowNumber(QLineEdit* edit, double value)
{
    double current = 0;
    if (EditNumber(edit, &current) && current == value) return;
    // With 15 digits 0.1 appears as "0.1"; 17 digits would show 0.10000000000000001.
    edit->setText(QString::number(value, 'g', 15));
}
}  // namespace

// The term 1 + 999 * fraction runs from 1 to 1000, so its logarithm divided by log(1000) runs from
// 0 to 1, and a lower bound of 0 needs no special case. Over 0..5 the value 1 gives log(200.8) /
// log(1000) = 0.7676, which is position 23028. Values outside the range go to the nearer end, and
// an empty range gives 0.
int ValueToSlider(double value, double lo, double hi)
{
    if (lo >= hi || value < lo) return 0;
    if (value > hi) return CDlgSettings::kSliderMax;
    const double pos = std::log(1.0 + 999.0 * (value - lo) / (hi - lo)) / std::log(1000.0) * CDlgSettings::kSliderMax;
    return static_cast<int>(pos + 0.5);
}

// Half way along a slider over 0..5, position 15000 gives (31.62 - 1) * 5 / 999, about 0.153, so
// the low values get most of the travel. Positions are whole numbers, so a round trip is close but
// not exact: 1 becomes 23028, which reads back as about 1.00008.
double SliderToValue(int position, double lo, double hi)
{
    if (lo >= hi || position < 0) return lo;
    if (position > CDlgSettings::kSliderMax) return hi;
    return lo + (std::pow(1000.0, static_cast<double>(position) / CDlgSettings::kSliderMax) - 1.0) * (hi - lo) / 999.0;
}

void CSkyPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect().adjusted(1, 1, -1, -1);
    p.fillRect(r, Qt::white);
    // QRect::right() and bottom() are the last pixels inside, so 1 is added to pass the edges just
    // beyond them: a 120 by 80 widget paints from 1,1 up to 119,79.
    DrawBitmapFitted(p, r.left(), r.top(), r.right() + 1, r.bottom() + 1, m_image);
}

// The row is not checked and must be 0..7.
const CDlgSettings::RowInfo& CDlgSettings::Info(int row) { return kRowInfo[row]; }

// Builds the controls and gives m_min and m_max their initial values, as those arrays have no
// initialisers of their own; a caller may then overwrite just some of them. Object names carry the
// control numbers.
CDlgSettings::CDlgSettings(QWidget* parent) : CDialogSkinned(kTemplate, parent)
{
    setWindowTitle(QStringLiteral("Impostazioni generali..."));
    for (int i = 0; i < kRows; ++i) {
        m_min[i] = kRowInfo[i].initialMin;
        m_max[i] = kRowInfo[i].initialMax;
    }

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* skyBox = new QGroupBox(QStringLiteral("Tipologia di cielo:"), this);
    auto* skyLayout = new QVBoxLayout(skyBox);
    const char* skyNames[4] = {"Variabile", "Quasi sereno", "Poco nuvoloso", "Quasi coperto"};
    for (int t = 0; t < 4; ++t) {
        m_sky[t] = new QRadioButton(QString::fromUtf8(skyNames[t]), skyBox);
        m_sky[t]->setObjectName(QString::number(208 + t));
        skyLayout->addWidget(m_sky[t]);
        // The signal is clicked, not toggled, because OnSkyType does not test m_busy and itself
        // calls FieldsToControls, which checks a radio button. setChecked emits no clicked, so
        // that call does not come back here.
        connect(m_sky[t], &QRadioButton::clicked, this, [this, t] { OnSkyType(t); });
    }
    top->addWidget(skyBox);
    auto* previewBox = new QVBoxLayout;
    previewBox->addWidget(new QLabel(QStringLiteral("Anteprima:"), this));
    m_preview = new CSkyPreview(this);
    m_preview->setObjectName(QStringLiteral("222"));
    m_preview->setMinimumSize(120, 80);
    previewBox->addWidget(m_preview);
    top->addLayout(previewBox);
    auto* right = new QVBoxLayout;
    m_showBox = new QCheckBox(QStringLiteral("Visualizza la posizione corrente e gli angoli di volo"), this);
    m_showBox->setObjectName(QStringLiteral("231"));
    right->addWidget(m_showBox);
    right->addWidget(new QLabel(QString::fromUtf8("Qualità della visualizzazione:"), this));
    m_qualitySlider = new QSlider(Qt::Horizontal, this);
    m_qualitySlider->setObjectName(QStringLiteral("257"));
    right->addWidget(m_qualitySlider);
    auto* marks = new QHBoxLayout;
    marks->addWidget(new QLabel(QStringLiteral("Bassa"), this));
    marks->addStretch();
    marks->addWidget(new QLabel(QStringLiteral("Media"), this));
    marks->addStretch();
    marks->addWidget(new QLabel(QStringLiteral("Alta"), this));
    right->addLayout(marks);
    top->addLayout(right);
    layout->addLayout(top);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Impostazioni minime:"), this), 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Impostazioni massime:"), this), 0, 3, 1, 2);
    for (int i = 0; i < kRows; ++i) {
        const RowInfo& info = kRowInfo[i];
        auto makeEdit = [this](int id) {
            auto* e = new QLineEdit(this);
            e->setObjectName(QString::number(id));
            auto* v = new QDoubleValidator(e);
            QLocale c = QLocale::c();
            c.setNumberOptions(QLocale::RejectGroupSeparator);  // "1,5" is no number here
            // The validator must use the same locale as EditNumber. Under an Italian system locale
            // it would otherwise let through a decimal comma that EditNumber then refuses.
            v->setLocale(c);
            v->setNotation(QDoubleValidator::StandardNotation);
            e->setValidator(v);
            connect(e, &QLineEdit::textChanged, this, [this] { OnEditChanged(); });
            return e;
        };
        auto makeSlider = [this](int id) {
            auto* s = new QSlider(Qt::Horizontal, this);
            s->setObjectName(QString::number(id));
            // The slider passes itself along, since OnSliderMoved must know which side of a pair
            // was moved.
            connect(s, &QSlider::valueChanged, this, [this, s] { OnSliderMoved(s); });
            connect(s, &QSlider::sliderReleased, this, [this, s] { OnSliderMoved(s); });
            return s;
        };
        m_minEdit[i] = makeEdit(info.minEdit);
        m_minSlider[i] = makeSlider(info.minSlider);
        m_maxSlider[i] = makeSlider(info.maxSlider);
        m_maxEdit[i] = makeEdit(info.maxEdit);
        grid->addWidget(new QLabel(QString::fromUtf8(info.label), this), i + 1, 0);
        grid->addWidget(m_minEdit[i], i + 1, 1);
        grid->addWidget(m_minSlider[i], i + 1, 2);
        grid->addWidget(m_maxSlider[i], i + 1, 3);
        grid->addWidget(m_maxEdit[i], i + 1, 4);
    }
    connect(m_qualitySlider, &QSlider::valueChanged, this, [this] { OnSliderMoved(m_qualitySlider); });
    connect(m_qualitySlider, &QSlider::sliderReleased, this, [this] { OnSliderMoved(m_qualitySlider); });
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    m_initialButton = new QPushButton(QStringLiteral("Valori iniziali"), this);
    m_initialButton->setObjectName(QStringLiteral("256"));
    m_initialButton->setToolTip(QStringLiteral("Ripristina i valori iniziali"));
    // Push buttons in a QDialog are auto-default, so Enter would press this one while it has the
    // focus. Switched off, Enter stays with OK.
    m_initialButton->setAutoDefault(false);
    m_cacheButton = new QPushButton(QString::fromUtf8("Impostazioni per il caching dei dati..."), this);
    m_cacheButton->setObjectName(QStringLiteral("258"));
    m_cacheButton->setAutoDefault(false);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Annulla"), this);
    cancel->setObjectName(QStringLiteral("2"));
    buttons->addWidget(m_initialButton);
    buttons->addWidget(m_cacheButton);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(m_initialButton, &QPushButton::clicked, this, &CDlgSettings::OnInitialValues);
    connect(m_cacheButton, &QPushButton::clicked, this, &CDlgSettings::OnCacheSettings);
    connect(ok, &QPushButton::clicked, this, &CDlgSettings::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgSettings::reject);
}

// Looks the number up in kRowInfo, not among the object names; a slider's number or an unknown one
// gives null. For example, 226 is the maximum edit of row 0.
QLineEdit* CDlgSettings::Edit(int id) const
{
    for (int i = 0; i < kRows; ++i) {
        if (kRowInfo[i].minEdit == id) return m_minEdit[i];
        if (kRowInfo[i].maxEdit == id) return m_maxEdit[i];
    }
    return nullptr;
}

QSlider* CDlgSettings::Slider(int id) const
{
    // The quality slider belongs to no row of the table, so it is tested apart.
    if (id == 257) return m_qualitySlider;
    for (int i = 0; i < kRows; ++i) {
        if (kRowInfo[i].minSlider == id) return m_minSlider[i];
        if (kRowInfo[i].maxSlider == id) return m_maxSlider[i];
    }
    return nullptr;
}

bool CDlgSettings::OnInitDialog()
{
    // A second call must not set up the controls again over what the user has entered.
    if (IsInitialised()) return true;
    CDialogSkinned::OnInitDialog();
    setWindowIcon(plugin::LoadResourceIcon(30045));
    // setRange can change a slider's value and so emit valueChanged. Without the flag
    // OnSliderMoved would then compute m_min and m_max from sliders not yet placed and overwrite
    // the caller's values.
    m_busy = true;
    // The kit's own slider drawing (style 1): a dark groove and a round
    // light handle.
    for (QSlider* s : findChildren<QSlider*>()) {
        s->setProperty("sliderStyle", 1);
        s->setStyleSheet(QStringLiteral(
            "QSlider::groove:horizontal { height: 6px; background: #3a3a3a; border-radius: 3px; }"
            "QSlider::sub-page:horizontal { background: #5a8fc8; border-radius: 3px; }"
            "QSlider::handle:horizontal { width: 14px; margin: -5px 0; background: #e0e0e0;"
            " border: 1px solid #808080; border-radius: 7px; }"));
    }
    // The range must come before the value: a new QSlider covers 0..99 and would cut a quality of
    // 100 to 99.
    m_qualitySlider->setRange(0, 100);
    m_qualitySlider->setTickInterval(10);
    m_qualitySlider->setTickPosition(QSlider::TicksBelow);
    for (int i = 0; i < kRows; ++i) {
        m_minSlider[i]->setRange(0, kSliderMax);
        m_maxSlider[i]->setRange(0, kSliderMax);
    }
    m_busy = false;
    // OnSkyType uses its argument as an array index, so a field outside 0..3 is turned into 0
    // first.
    OnSkyType(m_skyType >= 1 && m_skyType <= 3 ? m_skyType : 0);
    FieldsToControls();
    // Nothing is adjusted here: the caller's values stand as given.
    EditSync(false);
    return true;
}

bool CDlgSettings::ControlsToFields()
{
    // All sixteen edits are parsed into local arrays before a field is written, so one unfinished
    // edit leaves every field as it was.
    double mins[kRows], maxs[kRows];
    for (int i = 0; i < kRows; ++i)
        if (!EditNumber(m_minEdit[i], &mins[i]) || !EditNumber(m_maxEdit[i], &maxs[i])) return false;
    for (int i = 0; i < kRows; ++i) {
        m_min[i] = mins[i];
        m_max[i] = maxs[i];
    }
    for (int t = 0; t < 4; ++t)
        if (m_sky[t]->isChecked()) m_skyType = t;
    m_showPosition = m_showBox->isChecked();
    m_quality = m_qualitySlider->value();
    return true;
}

void CDlgSettings::FieldsToControls()
{
    // The former state is restored instead of false, because OnSliderMoved calls this while it
    // holds the flag itself. Without the flag, the first setText would run EditSync, which would
    // read the old texts of the edits not yet written back into the fields. The row sliders are
    // not moved here; EditSync does that.
    const bool busy = m_busy;
    m_busy = true;
    for (int i = 0; i < kRows; ++i) {
        ShowNumber(m_minEdit[i], m_min[i]);
        ShowNumber(m_maxEdit[i], m_max[i]);
    }
    const int sky = m_skyType >= 0 && m_skyType <= 3 ? m_skyType : 0;
    m_sky[sky]->setChecked(true);
    m_showBox->setChecked(m_showPosition);
    m_qualitySlider->setValue(m_quality);
    m_busy = busy;
}

void CDlgSettings::OnSkyType(int type)
{
    // The type must be 0..3, as it indexes m_skyPicture. It is stored before FieldsToControls,
    // which checks the radio button that m_skyType names.
    m_skyType = type;
    FieldsToControls();
    QImage image;
    // A picture that cannot be read leaves the one shown before.
    if (!m_skyPicture[type].isEmpty() && LoadPictureFile(m_skyPicture[type], image)) m_preview->SetImage(image);
    m_preview->update();
}

void CDlgSettings::OnEditChanged()
{
    if (m_busy) return;
    EditSync(true);
}

void CDlgSettings::EditSync(bool adjustPairs)
{
    // A text that is not a number yet (an empty edit, a lone "-") is left
    // for the user to finish; the fields keep their values meanwhile.
    if (!ControlsToFields()) return;
    if (adjustPairs) {
        // The side being typed in wins and pushes its partner along: with a maximum of 1000,
        // typing 1500 as the minimum raises the maximum to 1500. When no edit has the focus, both
        // flags stay false and the pairs are left alone.
        const QWidget* focus = focusWidget();
        bool minFocus = false, maxFocus = false;
        for (int i = 0; i < kRows; ++i) {
            minFocus |= focus == m_minEdit[i];
            maxFocus |= focus == m_maxEdit[i];
        }
        for (int i = 0; i < kRows; ++i) {
            if (minFocus && m_max[i] < m_min[i]) m_max[i] = m_min[i];
            if (maxFocus && m_min[i] > m_max[i]) m_min[i] = m_max[i];
        }
    }
    const bool busy = m_busy;
    m_busy = true;
    m_qualitySlider->setValue(m_quality);
    for (int i = 0; i < kRows; ++i) {
        // A number outside the slider's range stays in the field and only the slider stops at its
        // end: a speed of 6000 over 1..5000 puts the slider at 30000. m_busy keeps that position
        // from being turned back into 5000.
        m_minSlider[i]->setValue(ValueToSlider(m_min[i], kRowInfo[i].lo, kRowInfo[i].hi));
        m_maxSlider[i]->setValue(ValueToSlider(m_max[i], kRowInfo[i].lo, kRowInfo[i].hi));
    }
    m_busy = busy;
    // Shows a partner value that the pair adjustment has changed.
    FieldsToControls();
}

void CDlgSettings::OnSliderMoved(QSlider* moved)
{
    if (m_busy) return;
    m_busy = true;
    // A minimum slider pushes its maximum up; any other slider, the quality one included, pulls a
    // minimum down to its maximum. A minimum moved to 20000 over a maximum at 15000 takes the
    // maximum to 20000. The inner setValue calls come back into this method and end at the m_busy
    // test.
    bool minMoved = false;
    for (int i = 0; i < kRows; ++i) minMoved |= moved == m_minSlider[i];
    for (int i = 0; i < kRows; ++i) {
        if (minMoved && m_maxSlider[i]->value() < m_minSlider[i]->value())
            m_maxSlider[i]->setValue(m_minSlider[i]->value());
        if (!minMoved && m_minSlider[i]->value() > m_maxSlider[i]->value())
            m_minSlider[i]->setValue(m_maxSlider[i]->value());
    }
    m_quality = m_qualitySlider->value();
    // The values of all rows are taken from the slider positions, not just those of the moved row.
    for (int i = 0; i < kRows; ++i) {
        m_min[i] = SliderToValue(m_minSlider[i]->value(), kRowInfo[i].lo, kRowInfo[i].hi);
        m_max[i] = SliderToValue(m_maxSlider[i]->value(), kRowInfo[i].lo, kRowInfo[i].hi);
    }
    FieldsToControls();
    m_busy = false;
}

void CDlgSettings::OnInitialValues()
{
    for (int i = 0; i < kRows; ++i) {
        m_min[i] = kRowInfo[i].initialMin;
        m_max[i] = kRowInfo[i].initialMax;
    }
    // The edits must be filled first, because EditSync starts by reading them: old texts would
    // replace the initial values, and an empty edit would make it return before moving the
    // sliders. Quality and sky type are not reset.
    FieldsToControls();
    EditSync(true);
}

void CDlgSettings::OnCacheSettings()
{
    // The result of exec is not used, and no field of this dialog changes here.
    CDlgCacheSettings dlg(this);
    dlg.exec();
}

// Reads the controls one last time, which also picks up the position box: it has no handler of its
// own, so a tick made just before OK reaches m_showPosition here.
void CDlgSettings::accept()
{
    // An edit left without a number keeps the dialog open: its value would
    // otherwise be lost silently.
    if (!ControlsToFields()) {
        ShowExtMessageBox(this, "Immettere un numero.", MB_OK | MB_ICONWARNING);
        return;
    }
    CDialogSkinned::accept();
}
