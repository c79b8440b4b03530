#include "FontFaceCombo.h"

#include <QListView>

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QStylePainter>

#include <algorithm>

namespace {

class FontFaceDelegate : public QStyledItemDelegate {
public:
    explicit FontFaceDelegate(CFontFaceCombo* combo) : QStyledItemDelegate(combo), m_combo(combo) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        m_combo->DrawItem(*painter, option.rect, index.row(), option.state & QStyle::State_Selected,
                          option.state & QStyle::State_HasFocus, false);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(option.rect.width(), m_combo->MeasureItem(index.row()));
    }

private:
    CFontFaceCombo* m_combo;
};

// A 16 x 16 mark on a green key colour that is made transparent: a page with
// one letter, blue for TrueType and red for OpenType.
QPixmap MakeMark(const QColor& ink, char letter)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(QColor(0, 255, 0));
    QPainter p(&image);
    p.setPen(QColor(64, 64, 64));
    p.setBrush(Qt::white);
    p.drawRect(1, 0, 12, 15);
    p.setPen(ink);
    p.fillRect(3, 3, 9, 2, ink);
    p.fillRect(6, 3, 3, 10, ink);
    if (letter == 'O') {
        p.fillRect(3, 11, 9, 2, ink);
    }
    p.end();
    QPixmap mark = QPixmap::fromImage(image.copy(0, 0, 15, 16));
    mark.setMask(mark.createMaskFromColor(QColor(0, 255, 0)));
    return mark;
}

}  // namespace

CFontFaceCombo::CFontFaceCombo(QWidget* parent) : QComboBox(parent)
{
    setItemDelegate(new FontFaceDelegate(this));
    // Rows share one height: the list never loads every face to lay itself
    // out, only the faces of the rows it shows.
    if (auto* list = qobject_cast<QListView*>(view())) list->setUniformItemSizes(true);
}

QPixmap CFontFaceCombo::TrueTypeMark()
{
    static const QPixmap mark = MakeMark(QColor(0, 0, 160), 'T');
    return mark;
}

QPixmap CFontFaceCombo::OpenTypeMark()
{
    static const QPixmap mark = MakeMark(QColor(200, 0, 0), 'O');
    return mark;
}

void CFontFaceCombo::FillFaces()
{
    blockSignals(true);
    clear();
    // One listing of the installed fonts for the whole fill.
    const CInstalledFontList fonts;
    for (const QString& face : QFontDatabase::families()) {
        int bits = QFontDatabase::isSmoothlyScalable(face) ? kFontTrueType : kFontRaster;
        char name[260];
        char file[260];
        const QByteArray utf8 = face.toUtf8();
        if (fonts.Find(utf8.constData(), name, sizeof name, file, sizeof file)) {
            if (IsBitmapFontFile(file))
                bits = kFontRaster;  // a bitmap file gets no mark
            else if (HasSignatureTable(file))
                bits |= kFontOpenType;
        }
        addItem(face, bits);
    }
    // Measured with the list's own font: loading every face here would cost
    // a search of the installed fonts per face.
    for (int i = 0; i < count(); ++i)
        MeasureItem(i);
    blockSignals(false);
    setCurrentIndex(count() > 0 ? 0 : -1);
}

QFont CFontFaceCombo::FaceFont(const QString& face) const
{
    QFont f(face);
    f.setPixelSize(std::max(1, m_height));
    f.setBold(m_bold != 0);
    f.setItalic(m_italic != 0);
    f.setUnderline(m_underline != 0);
    // The face itself, without other fonts filling in missing characters
    // (as the system draws a face): finding fallbacks for every face of a
    // long list costs a search over all installed fonts per face.
    f.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoFontMerging));
    return f;
}

int CFontFaceCombo::NameWidth(int index) const
{
    return QFontMetrics(font()).horizontalAdvance(itemText(index));
}

