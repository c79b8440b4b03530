/*
 * Checks the sortable list from its rules up to its pixels. The first part covers plain functions
 * and classes: the sort keys a header click changes, the sorter that turns keys into a row order,
 * and the text forms of sort state, columns and picture cells. The second part builds real lists,
 * clicks, sends events and compares cell layouts with a grabbed image. The fixture gives each list
 * test a temporary profile, because lists can save their state there. Rows are known by their item
 * data as well as by position, which matters once sorting has moved them.
 */
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QDir>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "AppProfile.h"
#include "ListSortRules.h"
#include "QtTestApp.h"
#include "SortListCtrl.h"

namespace {

// ------------------------------------------------------------ sort keys

TEST(SortKeys, PlainClicksCycleAscendingDescendingUnsorted)
{
    CSortKeys keys;
    bool ascending = false;
    int priority = 0;
    keys.ColumnClick(1, false);
    ASSERT_TRUE(keys.GetSortColumn(1, ascending, priority));
    EXPECT_TRUE(ascending);
    // Priorities count from 1, the first key being the strongest.
    EXPECT_EQ(priority, 1);
    keys.ColumnClick(1, false);
    ASSERT_TRUE(keys.GetSortColumn(1, ascending, priority));
    EXPECT_FALSE(ascending);
    keys.ColumnClick(1, false);
    EXPECT_FALSE(keys.GetSortColumn(1, ascending, priority));
    EXPECT_EQ(keys.GetKeyCount(), 0);

    // A click on another column restarts from that column alone.
    keys.ColumnClick(0, false);
    keys.ColumnClick(2, true);
    // Columns 0 and 2 are both keys at this point; a click without Ctrl drops them together.
    keys.ColumnClick(3, false);
    EXPECT_EQ(keys.GetKeyCount(), 1);
    EXPECT_TRUE(keys.GetSortColumn(3, ascending, priority));
}

TEST(SortKeys, CtrlAppendsAndRemovalCloseTheGap)
{
    CSortKeys keys;
    keys.ColumnClick(0, false);
    keys.ColumnClick(2, true);
    keys.ColumnClick(3, true);
    bool ascending = false;
    int column = -1;
    // GetSortKey looks up by priority and gives the column; GetSortColumn goes the other way.
    ASSERT_TRUE(keys.GetSortKey(3, ascending, column));
    EXPECT_EQ(column, 3);

    // Column 3 moves up from priority 3 to 2. Priorities stay 1 to the key count without holes, so
    // the lookup for priority 3 fails afterwards.
    keys.RemoveSortColumn(2);
    int priority = 0;
    ASSERT_TRUE(keys.GetSortColumn(3, ascending, priority));
    EXPECT_EQ(priority, 2);
    EXPECT_EQ(keys.GetKeyCount(), 2);
    EXPECT_FALSE(keys.GetSortKey(3, ascending, column));

    // Ctrl+click on the only key toggles it and clears nothing.
    CSortKeys one;
    one.ColumnClick(4, false);
    // The Ctrl flag makes the difference only in what happens to other keys; the direction still
    // flips on the same column.
    one.ColumnClick(4, true);
    ASSERT_TRUE(one.GetSortColumn(4, ascending, priority));
    EXPECT_FALSE(ascending);
    EXPECT_EQ(priority, 1);
}

// ------------------------------------------------------------ sorter

struct Table {
    std::vector<std::vector<std::string>> rows;
    CListSorter::CellText Text() const
    {
        // The function holds a pointer to this table and returns pointers into its strings, so the
        // table must outlive the sort and stay unchanged during it.
        return [this](int r, int c) { return rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)].c_str(); };
    }
};

TEST(ListSorter, ByteWiseCaseSensitiveAndStable)
{
    Table t{{{"b", "1"}, {"Z", "2"}, {"a", "3"}, {"Z", "4"}, {"b", "5"}}};
    CListSorter sorter;
    sorter.AddKey(0, 1);
    // The sorter moves nothing itself. It returns the old row numbers in their new order, here the
    // two "Z" rows 1 and 3 first.
    const std::vector<int> order = sorter.Sort(5, t.Text());
    // "Z" (0x5A) before "a" and "b"; equal texts keep their order.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 0, 4}));

    CListSorter down;
    down.AddKey(0, -1);
    // Descending is not the ascending order read backwards, which would give 4, 0, 2, 3, 1. Rows 0
    // and 4 are equal and keep their order.
    EXPECT_EQ(down.Sort(5, t.Text()), (std::vector<int>{0, 4, 2, 1, 3}));
}

