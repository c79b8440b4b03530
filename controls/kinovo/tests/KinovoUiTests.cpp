// The control in its Qt window, off screen: the codec dialog driven through
// CompressionChoose, a movie made with the options it wrote, and the
// control's picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "AviCodecs.h"
#include "AviMovie.h"
#include "Gdi.h"
#include "KinovoArt.h"
#include "KinovoCtrl.h"
#include "KinovoLayout.h"
#include "KinovoPaint.h"
#include "KinovoTestSupport.h"
#include "KinovoWnd.h"
#include "RunCommand.h"
#include "TempFiles.h"
#include "VideoCompressionDlg.h"

using namespace kinovo_test;

namespace {

// QApplication keeps references to argc and argv, so both are static and live as long as it does.
// The application is made on the first call, shared by all the tests and never deleted.
QApplication* App()
{
    static int argc = 1;
    static char name[] = "kinovo_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Runs `act` on the codec dialog once it is up (from its own event loop);
// gives up after 3 s.
void WhenDialogShows(std::function<void(CVideoCompressionDlg*)> act, bool* shown)
{
    *shown = false;
    // The timer must be started before the dialog is opened: the dialog blocks its caller in a
    // nested event loop, and the timer fires inside that loop. The application has to exist by
    // then, as it is the timer's parent.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    // 300 ticks of 10 ms make the 3 s. The count is shared because it must outlast this function.
    auto left = std::make_shared<int>(300);
    QObject::connect(timer, &QTimer::timeout, [timer, act, shown, left] {
        auto* dlg = qobject_cast<CVideoCompressionDlg*>(QApplication::activeModalWidget());
        if (dlg || --*left <= 0) {
            // Stopped before `act` runs, so events handled during a click cannot run it a second
            // time. Deletion waits for the event loop because this handler is still being called
            // by the timer.
            timer->stop();
            timer->deleteLater();
        }
        if (dlg) {
            *shown = true;
            // `act` and `shown` are used after this function has returned, so whatever they refer
            // to must still be alive in the caller.
            act(dlg);
        }
    });
    timer->start();
}

void SelectCode(CVideoCompressionDlg* dlg, const char* code)
{
    auto* list = dlg->findChild<QTreeWidget*>("encoders");
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        // Column 1 holds the code that is stored in the file.
        if (item->text(1) != QLatin1String(code)) continue;
        // The item's rectangle is in viewport coordinates and lies inside the viewport only once
        // the row is scrolled into view; a click elsewhere would miss it.
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
        return;
    }
    // Not fatal, so the caller goes on to its button and the modal dialog still closes.
    ADD_FAILURE() << "no encoder stored as " << code;
}

void Click(CVideoCompressionDlg* dlg, QDialogButtonBox::StandardButton which)
{
    QPushButton* button = dlg->findChild<QDialogButtonBox*>()->button(which);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Other files may already be in this folder, so the tests compare counts before and after and
// expect no fixed number.
int PrivateTempCount() { return FileCount(vortana::PrivateTempFolder()); }

// 32-bit frames, top-down, a colour ramp that moves from frame to frame.
std::unique_ptr<VortanaBitmap, void (*)(VortanaBitmap*)> Frame(int width, int height, int index)
{
    std::unique_ptr<VortanaBitmap, void (*)(VortanaBitmap*)> b(VortanaBitmapCreate(width, height),
                                                               VortanaBitmapFree);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are found by stride, which may be more than width * 4. The cast lets the ramp
            // wrap: x = 159 in frame 9 gives 318 + 45 = 363, stored as 107.
            unsigned char* p = b->bits + y * b->stride + x * 4;
            p[0] = static_cast<unsigned char>(x * 2 + index * 5);
            p[1] = static_cast<unsigned char>(y * 2);
            p[2] = static_cast<unsigned char>(128 + index * 3);
        }
    return b;
}

class KinovoChoose : public FolderTest {
protected:
    void SetUp() override
    {
        // Widgets and the dialog timer both need the application first.
        App();
        FolderTest::SetUp();
    }
};

}  // namespace

