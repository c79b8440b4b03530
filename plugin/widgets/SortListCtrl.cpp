/*
 * Implements a sortable report list on top of QTableView: a model holds the texts, a delegate
 * passes the painting back to the list, and the header keeps the sort keys and draws their arrows.
 * A header click changes the keys, Resort() turns them into a row order, and the model applies
 * that order in one step so that selection and focus follow. Fonts and cell pictures are looked up
 * by a row's data number, not by its position, and so survive sorting. Column layout and sort keys
 * go to the application profile under the control's id, and RestoreSort() needs the columns to be
 * in place first.
 */
#include "SortListCtrl.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdio>

#include "AppProfile.h"

// ---------------------------------------------------------------- bitmaps

namespace {

// A static inside the function is built on first use, so images can be registered even while other
// global objects are still being constructed.
std::map<int, QImage>& BitmapTable()
{
    static std::map<int, QImage> table;
    return table;
}

// The header skin: vertical gradient strips 16 pixels high.
QImage SkinStrip(int width, QColor top, QColor bottom)
{
    QImage image(width, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y) {
        // Dividing by 15, not 16, makes the last line exactly the bottom colour: red going from
        // 236 to 176 gives 236 at y = 0 and 176 at y = 15.
        const double t = y / 15.0;
        const QColor c(static_cast<int>(top.red() + (bottom.red() - top.red()) * t),
                       static_cast<int>(top.green() + (bottom.green() - top.green()) * t),
                       static_cast<int>(top.blue() + (bottom.blue() - top.blue()) * t));
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, c);
    }
    return image;
}

const QColor kSkinFill(191, 219, 255);
const QColor kGridFrame(196, 196, 196);

}  // namespace

void RegisterBitmapResource(int id, const QImage& image)
{
    // A second image under the same number replaces the first. Registered images are looked up
    // before the built-in ones, so this can also replace a header strip.
    BitmapTable()[id] = image;
}

// Registered images come first, then the three built-in strips, which are built anew on each call.
// An unknown number gives a null image. The header and the row bitmaps ask again at every paint,
// so they pick up a newly registered image at their next repaint.
QImage LoadBitmapResource(int id)
{
    auto it = BitmapTable().find(id);
    if (it != BitmapTable().end())
        return it->second;
    switch (id) {
    case 3304:
        return SkinStrip(1, QColor(236, 244, 255), QColor(176, 205, 245));
    case 3305:
        return SkinStrip(2, QColor(255, 255, 255), QColor(214, 230, 252));
    case 3306:
        return SkinStrip(2, QColor(150, 178, 220), QColor(110, 140, 190));
    default:
        return {};
    }
}

CImageStrip::CImageStrip(const QImage& bitmap, int cellWidth, int cellHeight, int row)
{
    // Leaving before loaded_ is set is what makes StripFor() pass over a strip without a bitmap.
    if (bitmap.isNull())
        return;
    // ARGB32 gives each pixel an alpha byte and lets a line be read as QRgb values. The comparison
    // below ignores alpha, and writing 0 makes the pixel fully transparent. The caller's image
    // keeps its green, because QImage detaches before it is written to.
    bitmap_ = bitmap.convertToFormat(QImage::Format_ARGB32);
    // Pure green is the clear colour of every strip.
    for (int y = 0; y < bitmap_.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap_.scanLine(y));
        for (int x = 0; x < bitmap_.width(); ++x)
            if ((line[x] & 0x00FFFFFFu) == 0x0000FF00u)
                line[x] = 0;
    }
    cellWidth_ = cellWidth;
    cellHeight_ = cellHeight;
    row_ = row;
    loaded_ = true;
}

// Cuts cell n out of the strip's row and gives a null pixmap when there is no such cell.
QPixmap CImageStrip::Picture(int n) const
{
    if (!loaded_ || n < 0 || cellWidth_ <= 0 || cellHeight_ <= 0)
        return {};
    // With cells of 16 by 16 in row 1, picture 2 is the square at (32, 16). A cell that lies only
    // partly inside the bitmap counts as missing.
    const QRect r(n * cellWidth_, row_ * cellHeight_, cellWidth_, cellHeight_);
    if (!bitmap_.rect().contains(r))
        return {};
    return QPixmap::fromImage(bitmap_.copy(r));
}

// ---------------------------------------------------------------- model