TEST(ListSorter, SecondKeyBreaksTiesInItsOwnDirection)
{
    Table t{{{"x", "1"}, {"y", "3"}, {"x", "2"}, {"y", "1"}}};
    CListSorter sorter;
    sorter.AddKey(0, 1);
    sorter.AddKey(1, -1);
    // The "x" rows are 0 and 2, and the larger second text puts 2 first. Among the "y" rows, 1
    // holds "3" and comes before 3 with "1".
    EXPECT_EQ(sorter.Sort(4, t.Text()), (std::vector<int>{2, 0, 1, 3}));

    // A comparison registered before the key is kept.
    CListSorter custom;
    // The reversed comparison brings "y" to the front although the key is ascending. Had AddKey
    // put the standard one back, row 0 would come first.
    custom.SetCompare(0, [](const char* a, const char* b) { return -std::strcmp(a, b); });
    custom.AddKey(0, 1);
    EXPECT_EQ(custom.Sort(4, t.Text()).front(), 1);
}

TEST(ListSorter, ProgressOnlyForTwoKeysOverTwoHundredFiftyFiveRows)
{
    // With 256 rows the total is (256 + 2048) / 2 = 1152 steps.
    EXPECT_EQ(CListSorter::ProgressTotal(256), (256 + 256 * 8) / 2);
    // Both conditions are tried at their edge: 255 rows with two keys stay silent, and so do 1000
    // rows with one key.
    struct Case {
        int rows;
        int keys;
        bool shown;
    } cases[] = {{256, 2, true}, {255, 2, false}, {1000, 1, false}, {300, 3, true}};
    for (const Case& c : cases) {
        Table t;
        for (int i = 0; i < c.rows; ++i)
            t.rows.push_back({std::to_string((i * 7919) % 100), std::to_string(i % 13), std::to_string(i)});
        CListSorter sorter;
        for (int k = 0; k < c.keys; ++k)
            sorter.AddKey(k, 1);
        std::vector<int> seen;
        sorter.Sort(c.rows, t.Text(), [&](int percent) { seen.push_back(percent); });
        EXPECT_EQ(!seen.empty(), c.shown) << c.rows << " rows, " << c.keys << " keys";
        if (c.shown) {
            EXPECT_EQ(seen.back(), 100);
            // 100 may appear only as the last report, so a caller can take it as the end.
            for (std::size_t i = 0; i + 1 < seen.size(); ++i)
                EXPECT_LT(seen[i], 100);
        }
    }
}

// ------------------------------------------------------------ state strings

TEST(ListState, SortSpecs)
{
    struct Case {
        const char* spec;
        std::vector<std::pair<int, bool>> keys;
    } cases[] = {
        {"2D,0", {{2, false}, {0, true}}},
        {"2X", {{2, true}}},
        {"1D", {{1, false}}},
        {"", {}},
        {"1,,2", {{1, true}}},
        {"7,1", {{1, true}}},            // no column 7
        {"-1,99999999999,abc,D", {}},    // never a column
        {"0,1,0D", {{0, false}, {1, true}}},  // a column once, the later direction
    };
    for (const Case& c : cases) {
        // With 3 columns the valid numbers are 0 to 2. Pieces that name no column are skipped, but
        // an empty piece ends the list, so "1,,2" gives column 1 alone. In "0,1,0D" column 0 keeps
        // its first place and takes the later direction.
        const auto keys = ParseSortSpec(c.spec, 3);
        ASSERT_EQ(keys.size(), c.keys.size()) << c.spec;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].column, c.keys[i].first) << c.spec;
            EXPECT_EQ(keys[i].ascending, c.keys[i].second) << c.spec;
        }
    }
}

TEST(ListState, ColumnSpecsAndTheirText)
{
    // An empty width between the colons gives the default of 128 while the alignment after it
    // still counts.
    auto columns = ParseColumnSpec("Titolo::R");
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].title, "Titolo");
    EXPECT_EQ(columns[0].width, 128);
    EXPECT_EQ(columns[0].align, 'R');

    // A missing alignment and an unknown letter both become L. The empty piece ends the list, so
    // column D is not read.
    columns = ParseColumnSpec("A:50:C,B:20,C:10:Q,,D:1:R");
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].align, 'C');
    EXPECT_EQ(columns[1].width, 20);
    EXPECT_EQ(columns[1].align, 'L');
    EXPECT_EQ(columns[2].align, 'L');
    EXPECT_EQ(FormatHeaderState(columns), "A:50:C,B:20:L,C:10:L");

    CSortKeys keys;
    keys.ColumnClick(2, false);
    // The second click turns column 2 to descending, which the text form marks with a D. An
    // ascending key has no mark.
    keys.ColumnClick(2, false);
    keys.ColumnClick(0, true);
    EXPECT_EQ(FormatSortState(keys), "2D,0");
}