TEST_F(KinovoChoose, CancelAnswersFalseAndKeepsTheOptions)
{
    CKinovoCtrl control;
    CKinovoWnd window(&control);
    window.resize(120, 60);
    // Constructing the window attached it to the control; it is never shown, yet it can own the
    // dialog.
    EXPECT_EQ(control.Window(), static_cast<QWidget*>(&window));
    const int before = PrivateTempCount();
    bool shown = false;
    QWidget* owner = nullptr;
    WhenDialogShows(
        [&](CVideoCompressionDlg* dlg) {
            // Noted while the dialog is up, since it cannot be asked once the call has returned.
            owner = dlg->parentWidget();
            // An encoder is picked before cancelling; with nothing changed, unchanged options
            // would prove little.
            SelectCode(dlg, "MJPG");
            Click(dlg, QDialogButtonBox::Cancel);
        },
        &shown);
    COleVariant r;
    ASSERT_EQ(control.CallMethod(CKinovoCtrl::DISPID_COMPRESSIONCHOOSE, {}, &r), S_OK);
    EXPECT_TRUE(shown);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_FALSE(r.boolVal);
    // The control's own window owns the dialog.
    EXPECT_EQ(owner, &window);
    EXPECT_EQ(control.Options().GetOptions().fccHandler, 0u);
    EXPECT_EQ(PrivateTempCount(), before);
}

TEST_F(KinovoChoose, MotionJpegChosenThenWrittenDrivesTheMovieWriter)
{
    CKinovoCtrl control;
    CKinovoWnd window(&control);
    window.resize(120, 60);
    const int before = PrivateTempCount();
    // Starts at a value no count can have, so the check below fails if the dialog handler never
    // ran.
    int tempDuringDialog = -1;
    bool shown = false;
    WhenDialogShows(
        [&](CVideoCompressionDlg* dlg) {
            tempDuringDialog = PrivateTempCount();
            SelectCode(dlg, "MJPG");
            auto* quality = dlg->findChild<QSpinBox*>("quality");
            // A failed assertion here leaves only the lambda, not the test.
            ASSERT_NE(quality, nullptr);
            quality->setValue(8000);
            Click(dlg, QDialogButtonBox::Ok);
        },
        &shown);
    EXPECT_TRUE(control.CompressionChoose());
    EXPECT_TRUE(shown);
    // The test movie exists while the dialog is up and is gone after it.
    EXPECT_EQ(tempDuringDialog, before + 1);
    EXPECT_EQ(PrivateTempCount(), before);
    EXPECT_EQ(FourccText(control.Options().GetOptions().fccHandler), "MJPG");
    EXPECT_EQ(control.Options().GetOptions().dwQuality, 8000u);

    const std::string avc = Path("zld.avc");
    ASSERT_TRUE(control.CompressionWrite(avc));
    // 56 bytes are magic, sizes and record alone: this choice carries no codec blocks.
    EXPECT_EQ(ReadBytes(avc).size(), 56u);

    // The movie writer takes the codec from the options file, not from the
    // code it is given.
    const std::string movie = Path("volo.avi");
    constexpr int kRate = 12;
    {
        // The code given is MSVC while the file says MJPG, so the mjpeg stream found below can
        // only come from the file. The inner scope ends the writer before the movie is probed.
        CAviMovie writer(movie.c_str(), kRate, 10000, "MSVC", avc.c_str(), "Volo");
        for (int i = 0; i < 10; ++i) {
            auto frame = Frame(160, 120, i);
            ASSERT_EQ(writer.AddFrame(frame.get()), S_OK) << writer.GetErrorText().c_str();
        }
        writer.Close();
        EXPECT_EQ(writer.GetFrameCount(), 10);
    }
    // Counting frames makes ffprobe decode the stream, so the ten frames are really readable. The
    // error output is merged in because a missing program is recognised by the shell's message.
    const std::string probe = vortana::test::RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries format=format_name"
        " -show_entries stream=codec_name,r_frame_rate,nb_read_frames -of default=noprint_wrappers=1 '" +
        movie + "' 2>&1");
    // Everything up to here has been checked even where the probe is missing.
    if (probe.find("not found") != std::string::npos) GTEST_SKIP() << "no ffprobe here";
    EXPECT_NE(probe.find("format_name=avi"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=12/1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=10"), std::string::npos) << probe;
    EXPECT_EQ(PrivateTempCount(), before);
}

TEST_F(KinovoChoose, OptionsNamingAnEncoderFFmpegLacksStillMakeAMovie)
{
    // A well-formed file naming a codec no encoder here writes: the control
    // reads it as it is, and the movie writer falls back to MPEG-4.
    const uint32_t iv50 = MakeFourcc('I', 'V', '5', '0');
    // The test rests on this code having no encoder of its own; should the mapping gain one, it
    // stops here.
    ASSERT_TRUE(MapAviCodec(iv50).fallback);
    // Six record words are given and the other five are filled with zeros.
    WriteBytes(Path("iv50.avc"), AvcBytes(kAvcMagic, 0, 0, {streamtypeVIDEO, iv50, 0, 9000, 0, 0x08}, {}));
    CKinovoCtrl control;
    ASSERT_TRUE(control.CompressionRead(Path("iv50.avc")));
    EXPECT_EQ(control.Options().GetOptions().fccHandler, iv50);
    ASSERT_TRUE(control.CompressionWrite(Path("again.avc")));
    const std::string movie = Path("fallback.avi");
    {
        CAviMovie writer(movie.c_str(), 25, 10000, "MSVC", Path("again.avc").c_str(), "");
        for (int i = 0; i < 3; ++i) {
            auto frame = Frame(64, 48, i);
            ASSERT_EQ(writer.AddFrame(frame.get()), S_OK) << writer.GetErrorText().c_str();
        }
        // The stored code is the fallback's, although the options still name the other codec.
        EXPECT_EQ(FourccText(writer.GetStoredFourcc()), "FMP4");
        writer.Close();
    }
    const std::string probe = vortana::test::RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of default=noprint_wrappers=1 '" +
        movie + "' 2>&1");
    if (probe.find("not found") != std::string::npos) GTEST_SKIP() << "no ffprobe here";
    EXPECT_NE(probe.find("codec_name=mpeg4"), std::string::npos) << probe;
}