int CFontFaceCombo::SampleWidth(int index) const
{
    return QFontMetrics(FaceFont(itemText(index))).horizontalAdvance(m_sampleText);
}

int CFontFaceCombo::EstimatedSampleWidth() const
{
    QFont plain = font();
    plain.setPixelSize(std::max(1, m_height));
    // A face's sample rarely runs a quarter wider than the plain one's; the
    // faces drawn widen the maximum with their own measure.
    return QFontMetrics(plain).horizontalAdvance(m_sampleText) * 5 / 4;
}

int CFontFaceCombo::MeasureItem(int index)
{
    if (index < 0 || index >= count())
        return 0;
    QFont plain = font();
    plain.setPixelSize(std::max(1, m_height));
    const int height = std::max(QFontMetrics(plain).height(), QFontMetrics(font()).height());
    if (m_mode == 2 || m_mode == 3) {
        m_widestName = std::max(m_widestName, NameWidth(index));
        m_widestSample = std::max(m_widestSample, EstimatedSampleWidth());
    } else {
        m_widestName = 0;
        m_widestSample = 0;
    }
    return height;
}

void CFontFaceCombo::DrawItem(QPainter& painter, const QRect& rect, int index, bool selected, bool focus, bool editPart)
{
    if (focus) {
        QStyleOptionFocusRect option;
        option.rect = rect;
        option.state = QStyle::State_KeyboardFocusChange;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
    if (index < 0 || index >= count())
        return;
    const QPalette& pal = palette();
    painter.fillRect(rect, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    const QColor textColour = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    const QColor sampleColour = selected ? textColour : QColor(RedOf(m_sampleColor), GreenOf(m_sampleColor),
                                                                BlueOf(m_sampleColor));
    const int bits = itemData(index).toInt();
    if (bits & kFontOpenType)
        painter.drawPixmap(rect.left() + 5, rect.top() + 1, OpenTypeMark());
    else if (bits & kFontTrueType)
        painter.drawPixmap(rect.left() + 5, rect.top() + 1, TrueTypeMark());
    const int start = TextStart(rect.left());
    const QString face = itemText(index);
    const QFont faceFont = FaceFont(face);
    // The face is loaded now anyway: its own sample width joins the maximum.
    if (m_mode == 2 || m_mode == 3)
        m_widestSample = std::max(m_widestSample, QFontMetrics(faceFont).horizontalAdvance(m_sampleText));
    auto text = [&](const QFont& f, const QColor& colour, int x, const QString& s) {
        painter.setFont(f);
        painter.setPen(colour);
        painter.drawText(QRect(x, rect.top(), std::max(0, rect.right() + 1 - x), rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, s);
    };
    switch (m_mode) {
    case 0:
        text(faceFont, textColour, start + 10, face);
        break;
    case 1:
        text(font(), textColour, start + 10, face);
        break;
    case 2: {
        text(font(), textColour, start + 10, face);
        const int column = editPart ? NameWidth(index) : m_widestName;
        text(faceFont, sampleColour, start + column + 20, m_sampleText);
        break;
    }
    case 3: {
        text(faceFont, sampleColour, start + 10, m_sampleText);
        const int column = editPart ? SampleWidth(index) : m_widestSample;
        text(font(), textColour, start + column + 20, face);
        break;
    }
    default:
        text(faceFont, sampleColour, start + 10, m_sampleText);
        break;
    }
}

int CFontFaceCombo::DropWidth() const
{
    const int scroll = 2 * style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    switch (m_mode) {
    case 2:
    case 3: return scroll + m_widestSample + m_widestName + 35;
    case 4: return scroll + m_widestSample + 15;
    default: return scroll + m_widestName + 15;
    }
}

void CFontFaceCombo::showPopup()
{
    if (view())
        view()->setMinimumWidth(DropWidth());
    QComboBox::showPopup();
}

void CFontFaceCombo::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect edit = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    DrawItem(painter, edit, currentIndex(), false, false, true);
}