TEST(ListCells, PictureTexts)
{
    struct Case {
        const char* cell;
        int picture;
        const char* text;
    } cases[] = {{"3:Roma", 3, "Roma"}, {"12:", 12, ""}, {"Roma", 0, ""}, {"1:a:b", 1, "a:b"}};
    for (const Case& c : cases) {
        // Only the first colon separates, so "1:a:b" keeps "a:b" as text. Without a number in
        // front the picture is 0 and the text is empty.
        const PictureText p = ParsePictureText(c.cell);
        EXPECT_EQ(p.picture, c.picture) << c.cell;
        EXPECT_EQ(p.text, c.text) << c.cell;
    }
}

TEST(ListCells, ShorteningAtTheEdge)
{
    // Seven pixels for each byte make the widths easy to work out without a real font.
    auto measure = [](const std::string& s) { return static_cast<int>(s.size()) * 7; };
    bool shortened = true;
    // "Roma": 28 pixels, fits with 2 to spare in 30.
    EXPECT_EQ(ShortenText("Roma", 30, measure, shortened), "Roma");
    EXPECT_FALSE(shortened);
    // Even "R..." takes 28 + 2 = 30 pixels, one too many, so only the dots remain.
    EXPECT_EQ(ShortenText("Roma", 29, measure, shortened), "...");
    EXPECT_TRUE(shortened);
    // "Capi..." needs 49 + 2 = 51 of the 52 pixels; one more letter would need 58.
    EXPECT_EQ(ShortenText("Capitale", 52, measure, shortened), "Capi...");
    // A multi-byte letter is dropped whole.
    const std::string cut = ShortenText("pi\xC3\xB9xxxxxx", 44, measure, shortened);
    EXPECT_TRUE(shortened);
    EXPECT_EQ(cut, "pi...");
}

TEST(ListCells, FitLastColumn)
{
    struct Case {
        std::vector<int> widths;
        int client;
        std::vector<int> fitted;
    } cases[] = {
        {{100, 100, 100}, 400, {100, 100, 198}},
        {{100, 100, 100}, 150, {100, 44, 4}},
        {{100, 100, 100}, 50, {40, 4, 4}},
        {{}, 50, {}},
    };
    for (auto& c : cases) {
        // Changes the widths in place so that they add up to the client width less 2. The last
        // column gives way first, down to 4, then the one before it: for 150 the sum is 100 + 44 +
        // 4 = 148.
        FitLastColumnWidths(c.widths, c.client);
        EXPECT_EQ(c.widths, c.fitted) << c.client;
    }
}

// ------------------------------------------------------------ the list

class SortList : public ::testing::Test {
protected:
    // A fresh folder for each test means a list cannot pick up sort or column state saved by
    // another.
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(dir_.isValid());
        AppSetProfilePath(dir_.filePath("Vortana3D.ini").toStdString());
    }
    // The folder goes with the test: later tests must not write there.
    void TearDown() override { AppSetProfilePath(""); }
    // Item data is the row number plus 1, so tests that address rows by item data count from 1.
    // Each row needs at least its first text.
    void Fill(CSortListCtrl& list, const std::vector<std::vector<const char*>>& rows)
    {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            list.InsertItem(static_cast<int>(r), rows[r][0]);
            list.SetItemData(static_cast<int>(r), static_cast<std::uint32_t>(r + 1));
            for (std::size_t c = 1; c < rows[r].size(); ++c)
                list.SetCellText(static_cast<int>(r), static_cast<int>(c), rows[r][c]);
        }
    }
    // Reads the rows in their present order, which makes the result of a sort visible.
    static std::vector<std::string> Column(const CSortListCtrl& list, int column)
    {
        std::vector<std::string> out;
        for (int r = 0; r < list.GetItemCount(); ++r)
            out.push_back(list.GetItemText(r, column).toStdString());
        return out;
    }
    QTemporaryDir dir_;
};

