/*
 * Lets the user enter a text annotation and choose its font, size, style, shadow and colour, with
 * the font list drawing the typed text as a live sample. The constructor loads the last answers
 * from the profile, builds the widgets and runs OnInitDialog itself, so the dialog is filled
 * before exec() is called. Handlers copy each change into the members and into the font list,
 * while a timer catches text changes that sent no signal. Only accept() writes the answers back to
 * the profile. CTextAnnotationProvider::AskText runs the dialog modally and then reads the result
 * from its members.
 */
#include "DlgTextAnnotation.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "FontFaceCombo.h"
#include "PluginResources.h"
#include "PluginSettings.h"

namespace {

// Colours here are packed with red in the low byte, then green, then blue, so 255 is pure red and
// 65280 pure green. This value serves only as the default handed to the profile lookup of
// "TextColor"; dialogs already constructed do not follow a later change.
std::atomic<uint32_t> g_defaultTextColor{255};

const int kSizes[] = {8, 10, 12, 14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 48, 55, 60, 72, 80, 92, 100, 120, 150};

// CString text is treated as UTF-8 in both directions; Q and C must stay a matching pair or
// accented letters would change on their way through the profile.
QString Q(const CString& s) { return QString::fromUtf8(static_cast<const char*>(s)); }
CString C(const QString& s) { return CString(s.toUtf8().constData()); }

// The number an entry such as "20 punti" starts with.
int LeadingNumber(const QString& text) { return std::atoi(text.toUtf8().constData()); }

}  // namespace

void CDlgTextAnnotation::SetDefaultTextColor(uint32_t colour) { g_defaultTextColor = colour; }
uint32_t CDlgTextAnnotation::GetDefaultTextColor() { return g_defaultTextColor; }

// The pointer refers to a static array, so the caller must not free it; count may be null when the
// length is not wanted.
const int* CDlgTextAnnotation::SizeList(int* count)
{
    if (count) *count = int(std::size(kSizes));
    return kSizes;
}

// Limits only the sample's height in the font list: a height of 72 is shown at 24, while m_height
// stays 72 for the annotation.
int CDlgTextAnnotation::SampleSize(int height) { return std::clamp(height, 8, 24); }

CDlgTextAnnotation::CDlgTextAnnotation(QWidget* parent) : CDialogSkinned(kTemplate, parent)
{
    m_text = plugin::GetProfileString("TextText", "");
    m_bold = plugin::GetProfileInt("TextBold", 0);
    m_italic = plugin::GetProfileInt("TextItalic", 0);
    m_underlined = plugin::GetProfileInt("TextUnderlined", 0);
    m_shadow = plugin::GetProfileInt("TextShadow", 0);
    m_height = plugin::GetProfileInt("TextHeight", 20);
    CString colour;
    // The colour is kept in the profile as decimal text, so the default is formatted the same way:
    // 255 becomes "255", which strtoul in base 10 turns back into 255. accept() must write it in
    // this form too.
    colour.Format("%u", unsigned(GetDefaultTextColor()));
    m_color = uint32_t(std::strtoul(plugin::GetProfileString("TextColor", colour), nullptr, 10));
    m_fontName = plugin::GetProfileString("TextFont", "Arial");

    setWindowTitle(QString::fromUtf8("Aggiungi annotazione al disegno..."));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QString::fromUtf8("Testo da scrivere sul disegno:"), this), 0, 0, 1, 4);
    m_edit = new QLineEdit(this);
    grid->addWidget(m_edit, 1, 0, 1, 4);
    grid->addWidget(new QLabel(QString::fromUtf8("Font da utilizzare:"), this), 2, 0, 1, 4);
    m_fontList = new CFontFaceCombo(this);
    grid->addWidget(m_fontList, 3, 0, 1, 4);
    grid->addWidget(new QLabel(QString::fromUtf8("Dimensione del testo:"), this), 4, 0, 1, 2);
    m_sizes = new QComboBox(this);
    // The number has to come first, since LeadingNumber gets the height back from this text: atoi
    // stops at the space and "20 punti" gives 20. OnInitDialog builds the same wording to find the
    // entry, so both must change together.
    for (int s : kSizes) m_sizes->addItem(QStringLiteral("%1 punti").arg(s));
    grid->addWidget(m_sizes, 4, 2, 1, 2);
    m_boldBox = new QCheckBox(QString::fromUtf8("Grassetto"), this);
    m_italicBox = new QCheckBox(QString::fromUtf8("Corsivo"), this);
    m_underlineBox = new QCheckBox(QString::fromUtf8("Sottolineato"), this);
    m_shadowBox = new QCheckBox(QString::fromUtf8("Ombreggiato"), this);
    grid->addWidget(m_boldBox, 5, 0);
    grid->addWidget(m_italicBox, 5, 1);
    grid->addWidget(m_underlineBox, 5, 2);
    grid->addWidget(m_shadowBox, 5, 3);
    m_colorButton = new QPushButton(QString::fromUtf8("Colore del testo"), this);
    grid->addWidget(m_colorButton, 6, 0, 1, 2);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QString::fromUtf8("Annulla"), this);
    ok->setDefault(true);
    grid->addWidget(ok, 7, 2);
    grid->addWidget(cancel, 7, 3);

    connect(ok, &QPushButton::clicked, this, &CDlgTextAnnotation::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgTextAnnotation::reject);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { OnTextChanged(); });
    // The clicked signal comes from the user and not from setChecked, so setting the boxes in
    // OnInitDialog does not run the handler. The same holds for activated on the size list and
    // setCurrentIndex.
    connect(m_boldBox, &QCheckBox::clicked, this, [this] { OnStyleClicked(286); });
    connect(m_italicBox, &QCheckBox::clicked, this, [this] { OnStyleClicked(287); });
    connect(m_underlineBox, &QCheckBox::clicked, this, [this] { OnStyleClicked(288); });
    connect(m_shadowBox, &QCheckBox::clicked, this, [this] { OnStyleClicked(290); });
    connect(m_sizes, &QComboBox::activated, this, [this] { OnSizeChosen(); });
    connect(m_colorButton, &QPushButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(
            QColor(int(m_color & 0xFF), int((m_color >> 8) & 0xFF), int((m_color >> 16) & 0xFF)), this);
        OnColorPicked(c.isValid() ? long(c.red() | (c.green() << 8) | (c.blue() << 16)) : -1);
    });
    // Called during construction, so this class's own version runs even if a derived class
    // overrides it. It must come last because it uses the widgets created above.
    OnInitDialog();
}