TEST_F(KinovoChoose, WindowGoneLeavesNoOwner)
{
    CKinovoCtrl control;
    {
        // The scope destroys the window while the control lives on, and the control must not keep
        // the dead pointer.
        CKinovoWnd window(&control);
        EXPECT_NE(control.Window(), nullptr);
    }
    EXPECT_EQ(control.Window(), nullptr);
    bool shown = false;
    // A marker that is never followed: it differs from null, so a null owner afterwards proves
    // that the handler set it.
    QWidget* owner = reinterpret_cast<QWidget*>(1);
    WhenDialogShows(
        [&](CVideoCompressionDlg* dlg) {
            owner = dlg->parentWidget();
            Click(dlg, QDialogButtonBox::Cancel);
        },
        &shown);
    EXPECT_FALSE(control.CompressionChoose());
    EXPECT_TRUE(shown);
    EXPECT_EQ(owner, nullptr);
}

// --- the picture --------------------------------------------------------

TEST(KinovoLayoutRule, BadgeFittedAndCentredCaptionOverIt)
{
    // The picture is 32 x 32 throughout. For the odd sums, 101 x 40 leaves a badge 38 wide: left
    // is 50.5 - 19 = 31.5 and right 139 / 2 = 69.5, cut to 31 and 69. The 2 x 2 bounds leave an
    // inside of zero size, where fitting is skipped and no division by zero arises.
    struct Case {
        KinovoRect bounds, badge, caption;
    } cases[] = {
        // Wide: fitted by height, centred across.
        {{0, 0, 200, 50}, {76, 1, 124, 49}, {77, 5, 123, 45}},
        // Tall: fitted by width, centred down.
        {{0, 0, 50, 200}, {1, 76, 49, 124}, {2, 80, 48, 120}},
        // Square: the whole inside.
        {{0, 0, 34, 34}, {1, 1, 33, 33}, {2, 5, 32, 29}},
        // Odd sums: the whole parts of the halves.
        {{0, 0, 101, 40}, {31, 1, 69, 39}, {32, 5, 68, 35}},
        // Away from the origin.
        {{10, 20, 210, 70}, {86, 21, 134, 69}, {87, 25, 133, 65}},
        // Nothing inside the frame: nothing to fit.
        {{0, 0, 2, 2}, {1, 1, 1, 1}, {2, 5, 0, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bounds.left << "," << c.bounds.top << "," << c.bounds.right << ","
                                        << c.bounds.bottom);
        const KinovoLayout l = ComputeKinovoLayout(c.bounds, 32, 32);
        EXPECT_EQ(l.badge, c.badge);
        EXPECT_EQ(l.caption, c.caption);
        EXPECT_EQ(l.pictureWidth, 31);
        EXPECT_EQ(l.pictureHeight, 31);
    }
}

namespace {

const QColor kAmbient(0, 128, 0);

// Starts inside out, so the first pixel added sets all four edges. Coordinates are never negative,
// which makes the right edge enough to tell an empty box.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    bool Empty() const { return right < 0; }
    void Add(int x, int y)
    {
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
    }
};

// Inside the frame: the badge's pixels (neither background nor the black of
// the caption) and the caption's.
void Measure(const QImage& image, Box* badge, Box* caption)
{
    // The outermost pixels are skipped because the frame is black too and would be taken for
    // caption.
    for (int y = 1; y < image.height() - 1; ++y)
        for (int x = 1; x < image.width() - 1; ++x) {
            const QRgb p = image.pixel(x, y);
            // Anything neither black nor exactly the background counts as badge, blended pixels at
            // the edge of a letter included.
            if (p == qRgb(0, 0, 0))
                caption->Add(x, y);
            else if (p != kAmbient.rgb())
                badge->Add(x, y);
        }
}

void Snapshot(const QImage& image, const char* name)
{
    QDir().mkpath(QStringLiteral(KINOVO_SNAPSHOT_DIR));
    // Enlarged three times for viewing; no test reads these files or depends on their being saved.
    image.scaled(image.size() * 3).save(QStringLiteral(KINOVO_SNAPSHOT_DIR "/%1.png").arg(QLatin1String(name)));
}

bool FramedInBlack(const QImage& image)
{
    const int w = image.width(), h = image.height();
    for (int x = 0; x < w; ++x)
        if (image.pixel(x, 0) != qRgb(0, 0, 0) || image.pixel(x, h - 1) != qRgb(0, 0, 0)) return false;
    for (int y = 0; y < h; ++y)
        if (image.pixel(0, y) != qRgb(0, 0, 0) || image.pixel(w - 1, y) != qRgb(0, 0, 0)) return false;
    return true;
}

}  // namespace