QImage Solid(QColor color, int w = 14, int h = 14)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The image has the viewport's coordinates, the same that GetCellRect and LayoutCell use, so their
// rectangles can be sampled directly.
QImage Render(CSortListCtrl& list)
{
    list.show();
    return list.viewport()->grab().toImage();
}

TEST_F(SortList, RowHeightsOfBothForms)
{
    CSortListCtrl panels;
    CSortListCtrl plain(nullptr, 0);
    // Rows here are 4 pixels higher than with a second argument of 0, and the list counts as the
    // older form. The default form has a fixed height of 18.
    CSortListCtrl older(nullptr, 4);
    for (CSortListCtrl* list : {&panels, &plain, &older}) {
        list->InsertColumn(0, "A", LVCFMT_LEFT, 80);
        list->InsertItem(0, "x");
    }
    EXPECT_EQ(panels.rowHeight(0), 18);
    EXPECT_EQ(older.rowHeight(0), plain.rowHeight(0) + 4);
    EXPECT_TRUE(older.IsOlderForm());
    EXPECT_FALSE(panels.IsOlderForm());
}

TEST_F(SortList, OlderFormCellBitmapReplacesAndHasNoPopup)
{
    RegisterBitmapResource(29204, Solid(QColor(255, 0, 0)));
    RegisterBitmapResource(29205, Solid(QColor(0, 0, 255)));
    CSortListCtrl list(nullptr, 4);
    list.resize(300, 200);
    list.InsertColumn(0, "Tema", LVCFMT_LEFT, 150);
    list.InsertItem(0, "Strade");
    list.SetItemDrawMode(true);
    ASSERT_TRUE(list.SetCellBitmap(0, 0, 29204, 14, 14, 0));
    // The second bitmap takes the place of the first for the same cell. The different colours let
    // the drawn pixels confirm it.
    ASSERT_TRUE(list.SetCellBitmap(0, 0, 29205, 14, 14, 0));
    QRect cell;
    ASSERT_TRUE(list.GetCellRect(0, 0, cell));
    const CellLayout layout = list.LayoutCell(0, 0, cell);
    EXPECT_EQ(layout.bitmapId, 29205);
    const QImage shot = Render(list);
    const QPoint centre = layout.pictureRect.center();
    EXPECT_EQ(shot.pixelColor(centre), QColor(0, 0, 255));
    // Counts pixels over the whole cell, since a trace of the first bitmap could lie outside the
    // new picture.
    int red = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            red += shot.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_EQ(red, 0);

    QContextMenuEvent menu(QContextMenuEvent::Mouse, centre, list.viewport()->mapToGlobal(centre));
    // Sent to the viewport, where Qt delivers mouse and menu events of a scroll area; cell
    // positions are relative to it as well.
    QCoreApplication::sendEvent(list.viewport(), &menu);
    EXPECT_EQ(list.ActivePopup(), nullptr);
    EXPECT_EQ(list.CreatePopup(0), nullptr);
}

TEST_F(SortList, PopupListsTheRowValues)
{
    CSortListCtrl list;
    list.resize(300, 200);
    list.InsertColumn(0, "Toponimo", LVCFMT_LEFT, 100);
    list.InsertColumn(1, "Categoria", LVCFMT_LEFT, 100);
    Fill(list, {{"Roma", "Comune"}, {"Etna", "Vetta"}});
    QRect cell;
    ASSERT_TRUE(list.GetCellRect(1, 0, cell));
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), list.viewport()->mapToGlobal(cell.center()));
    QCoreApplication::sendEvent(list.viewport(), &event);
    QMenu* menu = list.ActivePopup();
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    // One heading and one entry for each column. The column entries are numbered from 14000, so
    // the command number tells which column was chosen.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Valori Record");
    EXPECT_EQ(actions[0]->data().toInt(), 4301);
    EXPECT_EQ(menu->defaultAction(), actions[0]);
    EXPECT_EQ(actions[1]->text(), "Toponimo: Etna");
    EXPECT_EQ(actions[1]->data().toInt(), 14000);
    EXPECT_EQ(actions[2]->text(), "Categoria: Vetta");
    EXPECT_EQ(actions[2]->data().toInt(), 14001);
    // Closed before the list goes on, so no open popup is left when the disabled case is tried.
    menu->close();

    list.SetPopupDisabled(true);
    EXPECT_EQ(list.CreatePopup(0), nullptr);
}