CDlgTextAnnotation::~CDlgTextAnnotation() = default;

bool CDlgTextAnnotation::OnInitDialog()
{
    // A repeated call ends here, so it neither resets what the user has entered nor starts a
    // second timer.
    if (IsInitialised()) return true;
    CDialogSkinned::OnInitDialog();
    // 1. Icons; the sample from the members.
    setWindowIcon(plugin::LoadResourceIcon(390));
    m_boldBox->setIcon(plugin::LoadResourceIcon(391));
    m_italicBox->setIcon(plugin::LoadResourceIcon(30050));
    m_underlineBox->setIcon(plugin::LoadResourceIcon(30051));
    m_shadowBox->setIcon(plugin::LoadResourceIcon(30052));
    m_boldBox->setChecked(m_bold != 0);
    m_italicBox->setChecked(m_italic != 0);
    m_underlineBox->setChecked(m_underlined != 0);
    m_shadowBox->setChecked(m_shadow != 0);
    m_fontList->m_sampleText = QString::fromUtf8(kSampleText);
    m_fontList->m_height = SampleSize(m_height);
    m_fontList->m_sampleColor = m_color;
    m_fontList->m_bold = m_bold;
    m_fontList->m_italic = m_italic;
    m_fontList->m_underline = m_underlined;
    // 2. The system's fonts, the first entry starting with the name.
    m_fontList->FillFaces();
    const QString name = Q(m_fontName);
    // Selects the first entry that begins with the given name, with regard to case, and tells
    // whether there was one. An empty name is refused because every entry starts with an empty
    // string.
    auto select = [this](const QString& face) {
        for (int i = 0; i < m_fontList->count(); ++i)
            if (!face.isEmpty() && m_fontList->itemText(i).startsWith(face)) {
                m_fontList->setCurrentIndex(i);
                return true;
            }
        return false;
    };
    // Without Arial its metric twin stands in, as it does everywhere else,
    // rather than whichever font the system lists first.
    if (!select(name) && name.compare(QStringLiteral("Arial"), Qt::CaseInsensitive) == 0)
        select(QStringLiteral("Liberation Sans"));
    // 3. The colour button.
    PaintColorButton();
    // 4. The size entry of the height.
    const QString prefix = QStringLiteral("%1 punti").arg(m_height);
    // The prefix includes the space and the word, so a height of 10 matches "10 punti" but not
    // "100 punti".
    for (int i = 0; i < m_sizes->count(); ++i)
        if (m_sizes->itemText(i).startsWith(prefix)) {
            m_sizes->setCurrentIndex(i);
            break;
        }
    // 5. The edit, the sample, and timer 1 that keeps them together.
    {
        // The signal is held back and OnTextChanged called by hand, so the sample is updated
        // exactly once, even when the stored text is empty and setText would report no change.
        const QSignalBlocker block(m_edit);
        m_edit->setText(Q(m_text));
    }
    OnTextChanged();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer->start(500);
    return true;
}

bool CDlgTextAnnotation::IsTimerRunning() const { return m_timer && m_timer->isActive(); }

// The ids are those passed to OnStyleClicked by the connections in the constructor; any other id
// gives null.
QCheckBox* CDlgTextAnnotation::StyleBox(int id) const
{
    switch (id) {
    case 286: return m_boldBox;
    case 287: return m_italicBox;
    case 288: return m_underlineBox;
    case 290: return m_shadowBox;
    default: return nullptr;
    }
}

void CDlgTextAnnotation::PaintColorButton()
{
    m_colorButton->setStyleSheet(QStringLiteral("background:rgb(%1,%2,%3)")
                                     .arg(int(m_color & 0xFF))
                                     .arg(int((m_color >> 8) & 0xFF))
                                     .arg(int((m_color >> 16) & 0xFF)));
}

