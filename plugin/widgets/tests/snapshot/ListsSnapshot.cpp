// Draws the sortable list and the tab strip off screen into PNG files, to
// look at them: widgets_lists_snapshot <folder>.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "CustomTabCtrl.h"
#include "SortListCtrl.h"

namespace {

// Four 14 x 14 pictures: a dot in red, blue, orange and grey on clear green.
QImage Pictures()
{
    // The four pictures lie side by side in one strip, each 14 pixels wide, so picture i starts at
    // i * 14.
    QImage strip(56, 14, QImage::Format_RGB32);
    strip.fill(QColor(0, 255, 0));
    QPainter p(&strip);
    // Smooth edges would mix the dots with the green, and the mixed pixels would no longer have
    // the exact clear colour.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor colors[] = {QColor(200, 30, 30), QColor(30, 60, 200), QColor(240, 150, 20), QColor(120, 120, 120)};
    for (int i = 0; i < 4; ++i) {
        p.setBrush(colors[i]);
        p.setPen(Qt::black);
        p.drawEllipse(i * 14 + 2, 2, 9, 9);
    }
    return strip;
}

}  // namespace

int main(int argc, char** argv)
{
    // Set before the application object, which picks its platform plugin as it is built; no
    // display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);
    // Collects the result of each save. The &= still runs its right side after a failure, so one
    // bad file does not stop the later ones.
    bool ok = true;

    // The strip is registered under 500 before the list is told to use that number for its second
    // column.
    RegisterBitmapResource(500, Pictures());
    CSortListCtrl list;
    list.resize(460, 230);
    list.InsertColumn(0, "Toponimo", LVCFMT_LEFT, 150);
    list.InsertColumn(1, "Categoria", LVCFMT_LEFT, 110);
    list.InsertColumn(2, "Descrizione", LVCFMT_RIGHT, 120);
    list.InsertColumn(3, "Quota", LVCFMT_RIGHT, 60);
    list.EnableHeaderSort(true);
    list.SetItemDrawMode(true);
    list.SetColumnImages(1, 500, 14, 14, 0);
    // The texts of the second column begin with a number from 0 to 3 and a colon, the same range
    // as the four pictures. One name in lower case, an empty description and heights of different
    // lengths give the sorting and drawing some less regular input.
    const char* rows[][4] = {
        {"Roma", "0:Comune", "Capitale della Repubblica Italiana", "21"},
        {"Aosta", "1:Comune", "Capoluogo di regione", "583"},
        {"Monte Bianco", "2:Vetta", "Massiccio delle Alpi Graie", "4805"},
        {"Lago di Garda", "1:Lago", "Il lago pi\xC3\xB9 esteso d'Italia", "65"},
        {"Etna", "2:Vetta", "Vulcano attivo", "3357"},
        {"bolzano", "1:Comune", "Capoluogo di provincia", "262"},
        {"Po", "3:Fiume", "", "0"},
    };
    for (int r = 0; r < 7; ++r) {
        list.InsertItem(r, rows[r][0]);
        // The item data is the table index plus one, so no row has zero.
        list.SetItemData(r, static_cast<std::uint32_t>(r + 1));
        for (int c = 1; c < 4; ++c)
            list.SetCellText(r, c, rows[r][c]);
    }
    // The styles are set before the column clicks, while the rows are still in table order: row 3
    // is Lago di Garda and row 5 is bolzano.
    list.SetRowBold(3, true);
    list.SetRowItalic(5, true);
    list.ColumnClick(1, false);
    list.ColumnClick(0, true);
    // The selection follows the clicks, so 2 means the third row of the list as it stands by then.
    list.SelectOnly(2);
    list.show();
    ok &= list.grab().save(folder + "/sortlist.png");
    const QPixmap header = list.horizontalHeader()->grab();
    // Three times the size, so that single pixels of the header can be made out.
    ok &= header.scaled(header.size() * 3).save(folder + "/sortheader.png");

    // The older form: plain header with its own arrows, taller rows, one
    // bitmap per cell.
    QImage theme(14, 14, QImage::Format_RGB32);
    theme.fill(QColor(40, 140, 60));
    // The number has to be registered before the cells below refer to it.
    RegisterBitmapResource(29204, theme);
    CSortListCtrl older(nullptr, 4);
    older.resize(300, 120);
    older.InsertColumn(0, "Tema", LVCFMT_LEFT, 140);
    older.InsertColumn(1, "Valore", LVCFMT_RIGHT, 120);
    older.EnableHeaderSort(true);
    older.SetItemDrawMode(true);
    const char* themes[] = {"Strade", "Fiumi", "Confini"};
    for (int r = 0; r < 3; ++r) {
        older.InsertItem(r, themes[r]);
        // The values are 125, 250 and 375, aligned right by the column.
        older.SetCellText(r, 1, QString::number((r + 1) * 125));
        older.SetCellBitmap(r, 0, 29204, 14, 14, 0);
    }
    older.ColumnClick(0, false);
    older.show();
    ok &= older.grab().save(folder + "/sortlist-older.png");
    const QPixmap olderHeader = older.horizontalHeader()->grab();
    ok &= olderHeader.scaled(olderHeader.size() * 3).save(folder + "/sortheader-older.png");

    // The main control's tab strip, wide and narrowed.
    for (int width : {420, 150}) {
        // A new strip for each width, so that nothing carries over from the wide one to the narrow
        // one.
        CCustomTabCtrl tabs;
        tabs.resize(width, 22);
        tabs.ModifyStyle(0, CTCS_TOOLTIPS | CTCS_AUTOHIDEBUTTONS);
        tabs.InsertItem(0, "Viewer sinistra");
        tabs.InsertItem(1, "Viewer destra");
        tabs.InsertItem(2, "Tema");
        // Three tabs exist at this point, so the target index 3 is one past the last of them.
        tabs.CopyItem(2, 3, false);
        tabs.SetCurSel(1);
        tabs.SetBkColor(QColor(36, 36, 36));
        tabs.show();
        QPixmap shot = tabs.grab();
        // The width goes into the name, which gives tabs-420.png and tabs-150.png.
        ok &= shot.scaled(shot.size() * 3).save(folder + QString("/tabs-%1.png").arg(width));
    }
    return ok ? 0 : 1;
}