TEST_F(SortList, PictureCells)
{
    // Thirteen pictures side by side, each a 6 x 6 square on green. The colour tells the number:
    // picture 3 is (57, 10, 170).
    QImage strip(14 * 13, 14, QImage::Format_RGB32);
    strip.fill(QColor(0, 255, 0));
    for (int n = 0; n < 13; ++n)
        for (int y = 4; y < 10; ++y)
            for (int x = 4; x < 10; ++x)
                strip.setPixelColor(n * 14 + x, y, QColor(n * 19, 10, 200 - n * 10));
    RegisterBitmapResource(7001, strip);

    CSortListCtrl list;
    list.resize(400, 200);
    list.InsertColumn(0, "Nome", LVCFMT_LEFT, 100);
    list.InsertColumn(1, "Tipo", LVCFMT_LEFT, 150);
    Fill(list, {{"a", "3:Roma"}, {"b", "12:"}, {"c", "Roma"}});
    // Applies to the whole column, so the number in front of each cell's text chooses the picture.
    list.SetColumnImages(1, 7001, 14, 14, 0);
    const QImage shot = Render(list);

    struct Case {
        int row;
        int picture;
        const char* text;
    } cases[] = {{0, 3, "Roma"}, {1, 12, ""}, {2, 0, ""}};
    for (const Case& c : cases) {
        QRect cell;
        ASSERT_TRUE(list.GetCellRect(c.row, 1, cell));
        const CellLayout layout = list.LayoutCell(c.row, 1, cell);
        EXPECT_EQ(layout.picture, c.picture) << c.row;
        EXPECT_EQ(layout.text.toStdString(), c.text) << c.row;
        // The colour proves that the right part of the strip was drawn, where the layout alone
        // would only show that the number was read.
        EXPECT_EQ(shot.pixelColor(layout.pictureRect.center()), QColor(c.picture * 19, 10, 200 - c.picture * 10))
            << c.row;
        // The green around the picture is clear: the cell's white shows.
        EXPECT_EQ(shot.pixelColor(layout.pictureRect.topLeft() + QPoint(1, 1)), QColor(Qt::white)) << c.row;
    }
}

TEST_F(SortList, CellPicturesKeyedByItemDataAndColumn)
{
    // Item data 65536 in column 1 would share the old 32-bit key with item
    // data 0 in column 1.
    CSortListCtrl list;
    list.resize(300, 200);
    list.InsertColumn(0, "A", LVCFMT_LEFT, 80);
    list.InsertColumn(1, "B", LVCFMT_LEFT, 120);
    list.InsertItem(0, "zero");
    list.SetItemData(0, 0);
    list.InsertItem(1, "big");
    list.SetItemData(1, 65536);
    list.SetCellText(0, 1, "0:x");
    list.SetCellText(1, 1, "0:y");
    // The first argument is the item data and not the row: 0 and 65536 belong to rows 0 and 1. The
    // "0:" in the cell texts picks the first picture.
    list.SetCellImages(0, 1, Solid(QColor(200, 0, 0)), 14, 14, 0);
    list.SetCellImages(65536, 1, Solid(QColor(0, 0, 200)), 14, 14, 0);
    const QImage shot = Render(list);
    QRect c0, c1;
    ASSERT_TRUE(list.GetCellRect(0, 1, c0));
    ASSERT_TRUE(list.GetCellRect(1, 1, c1));
    EXPECT_EQ(shot.pixelColor(list.LayoutCell(0, 1, c0).pictureRect.center()), QColor(200, 0, 0));
    EXPECT_EQ(shot.pixelColor(list.LayoutCell(1, 1, c1).pictureRect.center()), QColor(0, 0, 200));
}

TEST_F(SortList, ShortenedTextIsLeftAlignedEvenInRightAlignedColumn)
{
    CSortListCtrl list;
    list.resize(500, 200);
    list.SetItemDrawMode(true);
    const QString text = "Capitale della Repubblica";
    list.InsertColumn(0, "Descrizione", LVCFMT_RIGHT, 300);
    list.InsertItem(0, text);
    // Measured with the row's own font, so the limit is exact whatever font the machine provides.
    const int w = QFontMetrics(list.RowFont(0)).horizontalAdvance(text);
    // Grid mode: the text area is the cell less 3 on the left and 1 on the
    // right; the text needs its width plus 2.
    list.SetColumnWidth(0, w + 2 + 4);
    QRect cell;
    ASSERT_TRUE(list.GetCellRect(0, 0, cell));
    CellLayout fits = list.LayoutCell(0, 0, cell);
    EXPECT_FALSE(fits.shortened);
    EXPECT_EQ(fits.text, text);
    EXPECT_EQ(fits.align, Qt::AlignRight);

    // One pixel less than the text needs is enough to shorten it.
    list.SetColumnWidth(0, w + 2 + 4 - 1);
    ASSERT_TRUE(list.GetCellRect(0, 0, cell));
    CellLayout cut = list.LayoutCell(0, 0, cell);
    EXPECT_TRUE(cut.shortened);
    EXPECT_TRUE(cut.text.endsWith("..."));
    EXPECT_EQ(cut.align, Qt::AlignLeft);

    // An empty text is stored as a single space, which code comparing cell texts has to expect.
    list.SetCellText(0, 0, "");
    EXPECT_EQ(list.GetItemText(0, 0), " ");
}