// An empty edit shows kSampleText, so the font list has something to draw. Without redraw the text
// is stored but no repaint is requested, and OnTimer will not request one either, because the
// texts then agree.
void CDlgTextAnnotation::UpdateSample(bool redraw)
{
    const QString text = m_edit->text();
    m_fontList->m_sampleText = text.isEmpty() ? QString::fromUtf8(kSampleText) : text;
    if (redraw) m_fontList->update();
}

void CDlgTextAnnotation::OnTextChanged() { UpdateSample(); }

// Repaints only when the edit and the sample differ, so the half-second tick costs no drawing
// while nothing changes. It covers text set while the edit's signals were blocked.
void CDlgTextAnnotation::OnTimer()
{
    const QString text = m_edit->text();
    const QString wanted = text.isEmpty() ? QString::fromUtf8(kSampleText) : text;
    if (wanted != m_fontList->m_sampleText) UpdateSample();
}

// All four members are read again from the boxes, but only the style named by id is passed on to
// the font list. The shadow has no counterpart there, so its case returns before the repaint.
void CDlgTextAnnotation::OnStyleClicked(int id)
{
    m_bold = m_boldBox->isChecked() ? 1 : 0;
    m_italic = m_italicBox->isChecked() ? 1 : 0;
    m_underlined = m_underlineBox->isChecked() ? 1 : 0;
    m_shadow = m_shadowBox->isChecked() ? 1 : 0;
    switch (id) {
    case 286: m_fontList->m_bold = m_bold; break;
    case 287: m_fontList->m_italic = m_italic; break;
    case 288: m_fontList->m_underline = m_underlined; break;
    default: return;  // the shadow is only kept
    }
    m_fontList->update();
}

void CDlgTextAnnotation::OnColorPicked(long colour)
{
    // The mask keeps the three colour bytes and clears the top one, so the stored value stays
    // within 0 to 16777215.
    m_color = colour == -1 ? 0u : uint32_t(colour) & 0x00FFFFFFu;
    m_fontList->m_sampleColor = m_color;
    PaintColorButton();
    update();
    m_fontList->update();
}

void CDlgTextAnnotation::OnSizeChosen()
{
    m_height = LeadingNumber(m_sizes->currentText());
    m_fontList->m_height = SampleSize(m_height);
    m_fontList->update();
}

void CDlgTextAnnotation::accept()
{
    // The widgets are read again here rather than relying on the handlers. For the font this is
    // the only place, as no handler follows its list; with no entry selected the current name is
    // kept.
    m_text = C(m_edit->text());
    m_bold = m_boldBox->isChecked() ? 1 : 0;
    m_italic = m_italicBox->isChecked() ? 1 : 0;
    m_underlined = m_underlineBox->isChecked() ? 1 : 0;
    m_shadow = m_shadowBox->isChecked() ? 1 : 0;
    if (m_sizes->currentIndex() >= 0) m_height = LeadingNumber(m_sizes->currentText());
    if (m_fontList->currentIndex() >= 0) m_fontName = C(m_fontList->currentText());
    plugin::WriteProfileString("TextText", m_text);
    plugin::WriteProfileInt("TextHeight", m_height);
    CString colour;
    colour.Format("%u", unsigned(m_color));
    plugin::WriteProfileString("TextColor", colour);
    plugin::WriteProfileString("TextFont", m_fontName);
    plugin::WriteProfileInt("TextBold", m_bold);
    plugin::WriteProfileInt("TextItalic", m_italic);
    plugin::WriteProfileInt("TextUnderlined", m_underlined);
    plugin::WriteProfileInt("TextShadow", m_shadow);
    if (m_timer) m_timer->stop();
    CDialogSkinned::accept();
}

// Builds the record from the members, so after the dialog it reflects what accept() stored.
// Weights 700 and 400 are the usual bold and normal; byte 26 is the quality field of the Windows
// LOGFONT layout. The face name is held as UTF-8 and converted to code page 1252 for the record.
lavagna::FontRecord CDlgTextAnnotation::GetLogFont() const
{
    lavagna::FontRecord lf;
    lf.SetHeight(m_height);
    lf.SetWeight(m_bold ? 700 : 400);
    lf.SetItalic(m_italic != 0);
    lf.SetUnderline(m_underlined != 0);
    lf.bytes[26] = 4;  // antialiased quality
    lf.SetFaceName(lavagna::Utf8ToCp1252(static_cast<const char*>(m_fontName)));
    return lf;
}

// On cancel the answer is left untouched and false is returned. The members are read after exec()
// because accept() fills in the final text and font name.
bool CTextAnnotationProvider::AskText(QWidget* parent, BoardTextAnswer& answer)
{
    CDlgTextAnnotation dlg(parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    answer.text = static_cast<const char*>(dlg.m_text);
    answer.color = dlg.m_color;
    answer.font = dlg.GetLogFont();
    answer.shadow = dlg.m_shadow != 0;
    return true;
}
