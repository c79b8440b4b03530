// Draws the owner-drawn controls off screen into PNG files, to look at them:
// widgets_drawn_snapshot <folder>.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

#include "FontFaceCombo.h"
#include "GradientProgressCtrl.h"
#include "SplitterBar.h"
#include "StretchedText.h"
#include "StyleCombos.h"

namespace {

// Every item of a combo, one under the other, as its list draws them; the
// third one selected.
QImage ListPicture(QComboBox* combo, int width, int itemHeight, int maxItems)
{
    // A combo without items would give an image of height zero. That cannot be saved, so the
    // program would end with exit code 1.
    const int n = std::min(combo->count(), maxItems);
    QImage image(width, n * itemHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int i = 0; i < n; ++i) {
        // A new option for each row keeps the selected state of the third row from passing on to
        // the rows after it.
        QStyleOptionViewItem option;
        option.rect = QRect(0, i * itemHeight, width, itemHeight);
        option.state = QStyle::State_Enabled;
        if (i == 2)
            option.state |= QStyle::State_Selected;
        // The delegate is called directly, so the rows can be drawn without opening the combo's
        // popup.
        combo->itemDelegate()->paint(&painter, option, combo->model()->index(i, 0));
    }
    return image;
}

// The result goes into the exit code. A file of the same name from an earlier run is overwritten.
bool Save(const QImage& image, const QString& folder, const char* name)
{
    return image.save(folder + QLatin1Char('/') + QLatin1String(name));
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform plugin while the application object is built, so this has to come
    // first. It also replaces a value set by the user.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);
    bool ok = true;

    CStileLineaCtrl line;
    line.m_color = MakeRgb(0, 0, 160);
    line.RefreshItems();
    // With rows of 24 pixels and a limit of 40 items, this picture is at most 960 pixels high.
    ok &= Save(ListPicture(&line, 120, 24, 40), folder, "line-styles.png");

    CStilePuntoCtrl point;
    point.m_color = MakeRgb(160, 0, 0);
    point.RefreshItems();
    ok &= Save(ListPicture(&point, 80, 36, 35), folder, "point-styles.png");

    CStileBordoCtrl border;
    border.RefreshItems();
    border.resize(140, 28);
    border.SelectStyle(3, 1);
    // Grabbing the widget shows the closed combo with its chosen style, unlike the list pictures,
    // which show the items.
    ok &= Save(border.grab().toImage(), folder, "border-combo.png");

    CPatternCtrl pattern;
    pattern.m_ink = MakeRgb(0, 110, 0);
    pattern.RefreshItems();
    ok &= Save(ListPicture(&pattern, 80, 24, 47), folder, "patterns.png");

    CFontFaceCombo fonts;
    fonts.m_sampleColor = MakeRgb(200, 0, 0);
    fonts.FillFaces();
    fonts.resize(360, 30);
    ok &= Save(fonts.grab().toImage(), folder, "font-combo.png");
    // The limit of 12 faces keeps the picture at 288 pixels or less, however many fonts the
    // machine has.
    ok &= Save(ListPicture(&fonts, 360, 24, 12), folder, "font-list.png");

    CGradientProgressCtrl bar;
    bar.SetColor(MakeRgb(40, 90, 200));
    bar.resize(240, 22);
    bar.setRange(0, 200);
    // 130 of 200 is 65 percent, so the text lies partly over the filled area and partly over the
    // empty one.
    bar.setValue(130);
    bar.SetText("testo");
    ok &= Save(bar.grab().toImage(), folder, "progress.png");
    bar.SetIndeterminate(true);
    // No event loop runs in this program, so the timer is played by hand. A fixed seven ticks give
    // the same stripe position on each run.
    for (int i = 0; i < 7; ++i)
        bar.OnTimer(CGradientProgressCtrl::kStripeTimer);
    ok &= Save(bar.grab().toImage(), folder, "progress-stripes.png");
    bar.SetIndeterminate(false);
    CGradientProgressCtrl upright;
    upright.setOrientation(Qt::Vertical);
    upright.SetColor(MakeRgb(200, 120, 30));
    upright.resize(24, 120);
    upright.setRange(0, 100);
    upright.setValue(60);
    ok &= Save(upright.grab().toImage(), folder, "progress-vertical.png");

    QImage text(420, 200, QImage::Format_RGB32);
    text.fill(Qt::white);
    {
        QPainter painter(&text);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(26);
        painter.setFont(font);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(QColor(30, 80, 200));
        DrawStretchedText(painter, 10, 50, 45, 400, QStringLiteral("Vortana"));
        // Both lines run from x = 10 to 410, with y growing downwards. The room between them is 70
        // pixels at the left, 60 in the middle and 65 at the right, so the letters have to change
        // height along the way.
        std::vector<DrawPoint> top{{10, 120}, {200, 90}, {410, 130}};
        std::vector<DrawPoint> bottom{{10, 190}, {200, 150}, {410, 195}};
        // The guide lines are changed in place, so this has to happen before they are used for
        // drawing.
        DensifyGuideLine(top);
        DensifyGuideLine(bottom);
        painter.setBrush(QColor(200, 60, 30));
        DrawTextBetweenLines(painter, top, bottom, QStringLiteral("Guide lines"), false);
    }
    ok &= Save(text, folder, "text-outlines.png");

    QWidget host;
    host.resize(200, 160);
    // The panes are children of host but live on the stack. Being declared after it they are
    // destroyed first and leave its child list, so host does not try to delete them.
    QWidget a(&host), b(&host);
    a.setGeometry(0, 0, 200, 80);
    b.setGeometry(0, 80, 200, 80);
    a.setAutoFillBackground(true);
    b.setAutoFillBackground(true);
    CSplitterBar splitter;
    // The panes meet at y = 80. The bar covers rows 78 to 83 and so lies over the seam.
    splitter.Create(&host, QRect(0, 78, 200, 6), 999, true);
    splitter.SetPanes(&a, &b);
    ok &= Save(host.grab().toImage(), folder, "splitter.png");
    return ok ? 0 : 1;
}
