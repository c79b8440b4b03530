/*
 * Captures a painted widget into an image handle, then copies that handle to the clipboard,
 * checking size and colours after each step. The application object has to exist before the widget
 * and the clipboard are used, and the handle stays alive until the last check.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdlib>

#include "Qzimage.h"
#include "QzimageSaveDlg.h"

namespace {

QApplication* EnsureApp()
{
    // QApplication keeps references to argc and argv for its whole life, so they must be static.
    static int argc = 1;
    static char name[] = "image_ui_tests";
    static char* argv[] = {name, nullptr};
    // The platform is chosen during construction, so the variable is set first; the final 0 keeps
    // a value already in the environment.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// A widget painted in known colours: top-left quarter red, the rest blue.
class Painted : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(5, 30, 220));
        p.fillRect(0, 0, width() / 2, height() / 2, QColor(200, 10, 20));
    }
};

TEST(UiHooks, WindowCaptureAndClipboard)
{
    EnsureApp();
    QzimageUi_Install();
    Painted widget;
    widget.resize(60, 40);
    const int h = Qzimage_New();
    ASSERT_EQ(Qzimage_CreateFromWindow(h, &widget), 1);
    EXPECT_EQ(Qzimage_GetWidth(h), 60);
    EXPECT_EQ(Qzimage_GetHeight(h), 40);
    unsigned char r, g, b;
    // Stored rows count from the bottom: the red quarter is at the top left.
    ASSERT_EQ(Qzimage_GetRGB(h, 5, 35, &r, &g, &b), 1);
    EXPECT_TRUE(r == 200 && g == 10 && b == 20);
    ASSERT_EQ(Qzimage_GetRGB(h, 5, 5, &r, &g, &b), 1);
    EXPECT_TRUE(r == 5 && g == 30 && b == 220);
    ASSERT_EQ(Qzimage_GetRGB(h, 55, 35, &r, &g, &b), 1);
    EXPECT_TRUE(r == 5 && g == 30 && b == 220);

    ASSERT_EQ(Qzimage_CopyToClipboard(h, &widget), 1);
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_EQ(copied.width(), 60);
    ASSERT_EQ(copied.height(), 40);
    // QImage counts rows from the top, so here row 5 is red and row 35 blue.
    EXPECT_EQ(copied.pixelColor(5, 5), QColor(200, 10, 20));
    EXPECT_EQ(copied.pixelColor(5, 35), QColor(5, 30, 220));
    Qzimage_Delete(h);
}

}  // namespace