TEST_F(SortList, HeaderClicksSortAndShowProgressOnlyWhenLong)
{
    CSortListCtrl list;
    list.resize(400, 300);
    list.InsertColumn(0, "Nome", LVCFMT_LEFT, 100);
    list.InsertColumn(1, "Tipo", LVCFMT_LEFT, 100);
    list.EnableHeaderSort(true);
    Fill(list, {{"b", "2"}, {"Z", "1"}, {"a", "1"}});
    // "b" starts in row 0 and ends in row 2 after the ascending sort, so a selection kept by
    // position would show up as wrong.
    list.SelectOnly(0);  // "b"
    list.ColumnClick(0, false);
    // Upper case comes before lower case, because the comparison is by byte value.
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"Z", "a", "b"}));
    EXPECT_TRUE(list.GetItemState(2, LVIS_SELECTED));  // the selection follows its row
    list.ColumnClick(0, false);
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"b", "a", "Z"}));
    // The third click takes the key away again. None of these short sorts may have shown the
    // progress bar.
    list.ColumnClick(0, false);
    bool ascending = false;
    int priority = 0;
    EXPECT_FALSE(list.SortHeader()->GetSortColumn(0, ascending, priority));
    EXPECT_EQ(list.SortProgressShows(), 0);

    // Two keys over 256 rows show the bar once; it is gone afterwards.
    struct Case {
        int rows;
        bool twoKeys;
        int shows;
    } cases[] = {{256, true, 1}, {255, true, 0}, {400, false, 0}};
    for (const Case& c : cases) {
        // A new list for each case, because the number of bars shown adds up over the life of a
        // list.
        CSortListCtrl big;
        big.resize(400, 300);
        big.InsertColumn(0, "A", LVCFMT_LEFT, 100);
        big.InsertColumn(1, "B", LVCFMT_LEFT, 100);
        big.EnableHeaderSort(true);
        for (int r = 0; r < c.rows; ++r) {
            // Only eleven different values, so many rows tie and the second key has work to do.
            big.InsertItem(r, QString::number((r * 37) % 11));
            big.SetCellText(r, 1, QString::number(r));
        }
        // This sort has one key and shows no bar at any length. The bar counted for 256 rows comes
        // from the second click.
        big.ColumnClick(0, false);
        if (c.twoKeys)
            big.ColumnClick(1, true);
        EXPECT_EQ(big.SortProgressShows(), c.shows) << c.rows;
        EXPECT_EQ(big.SortProgress(), nullptr) << c.rows;
    }
}