TEST(KinovoPicture, WideContainerBadgeSquareCentredAcrossCaptionOnTheCentreLine)
{
    App();
    // The inside is 258 x 62, so the badge covers columns 99 to 160 and rows 1 to 62, both ends
    // included. That puts its middle at 129.5 across.
    const QImage image = RenderKinovo(260, 64, kAmbient);
    Snapshot(image, "kinovo-wide");
    EXPECT_TRUE(FramedInBlack(image));
    Box badge, caption;
    Measure(image, &badge, &caption);
    ASSERT_FALSE(badge.Empty());
    ASSERT_FALSE(caption.Empty());
    // The badge fills the inside's height and is as wide as it is high.
    EXPECT_EQ(badge.top, 1);
    EXPECT_EQ(badge.bottom, 62);
    EXPECT_EQ(badge.right - badge.left, badge.bottom - badge.top);
    EXPECT_NEAR((badge.left + badge.right) / 2.0, 129.5, 0.5);
    // The caption straddles the middle both ways.
    EXPECT_LT(caption.top, 32);
    EXPECT_GT(caption.bottom, 32);
    // The caption is given more room than the badge because the extent of its letters depends on
    // the font.
    EXPECT_NEAR((caption.top + caption.bottom) / 2.0, 31.5, 3.0);
    EXPECT_NEAR((caption.left + caption.right) / 2.0, 129.5, 2.0);
    // The background shows on both sides of the badge.
    EXPECT_EQ(image.pixel(20, 32), kAmbient.rgb());
    EXPECT_EQ(image.pixel(240, 32), kAmbient.rgb());
}

