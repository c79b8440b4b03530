// The main window's OpenGL check, its close path and placement, the splash's
// position and fade, the about box and its credits.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>

#include <GL/gl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "AboutDlg.h"
#include "CheckOpenGL.h"
#include "EglContext.h"
#include "ExtMessageBox.h"
#include "Home.h"
#include "HostIni.h"
#include "LauncherDlg.h"
#include "LauncherProfile.h"
#include "LauncherSettings.h"
#include "LauncherTestSupport.h"
#include "SplashWindow.h"

namespace fs = std::filesystem;

namespace {

// Names in one text separated by spaces, the form glGetString(GL_EXTENSIONS) has. The window tests
// use it to get through the OpenGL check without a warning.
constexpr const char* kAllThree = "GL_ARB_multitexture GL_ARB_texture_compression GL_EXT_texture_compression_s3tc";

TEST(CheckOpenGL, MesaContextSetsBothFlags)
{
    // The strings must be read while the local context is current, since glGetString needs one. If
    // no context can be made, the default strings go back and the expectations below fail.
    const OpenGLCheck c = CheckOpenGL([] {
        GlContextStrings s;
        vortana::test::EglContext egl(16, 16);
        if (!egl.IsValid() || !egl.MakeCurrent()) return s;
        s.current = true;
        if (const GLubyte* v = glGetString(GL_VERSION)) s.version = reinterpret_cast<const char*>(v);
        if (const GLubyte* e = glGetString(GL_EXTENSIONS)) s.extensions = reinterpret_cast<const char*>(e);
        return s;
    });
    EXPECT_TRUE(c.openGL);
    EXPECT_TRUE(c.extensions);
    EXPECT_TRUE(c.missing.IsEmpty());
}

TEST(CheckOpenGL, RulesOnTheTexts)
{
    struct Case {
        GlContextStrings strings;
        bool openGL, extensions;
        const char* missing;
    };
    // A version that fails the check clears both flags and lists nothing, even with all names
    // present. Otherwise the missing names come in a fixed order, whatever the order of the input.
    // The text is compared exactly, including the double spaces that arise where two pieces meet,
    // each with a space of its own.
    const Case cases[] = {
        {{true, "1.1 Mesa", kAllThree}, true, true, ""},
        {{true, "1.0", kAllThree}, true, true, ""},
        {{true, "0.9", kAllThree}, false, false, ""},        // below 1.0
        {{true, "", kAllThree}, false, false, ""},           // no version text
        {{true, "four", kAllThree}, false, false, ""},       // no numbers
        {{true, "2.1", ""}, true, false, ""},                // no extension text: nothing listed
        {{true, "2.1", "GL_ARB_texture_compression"}, true, false,
         "GL_EXT_texture_compression_s3tc  GL_ARB_multitexture "},
        {{true, "2.1", "GL_EXT_texture_compression_s3tc GL_ARB_multitexture"}, true, false,
         " ARB_texture_compression "},
        {{true, "2.1", "GL_SGIS_generate_mipmap"}, true, false,
         "GL_EXT_texture_compression_s3tc  ARB_texture_compression  GL_ARB_multitexture "},
        {{false, "4.5", kAllThree}, false, false, ""},       // no context
    };
    for (const auto& c : cases) {
        const OpenGLCheck r = CheckOpenGLStrings(c.strings);
        EXPECT_EQ(r.openGL, c.openGL) << c.strings.version << " / " << c.strings.extensions;
        EXPECT_EQ(r.extensions, c.extensions) << c.strings.version << " / " << c.strings.extensions;
        EXPECT_EQ(std::string(r.missing.c_str()), c.missing) << c.strings.extensions;
    }
    // The message puts the list between "( " and ")", so the space before the closing bracket is
    // the one that ends the list.
    OpenGLCheck all;
    all.missing = "GL_EXT_texture_compression_s3tc  ARB_texture_compression  GL_ARB_multitexture ";
    EXPECT_EQ(std::string(MissingExtensionsMessage(all).c_str()),
              "La scheda grafica non supporta alcune estensioni di OpenGL\nnecessarie per l'esecuzione "
              "dell'applicazione!\n( GL_EXT_texture_compression_s3tc  ARB_texture_compression  "
              "GL_ARB_multitexture )");
}

// Fixture for the window tests: registers the recorded control anew for each test, as one of them
// unregisters it, and collects the message texts instead of waiting for a user.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        CRecordedPlugin::Register();
        messages.clear();
        // The hook holds this, so TearDown has to clear it before the fixture object goes away.
        // The answer 1 is the value of IDOK.
        SetExtMessageBoxHook([this](const CString& text, const CString&, int) {
            messages.push_back(text.c_str());
            return 1;
        });
    }
    void TearDown() override { SetExtMessageBoxHook({}); }
    std::vector<std::string> messages;
};