TEST_F(SortList, CtrlSResortsWhenAutoResortIsOff)
{
    CSortListCtrl list;
    list.InsertColumn(0, "Nome", LVCFMT_LEFT, 100);
    list.EnableHeaderSort(true);
    Fill(list, {{"c"}, {"a"}, {"b"}});
    list.SetAutoResort(false);
    list.ColumnClick(0, false);
    // The click has only recorded the key; the rows stay in place until a sort is asked for.
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"c", "a", "b"}));
    // Character 19 is the control code a keyboard sends for Ctrl+S.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, QString(QChar(19)));
    QCoreApplication::sendEvent(&list, &key);
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(SortList, RestoreSortAndSavedState)
{
    const std::vector<std::vector<const char*>> rows = {
        {"x", "1", "b"}, {"y", "2", "a"}, {"z", "1", "a"}, {"w", "2", "b"}};
    {
        // Save-state off: the default spec applies and nothing is written.
        CSortListCtrl list;
        list.InsertColumn(0, "A", LVCFMT_LEFT, 50);
        list.InsertColumn(1, "B", LVCFMT_LEFT, 50);
        list.InsertColumn(2, "C", LVCFMT_LEFT, 50);
        list.EnableHeaderSort(true);
        Fill(list, rows);
        // Column C descending puts x and w first, and column A then orders them as w, x. The
        // remaining y and z follow in the same way.
        list.RestoreSort("2D,0");
        EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"w", "x", "y", "z"}));
        bool ascending = true;
        int column = -1;
        ASSERT_TRUE(list.SortHeader()->GetSortKey(1, ascending, column));
        EXPECT_EQ(column, 2);
        EXPECT_FALSE(ascending);
        ASSERT_TRUE(list.SortHeader()->GetSortKey(2, ascending, column));
        EXPECT_EQ(column, 0);
        EXPECT_TRUE(ascending);

        // Replaces the earlier keys instead of adding to them. A letter other than D after the
        // number leaves the key ascending.
        list.RestoreSort("2X");
        ASSERT_TRUE(list.SortHeader()->GetSortKey(1, ascending, column));
        EXPECT_EQ(column, 2);
        EXPECT_TRUE(ascending);
        EXPECT_EQ(list.SortHeader()->Keys().GetKeyCount(), 1);
        // The new width gives the save something to write. The folder is new, so a profile file
        // could only come from this list.
        list.SetColumnWidth(0, 77);
        list.SaveState();
        EXPECT_FALSE(std::filesystem::exists(AppProfilePath()));
    }
    {
        // Save-state on: written under the control number, read back first;
        // saved keys naming missing columns are skipped.
        CSortListCtrl list;
        // The number becomes part of the profile keys as eight hexadecimal digits, 000003E9.
        list.SetDlgCtrlID(0x3E9);
        list.SetSaveState(1);
        list.InsertColumn(0, "A", LVCFMT_LEFT, 50);
        list.InsertColumn(1, "B", LVCFMT_RIGHT, 60);
        list.EnableHeaderSort(true);
        Fill(list, rows);
        // Nothing is saved yet, so the given text applies, and it is written to the profile
        // together with the columns.
        list.RestoreSort("1D,0");
        EXPECT_EQ(std::string(AppProfileGetString("ListControls", "Sort:000003E9", "-").c_str()), "1D,0");
        EXPECT_EQ(std::string(AppProfileGetString("ListControls", "Header:000003E9", "-").c_str()),
                  "A:50:L,B:60:R");
        EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"w", "y", "x", "z"}));

        // There are only columns 0 and 1, so 9 and 5 are skipped and 0 descending remains.
        AppProfileWriteString("ListControls", "Sort:000003E9", "9,0D,5D");
        // The saved text wins over the argument. Sorting by "1" would have put x first and not z.
        list.RestoreSort("1");
        EXPECT_EQ(list.SortHeader()->Keys().GetKeyCount(), 1);
        EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"z", "y", "x", "w"}));
    }
}

TEST_F(SortList, ColumnSpecAndGeometry)
{
    CSortListCtrl list;
    list.resize(200, 150);
    list.show();
    ASSERT_TRUE(list.ApplyColumnSpec("Titolo::R"));
    ASSERT_EQ(list.GetColumnCount(), 1);
    EXPECT_EQ(list.GetColumnHeading(0), "Titolo");
    EXPECT_EQ(list.GetColumnWidth(0), 128);
    EXPECT_EQ(list.GetColumnFormat(0), LVCFMT_RIGHT);

    // Replaces the earlier column instead of adding to it, as the total width of 300 shows.
    list.ApplyColumnSpec("A:100,B:100,C:100");
    list.InsertItem(0, "r0");
    list.InsertItem(1, "r1");
    EXPECT_EQ(list.GetColumnsWidth(), 300);
    QRect rect;
    ASSERT_TRUE(list.GetCellRect(1, 1, rect));
    EXPECT_EQ(rect.left(), 100);
    EXPECT_EQ(rect.width(), 100);
    // Row 1 begins one row height of 18 below the top; the header is outside these coordinates.
    EXPECT_EQ(rect.top(), 18);
    // A value that neither a hit nor a miss gives, so the checks show that the call writes the
    // column in both cases.
    int column = -2;
    EXPECT_EQ(list.HitTestCell(rect.center().x(), rect.center().y(), column), 1);
    EXPECT_EQ(column, 1);
    EXPECT_FALSE(list.GetCellRect(1, 3, rect));
    EXPECT_FALSE(list.GetCellRect(-1, 0, rect));
    EXPECT_FALSE(list.GetCellRect(0, -1, rect));

    const int client = list.viewport()->width();
    // The three columns must be wider than the view for the fitting below to shrink them.
    ASSERT_LT(client, 200);
    // The last column goes down to its minimum of 4 and the middle one takes the rest. A client
    // width of 196, for example, leaves it 196 - 2 - 100 - 4 = 90.
    list.FitLastColumn();
    EXPECT_EQ(list.GetColumnWidth(2), 4);
    EXPECT_EQ(list.GetColumnWidth(1), client - 2 - 100 - 4);
    EXPECT_EQ(list.GetColumnWidth(0), 100);
    // A point right of the last column hits no cell although a row lies at that height, and the
    // column is set to -1.
    EXPECT_EQ(list.HitTestCell(list.GetColumnsWidth() + 5, 5, column), -1);
    EXPECT_EQ(column, -1);
}