TEST(KinovoPicture, TallContainerBadgeCentredDown)
{
    App();
    // The inside is 98 x 258: the badge is 98 wide and covers rows 81 to 178, with its middle at
    // 129.5 down. Rows 20 and 240, probed at the end, are plain background.
    const QImage image = RenderKinovo(100, 260, kAmbient);
    Snapshot(image, "kinovo-tall");
    EXPECT_TRUE(FramedInBlack(image));
    Box badge, caption;
    Measure(image, &badge, &caption);
    ASSERT_FALSE(badge.Empty());
    ASSERT_FALSE(caption.Empty());
    EXPECT_EQ(badge.left, 1);
    EXPECT_EQ(badge.right, 98);
    EXPECT_EQ(badge.right - badge.left, badge.bottom - badge.top);
    EXPECT_NEAR((badge.top + badge.bottom) / 2.0, 129.5, 0.5);
    EXPECT_LT(caption.top, 130);
    EXPECT_GT(caption.bottom, 130);
    EXPECT_NEAR((caption.left + caption.right) / 2.0, 49.5, 2.0);
    EXPECT_EQ(image.pixel(50, 20), kAmbient.rgb());
    EXPECT_EQ(image.pixel(50, 240), kAmbient.rgb());
}

TEST(KinovoPicture, OnlyTheTopLeftOfTheBadgeIsShown)
{
    App();
    // Inside a 33 x 33 frame the badge is drawn at 31 x 31: one picture
    // pixel per screen pixel, the picture's last row and column left out.
    const QImage image = RenderKinovo(33, 33, kAmbient);
    const QImage& art = KinovoBadge();
    // Fatal, since the comparison below assumes this size pixel for pixel.
    ASSERT_EQ(art.size(), QSize(32, 32));
    // Image pixels are offset by one for the frame. Black ones are passed over because the caption
    // is drawn on top of the badge there.
    int differ = 0;
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 31; ++x)
            if (image.pixel(x + 1, y + 1) != art.pixel(x, y) && image.pixel(x + 1, y + 1) != qRgb(0, 0, 0)) ++differ;
    EXPECT_EQ(differ, 0);
}

TEST(KinovoPicture, WindowPaintsThePictureWithTheAmbientColour)
{
    App();
    CKinovoCtrl control;
    // The middle byte 0x80 is 128, the same green as kAmbient.
    control.SetAmbientBackColor(0x00008000);  // green, as 0x00BBGGRR
    CKinovoWnd window(&control);
    window.resize(260, 64);
    // Grabbing paints the window without showing it. The format is converted because images of
    // different formats do not compare as equal.
    const QImage grabbed = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    Snapshot(grabbed, "kinovo-window");
    const QImage expected = RenderKinovo(260, 64, kAmbient);
    ASSERT_EQ(grabbed.size(), expected.size());
    EXPECT_EQ(grabbed, expected);

    // Without a container colour the background is white.
    CKinovoCtrl plain;
    EXPECT_EQ(plain.AmbientBackColor(), 0x00FFFFFFu);
    Snapshot(RenderKinovo(140, 44, ColorFromRef(plain.AmbientBackColor())), "kinovo-default");
    CKinovoPropPage page;
    EXPECT_EQ(page.windowTitle(), QStringLiteral("General"));
}
