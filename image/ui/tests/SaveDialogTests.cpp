/*
 * Tests the save dialog alone and then through the library, on Qt's offscreen platform by default.
 * The SaveDialog tests build a CDlgSave over a request from Request() and read or drive controls
 * that Child() finds by object name. The DialogSaveTest fixture registers the dialog and creates a
 * small picture. Its tests queue an action with WhenShown() before they call Qzimage_DialogSave(),
 * because that call stays in the modal loop until the action closes the dialog. App() has to run
 * before any widget is made.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include "Qzimage.h"
#include "QzimageSaveDlg.h"

namespace {

// Creates the application on the first call and returns the same one afterwards. argc and argv are
// static because QApplication refers to them as long as it lives, and it is not deleted here. A
// QT_QPA_PLATFORM already set in the environment wins over offscreen.
QApplication* App()
{
    static int argc = 1;
    static char name[] = "image_ui_tests";
    static char* argv[] = {name, nullptr};
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// A temporary folder, removed with its contents when it goes out of scope. The process id keeps
// parallel runs apart, and the serial keeps the folders of one run apart.
class Folder {
public:
    Folder()
    {
        const char* home = std::getenv("VORTANA3D_HOME");
        static int serial = 0;
        m_path = std::filesystem::path(home ? home : "/tmp") / ("dlg-" + std::to_string(::getpid()) + "-" +
                                                                 std::to_string(++serial));
        std::filesystem::create_directories(m_path);
    }
    ~Folder()
    {
        // With an error_code a failed removal is ignored; an exception leaving the destructor
        // would end the program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

QzimageSaveDialogRequest Request(const std::string& name, int type, int bits, int quality = 0, int sid = 0,
                                 int ecw = 0)
{
    // The braces zero the whole request, so the three header texts start empty.
    QzimageSaveDialogRequest r{};
    std::snprintf(r.fileName, sizeof r.fileName, "%s", name.c_str());
    r.type = type;
    r.bitsPerPixel = bits;
    r.quality = quality;
    r.fromSid = sid;
    r.fromEcw = ecw;
    r.referenceSystem = 1;
    return r;
}

// A missing control is recorded as a failure together with its id, and the null is still returned.
template <class T> T* Child(QWidget& dialog, const char* id)
{
    T* w = dialog.findChild<T*>(QString::fromLatin1(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

// Uses isHidden() because the dialogs tested this way are not on screen: a child of an unshown
// window does not count as visible, while isHidden() still tells whether ShowPanel() showed or hid
// it.
bool Shown(QWidget& dialog, const char* id) { return !Child<QWidget>(dialog, id)->isHidden(); }

std::vector<int> Types(const CDlgSave& dialog)
{
    std::vector<int> types;
    for (const auto& e : dialog.Entries()) types.push_back(e.type);
    return types;
}

// Runs an action on the modal save dialog once it is up.
void WhenShown(std::function<void(CDlgSave&)> action, int* seen = nullptr)
{
    // The zero timer fires in the next event loop to run, which is the one the modal dialog
    // starts. If no save dialog is visible by then, the action is dropped and seen keeps its
    // value.
    QTimer::singleShot(0, [action, seen]() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<CDlgSave*>(w); d && d->isVisible()) {
                if (seen) ++*seen;
                action(*d);
                return;
            }
        }
    });
}

TEST(SaveDialog, FormatsOfferedByDepthAndCurrentFile)
{
    App();
    struct Case {
        int bits, sid, ecw;
        std::vector<int> types;
    };
    // The types stand in the order of the dialog's table, as the comparison covers order too. A
    // SID source keeps TIFF, bitmap, both JPEG types and .bip; an ECW source keeps only type 7 at
    // either depth.
    const Case cases[] = {
        {24, 0, 0, {4, 0, 1, 15, 2, 3, 5, 6, 7, 8}},
        {8, 0, 0, {4, 0, 1, 15, 2, 3, 5, 6, 7, 8, 11, 14}},
        {1, 0, 0, {4, 0, 5, 6, 7, 8, 12, 13}},
        {24, 1, 0, {4, 0, 1, 15, 7}},
        {8, 0, 1, {7}},
        {24, 0, 1, {7}},
    };
    for (const Case& c : cases) {
        QzimageSaveDialogRequest r = Request("/tmp/a.bmp", 0, c.bits, 0, c.sid, c.ecw);
        CDlgSave dialog(r);
        EXPECT_EQ(Types(dialog), c.types) << c.bits << " " << c.sid << c.ecw;
    }
    QzimageSaveDialogRequest r = Request("/tmp/a.bmp", 4, 24);
    CDlgSave dialog(r);
    EXPECT_EQ(dialog.Entries()[0].description, QString::fromUtf8("Formato TIFF (*.tif)"));
    // At 24 bits entry 6 follows types 4, 0, 1, 15, 2 and 3.
    EXPECT_EQ(dialog.Entries()[6].description, QString::fromUtf8("Formato Brevant Image (*.qzi)"));
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Salvataggio immagine raster..."));
}

TEST(SaveDialog, PanelsOfEachType)
{
    App();
    // Each id is checked in each case, hidden or shown, so a control left over from another panel
    // fails as well. A new control has to be added here, or it goes unchecked.
    const char* all[] = {"23002", "23102", "23101", "23105", "23103", "23104", "23100", "23003", "23001", "23005",
                         "23006", "23106", "23007", "23004", "23008", "23010", "23009", "23011", "23012", "23014",
                         "23015", "23016"};
    struct Case {
        int type, bits, sid;
        // Strings rather than char pointers, so that find() below compares text and not addresses.
        std::vector<std::string> shown;
    };
    // The last three rows repeat types 1, 15 and 4 with a SID source, where the text 23004
    // replaces their options.
    const Case cases[] = {
        {4, 1, 0, {"23002", "23102", "23101", "23105", "23103", "23104", "23100"}},
        {4, 24, 0, {"23002", "23102", "23101", "23105"}},
        {1, 8, 0, {"23003", "23001", "23005", "23006", "23106", "23007"}},
        {1, 24, 0, {"23003", "23001", "23005", "23006", "23106"}},
        {15, 24, 0, {"23003", "23001", "23005", "23006", "23106"}},
        {11, 8, 0, {"23008", "23010"}},
        {12, 1, 0, {"23008", "23010"}},
        {14, 8, 0, {"23008", "23010", "23009", "23011", "23012", "23014", "23015", "23016"}},
        {13, 1, 0, {"23008", "23010", "23009", "23011", "23012", "23014", "23015", "23016"}},
        {0, 24, 0, {"23004"}},
        {7, 24, 0, {"23004"}},
        {1, 24, 1, {"23004"}},
        {15, 24, 1, {"23004"}},
        {4, 24, 1, {"23004"}},
    };
    for (const Case& c : cases) {
        QzimageSaveDialogRequest r = Request("/tmp/a.x", c.type, c.bits, 0, c.sid);
        CDlgSave dialog(r);
        for (const char* id : all) {
            const bool expected = std::find(c.shown.begin(), c.shown.end(), id) != c.shown.end();
            EXPECT_EQ(Shown(dialog, id), expected) << "type " << c.type << " bits " << c.bits << " id " << id;
        }
    }
    QzimageSaveDialogRequest r = Request("/tmp/a.jp2", 15, 24);
    CDlgSave jp2(r);
    EXPECT_EQ(Child<QLabel>(jp2, "23006")->text(), QString("65535"));
    EXPECT_EQ(Child<QSlider>(jp2, "23001")->maximum(), 65535);
    EXPECT_EQ(Child<QSlider>(jp2, "23001")->tickInterval(), 10000);
    EXPECT_EQ(Child<QLabel>(jp2, "23002")->text(), QString::fromUtf8("Modalità di compressione:"));
    EXPECT_EQ(Child<QComboBox>(jp2, "23010")->count(), 5);
    EXPECT_EQ(Child<QComboBox>(jp2, "23010")->itemText(2), QString("GB9 (fuso ovest)"));
}

TEST(SaveDialog, InitialValues)
{
    App();
    struct Case {
        int type, bits, quality;
        // The two differ where the quality holds more than the slider does: grey 150 is slider 50
        // plus 100, and a TIFF keeps its compression code while the unused slider stands at 90.
        int slider, resultQuality;
        bool grey;
        const char* radio;  // checked compression radio, or null
    };
    // The first two rows differ only in depth: 150 means greyscale at 8 bits and is out of range
    // at 24. The TIFF row with 7 has no matching button and falls back to code 1.
    const Case cases[] = {
        {1, 8, 150, 50, 150, true, nullptr},
        {1, 24, 150, 95, 95, false, nullptr},
        {1, 24, 0, 95, 95, false, nullptr},
        {1, 24, 60, 60, 60, false, nullptr},
        {15, 24, 0, 20000, 20000, false, nullptr},
        {15, 24, 70000, 20000, 20000, false, nullptr},
        {15, 24, 30000, 30000, 30000, false, nullptr},
        {4, 24, 5, 90, 5, false, "23101"},
        {4, 24, 32773, 90, 32773, false, "23105"},
        {4, 24, 7, 90, 1, false, "23102"},
        {4, 1, 4, 90, 4, false, "23100"},
        {0, 24, 77, 90, 1, false, "23102"},  // other types: the compression is stored as the quality
    };
    for (const Case& c : cases) {
        QzimageSaveDialogRequest r = Request("/tmp/a.x", c.type, c.bits, c.quality);
        CDlgSave dialog(r);
        EXPECT_EQ(dialog.SliderValue(), c.slider) << c.type << "/" << c.quality;
        EXPECT_EQ(dialog.Quality(), c.resultQuality) << c.type << "/" << c.quality;
        EXPECT_EQ(dialog.Greyscale(), c.grey);
        EXPECT_EQ(Child<QCheckBox>(dialog, "23007")->isChecked(), c.grey);
        EXPECT_EQ(Child<QLineEdit>(dialog, "23106")->text(), QString::number(c.slider));
        if (c.radio) {
            EXPECT_TRUE(Child<QAbstractButton>(dialog, c.radio)->isChecked()) << c.radio;
        }
    }
    // A 24-bit image proposed as GAF starts as TIFF, named ".tif".
    QzimageSaveDialogRequest r = Request("/tmp/photo.gaf", 14, 24);
    CDlgSave dialog(r);
    EXPECT_EQ(dialog.Type(), 4);
    // Stops the test here, because first() must not be called on an empty list.
    ASSERT_FALSE(dialog.selectedFiles().isEmpty());
    EXPECT_TRUE(dialog.selectedFiles().first().endsWith("photo.tif"));
    EXPECT_EQ(dialog.selectedNameFilter(), QString::fromUtf8("Formato TIFF (*.tif)"));
}

TEST(SaveDialog, ControlsUpdateTheQuality)
{
    App();
    QzimageSaveDialogRequest r = Request("/tmp/a.jpg", 1, 8, 80);
    CDlgSave dialog(r);
    auto* slider = Child<QSlider>(dialog, "23001");
    auto* edit = Child<QLineEdit>(dialog, "23106");
    auto* grey = Child<QCheckBox>(dialog, "23007");
    // The steps build on each other: the slider gives 42, greyscale makes it 142, typing 17 gives
    // 117, and greyscale off leaves 17.
    slider->setValue(42);
    EXPECT_EQ(dialog.Quality(), 42);
    EXPECT_EQ(edit->text(), QString("42"));
    grey->click();
    EXPECT_EQ(dialog.Quality(), 142);
    edit->setText("17");
    EXPECT_EQ(slider->value(), 17);
    EXPECT_EQ(dialog.Quality(), 117);
    edit->setText("");  // an empty box changes nothing
    EXPECT_EQ(dialog.Quality(), 117);
    grey->click();
    EXPECT_EQ(dialog.Quality(), 17);

    // At 1 bit all six compression buttons are offered.
    QzimageSaveDialogRequest t = Request("/tmp/a.tif", 4, 1, 1);
    CDlgSave tiff(t);
    struct Radio {
        const char* id;
        int code;
    };
    // Code 1 comes last because the dialog starts with it; after the other buttons, its click is a
    // real change.
    for (const Radio& radio : {Radio{"23101", 5}, Radio{"23105", 32773}, Radio{"23103", 2}, Radio{"23104", 3},
                               Radio{"23100", 4}, Radio{"23102", 1}}) {
        // click() raises idClicked as a user's click does. With setChecked() OnCompression() would
        // not run and the quality would stay the same.
        Child<QAbstractButton>(tiff, radio.id)->click();
        EXPECT_EQ(tiff.Quality(), radio.code) << radio.id;
        EXPECT_TRUE(Child<QAbstractButton>(tiff, radio.id)->isChecked());
    }

    // Choosing another format shows its panel and its extension.
    QzimageSaveDialogRequest s = Request("/tmp/pic.tif", 4, 24, 1, 1);
    CDlgSave sid(s);
    sid.ChooseType(15);
    EXPECT_EQ(sid.Type(), 15);
    // The source is SID, so even JPEG 2000 shows the plain text instead of its slider.
    EXPECT_TRUE(Shown(sid, "23004"));
    ASSERT_FALSE(sid.selectedFiles().isEmpty());
    EXPECT_TRUE(sid.selectedFiles().first().endsWith("pic.jp2"));
}

// Gives each test a 24-bit picture of 40 by 30 and an empty folder, with the dialog registered in
// the library.
class DialogSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        QzimageUi_Install();
        // The header settings take no handle, so they are not tied to the picture; setting them
        // here gives each test the same start.
        QzimageAima_SetHeaderSettings(2, "ID", "ISTAT", "B");
        handle = Qzimage_New();
        Qzimage_Create(handle, 40, 30, 24);
        // A gradient that stays within a byte: red reaches 39 * 6 = 234 and green 29 * 8 = 232.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) Qzimage_SetRGB(handle, x, y, x * 6, y * 8, 100);
    }
    void TearDown() override { Qzimage_Delete(handle); }

    int handle = -1;
    Folder dir;
};

TEST_F(DialogSaveTest, BadHandlesAnswerZeroWithoutADialog)
{
    int seen = 0;
    // Should a dialog come up after all, this closes it, and the test fails on seen instead of
    // hanging.
    WhenShown([](CDlgSave& d) { d.reject(); }, &seen);
    char name[260] = "/tmp/x.bmp";
    int type = 0;
    EXPECT_EQ(Qzimage_DialogSave(9999, name, &type), 0);
    // A handle without a picture, as Qzimage_Create() is not called for it.
    const int empty = Qzimage_New();
    EXPECT_EQ(Qzimage_DialogSave(empty, name, &type), 0);
    Qzimage_Delete(empty);
    // Lets the queued timer fire now. Without this seen would be 0 merely because the action had
    // not run, and the timer would later write to a local that is gone.
    QApplication::processEvents();
    EXPECT_EQ(seen, 0);
}

TEST_F(DialogSaveTest, CancelRestoresTheSettingsAndSavesNothing)
{
    const std::string proposed = dir.File("c.bmp");
    WhenShown([](CDlgSave& d) {
        d.ChooseType(14);
        Child<QComboBox>(d, "23010")->setCurrentIndex(4);
        // setCurrentIndex() alone does not raise activated, the signal whose handler stores the
        // system in the request, so the test emits it.
        emit Child<QComboBox>(d, "23010")->activated(4);
        Child<QLineEdit>(d, "23014")->setText("CHANGED");
        d.reject();
    });
    char name[260];
    std::snprintf(name, sizeof name, "%s", proposed.c_str());
    int type = 0;
    Qzimage_SetQuality(handle, 33);
    // A cancelled dialog answers 2, which tells it apart from the 0 given for bad handles.
    EXPECT_EQ(Qzimage_DialogSave(handle, name, &type), 2);
    EXPECT_EQ(std::string(name), proposed);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(Qzimage_GetQuality(handle), 33);
    int system = 0;
    char id[64], istat[64], belfiore[64];
    QzimageAima_GetHeaderSettings(&system, id, istat, belfiore);
    // The action changed the system and the identifier in the request, yet the values from SetUp()
    // must still be in force.
    EXPECT_EQ(system, 2);
    EXPECT_STREQ(id, "ID");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(DialogSaveTest, OkSavesUnderTheTypesExtension)
{
    WhenShown([this](CDlgSave& d) {
        d.ChooseType(15);
        // Typed after the type is chosen, because the slider can follow to 65000 only under JPEG
        // 2000's range.
        Child<QLineEdit>(d, "23106")->setText("65000");
        // The name gets the extension of another format after the type is set. The saved file must
        // still end in .jp2, and the caller's buffer must hold that changed name.
        d.selectFile(QString::fromStdString(dir.File("chosen.png")));
        d.accept();
    });
    char name[260];
    std::snprintf(name, sizeof name, "%s", dir.File("first.bmp").c_str());
    int type = 0;
    EXPECT_EQ(Qzimage_DialogSave(handle, name, &type), 1);
    EXPECT_EQ(type, 15);
    EXPECT_EQ(std::string(name), dir.File("chosen.jp2"));
    EXPECT_TRUE(std::filesystem::exists(dir.File("chosen.jp2")));
    EXPECT_EQ(Qzimage_GetQuality(handle), 65000);
    // Reading the file back shows that it holds a picture of the right width and was not merely
    // created.
    const int back = Qzimage_New();
    ASSERT_EQ(Qzimage_Read(back, name, -1), 1);
    EXPECT_EQ(Qzimage_GetWidth(back), 40);
    Qzimage_Delete(back);
}

TEST_F(DialogSaveTest, AimaFieldsAreCutAndPadded)
{
    // The test needs an 8-bit picture of its own, since type 14 is offered at that depth only.
    const int grey = Qzimage_New();
    Qzimage_Create(grey, 16, 16, 8);
    WhenShown([this](CDlgSave& d) {
        // Type 0 hides the header fields, but their handlers still write to the request, so the
        // texts set below are taken.
        d.ChooseType(0);
        Child<QComboBox>(d, "23010")->setCurrentIndex(3);
        emit Child<QComboBox>(d, "23010")->activated(3);
        // Longer than the identifier's eight characters, so the end is cut; the two shorter texts
        // come back filled up with spaces, "Z" to five characters. The dialog's own handlers do no
        // such padding.
        Child<QLineEdit>(d, "23014")->setText("ABCDEFGHIJKL");
        Child<QLineEdit>(d, "23015")->setText("123");
        Child<QLineEdit>(d, "23016")->setText("Z");
        d.selectFile(QString::fromStdString(dir.File("g.bmp")));
        d.accept();
    });
    char name[260];
    std::snprintf(name, sizeof name, "%s", dir.File("g.bmp").c_str());
    // Goes in as 14 and must come back as 0, the type chosen in the dialog.
    int type = 14;
    EXPECT_EQ(Qzimage_DialogSave(grey, name, &type), 1);
    EXPECT_EQ(type, 0);
    int system = 0;
    char id[64], istat[64], belfiore[64];
    QzimageAima_GetHeaderSettings(&system, id, istat, belfiore);
    EXPECT_EQ(system, 4);
    EXPECT_STREQ(id, "ABCDEFGH");
    EXPECT_STREQ(istat, "123        ");
    EXPECT_STREQ(belfiore, "Z    ");
    Qzimage_Delete(grey);
}

TEST_F(DialogSaveTest, PathsLongerThanTheCallersBufferAreRefused)
{
    // A folder deep enough that the chosen path passes 260 bytes.
    std::filesystem::path deep = dir.Path();
    while (deep.string().size() < 300) deep /= "a-rather-long-folder-name";
    // The folder exists, so a missing directory cannot be what makes the save fail.
    std::filesystem::create_directories(deep);
    const std::string chosen = (deep / "long.bmp").string();
    WhenShown([chosen](CDlgSave& d) {
        d.selectFile(QString::fromStdString(chosen));
        d.accept();
    });
    char name[260];
    // Fills the whole buffer with a known letter, so a write behind the terminator shows up too.
    std::memset(name, 'Q', sizeof name);
    // The limit of 200 leaves at least the last 60 bytes as filler.
    std::snprintf(name, 200, "%s", dir.File("short.bmp").c_str());
    // Built with an explicit length, so it holds all 260 bytes and does not stop at the
    // terminator.
    const std::string before(name, sizeof name);
    int type = 0;
    EXPECT_EQ(Qzimage_DialogSave(handle, name, &type), 0);
    EXPECT_EQ(std::string(name, sizeof name), before);  // not one byte written
    EXPECT_FALSE(std::filesystem::exists(chosen));
}

}  // namespace