TEST_F(Window, NoContextGivesBothWarningsAndTheStartGoesOn)
{
    CLauncherDlg dlg(nullptr);
    // The source has to be set before OnInitDialog, which runs the check. Default strings stand
    // for a machine where no context could be made.
    dlg.SetContextSource([] { return GlContextStrings{}; });
    EXPECT_TRUE(dlg.OnInitDialog());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], kNoOpenGLMessage);
    // With nothing listed, the brackets enclose just the one space that follows the opening
    // bracket.
    EXPECT_EQ(messages[1], "La scheda grafica non supporta alcune estensioni di OpenGL\nnecessarie per l'esecuzione "
                           "dell'applicazione!\n( )");
    EXPECT_TRUE(dlg.Plugin().IsCreated());
    EXPECT_TRUE(dlg.IsStartTimerRunning());
}

TEST_F(Window, WithoutTheControlTheDialogStaysEmpty)
{
    // Must come before OnInitDialog, which creates the control. The next SetUp registers the class
    // again, so the other tests don't depend on the order in which they run.
    vortana::com::UnregisterControlClass(CVortana3Dplugin::kProgId);
    CLauncherDlg dlg(nullptr);
    dlg.SetContextSource([] { return GlContextStrings{true, "2.1", kAllThree}; });
    EXPECT_FALSE(dlg.OnInitDialog());
    EXPECT_FALSE(dlg.IsStartTimerRunning());
    // Closing still works and calls nothing.
    dlg.close();
    EXPECT_TRUE(dlg.Ended());
    EXPECT_TRUE(CRecordedPlugin::Calls().empty());
}

TEST_F(Window, CaptionSizeAndInertKeys)
{
    CLauncherDlg dlg(nullptr);
    dlg.SetContextSource([] { return GlContextStrings{true, "2.1", kAllThree}; });
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Vortana 3D - Dravenna"));
    EXPECT_GE(dlg.minimumWidth(), 800);
    EXPECT_GE(dlg.minimumHeight(), 600);
    dlg.show();
    // 300 by 200 is below the minimum size, so Qt holds the window at the minimum.
    dlg.resize(300, 200);
    EXPECT_GE(dlg.width(), 800);
    EXPECT_GE(dlg.height(), 600);
    // A plain QDialog is rejected by Escape and presses its default button on Enter; here neither
    // may end the window, while close() must.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTest::keyClick(&dlg, Qt::Key_Return);
    QTest::keyClick(&dlg, Qt::Key_Enter);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.Ended());
    dlg.close();
    EXPECT_TRUE(dlg.Ended());
}

TEST_F(Window, CloseSavesTheControlThenThePlacement)
{
    // The project starts as soon as the dialog's loop runs: a project that
    // loads, so that the close meets a running program.
    const std::string ini = HostIniWritePath(kLauncherIniName).c_str();
    const fs::path where = vortana::HomeFolder() / "close-where.txt";
    std::ofstream(where) << vortana::HomeFolder().string();
    std::ofstream(ini) << "[Vortana3D]\nPath=file://" << where.string() << "\n";
    // Taken before the first window exists, so that the comparison at the end covers both windows.
    const auto iniTime = fs::last_write_time(ini);
    // Without an old profile, the placement read below can come from this close alone.
    fs::remove(LauncherProfilePath());
    {
        CLauncherDlg dlg(nullptr);
        dlg.SetContextSource([] { return GlContextStrings{true, "2.1", kAllThree}; });
        dlg.OnInitDialog();
        dlg.setGeometry(40, 50, 900, 700);
        dlg.show();
        // Lets the pending events run, and with them the start of the project, before the close.
        QApplication::processEvents();
        dlg.close();
        EXPECT_TRUE(dlg.Ended());
    }
    EXPECT_EQ(CRecordedPlugin::Calls().back(), "ElabBeforeClose()");
    const std::string saved = ReadPlacementText().c_str();
    // The text holds edges, not sizes: a left edge of 40 and a width of 900 give a right edge of
    // 940. The size is checked through the differences, since the window system may move the
    // window; the position is then compared with the saved one.
    int l, t, r, b, show, flags;
    ASSERT_EQ(std::sscanf(saved.c_str(), "%d,%d,%d,%d,%d,%d", &l, &t, &r, &b, &show, &flags), 6) << saved;
    EXPECT_EQ(r - l, 900);
    EXPECT_EQ(b - t, 700);
    EXPECT_EQ(show, 1);
    // The next window takes it back.
    CLauncherDlg again(nullptr);
    again.SetContextSource([] { return GlContextStrings{true, "2.1", kAllThree}; });
    again.OnInitDialog();
    EXPECT_EQ(again.geometry().size(), QSize(900, 700));
    EXPECT_EQ(again.geometry().topLeft(), QPoint(l, t));
    // The ini is nobody's business here, and the placement lives apart.
    EXPECT_EQ(fs::last_write_time(ini), iniTime);
    EXPECT_NE(fs::path(LauncherProfilePath()).filename(), "Vortana3D.ini");
    // Three numbers instead of six are refused.
    EXPECT_FALSE(again.ApplyPlacement("1,2,3"));
    fs::remove(where);
}