class CSortListModel : public QAbstractTableModel {
public:
    struct Column {
        QString heading;
        int format = LVCFMT_LEFT;
    };
    // One record of the list, moved as a whole when sorting. It may hold fewer cells than there
    // are columns, and the missing ones read as empty text. The data number links the row to its
    // bold and italic marks and to its cell pictures.
    struct Row {
        std::vector<std::string> cells;
        std::uint32_t data = 0;
        std::map<int, int> bitmaps;  // column -> bitmap number (older form)
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A valid parent would be a cell, and cells of a flat table have no children, so Qt
        // expects 0 here.
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only the text is offered. Colours, fonts, pictures and alignment are worked out by the
        // list when it paints, so other roles get an empty variant.
        if (role == Qt::DisplayRole && index.isValid())
            return QString::fromStdString(Cell(index.row(), index.column()));
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < static_cast<int>(columns.size()))
            return columns[static_cast<std::size_t>(section)].heading;
        return {};
    }

    // Tolerates any row and column by answering a shared empty string. The result is a reference
    // into the row, so it holds only until that cell or the row vectors change.
    const std::string& Cell(int row, int column) const
    {
        static const std::string empty;
        if (row < 0 || row >= static_cast<int>(rows.size()) || column < 0)
            return empty;
        const auto& cells = rows[static_cast<std::size_t>(row)].cells;
        return column < static_cast<int>(cells.size()) ? cells[static_cast<std::size_t>(column)] : empty;
    }
    // The row must exist and the column must not be negative; the list checks both before calling.
    // A short row is widened with empty cells up to the column.
    void SetCell(int row, int column, const std::string& text)
    {
        auto& cells = rows[static_cast<std::size_t>(row)].cells;
        if (static_cast<int>(cells.size()) <= column)
            cells.resize(static_cast<std::size_t>(column) + 1);
        cells[static_cast<std::size_t>(column)] = text;
        emit dataChanged(index(row, column), index(row, column));
    }
    // The position must lie between 0 and the column count. Qt requires the change to happen
    // between the begin and end calls, so that the header and the view keep their sections in
    // step.
    void InsertColumn(int at, Column c)
    {
        beginInsertColumns({}, at, at);
        columns.insert(columns.begin() + at, std::move(c));
        // Only rows that reach the new column need shifting. Inserting at 1 turns the cells {a, b}
        // into {a, empty, b}, while {a} stays as it is because its missing cells read as empty
        // anyway.
        for (auto& r : rows)
            if (static_cast<int>(r.cells.size()) > at)
                r.cells.insert(r.cells.begin() + at, std::string());
        endInsertColumns();
    }
    void RemoveColumn(int at)
    {
        beginRemoveColumns({}, at, at);
        columns.erase(columns.begin() + at);
        // The mirror of InsertColumn(): later cells move one place left, and rows too short to
        // have this cell are left alone.
        for (auto& r : rows)
            if (static_cast<int>(r.cells.size()) > at)
                r.cells.erase(r.cells.begin() + at);
        endRemoveColumns();
    }
    void InsertRow(int at, Row r)
    {
        // Announcing the insertion lets the view shift its selection and current row, so they stay
        // on the same records.
        beginInsertRows({}, at, at);
        rows.insert(rows.begin() + at, std::move(r));
        endInsertRows();
    }
    void RemoveRow(int at)
    {
        beginRemoveRows({}, at, at);
        rows.erase(rows.begin() + at);
        endRemoveRows();
    }
    void Clear()
    {
        // A reset keeps the columns, but the view drops its selection and current row along with
        // the rows.
        beginResetModel();
        rows.clear();
        endResetModel();
    }
    // Puts the rows in the given order; selection and focus follow them.
    void ApplyOrder(const std::vector<int>& order)
    {
        // Must be sent before any row moves, because the selection model saves its ranges as
        // persistent indexes when it receives this signal.
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // order[i] is the old row that goes to place i, and newPos is the reverse map. The order
        // {2, 0, 1} gives newPos {1, 2, 0}, so a selection on old row 2 ends on row 0. Each row
        // must occur exactly once, since its contents are moved out below.
        std::vector<int> newPos(rows.size());
        std::vector<Row> sorted;
        sorted.reserve(rows.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            newPos[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
            sorted.push_back(std::move(rows[static_cast<std::size_t>(order[i])]));
        }
        rows = std::move(sorted);
        // Selection and focus are held as persistent indexes, which still carry the old row
        // numbers. They are translated here, before layoutChanged tells the views to use them.
        const QModelIndexList old = persistentIndexList();
        QModelIndexList moved;
        moved.reserve(old.size());
        for (const QModelIndex& i : old)
            moved.push_back(index(newPos[static_cast<std::size_t>(i.row())], i.column()));
        changePersistentIndexList(old, moved);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    std::vector<Column> columns;
    std::vector<Row> rows;
};

// ---------------------------------------------------------------- delegate

class CSortListDelegate : public QStyledItemDelegate {
public:
    explicit CSortListDelegate(CSortListCtrl* list) : QStyledItemDelegate(list), list_(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The base class is not called, so the style draws nothing of its own in a cell, not even
        // the selection.
        list_->PaintCell(*painter, option.rect, index.row(), index.column());
    }

private:
    CSortListCtrl* list_;
};

// ---------------------------------------------------------------- header

CSortHeaderCtrl::CSortHeaderCtrl(bool skinned, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), skinned_(skinned)
{
    setSectionsClickable(true);
    setHighlightSections(false);
    setStretchLastSection(false);
    setSectionResizeMode(QHeaderView::Interactive);
    // Lets the user drag a column down to a single pixel.
    setMinimumSectionSize(1);
    setDefaultAlignment(Qt::AlignCenter);
    if (skinned_) {
        QFont::insertSubstitutions(QStringLiteral("Microsoft Sans Serif"),
                                   {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
        QFont caption(QStringLiteral("Microsoft Sans Serif"));
        caption.setPointSizeF(8.5);
        setFont(caption);
        // Font height plus 6, but at least 18 pixels: a font 14 high gives 20, one 11 high gives
        // 18.
        setFixedHeight(std::max(QFontMetrics(caption).height() + 6, 18));
    }
}

bool CSortHeaderCtrl::SetSortColumn(int column, bool ascending)
{
    // The header is a scroll area, so the repaint has to be asked of its viewport, where the
    // sections are drawn.
    keys_.SetSortColumn(column, ascending);
    viewport()->update();
    return true;
}

void CSortHeaderCtrl::RemoveSortColumn(int column)
{
    keys_.RemoveSortColumn(column);
    viewport()->update();
}

void CSortHeaderCtrl::ClearSort(bool repaint)
{
    keys_.ClearSort();
    // A caller that sets new keys straight afterwards can pass false and leave the repaint to
    // those calls.
    if (repaint)
        viewport()->update();
}

// Draws the arrow of a key column one character width after the caption, or nothing when the
// column is no sort key or has too little room. Both forms of the header use it; they differ only
// in the caption end they pass in.
void CSortHeaderCtrl::DrawSortMark(QPainter& painter, const QRect& rect, int column, int captionRight) const
{
    bool ascending = true;
    int priority = 0;
    if (!keys_.GetSortColumn(column, ascending, priority))
        return;
    const int unit = std::max(painter.fontMetrics().horizontalAdvance(QLatin1Char('X')), 1);
    // A header 20 pixels high gets an arrow of 8. Below a height of 8 the result is under 3
    // pixels, and no arrow is drawn.
    const int side = static_cast<int>(rect.height() * 0.4);
    if (side < 3)
        return;
    // The arrow follows the caption but stops one character width short of the right edge. When
    // even that place would touch the column's left edge, it is left out.
    const int left = std::min(captionRight + unit, rect.right() - unit - side);
    if (left < rect.left() + 2)
        return;
    // Centred in height, and raised by 2 pixels when several keys exist, to make room for the
    // priority marks below.
    const int top = rect.top() + (rect.height() - side) / 2 - (keys_.GetKeyCount() > 1 ? 2 : 0);
    QPolygon arrow;
    // An ascending key points down, with the flat side on top; a descending key points up.
    if (ascending)
        arrow << QPoint(left, top) << QPoint(left + side, top) << QPoint(left + side / 2, top + side);
    else
        arrow << QPoint(left + side / 2, top) << QPoint(left + side, top + side) << QPoint(left, top + side);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // The outline is drawn twice, first light and then dark and slightly offset, which gives the
    // arrow a raised edge.
    painter.setPen(QPen(palette().color(QPalette::Light), 1));
    painter.drawPolygon(arrow);
    painter.setPen(QPen(palette().color(QPalette::Dark), 1));
    painter.drawPolygon(arrow.translated(-2, -1));
    // Priority marks under the arrow for the first three keys.
    if (keys_.GetKeyCount() > 1 && priority < 4) {
        // The marks are bars 1 pixel wide with gaps of 2, so one, two or three of them span 1, 4
        // or 7 pixels. The span is centred under the arrow.
        const int span = priority * 3 - 2;
        const int x0 = left + (side - span) / 2;
        const int y0 = top + side + 2;
        for (int i = 0; i < priority; ++i)
            painter.fillRect(x0 + i * 3, y0, 1, 4, Qt::black);
    }
    painter.restore();
}

// Paints one header section in either form. The skinned form does all the drawing itself in
// layers: fill, edges, caption, arrow.
void CSortHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    bool ascending = true;
    int priority = 0;
    const bool key = keys_.GetSortColumn(logicalIndex, ascending, priority);
    const QString caption = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    if (!skinned_) {
        // Older form: the plain header, the arrow drawn by the header itself.
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        if (key) {
            const int unit = painter->fontMetrics().horizontalAdvance(QLatin1Char('X'));
            // No caption width is known here, so an end is made up: DrawSortMark() adds one
            // character width to it, which puts the arrow at a fixed place two character widths
            // from the right edge.
            DrawSortMark(*painter, rect, logicalIndex, rect.right() - 3 * unit - static_cast<int>(rect.height() * 0.4));
        }
        return;
    }
    painter->save();
    painter->setClipRect(rect);
    painter->fillRect(rect, kSkinFill);
    const QImage fill = LoadBitmapResource(3304);
    const QImage leftEdge = LoadBitmapResource(3305);
    const QImage rightEdge = LoadBitmapResource(3306);
    painter->drawImage(QRect(rect.left(), rect.top(), rect.width(), rect.height()), fill);
    // Asks for the position on screen, not the column number, so the left edge goes to whichever
    // column stands first.
    if (visualIndex(logicalIndex) == 0)
        painter->drawImage(QRect(rect.left(), rect.top(), 2, rect.height()), leftEdge);
    else
        painter->drawImage(QRect(rect.left() - 2, rect.top(), 2, rect.height()), fill);
    // Stretches the fill's first pixel over the whole width, which keeps the top line in one even
    // colour.
    painter->drawImage(QRect(rect.left(), rect.top(), rect.width(), 1), fill, QRect(0, 0, 1, 1));
    // QRect::right() is the last pixel inside, so starting at right() - 1 the two-pixel edge ends
    // exactly at the section's border.
    painter->drawImage(QRect(rect.right() - 1, rect.top(), 2, rect.height()), rightEdge);

    // Caption: centred, cut with an ellipsis; a key column keeps room for
    // its arrow after the caption.
    painter->setFont(font());
    const int unit = std::max(painter->fontMetrics().horizontalAdvance(QLatin1Char('X')), 1);
    QRect text = rect.adjusted(2, 1, -2, -2);
    // Reserves what DrawSortMark() uses: a character width on each side of the arrow plus the
    // arrow itself. With a width of 7 and a height of 20 that is 14 + 8 = 22 pixels.
    if (key)
        text.setRight(text.right() - 2 * unit - static_cast<int>(rect.height() * 0.4));
    const QString shown = painter->fontMetrics().elidedText(caption, Qt::ElideRight, std::max(text.width(), 0));
    painter->setPen(Qt::black);
    if (text.width() > 0)
        painter->drawText(text, Qt::AlignCenter | Qt::TextSingleLine, shown);
    const int captionWidth = painter->fontMetrics().horizontalAdvance(shown);
    // Right end of the centred caption: a text area of 80 starting at 2 with a caption of 40 gives
    // 2 + 60 = 62.
    const int captionRight = text.left() + (text.width() + captionWidth) / 2;
    DrawSortMark(*painter, rect, logicalIndex, captionRight);
    painter->restore();
}

void CSortHeaderCtrl::paintEvent(QPaintEvent* event)
{
    QHeaderView::paintEvent(event);
    if (!skinned_)
        return;
    // The part of the header right of the last column carries the skin too.
    int right = 0;
    // Takes the furthest right edge among the shown sections, because the highest column number
    // need not be the rightmost one.
    for (int i = 0; i < count(); ++i)
        if (!isSectionHidden(i))
            right = std::max(right, sectionViewportPosition(i) + sectionSize(i));
    if (right < viewport()->width()) {
        QPainter painter(viewport());
        const QRect rest(right, 0, viewport()->width() - right, viewport()->height());
        painter.fillRect(rest, kSkinFill);
        painter.drawImage(rest, LoadBitmapResource(3304));
    }
}

// ---------------------------------------------------------------- progress

CSortProgressCtrl::CSortProgressCtrl(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, 100);
    // The style's own percentage text is switched off because paintEvent() writes its own.
    setTextVisible(false);
}

void CSortProgressCtrl::paintEvent(QPaintEvent* event)
{
    QProgressBar::paintEvent(event);
    // A bar that has not been given a value yet stands at -1 and shows no text.
    if (value() > 100 || value() < 0)
        return;
    QPainter painter(this);
    painter.setFont(parentWidget() ? parentWidget()->font() : font());
    const QString text = QString::asprintf("%i%%", value());
    const QFontMetrics fm = painter.fontMetrics();
    const int w = fm.horizontalAdvance(text);
    const int x = (width() - w) / 2;
    const int y = (height() - fm.height()) / 2;
    // A patch in the button colour lies behind the number, so it stays readable whether or not the
    // bar has reached it.
    painter.fillRect(QRect(x - 2, y, w + 8, fm.height()), palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
}

// ---------------------------------------------------------------- list

CSortListCtrl::CSortListCtrl(QWidget* parent, int extraRowHeight)
    : QTableView(parent), model_(new CSortListModel(this)), header_(new CSortHeaderCtrl(extraRowHeight < 0, this)),
      older_(extraRowHeight >= 0)
{
    // A negative extraRowHeight selects the current form with the skinned header. Zero or more
    // selects the older form with the plain header and without the popup menu.
    setModel(model_);
    setHorizontalHeader(header_);
    setItemDelegate(new CSortListDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    const int defaultHeight = verticalHeader()->defaultSectionSize();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The current form has rows of 18 pixels; the older one adds the extra height to the style's
    // default, so 4 on a default of 24 gives 28.
    verticalHeader()->setDefaultSectionSize(older_ ? defaultHeight + extraRowHeight : 18);
    // White cells with a dark ink of their own: a skinned dialog's light text
    // would not show on them.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);

    // The signal does not carry the modifier keys, so Ctrl is queried at the moment of the click.
    connect(header_, &QHeaderView::sectionClicked, this, [this](int column) {
        ColumnClick(column, (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0);
    });
    connect(header_, &QHeaderView::sectionResized, this, [this](int, int, int) {
        // Widths set while the header is hidden, as when columns are built before the first show,
        // must not overwrite the stored layout.
        if (header_->isVisible())
            SaveState();
    });
}

CSortListCtrl::~CSortListCtrl() = default;

// The position is clamped, so -1 inserts at the front and 99 in a list of three columns appends at
// 3. The result is the position really used.
int CSortListCtrl::InsertColumn(int column, const QString& heading, int format, int width)
{
    column = std::clamp(column, 0, GetColumnCount());
    model_->InsertColumn(column, {heading, format});
    // The header gets its section from the model's insertion signal, so the width can be set only
    // after it.
    header_->resizeSection(column, std::max(width, 0));
    return column;
}

bool CSortListCtrl::DeleteColumn(int column)
{
    if (column < 0 || column >= GetColumnCount())
        return false;
    model_->RemoveColumn(column);
    return true;
}

int CSortListCtrl::GetColumnCount() const
{
    return static_cast<int>(model_->columns.size());
}

QString CSortListCtrl::GetColumnHeading(int column) const
{
    // Like the other getters here, a column out of range gives a neutral answer, not an error.
    return column >= 0 && column < GetColumnCount() ? model_->columns[static_cast<std::size_t>(column)].heading
                                                     : QString();
}

int CSortListCtrl::GetColumnFormat(int column) const
{
    return column >= 0 && column < GetColumnCount() ? model_->columns[static_cast<std::size_t>(column)].format
                                                     : LVCFMT_LEFT;
}

int CSortListCtrl::GetColumnWidth(int column) const
{
    return column >= 0 && column < GetColumnCount() ? header_->sectionSize(column) : 0;
}

void CSortListCtrl::SetColumnWidth(int column, int width)
{
    if (column >= 0 && column < GetColumnCount())
        header_->resizeSection(column, std::max(width, 0));
}

// Clamps the position as InsertColumn() does. The new row holds only its first cell and a data
// number of 0, and it is not sorted into place.
int CSortListCtrl::InsertItem(int row, const QString& text)
{
    row = std::clamp(row, 0, GetItemCount());
    CSortListModel::Row r;
    r.cells.push_back(text.toStdString());
    model_->InsertRow(row, std::move(r));
    return row;
}

bool CSortListCtrl::DeleteItem(int row)
{
    if (row < 0 || row >= GetItemCount())
        return false;
    model_->RemoveRow(row);
    return true;
}

void CSortListCtrl::DeleteAllItems()
{
    // Columns, sort keys, font marks and pictures all stay for the next filling.
    model_->Clear();
}

int CSortListCtrl::GetItemCount() const
{
    return static_cast<int>(model_->rows.size());
}

QString CSortListCtrl::GetItemText(int row, int column) const
{
    return QString::fromStdString(model_->Cell(row, column));
}

bool CSortListCtrl::SetItemText(int row, int column, const QString& text)
{
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= std::max(GetColumnCount(), 1))
        return false;
    model_->SetCell(row, column, text.toStdString());
    return true;
}

std::uint32_t CSortListCtrl::GetItemData(int row) const
{
    // 0 means either no such row or a row whose number was never set; the two cannot be told
    // apart.
    return row >= 0 && row < GetItemCount() ? model_->rows[static_cast<std::size_t>(row)].data : 0;
}

bool CSortListCtrl::SetItemData(int row, std::uint32_t data)
{
    if (row < 0 || row >= GetItemCount())
        return false;
    model_->rows[static_cast<std::size_t>(row)].data = data;
    return true;
}

// Reports only the states asked for in the mask. Focus here means the view's current row, whether
// or not the list has the keyboard.
unsigned CSortListCtrl::GetItemState(int row, unsigned mask) const
{
    unsigned state = 0;
    if ((mask & LVIS_FOCUSED) && currentIndex().isValid() && currentIndex().row() == row)
        state |= LVIS_FOCUSED;
    if ((mask & LVIS_SELECTED) && selectionModel()->isRowSelected(row, {}))
        state |= LVIS_SELECTED;
    return state;
}

bool CSortListCtrl::SetItemState(int row, unsigned state, unsigned mask)
{
    if (row < 0 || row >= GetItemCount())
        return false;
    const QModelIndex index = model_->index(row, 0);
    // The index names only column 0; the Rows flag extends the change to the whole row, and other
    // selected rows are left alone.
    if (mask & LVIS_SELECTED)
        selectionModel()->select(index, ((state & LVIS_SELECTED) ? QItemSelectionModel::Select
                                                                  : QItemSelectionModel::Deselect) |
                                            QItemSelectionModel::Rows);
    // Focus can be given but not taken away: a mask with the focus bit and a state without it
    // changes nothing. NoUpdate keeps the move from altering the selection.
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    return true;
}

void CSortListCtrl::SetCellText(int row, int column, const QString& text)
{
    if (row < 0 || row >= GetItemCount() || column < 0)
        return;
    // Empty text is stored as a single space, so GetItemText() later answers a space, not an empty
    // string.
    model_->SetCell(row, column, text.isEmpty() ? std::string(" ") : text.toStdString());
}

bool CSortListCtrl::SetColumnImages(int column, int bitmapId, int cellWidth, int cellHeight, int row)
{
    // The strip keeps its own copy of the pixels, so an image registered later under the same
    // number does not reach it. An unknown number leaves an unloaded strip, and the answer is
    // still true.
    columnStrips_[column] = std::make_unique<CImageStrip>(LoadBitmapResource(bitmapId), cellWidth, cellHeight, row);
    viewport()->update();
    return true;
}

bool CSortListCtrl::SetCellImages(std::uint32_t itemData, int column, const QImage& bitmap, int cellWidth,
                                  int cellHeight, int row)
{
    // Keyed by the data number, so the pictures move with the record when sorting, and rows that
    // share a number share the pictures. An earlier strip under the same key is freed.
    cellStrips_[{itemData, column}] = std::make_unique<CImageStrip>(bitmap, cellWidth, cellHeight, row);
    viewport()->update();
    return true;
}

bool CSortListCtrl::SetCellImages(std::uint32_t itemData, int column, int bitmapId, int cellWidth, int cellHeight,
                                  int row)
{
    return SetCellImages(itemData, column, LoadBitmapResource(bitmapId), cellWidth, cellHeight, row);
}

// Older way to put a picture into a cell. Only the number is kept, in the row's own record, and
// LayoutCell() looks the image up when painting; the size comes from the image.
bool CSortListCtrl::SetCellBitmap(int row, int column, int bitmapId, int width, int height, int flags)
{
    (void)width;
    (void)height;
    (void)flags;
    if (row < 0 || row >= GetItemCount() || column < 0)
        return false;
    model_->rows[static_cast<std::size_t>(row)].bitmaps[column] = bitmapId;
    viewport()->update();
    return true;
}

void CSortListCtrl::SetRowBold(std::uint32_t itemData, bool on, bool repaint)
{
    // 0 stands for the current row. Without a current row it stays 0, and the mark then applies to
    // the rows whose data number is 0.
    if (itemData == 0 && currentIndex().isValid())
        itemData = GetItemData(currentIndex().row());
    // RowFont() tests this set by data number, so one call changes all rows that carry the same
    // number.
    if (on)
        bold_.insert(itemData);
    else
        bold_.erase(itemData);
    if (repaint)
        viewport()->update();
}

// Follows the rules of SetRowBold(), with a set of its own so that a row can be both bold and
// italic.
void CSortListCtrl::SetRowItalic(std::uint32_t itemData, bool on, bool repaint)
{
    if (itemData == 0 && currentIndex().isValid())
        itemData = GetItemData(currentIndex().row());
    if (on)
        italic_.insert(itemData);
    else
        italic_.erase(itemData);
    if (repaint)
        viewport()->update();
}

void CSortListCtrl::DeselectAll()
{
    selectionModel()->clearSelection();
}

// An invalid row such as -1 just clears the selection and leaves the current row where it was.
void CSortListCtrl::SelectOnly(int row)
{
    DeselectAll();
    if (row < 0 || row >= GetItemCount())
        return;
    SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    scrollTo(model_->index(row, 0), QAbstractItemView::EnsureVisible);
}

// Finds the cell at a viewport point by adding up column widths. Right of the last column both
// results are -1; below the last row only the row is -1, while the column is still filled in.
int CSortListCtrl::HitTestCell(int x, int y, int& column) const
{
    const int row = rowAt(y);
    // Starts left of the viewport by the scrolled amount. With widths 50 and 80 scrolled by 20,
    // the columns cover -20 to 29 and 30 to 109, so x = 40 is in column 1.
    int left = -horizontalOffset();
    for (int c = 0; c < GetColumnCount(); ++c) {
        const int w = header_->sectionSize(c);
        if (x >= left && x < left + w) {
            column = c;
            return row;
        }
        left += w;
    }
    column = -1;
    return -1;
}

// The rectangle is in viewport coordinates and may lie outside the visible part. On false it is
// left untouched.
bool CSortListCtrl::GetCellRect(int row, int column, QRect& rect) const
{
    if (column < 0 || column >= GetColumnCount() || row < 0 || row >= GetItemCount())
        return false;
    int left = -horizontalOffset();
    for (int c = 0; c < column; ++c)
        left += header_->sectionSize(c);
    rect = QRect(left, rowViewportPosition(row), header_->sectionSize(column), rowHeight(row));
    return true;
}

int CSortListCtrl::GetColumnsWidth() const
{
    int total = 0;
    for (int c = 0; c < GetColumnCount(); ++c)
        total += header_->sectionSize(c);
    return total;
}

// Adds up whole rows from the first visible one: rows of 18 in a viewport of 60 give 54, since a
// fourth would reach 72. An empty list gives 0.
int CSortListCtrl::GetVisibleRowsHeight() const
{
    const int first = std::max(rowAt(0), 0);
    int sum = 0;
    for (int r = first; r < GetItemCount(); ++r) {
        if (sum + rowHeight(r) >= viewport()->height())
            break;
        sum += rowHeight(r);
    }
    return sum;
}

void CSortListCtrl::DeleteAllColumns()
{
    // Removing from the end means no remaining cells have to be shifted.
    while (GetColumnCount() > 0)
        model_->RemoveColumn(GetColumnCount() - 1);
    DeleteAllItems();
}

void CSortListCtrl::FitLastColumn()
{
    std::vector<int> widths;
    for (int c = 0; c < GetColumnCount(); ++c)
        widths.push_back(header_->sectionSize(c));
    // The widths are adjusted in the vector first and written back together, so the calculation
    // does not depend on sections that are already resized.
    FitLastColumnWidths(widths, viewport()->width());
    for (int c = 0; c < GetColumnCount(); ++c)
        header_->resizeSection(c, widths[static_cast<std::size_t>(c)]);
}

void CSortListCtrl::EnableHeaderSort(bool on)
{
    headerSort_ = on;
    // Switching sorting off drops the keys and their arrows but leaves the rows in their present
    // order.
    if (!on)
        header_->ClearSort();
}

void CSortListCtrl::SetItemDrawMode(bool grid)
{
    // The mode decides the cell frame, the text margins and which of two settings controls the
    // selection colour.
    grid_ = grid;
    viewport()->update();
}

// A loaded strip for the whole column wins over one for a single record. The strip stays owned by
// the list, so the pointer is good only until that entry is replaced.
CImageStrip* CSortListCtrl::StripFor(int row, int column) const
{
    auto c = columnStrips_.find(column);
    if (c != columnStrips_.end() && c->second->IsLoaded())
        return c->second.get();
    auto k = cellStrips_.find({GetItemData(row), column});
    if (k != cellStrips_.end() && k->second->IsLoaded())
        return k->second.get();
    return nullptr;
}

QFont CSortListCtrl::RowFont(int row) const
{
    QFont f = font();
    const std::uint32_t data = GetItemData(row);
    if (bold_.count(data))
        f.setBold(true);
    if (italic_.count(data))
        f.setItalic(true);
    return f;
}

// A selected row need not look selected: each draw mode has its own setting for that.
bool CSortListCtrl::RowHighlighted(int row) const
{
    if (!selectionModel()->isRowSelected(row, {}))
        return false;
    return grid_ ? highlightSelection_ : showSelectionAlways_;
}

// Works out where a cell's picture and text go, without drawing anything. The row must exist,
// because its record is read directly. The picture takes its place from the left, and the text
// gets what remains, shortened to fit.
CellLayout CSortListCtrl::LayoutCell(int row, int column, const QRect& cell) const
{
    CellLayout out;
    // Grid cells lose 4 pixels of width to margins, the others 10, so a cell of 100 leaves 96 or
    // 90 for the contents.
    QRect textRect = grid_ ? cell.adjusted(3, 0, -1, 0) : cell.adjusted(7, 1, -3, -1);
    std::string text = model_->Cell(row, column);
    int x = textRect.left();
    auto& rowRecord = model_->rows[static_cast<std::size_t>(row)];
    auto bitmap = rowRecord.bitmaps.find(column);
    // A bitmap number set on the row excludes the strips: when its image is missing, the cell
    // shows text only.
    if (bitmap != rowRecord.bitmaps.end()) {
        const QImage image = LoadBitmapResource(bitmap->second);
        if (!image.isNull()) {
            out.bitmapId = bitmap->second;
            const int w = std::min(image.width(), textRect.width());
            out.pictureRect = QRect(x, textRect.top() + (textRect.height() - image.height()) / 2, w, image.height());
            x += w + 2;
        }
    } else if (const CImageStrip* strip = StripFor(row, column)) {
        // In a column with a strip the cell text also carries the picture number, which is split
        // off here. The room for the picture is reserved even when there is none, so the texts
        // line up.
        const PictureText picture = ParsePictureText(text);
        out.picture = picture.picture;
        text = picture.text;
        const int w = std::min(strip->CellWidth(), textRect.width());
        out.pictureRect =
            QRect(x, textRect.top() + (textRect.height() - strip->CellHeight()) / 2, w, strip->CellHeight());
        x += w + 2;
    }
    // Measured in the row's own font, since bold text is wider. PaintCell() has to draw with the
    // same font or the shortening would not fit.
    const QFontMetrics fm(RowFont(row));
    // The + 1 is there because right() is the last pixel inside. For a plain cell of 100 at 0 with
    // a picture of 16, the text starts at 7 + 16 + 2 = 25 and has 97 - 25 = 72 pixels.
    const int available = textRect.right() + 1 - x;
    bool shortened = false;
    const std::string shown = ShortenText(
        text, available, [&fm](const std::string& s) { return fm.horizontalAdvance(QString::fromStdString(s)); },
        shortened);
    out.text = QString::fromStdString(shown);
    out.shortened = shortened;
    out.textRect = QRect(x, textRect.top(), std::max(available, 0), textRect.height());
    const int format = GetColumnFormat(column);
    // Shortened text fills its space and goes left whatever the column's format.
    out.align = shortened ? Qt::AlignLeft
                          : (format == LVCFMT_RIGHT ? Qt::AlignRight
                                                    : (format == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft));
    return out;
}

// Called by the delegate for each visible cell. It draws background, frame, picture and text in
// that order, and saves the painter's state because the view goes on using the same painter for
// the next cell.
void CSortListCtrl::PaintCell(QPainter& painter, const QRect& cell, int row, int column) const
{
    const bool highlighted = RowHighlighted(row);
    painter.save();
    painter.fillRect(cell, highlighted ? palette().color(QPalette::Highlight) : palette().color(QPalette::Base));
    if (grid_) {
        painter.setPen(kGridFrame);
        // drawRect() covers one pixel more than the rectangle's size, so it is reduced to keep the
        // frame inside the cell.
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
    }
    const CellLayout layout = LayoutCell(row, column, cell);
    if (layout.bitmapId != 0) {
        painter.drawImage(layout.pictureRect.topLeft(), LoadBitmapResource(layout.bitmapId),
                          QRect(0, 0, layout.pictureRect.width(), layout.pictureRect.height()));
    } else if (layout.picture >= 0) {
        if (const CImageStrip* strip = StripFor(row, column)) {
            const QPixmap picture = strip->Picture(layout.picture);
            // A number past the end of the strip gives no picture; its place just stays empty.
            if (!picture.isNull())
                painter.drawPixmap(layout.pictureRect.topLeft(), picture,
                                   QRect(0, 0, layout.pictureRect.width(), layout.pictureRect.height()));
        }
    }
    painter.setFont(RowFont(row));
    painter.setPen(highlighted ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text));
    painter.setClipRect(cell);
    painter.drawText(layout.textRect, static_cast<int>(layout.align | Qt::AlignVCenter | Qt::TextSingleLine),
                     layout.text);
    painter.restore();
}

void CSortListCtrl::paintEvent(QPaintEvent* event)
{
    // The base class paints the cells first, so the focus frame ends up on top of them.
    QTableView::paintEvent(event);
    // A dotted frame around the row that has the focus.
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !hasFocus())
        return;
    QPainter painter(viewport());
    QPen pen(palette().color(QPalette::Text));
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    // Spans all columns, including those scrolled out of view, so the frame's ends show only when
    // the row's ends do.
    const QRect row(-horizontalOffset(), rowViewportPosition(current.row()), GetColumnsWidth(),
                    rowHeight(current.row()));
    painter.drawRect(row.adjusted(0, 0, -1, -1));
}

void CSortListCtrl::ColumnClick(int column, bool ctrl)
{
    if (!headerSort_ || column < 0 || column >= GetColumnCount())
        return;
    header_->Keys().ColumnClick(column, ctrl);
    header_->viewport()->update();
    // Without automatic sorting the click changes only the keys and arrows; the rows wait for
    // Ctrl+S.
    if (autoResort_)
        Resort();
}

void CSortListCtrl::Resort()
{
    sorter_.ClearKeys();
    const CSortKeys& keys = header_->Keys();
    // Priorities count from 1, and adding the keys in that order makes the first one the main key.
    // The sorter takes 1 for ascending and -1 for descending.
    for (int p = 1; p <= keys.GetKeyCount(); ++p) {
        bool ascending = true;
        int column = 0;
        if (keys.GetSortKey(p, ascending, column))
            sorter_.AddKey(column, ascending ? 1 : -1);
    }
    if (sorter_.GetKeyCount() > 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The sort only reads the rows and answers an order. That keeps the text pointers it is
        // given valid, because nothing moves until ApplyOrder().
        const std::vector<int> order = sorter_.Sort(
            GetItemCount(), [this](int row, int column) { return model_->Cell(row, column).c_str(); },
            [this](int percent) { ShowSortProgress(percent); });
        model_->ApplyOrder(order);
        QApplication::restoreOverrideCursor();
    }
    // Runs without any keys too, so that a cleared sort is stored as well.
    SaveState();
}

void CSortListCtrl::ShowSortProgress(int percent)
{
    // A report of 100 or more removes the bar, and the next lower report creates a new one.
    if (percent >= 100) {
        delete progress_;
        return;
    }
    if (!progress_) {
        progress_ = new CSortProgressCtrl(this);
        // Three quarters of the list's width, centred: a list 400 wide gets a bar of 300 starting
        // at 50.
        const int w = width() * 3 / 4;
        progress_->setGeometry((width() - w) / 2, (height() - 20) / 2, w, 20);
        progress_->show();
        // Counts the bars that were created, not the progress reports.
        ++progressShows_;
    }
    progress_->setValue(std::max(percent, 0));
    if (progress_->isVisible())
        progress_->repaint();
}

QString CSortListCtrl::ProfileKey(const char* prefix) const
{
    // Id 1001 gives "Header:000003E9". Lists that save their state need different ids, or they
    // would share one entry.
    return QString::asprintf("%s:%08X", prefix, static_cast<unsigned>(ctrlId_));
}

void CSortListCtrl::SaveState()
{
    // The resize and sort handlers call this freely; the switch is tested here, in one place.
    if (!saveState_)
        return;
    std::vector<ColumnSpec> columns;
    for (int c = 0; c < GetColumnCount(); ++c) {
        ColumnSpec spec;
        spec.title = GetColumnHeading(c).left(259).toStdString();
        spec.width = GetColumnWidth(c);
        const int format = GetColumnFormat(c);
        // The same letters that ApplyColumnSpec() understands; a format that is neither right nor
        // centred is stored as left.
        spec.align = format == LVCFMT_RIGHT ? 'R' : (format == LVCFMT_CENTER ? 'C' : 'L');
        columns.push_back(spec);
    }
    const std::string header = FormatHeaderState(columns);
    const std::string sort = headerSort_ ? FormatSortState(header_->Keys()) : std::string();
    AppProfileWriteString("ListControls", ProfileKey("Header").toUtf8().constData(), header.c_str());
    AppProfileWriteString("ListControls", ProfileKey("Sort").toUtf8().constData(), sort.c_str());
}

// Takes the stored keys when saving is on and something was stored, otherwise the caller's
// default. The parser is given the column count, so the columns must be created before this call.
void CSortListCtrl::RestoreSort(const QString& defaultSpec)
{
    QString spec = QStringLiteral("Default");
    if (saveState_)
        spec = QString::fromUtf8(
            AppProfileGetString("ListControls", ProfileKey("Sort").toUtf8().constData(), "Default").c_str());
    if (spec == QLatin1String("Default"))
        spec = defaultSpec;
    // The old keys have to go first, because SetSortColumn() adds to what is there. The order of
    // the calls sets the priorities.
    header_->ClearSort();
    for (const SortSpecKey& key : ParseSortSpec(spec.toStdString(), GetColumnCount()))
        header_->SetSortColumn(key.column, key.ascending);
    Resort();
}

bool CSortListCtrl::ApplyColumnSpec(const QString& spec)
{
    // Unlike DeleteAllColumns(), this keeps the rows, though they lose the texts of the removed
    // columns.
    while (GetColumnCount() > 0)
        model_->RemoveColumn(GetColumnCount() - 1);
    int at = 0;
    for (const ColumnSpec& c : ParseColumnSpec(spec.toStdString())) {
        const int format = c.align == 'R' ? LVCFMT_RIGHT : (c.align == 'C' ? LVCFMT_CENTER : LVCFMT_LEFT);
        InsertColumn(at++, QString::fromStdString(c.title), format, c.width);
    }
    // The constructor always creates the header, so the answer is true even when the spec yields
    // no columns.
    return header_ != nullptr;
}

// Builds the menu without showing it. The older form and a disabled popup give null, which callers
// must check. A row out of range gives a menu with the default entry only.
QMenu* CSortListCtrl::CreatePopup(int row)
{
    if (older_ || popupDisabled_)
        return nullptr;
    auto* menu = new QMenu(this);
    QAction* values = menu->addAction(QStringLiteral("Valori Record"));
    values->setData(kValuesCommand);
    menu->setDefaultAction(values);
    if (row >= 0 && row < GetItemCount())
        for (int c = 0; c < GetColumnCount(); ++c) {
            // The entries show the values; choosing one does nothing.
            QAction* entry = menu->addAction(GetColumnHeading(c) + QStringLiteral(": ") + GetItemText(row, c));
            // Each column has its own command number, counted up from a base, so an entry can be
            // traced back to its column.
            entry->setData(kColumnCommandBase + c);
        }
    return menu;
}

void CSortListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    // The event comes from the viewport, in its coordinates.
    QMenu* menu = CreatePopup(rowAt(event->pos().y()));
    if (!menu)
        return;
    delete popup_;
    popup_ = menu;
    // popup() returns at once while the menu is still open, so the menu has to delete itself when
    // it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CSortListCtrl::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+S may arrive as control character 19, S being the 19th letter, or as the key with its
    // modifier; both are accepted.
    const bool ctrlS = event->text() == QString(QChar(19)) ||
                       (event->key() == Qt::Key_S && (event->modifiers() & Qt::ControlModifier));
    if (ctrlS) {
        // With automatic sorting the rows are already in order, so the key is only swallowed and
        // does not reach the table's own key handling.
        if (!autoResort_)
            Resort();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void CSortListCtrl::mousePressEvent(QMouseEvent* event)
{
    // Focus is taken before the click is handled, so the dotted frame appears on the clicked row.
    setFocus(Qt::MouseFocusReason);
    QTableView::mousePressEvent(event);
}
