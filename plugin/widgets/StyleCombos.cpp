/*
 * Draws drop-down lists whose items are pictures of a line style, a point symbol or a fill
 * pattern. Both the popup list, through a delegate, and the closed control, through paintEvent,
 * end in DrawItem, which adds clipping and frames around the DrawItemContent of the concrete
 * combo. Row i stands for entry i of the style table or pattern list, and selecting, reading back
 * and drawing all rely on that shared index. The rows exist only after RefreshItems, which leaves
 * nothing selected, so an owner refills first and selects afterwards.
 */
#include "StyleCombos.h"

#include <QAbstractItemView>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QStylePainter>

QColor ToQColor(COLORREF c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

namespace {

// Paints the list's items through the combo's own drawing.
class OwnerDrawnDelegate : public QStyledItemDelegate {
public:
    // The combo is also the delegate's parent, so Qt deletes the delegate with it and m_combo
    // needs no separate ownership.
    explicit OwnerDrawnDelegate(COwnerDrawnCombo* combo) : QStyledItemDelegate(combo), m_combo(combo) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->fillRect(option.rect, Qt::white);
        int state = 0;
        if (option.state & QStyle::State_Selected)
            state |= kItemSelected;
        // Every list repaint asks for the content and the selection frame together, so an item
        // that has lost the selection gets its white frame in the same pass.
        int action = kDrawEntire | kDrawSelect;
        if (option.state & QStyle::State_HasFocus) {
            state |= kItemFocus;
            action |= kDrawFocus;
        }
        m_combo->DrawItem(*painter, option.rect, index.row(), action, state);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The height comes from the virtual ItemHeight, which is how the point symbols get rows of
        // 36 pixels instead of 24.
        return QSize(option.rect.width(), m_combo->ItemHeight());
    }

private:
    COwnerDrawnCombo* m_combo;
};

// One pixel-wide frame on the inside of rect.
void FrameRect(QPainter& painter, const QRect& rect, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(colour, 0));
    painter.setBrush(Qt::NoBrush);
    // Qt draws a rectangle's right and bottom lines one pixel beyond its size. Taking one off
    // keeps the frame inside: a 100 x 24 item is drawn as 99 x 23 and covers exactly its own
    // pixels.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.restore();
}

Qt::PenStyle DashStyle(int style)
{
    // Numbers outside 2 to 5 are drawn solid.
    switch (style) {
    case 2: return Qt::DashLine;
    case 3: return Qt::DotLine;
    case 4: return Qt::DashDotLine;
    case 5: return Qt::DashDotDotLine;
    default: return Qt::SolidLine;
    }
}

}  // namespace

COwnerDrawnCombo::COwnerDrawnCombo(QWidget* parent) : QComboBox(parent)
{
    setItemDelegate(new OwnerDrawnDelegate(this));
    // Scrolling the list redraws the whole control.
    connect(view()->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        update();
        view()->viewport()->update();
    });
}