TEST_F(Window, HandOverRaisesAndCallsAboutBox)
{
    CLauncherDlg dlg(nullptr);
    dlg.SetContextSource([] { return GlContextStrings{true, "2.1", kAllThree}; });
    dlg.OnInitDialog();
    // Starts from a minimized window, so the test shows that the call both restores it and reaches
    // the control.
    dlg.showMinimized();
    dlg.OnLoadV3DFile();
    EXPECT_FALSE(dlg.isMinimized());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(CRecordedPlugin::Calls().back(), "AboutBox()");
}

TEST_F(Window, ShowAboutOpensTheBoxAndClosingItRestartsTheTimers)
{
    CLauncherDlg dlg(nullptr);
    dlg.SetContextSource([] { return GlContextStrings{true, "2.1", kAllThree}; });
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_NE(CRecordedPlugin::Last(), nullptr);
    // The event is fired from the control's side, so the path through the dialog's event sink is
    // tested too. The box is a child of the dialog and is found that way.
    CRecordedPlugin::Last()->FireShowAbout();
    CAboutDlg* box = dlg.findChild<CAboutDlg*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->width(), 616);
    EXPECT_EQ(box->height(), 377);
    EXPECT_EQ(box->Alpha(), 1);
    // Alpha has 254 levels to climb from 1 to 255; it must get there within 100 steps and not run
    // past the end.
    for (int i = 0; i < 100; ++i) box->FadeStep();
    EXPECT_EQ(box->Alpha(), 255);
    QTest::keyClick(box, Qt::Key_A);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(CRecordedPlugin::Calls().back(), "TimerEnabled=(TRUE)");
    // A second click after closing changes nothing.
    const size_t n = CRecordedPlugin::Calls().size();
    box->CloseAbout();
    EXPECT_EQ(CRecordedPlugin::Calls().size(), n);
    // Deferred deletion normally waits for the event loop, which does not run here, so the event
    // is delivered by hand before the child is looked up again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dlg.findChild<CAboutDlg*>(), nullptr);
}

TEST(Credits, TextRisesAndStopsAt180)
{
    CreditsState s;
    s.textY = 377;
    const CreditsGeometry g;
    int steps = 0;
    // The limit of 1000 steps keeps the test from hanging if the text never reaches its stop.
    while (s.textY > kCreditsStopY && steps < 1000) {
        CreditsAdvance(s, g);
        ++steps;
    }
    // The exact value shows that the last step is cut short: 147 steps leave the text at about
    // 181, and a full step of 1.33 would carry it below 180.
    EXPECT_EQ(s.textY, 180.0);
    EXPECT_EQ(steps, 148);  // (377 - 180) / 1.3333333, rounded up
    // Many more steps show that the text stays put while the emblem and the phases go on moving.
    for (int i = 0; i < 500; ++i) CreditsAdvance(s, g);
    EXPECT_EQ(s.textY, 180.0);
    // The emblem wraps within the picture; the phases stay in range.
    EXPECT_GE(s.waveX, -g.waveWidth / 2);
    EXPECT_LT(s.waveX - g.waveWidth / 2, g.backWidth);
    EXPECT_GE(s.waveY, -g.waveHeight);
    EXPECT_LT(s.phaseA, 360);
    EXPECT_LT(s.phaseB, 360);
}

TEST(Credits, WaveWrapsAtThePictureEdges)
{
    CreditsState s;
    const CreditsGeometry g;
    // Two pixels short of the right and lower limits, so that a single step crosses both.
    s.waveX = g.backWidth + g.waveWidth / 2 - 2;
    s.waveY = g.backHeight + g.waveHeight / 2 - 2;
    CreditsAdvance(s, g);
    // The restart is at a fixed place, not at the remainder of the step: half the emblem's width
    // to the left, but its full height above.
    EXPECT_EQ(s.waveX, -g.waveWidth / 2);
    EXPECT_EQ(s.waveY, -g.waveHeight);
    s.phaseA = 357;
    // A phase that passes 360 also starts again at 0 and drops the rest: 350 + 14 is 364 and gives
    // 0, not 4.
    s.phaseB = 350;
    CreditsAdvance(s, g);
    EXPECT_EQ(s.phaseA, 0);  // 357 + 3 reaches 360
    EXPECT_EQ(s.phaseB, 0);  // 350 + 14 passes 360
}