TEST_F(SortList, BoldAndItalicRowsByItemData)
{
    CSortListCtrl list;
    list.InsertColumn(0, "A", LVCFMT_LEFT, 80);
    Fill(list, {{"a"}, {"b"}, {"c"}});
    // Item data 2 is row 1, because Fill counts from 1.
    list.SetRowBold(2, true);
    list.SetRowItalic(2, true);
    list.SetRowItalic(3, true);
    list.SelectOnly(0);
    list.SetRowBold(0, true);  // 0: the focused row (item data 1)
    // The bold rows have item data 2 and 1, the italic ones 2 and 3, so each count is 2.
    EXPECT_EQ(list.GetBoldRowCount(), 2);
    EXPECT_EQ(list.GetItalicRowCount(), 2);
    EXPECT_TRUE(list.RowFont(0).bold());
    EXPECT_TRUE(list.RowFont(1).bold() && list.RowFont(1).italic());
    EXPECT_TRUE(list.RowFont(2).italic() && !list.RowFont(2).bold());
    list.SetRowBold(2, false);
    EXPECT_FALSE(list.RowFont(1).bold());
}

}  // namespace

namespace {

TEST_F(SortList, VerticalThumbLeavesTheHorizontalPosition)
{
    CSortListCtrl list;
    list.resize(200, 120);
    // Columns of 600 pixels in all and sixty rows make both scroll bars movable in this small
    // list.
    list.ApplyColumnSpec("A:300,B:300");
    for (int r = 0; r < 60; ++r)
        list.InsertItem(r, QString::number(r));
    list.show();
    list.horizontalScrollBar()->setValue(120);
    // Press, move and release follow the way a dragged thumb reports its position, which setting
    // the value alone would not do.
    list.verticalScrollBar()->setSliderDown(true);
    list.verticalScrollBar()->setSliderPosition(20);
    list.verticalScrollBar()->setSliderDown(false);
    EXPECT_EQ(list.horizontalScrollBar()->value(), 120);
    // Position 20 shows row 20 at the top, since the vertical bar counts rows and not pixels.
    EXPECT_EQ(list.rowAt(0), 20);
}

}  // namespace

namespace {

TEST_F(SortList, HeaderCarriesTheSkinAndItsCaptionFont)
{
    CSortListCtrl skinned;
    CSortListCtrl older(nullptr, 4);
    // Both lists get the same size and column, so a difference in the header comes from their form
    // alone.
    for (CSortListCtrl* list : {&skinned, &older}) {
        list->resize(300, 100);
        list->InsertColumn(0, "Toponimo", LVCFMT_LEFT, 150);
        list->show();
    }
    const QFont caption = skinned.horizontalHeader()->font();
    EXPECT_EQ(caption.family(), "Microsoft Sans Serif");
    EXPECT_DOUBLE_EQ(caption.pointSizeF(), 8.5);

    const QImage header = skinned.horizontalHeader()->grab().toImage();
    // Past the caption, and past the last column: the blue skin.
    for (int x : {10, 250}) {
        const QColor c = header.pixelColor(x, header.height() / 2);
        // The margin of 20 tells a real blue from a grey with a slight tint.
        EXPECT_GT(c.blue(), c.red() + 20) << x;
    }
    const QImage plain = older.horizontalHeader()->grab().toImage();
    const QColor p = plain.pixelColor(10, plain.height() / 2);
    // Red and blue close together mean a neutral header without the skin.
    EXPECT_LT(std::abs(p.blue() - p.red()), 20);
}

}  // namespace