void COwnerDrawnCombo::DrawItem(QPainter& painter, const QRect& rect, int index, int action, int state)
{
    // With nothing selected the index is -1, and the call ends here without content or frame.
    if (index < 0 || index >= count())
        return;
    // A disabled combo skips the content but still gets its frames. The save and restore around
    // the call let DrawItemContent change pen, brush and clip freely.
    if ((action & kDrawEntire) && isEnabled()) {
        painter.save();
        // The larger symbols stay inside their own item.
        painter.setClipRect(rect, Qt::IntersectClip);
        DrawItemContent(painter, rect, index);
        painter.restore();
    }
    if ((state & kItemSelected) && (action & (kDrawEntire | kDrawSelect)))
        FrameRect(painter, rect, QColor(255, 0, 0));
    if (!(state & kItemSelected) && (action & kDrawSelect))
        FrameRect(painter, rect, QColor(255, 255, 255));
    if (action & kDrawFocus) {
        // Drawn inverting, so that a second draw takes it away again.
        painter.save();
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        // White sets every colour bit, so combining it by exclusive-or inverts the pixels below.
        painter.setPen(QPen(Qt::white, 0, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        painter.restore();
    }
}

void COwnerDrawnCombo::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Text and icon are taken out of the option so that the style has none to draw; the picture is
    // painted over the edit field afterwards.
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The edit part shows the current item as the selected one.
    QRect edit = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    painter.fillRect(edit, Qt::white);
    DrawItem(painter, edit, currentIndex(), kDrawEntire, kItemSelected);
}

void COwnerDrawnCombo::SelectAndScroll(int index)
{
    // The usual change signal of QComboBox goes out from here when the index differs, as signals
    // are not blocked.
    setCurrentIndex(index);
    if (QAbstractItemView* list = view())
        list->scrollTo(model()->index(index, modelColumn()), QAbstractItemView::PositionAtTop);
}

CStyleCombo::CStyleCombo(const StyleTable& table, const char* itemText, QWidget* parent)
    : COwnerDrawnCombo(parent), m_table(table), m_itemText(itemText)
{
}

void CStyleCombo::RefreshItems()
{
    // Clearing and filling would otherwise report index changes to the owner. The later reset to
    // -1 runs with signals on again, so that change can be reported.
    blockSignals(true);
    clear();
    for (int i = 0; i < m_table.count; ++i)
        addItem(QString::fromLatin1(m_itemText), i);
    blockSignals(false);
    // Refilling keeps no selection; the owner selects its style again.
    setCurrentIndex(-1);
    update();
}

bool CStyleCombo::SelectStyle(int width, int style)
{
    if (count() == 0)
        return false;
    // A pair that is not in the table leaves the present selection as it was. Before the first
    // RefreshItems the count is 0 and the call fails.
    const int i = FindStyle(m_table, width, style);
    if (i < 0 || i >= count())
        return false;
    SelectAndScroll(i);
    return true;
}

bool CStyleCombo::GetSelectedStyle(int* width, int* style) const
{
    // The outputs are set to 1 before the selection is checked, so a caller that ignores a false
    // result still has usable values. Either pointer may be null.
    if (width)
        *width = 1;
    if (style)
        *style = 1;
    const int i = currentIndex();
    if (i < 0 || i >= m_table.count)
        return false;
    if (width)
        *width = m_table.widths[i];
    if (style)
        *style = m_table.styles[i];
    return true;
}

void CStyleCombo::DrawItemContent(QPainter& painter, const QRect& rect, int index)
{
    int width = m_table.widths[index];
    if (RaisesZeroWidth() && width < 1)
        width = 1;
    // A zero-width Qt pen would still draw one pixel; the width-0 border is
    // no border.
    if (width <= 0)
        return;
    // QRect's right and bottom are inclusive, hence the added 1. For an item from 0 to 99 across
    // and 0 to 23 down, the line runs from 6 to 94 at height 12, and the round caps reach half the
    // pen width further.
    const int left = rect.left() + 6;
    const int right = rect.right() + 1 - 6;
    const int middle = (rect.top() + rect.bottom() + 1) / 2;
    QPen pen(ToQColor(m_color), width, DashStyle(m_table.styles[index]), Qt::RoundCap, Qt::RoundJoin);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(pen);
    painter.drawLine(QPoint(left, middle), QPoint(right, middle));
}

void CStileLineaSempliceCtrl::showPopup()
{
    // The base call comes first because it opens and sizes the popup; growing it earlier would be
    // undone.
    CStyleCombo::showPopup();
    if (view())
        GrowDropList(view()->window());
}

void CStileLineaSempliceCtrl::GrowDropList(QWidget* list)
{
    // The top left corner stays where it is, so a list of 180 pixels gains 45 at its lower edge,
    // while one of 300 is left alone.
    if (list && list->height() <= kMinDropHeight)
        list->setGeometry(list->x(), list->y(), list->width(), kMinDropHeight);
}

void CStilePuntoCtrl::DrawItemContent(QPainter& painter, const QRect& rect, int index)
{
    const StyleTable& table = Table();
    // The symbol geometry gets exclusive right and bottom edges, one past QRect's inclusive ones.
    const PointSymbol symbol = PointSymbolGeometry(table.widths[index], table.styles[index], rect.left(), rect.top(),
                                                   rect.right() + 1, rect.bottom() + 1);
    const QColor colour = ToQColor(m_color);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int w = symbol.penWidth;
    for (const SymbolShape& shape : symbol.shapes) {
        const DrawPoint& p0 = shape.points[0];
        const DrawPoint& p1 = shape.points[1];
        switch (shape.kind) {
        case SymbolShape::Line:
            // A w-wide square at each pixel of the line, its end excluded.
            for (const DrawPoint& p : LinePixels(p0, p1))
                painter.fillRect(QRect(p.x - (w - 1) / 2, p.y - (w - 1) / 2, w, w), colour);
            break;
        case SymbolShape::FilledBox:
            // The second corner is exclusive while this QRect constructor takes an inclusive one,
            // so 1 is taken off both coordinates.
            painter.fillRect(QRect(QPoint(p0.x, p0.y), QPoint(p1.x - 1, p1.y - 1)), colour);
            break;
        case SymbolShape::FilledEllipse:
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(QRect(p0.x, p0.y, p1.x - p0.x, p1.y - p0.y));
            break;
        case SymbolShape::FilledTriangle: {
            const DrawPoint& p2 = shape.points[2];
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            const QPoint corners[3] = {{p0.x, p0.y}, {p1.x, p1.y}, {p2.x, p2.y}};
            painter.drawPolygon(corners, 3);
            break;
        }
        }
    }
}

CPatternCtrl::CPatternCtrl(QWidget* parent) : COwnerDrawnCombo(parent), m_patterns(LoadPatterns(PatternFilePath()))
{
}

void CPatternCtrl::RefreshItems()
{
    blockSignals(true);
    clear();
    for (int i = 0; i < PatternCount(); ++i)
        addItem(QString(), i);
    blockSignals(false);
    setCurrentIndex(-1);
    update();
}

bool CPatternCtrl::SelectPattern(uint32_t first, uint32_t second)
{
    if (count() == 0)
        return false;
    // If the same pattern is present twice, the first row wins.
    for (int i = 0; i < PatternCount() && i < count(); ++i)
        if (m_patterns[static_cast<size_t>(i)] == FillPattern{first, second}) {
            SelectAndScroll(i);
            return true;
        }
    return false;
}

bool CPatternCtrl::GetSelectedPattern(uint32_t* first, uint32_t* second) const
{
    // Zero is also a possible pattern value, so the return value is what tells an empty selection
    // from a chosen pattern.
    if (first)
        *first = 0;
    if (second)
        *second = 0;
    const int i = currentIndex();
    if (i < 0 || i >= PatternCount())
        return false;
    if (first)
        *first = m_patterns[static_cast<size_t>(i)].first;
    if (second)
        *second = m_patterns[static_cast<size_t>(i)].second;
    return true;
}

bool CPatternCtrl::AppendPatternToFile(uint32_t first, uint32_t second)
{
    // This writes to the file alone; m_patterns of existing combos stays as loaded.
    return AppendPatternLine(PatternFilePath(), {first, second});
}

void CPatternCtrl::DrawItemContent(QPainter& painter, const QRect& rect, int index)
{
    const FillPattern& pattern = m_patterns[static_cast<size_t>(index)];
    QImage tile(8, 8, QImage::Format_RGB32);
    const QRgb ink = ToQColor(m_ink).rgb();
    const QRgb paper = ToQColor(m_paper).rgb();
    for (int y = 0; y < 8; ++y) {
        const uint8_t row = PatternRow(pattern, y);
        // The highest bit is the leftmost pixel: a row byte of 0xA0 puts ink at x = 0 and x = 2
        // and paper elsewhere.
        for (int x = 0; x < 8; ++x)
            tile.setPixel(x, y, (row & (0x80 >> x)) ? ink : paper);
    }
    // The pattern is anchored at the control's origin, as a brush is.
    painter.setBrushOrigin(0, 0);
    // The three-pixel margin keeps the fill clear of the frame. Because the origin is fixed, an
    // item whose fill starts at y = 27 begins with pattern row 3, not row 0.
    painter.fillRect(rect.adjusted(3, 3, -3, -3), QBrush(QPixmap::fromImage(tile)));
}