TEST(Credits, EmptyLineMovesTheNextDownByTheNormalHeight)
{
    TestApp();
    // Declared before the controls, so that they are destroyed first; a parent destroyed earlier
    // would delete its children, which live on the stack here.
    QWidget host;
    CCreditsCtrl a(&host), b(&host);
    a.resize(616, 377);
    b.resize(616, 377);
    a.SetCredits("one\ntwo");
    b.SetCredits("one\n\ntwo");
    // The first row with ink of "two" in each strip.
    auto lastInkRow = [](const QImage& img) {
        // Scans from the bottom upwards, so the result is the lowest row with a pixel brighter
        // than 128, or -1 for a strip without one. As "two" is the last line in both strips, the
        // difference is the distance it moved.
        for (int y = img.height() - 1; y >= 0; --y)
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) > 128) return y;
        return -1;
    };
    // This has to match the font the control uses for normal lines, because its height is the
    // expected shift.
    QFont f(QStringLiteral("Trebuchet"));
    f.setPixelSize(16);
    f.setItalic(true);
    EXPECT_EQ(lastInkRow(b.TextStrip()) - lastInkRow(a.TextStrip()), QFontMetrics(f).height());
    // Headings are drawn larger than normal lines.
    CCreditsCtrl c(&host);
    // The leading tab marks a heading; its larger letters reach further down than the same word
    // without the tab.
    c.SetCredits("\tHeading");
    CCreditsCtrl d(&host);
    d.SetCredits("Heading");
    EXPECT_GT(lastInkRow(c.TextStrip()), lastInkRow(d.TextStrip()));
}

TEST(Splash, PositionFollowsTheSavedPlacement)
{
    const QSize pic(620, 378);
    // Centred in the work area when nothing is saved: (1920 - 620) / 2 = 650 and (1040 - 378) / 2
    // = 331.
    EXPECT_EQ(CSplashWindow::Position("", QRect(0, 0, 1920, 1040), pic), QPoint(650, 331));
    // Centred on the saved window, whose middle is (600, 450): 600 - 310 = 290 and 450 - 189 =
    // 261.
    EXPECT_EQ(CSplashWindow::Position("100,50,1100,850,1,0", QRect(0, 0, 1920, 1040), pic), QPoint(290, 261));
    // Text that can't be read counts as no placement. The origin of the work area is added: 10 +
    // 500 - 310 = 200 and 20 + 400 - 189 = 231.
    EXPECT_EQ(CSplashWindow::Position("garbage", QRect(10, 20, 1000, 800), pic), QPoint(200, 231));
}

TEST(Splash, ShowsThePictureAndHides)
{
    TestApp();
    CSplashWindow splash;
    // Show needs a picture first, and Hide reports false while no window is shown; the second Hide
    // further down gives the same answer.
    EXPECT_EQ(splash.Show(), nullptr);  // no picture yet
    EXPECT_FALSE(splash.Hide());
    const QPixmap pic = MakeSplashPicture();
    EXPECT_EQ(pic.size(), QSize(620, 378));
    // The corners are the key grey, the middle is not.
    const QImage img = pic.toImage();
    EXPECT_EQ(img.pixelColor(0, 0), QColor(166, 166, 166));
    EXPECT_NE(img.pixelColor(310, 189), QColor(166, 166, 166));
    EXPECT_TRUE(splash.SetBitmap(pic));
    splash.SetFadeStep(1);
    splash.SetColorKey(kSplashColorKey);
    QWidget* w = splash.Show();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Banner"));
    EXPECT_EQ(w->size(), QSize(620, 378));
    EXPECT_TRUE(splash.Hide());
    EXPECT_FALSE(splash.Hide());
    // Where windows cannot fade, the fade-out hides at once.
    ASSERT_NE(splash.Show(), nullptr);
    EXPECT_TRUE(splash.FadeOut());
    EXPECT_FALSE(splash.Fading());
    EXPECT_EQ(splash.Window(), nullptr);
    // With the window gone there is nothing left to fade, so the call reports false.
    EXPECT_FALSE(splash.FadeOut());
    // An empty picture is accepted and takes the width back to 0.
    EXPECT_TRUE(splash.SetBitmap(QPixmap()));
    EXPECT_EQ(splash.Width(), 0);
}

}  // namespace
