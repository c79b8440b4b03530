// The cache settings dialog and the general settings dialog, off screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CacheSettings.h"
#include "DlgCacheSettings.h"
#include "ExtMessageBox.h"
#include "Home.h"
#include "HostIni.h"
#include "PrivateProfile.h"

namespace fs = std::filesystem;

namespace {
// Builds the application on first use and hands out the same one afterwards. QApplication keeps
// references to argc and argv, so both are static and live as long as it does.
QApplication* TestApp()
{
    static int argc = 1;
    static char name[] = "plugin_settings_dialogs_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// The constant is 64 bits wide so that byte counts such as 20000 * kMB do not overflow 32 bits.
const uint64_t kMB = 1ull << 20;

// A fresh "Vortana3D.ini" in the profile, the free space of the cache's file
// system set by the test and every message box answered by the test.
class CacheDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets need a QApplication, so it has to exist before a test builds its dialog.
        TestApp();
        ini = std::string(HostIniWritePath("Vortana3D.ini").c_str());
        fs::create_directories(fs::path(ini).parent_path());
        // Removing the file makes each test start with no stored key; a test that needs one calls
        // Store.
        fs::remove(ini);
        SetFreeBytes(100ull * 1024 * kMB);
        SetExtMessageBoxHook([this](const CString& text, const CString&, int) {
            // The answer is read on each call, so a test can switch from No to Yes between two
            // clicks.
            messages.emplace_back(text.c_str());
            return answer;
        });
    }
    void TearDown() override
    {
        // The message hook points at this fixture, so both hooks are cleared before it is
        // destroyed.
        SetDiskFreeBytesSource(nullptr);
        SetExtMessageBoxHook(nullptr);
    }
    void SetFreeBytes(uint64_t bytes)
    {
        // The path is ignored: whatever folder is asked about gets the same figure, held by value
        // in the lambda.
        SetDiskFreeBytesSource([bytes](const char*, uint64_t* out) {
            *out = bytes;
            return true;
        });
    }
    void Store(const char* value) { ASSERT_TRUE(vortana::ProfileWriteString(ini.c_str(), "Vortana3D", "MaxCache", value)); }
    std::string Stored() const
    {
        return vortana::ProfileReadString(ini.c_str(), "Vortana3D", "MaxCache", "<none>").c_str();
    }

    std::string ini;
    std::vector<std::string> messages;
    int answer = IDYES;
};

TEST_F(CacheDialogTest, InitialValueFollowsStoredSettingOrFreeSpace)
{
    // A stored number of 0 or more wins and loses its fraction. A negative one counts as
    // automatic, a quarter of the free megabytes up to 8192: 20000 / 4 = 5000, while 102400 / 4 =
    // 25600 is cut to 8192.
    struct Case {
        const char* stored;  // nullptr: no key
        uint64_t freeBytes;
        const char* shown;
    } cases[] = {
        {nullptr, 100ull * 1024 * kMB, "8192"},  // a quarter of 102400 MB, capped
        {nullptr, 20000 * kMB, "5000"},
        {nullptr, 20000 * kMB + kMB - 1, "5000"},  // partial megabytes dropped
        {"0", 20000 * kMB, "0"},                    // 0 is a value, not "automatic"
        {"-5", 20000 * kMB, "5000"},
        {"-1", 100ull * 1024 * kMB, "8192"},
        {"1500.7", 20000 * kMB, "1500"},
        {"abc", 20000 * kMB, "0"},  // no digits read as 0
        {"", 20000 * kMB, "0"},
    };
    for (const auto& c : cases) {
        // The file goes away on each round, otherwise a row without a key would see the value of
        // the row before.
        fs::remove(ini);
        if (c.stored) Store(c.stored);
        SetFreeBytes(c.freeBytes);
        // The dialog works out its proposal while it is built, so the stored value and the free
        // space must be in place first.
        CDlgCacheSettings dlg;
        EXPECT_EQ(dlg.MaxCacheEdit()->text().toStdString(), c.shown) << (c.stored ? c.stored : "(none)");
    }
}

TEST_F(CacheDialogTest, UnreadableFreeSpaceProposesZero)
{
    // A source that returns false stands for a failed query; the dialog then proposes 0 instead of
    // using an unset figure.
    SetDiskFreeBytesSource([](const char*, uint64_t*) { return false; });
    CDlgCacheSettings dlg;
    EXPECT_EQ(dlg.MaxCacheEdit()->text(), QStringLiteral("0"));
}

TEST_F(CacheDialogTest, RealFreeSpaceOfTheCacheFileSystemIsUsed)
{
    // Without the injected figure the cache root's own file system answers:
    // on any machine running the tests that is more than nothing.
    SetDiskFreeBytesSource(nullptr);
    uint64_t freeBytes = 0;
    ASSERT_TRUE(GetDiskFreeBytes(CacheRootFolder().c_str(), &freeBytes));
    CDlgCacheSettings dlg;
    // The expected value comes from the same folder and the same sizing function as the dialog's,
    // because the real free space cannot be written down as a constant.
    EXPECT_EQ(dlg.GetMaxCache(), static_cast<uint32_t>(AutomaticCacheSize(freeBytes)));
    EXPECT_GT(dlg.GetMaxCache(), 0u);
}

TEST_F(CacheDialogTest, OkWritesTheProposedOrTypedNumber)
{
    SetFreeBytes(20000 * kMB);
    {
        CDlgCacheSettings dlg;
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(Stored(), "5000");  // the automatic choice becomes fixed
    }
    {
        CDlgCacheSettings dlg;
        EXPECT_EQ(dlg.MaxCacheEdit()->text(), QStringLiteral("5000"));
        // 4294967295 is 2^32 - 1, the largest value that fits in 32 bits. The spaces around it are
        // dropped before the number is checked and stored.
        dlg.MaxCacheEdit()->setText(QStringLiteral(" 4294967295 "));
        dlg.accept();
        EXPECT_EQ(Stored(), "4294967295");
        EXPECT_TRUE(messages.empty());
    }
}

// Without a copy in the profile, the program's settings file is copied first:
// the user's copy keeps the program's other keys and gains the new one.
TEST_F(CacheDialogTest, FirstWriteStartsFromTheProgramsSettingsFile)
{
    const fs::path program = fs::path(HostProgramFolder().c_str()) / "Vortana3D.ini";
    // The test deletes this file at the end, so it stops here if one is already present.
    ASSERT_FALSE(fs::exists(program)) << "the test makes and removes this file";
    {
        // The inner block closes the stream, so the text is on disk before the dialog copies it.
        std::ofstream f(program);
        f << "[Vortana3D]\nPath=file:///srv/territorio\nServerType=4\n";
    }
    {
        // SetUp removed the user's file, which is the condition for the copy; with a user's file
        // present the program's keys would not be brought over.
        CDlgCacheSettings dlg;
        dlg.MaxCacheEdit()->setText(QStringLiteral("1234"));
        dlg.accept();
    }
    const std::string path = vortana::ProfileReadString(ini.c_str(), "Vortana3D", "Path", "<none>").c_str();
    const std::string type = vortana::ProfileReadString(ini.c_str(), "Vortana3D", "ServerType", "<none>").c_str();
    // The program's file is removed before the checks, since later tests expect a first write with
    // nothing to copy.
    fs::remove(program);
    EXPECT_EQ(Stored(), "1234");
    EXPECT_EQ(path, "file:///srv/territorio");
    EXPECT_EQ(type, "4");
}

TEST_F(CacheDialogTest, InvalidTextKeepsTheDialogOpenAndWritesNothing)
{
    Store("1234");
    // 4294967296 is one more than 32 bits can hold. "1 2" shows that spaces are dropped only at
    // the ends, and "-3" and "12.5" that typing is stricter than reading a stored value, where a
    // sign or a fraction is tolerated.
    for (const char* text : {"", "abc", "-3", "12.5", "4294967296", "1 2"}) {
        messages.clear();
        CDlgCacheSettings dlg;
        // The dialog must be on screen first: still being visible after accept() is the proof that
        // it refused to close.
        dlg.show();
        dlg.MaxCacheEdit()->setText(QString::fromUtf8(text));
        dlg.accept();
        EXPECT_TRUE(dlg.isVisible()) << text;
        EXPECT_EQ(messages.size(), 1u) << text;
        EXPECT_EQ(Stored(), "1234") << text;
        dlg.reject();
    }
}

TEST_F(CacheDialogTest, CancelWritesNothing)
{
    CDlgCacheSettings dlg;
    dlg.MaxCacheEdit()->setText(QStringLiteral("77"));
    // The typed 77 is dropped, and the key is not created with the proposed value either.
    dlg.reject();
    EXPECT_EQ(Stored(), "<none>");
}

TEST_F(CacheDialogTest, PurgeEmptiesTwoLevelsAndFollowsNoLink)
{
    const fs::path root = CacheRootFolder().c_str();
    // With an empty root the paths below would become relative and land in the working directory.
    ASSERT_FALSE(root.empty());
    auto touch = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    const fs::path outside = vortana::HomeFolder() / "outside";
    touch(outside / "keep.bin");
    // One file is placed at each depth: directly in the root, one folder down, two down and three
    // down. The purge takes only the middle two, "a.bin" and "b.bin", so "root.txt" and "c.bin"
    // must survive.
    touch(root / "root.txt");
    touch(root / "Mesh" / "a.bin");
    touch(root / "Mesh" / "12" / "b.bin");
    touch(root / "Mesh" / "12" / "deep" / "c.bin");
    touch(root / "Tex" / "d.bin");
    // The links sit where a purge would look for folders. If followed, "Linked" would expose
    // keep.bin at the first level and "Tex/link" would expose it at the second.
    fs::create_directory_symlink(outside, root / "Tex" / "link");
    fs::create_directory_symlink(outside, root / "Linked");

    // "No" leaves everything.
    answer = IDNO;
    CDlgCacheSettings dlg;
    // The question comes up in the click itself, so its text can be checked right after.
    dlg.PurgeButton()->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Confermi eliminazione di tutti i file presenti nella cache?");
    EXPECT_TRUE(fs::exists(root / "Mesh" / "a.bin"));

    answer = IDYES;
    dlg.PurgeButton()->click();
    EXPECT_FALSE(fs::exists(root / "Mesh" / "a.bin"));
    EXPECT_FALSE(fs::exists(root / "Mesh" / "12" / "b.bin"));
    EXPECT_FALSE(fs::exists(root / "Tex" / "d.bin"));
    // Only files are deleted; the folders that held them stay.
    EXPECT_TRUE(fs::is_directory(root / "Mesh" / "12"));
    EXPECT_TRUE(fs::is_directory(root / "Tex"));
    EXPECT_TRUE(fs::exists(root / "root.txt"));
    EXPECT_TRUE(fs::exists(root / "Mesh" / "12" / "deep" / "c.bin"));
    EXPECT_TRUE(fs::exists(outside / "keep.bin"));
    EXPECT_TRUE(fs::is_symlink(root / "Linked"));
    // A null override cursor means that any wait cursor set during the purge has been taken off
    // again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // remove_all deletes a symbolic link itself and not its target, so the outside folder is
    // untouched while the cache is left empty for other tests.
    fs::remove_all(root);
}
}  // namespace

#include <QCheckBox>
#include <QDoubleValidator>
#include <QImage>
#include <QRadioButton>
#include <QSlider>

#include "DlgSettings.h"

namespace {
// The scale is logarithmic, with positions from 0 to 30000, so small values get more of the
// slider's travel than large ones.
TEST(SettingsSliderScale, ValueAndPositionConversions)
{
    // Values outside the range go to the nearest end: 7000 gives 30000 and 0.5 gives 0. A range
    // with equal or reversed limits gives 0, which avoids dividing by a zero width.
    struct Case {
        double value, lo, hi;
        int position;
    } toSlider[] = {
        {10, 1, 5000, 4469},  // ln(1 + 999 x 9 / 4999) / ln(1000) x 30000 = 4469.35
        {1, 1, 5000, 0},      {5000, 1, 5000, 30000}, {7000, 1, 5000, 30000},
        {0.5, 1, 5000, 0},    {3, 5, 5, 0},           {3, 6, 5, 0},
        {0.1, 0, 0.5, ValueToSlider(0.1, 0, 0.5)},
    };
    for (const auto& c : toSlider) EXPECT_EQ(ValueToSlider(c.value, c.lo, c.hi), c.position) << c.value;
    // The expected position is worked out here on its own: 0.1 is 0.2 of the way from 0 to 0.5, so
    // ln(1 + 999 x 0.2) / ln(1000) x 30000 is about 23027.6, and adding 0.5 before the cast rounds
    // it to 23028.
    EXPECT_EQ(ValueToSlider(0.1, 0, 0.5), static_cast<int>(std::log(1 + 999 * 0.2) / std::log(1000.0) * 30000 + 0.5));

    EXPECT_DOUBLE_EQ(SliderToValue(0, 1, 5000), 1);
    EXPECT_NEAR(SliderToValue(30000, 1, 5000), 5000, 1e-9);
    // Positions past either end give the limit itself, and a range of no width gives its single
    // value.
    EXPECT_DOUBLE_EQ(SliderToValue(30001, 1, 5000), 5000);
    EXPECT_DOUBLE_EQ(SliderToValue(-1, 1, 5000), 1);
    EXPECT_DOUBLE_EQ(SliderToValue(15000, 7, 7), 7);
    // Round trip within the rounding of one position.
    for (int pos : {1, 4469, 15000, 29999}) EXPECT_EQ(ValueToSlider(SliderToValue(pos, 0.1, 20), 0.1, 20), pos);
}

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // The hook answers OK and records the text, so a refused accept() does not block on a real
        // box.
        SetExtMessageBoxHook([this](const CString& text, const CString&, int) {
            messages.emplace_back(text.c_str());
            return IDOK;
        });
    }
    void TearDown() override { SetExtMessageBoxHook(nullptr); }
    // Opens the dialog on screen (off screen platform) so that focus works.
    void Open(CDlgSettings& dlg)
    {
        dlg.show();
        QApplication::processEvents();
    }
    static double Text(CDlgSettings& dlg, int id) { return dlg.Edit(id)->text().toDouble(); }
    std::vector<std::string> messages;
};

TEST_F(SettingsDialogTest, OpensWithTheCallersValuesAndAnUnknownSkyAsVariabile)
{
    const fs::path dir = vortana::HomeFolder() / "skies";
    fs::create_directories(dir);
    // The two pictures differ in size, so the preview's image size tells which one is shown.
    QImage sky0(40, 20, QImage::Format_RGB32), sky2(10, 30, QImage::Format_RGB32);
    sky0.fill(Qt::blue);
    sky2.fill(Qt::gray);
    ASSERT_TRUE(sky0.save(QString::fromStdString((dir / "s0.png").string())));
    ASSERT_TRUE(sky2.save(QString::fromStdString((dir / "s2.png").string())));

    CDlgSettings dlg;
    // The fields are filled between construction and show(). No sky button has number 7, so the
    // dialog falls back to 0 and writes that back to the field.
    dlg.m_skyType = 7;
    dlg.m_quality = 35;
    dlg.m_showPosition = true;
    dlg.m_min[CDlgSettings::Speed] = 50;
    dlg.m_max[CDlgSettings::Speed] = 20;  // out of order: left alone at opening
    dlg.m_skyPicture[0] = QString::fromStdString((dir / "s0.png").string());
    dlg.m_skyPicture[2] = QString::fromStdString((dir / "s2.png").string());
    Open(dlg);
    EXPECT_TRUE(dlg.SkyButton(0)->isChecked());
    EXPECT_EQ(dlg.m_skyType, 0);
    EXPECT_EQ(dlg.Preview()->Image().size(), QSize(40, 20));
    // 257 is the quality slider, which runs straight from 0 to 100; the flight sliders use the
    // logarithmic 0 to 30000.
    EXPECT_EQ(dlg.Slider(257)->value(), 35);
    EXPECT_EQ(dlg.Slider(257)->maximum(), 100);
    EXPECT_EQ(dlg.Slider(223)->maximum(), 30000);
    EXPECT_TRUE(dlg.ShowPositionBox()->isChecked());
    EXPECT_EQ(Text(dlg, 225), 50);
    EXPECT_EQ(Text(dlg, 226), 20);
    EXPECT_EQ(dlg.Edit(247)->text(), QStringLiteral("0.2"));
    // A slider's number is that of its edit field minus 2: 223 belongs to 225 and 224 to 226.
    EXPECT_EQ(dlg.Slider(225 - 2)->value(), ValueToSlider(50, 1, 5000));

    dlg.SkyButton(2)->click();
    // The field changes with the click, without waiting for OK.
    EXPECT_EQ(dlg.m_skyType, 2);
    EXPECT_EQ(dlg.Preview()->Image().size(), QSize(10, 30));
    // A sky without a readable picture keeps the preview.
    dlg.SkyButton(3)->click();
    EXPECT_EQ(dlg.m_skyType, 3);
    EXPECT_EQ(dlg.Preview()->Image().size(), QSize(10, 30));
    dlg.reject();
}

TEST_F(SettingsDialogTest, TypedValuesAdjustTheOtherSideOfTheirPair)
{
    CDlgSettings dlg;
    Open(dlg);
    // A min of 30 in the altitude row raises its max (20) to 30.
    dlg.Edit(234)->setFocus();
    // The field has the focus when its text changes, as it would under a user's typing; the
    // partner's field is then rewritten and this one left as typed.
    dlg.Edit(234)->setText(QStringLiteral("30"));
    EXPECT_EQ(dlg.m_min[CDlgSettings::Height], 30);
    EXPECT_EQ(dlg.m_max[CDlgSettings::Height], 30);
    EXPECT_EQ(Text(dlg, 235), 30);
    EXPECT_EQ(dlg.Slider(232)->value(), ValueToSlider(30, 1, 50));
    EXPECT_EQ(dlg.Slider(233)->value(), ValueToSlider(30, 1, 50));

    // A max below its min lowers the min.
    dlg.Edit(239)->setFocus();
    // 239 holds the max of the turn row and 238 its min, so this is the opposite direction of the
    // altitude case.
    dlg.Edit(239)->setText(QStringLiteral("5"));
    EXPECT_EQ(dlg.m_min[CDlgSettings::Turn], 5);
    EXPECT_EQ(Text(dlg, 238), 5);

    // 7000 is beyond the speed slider's range: both values 7000, both
    // sliders at the end; the next slider move recomputes both as 5000.
    dlg.Edit(225)->setFocus();
    dlg.Edit(225)->setText(QStringLiteral("7000"));
    EXPECT_EQ(dlg.m_min[CDlgSettings::Speed], 7000);
    EXPECT_EQ(dlg.m_max[CDlgSettings::Speed], 7000);
    EXPECT_EQ(Text(dlg, 226), 7000);
    EXPECT_EQ(dlg.Slider(223)->value(), 30000);
    EXPECT_EQ(dlg.Slider(224)->value(), 30000);
    // The quality slider has nothing to do with speed, yet moving any slider reads all of them
    // again: position 30000 gives 5000 and the typed 7000 is lost.
    dlg.Slider(257)->setValue(70);
    EXPECT_NEAR(dlg.m_min[CDlgSettings::Speed], 5000, 1e-6);
    EXPECT_NEAR(dlg.m_max[CDlgSettings::Speed], 5000, 1e-6);
    EXPECT_NEAR(Text(dlg, 225), 5000, 1e-6);
    EXPECT_EQ(dlg.m_quality, 70);

    // A text that is no number yet changes nothing and is not rewritten.
    dlg.Edit(229)->setFocus();
    // The number is kept aside because the empty text must leave the field's last good value in
    // place.
    const double before = dlg.m_min[CDlgSettings::Plane];
    dlg.Edit(229)->setText(QString());
    EXPECT_EQ(dlg.m_min[CDlgSettings::Plane], before);
    EXPECT_TRUE(dlg.Edit(229)->text().isEmpty());
    // While one field holds no number, accept() shows one message and keeps the dialog open; once
    // 12.5 is typed the same call succeeds.
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(messages.size(), 1u);
    dlg.Edit(229)->setText(QStringLiteral("12.5"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_min[CDlgSettings::Plane], 12.5);
}

TEST_F(SettingsDialogTest, SlidersDragTheirPartner)
{
    CDlgSettings dlg;
    Open(dlg);
    const int minPos = dlg.Slider(223)->value();
    // 4469 is the position of the initial min speed, 10 on a scale from 1 to 5000. The max is
    // dragged to 1000, well below it, so the pair would cross.
    ASSERT_EQ(minPos, 4469);
    // Max speed slider dragged below the min: the min follows.
    dlg.Slider(224)->setValue(1000);
    EXPECT_EQ(dlg.Slider(223)->value(), 1000);
    EXPECT_DOUBLE_EQ(dlg.m_min[CDlgSettings::Speed], SliderToValue(1000, 1, 5000));
    EXPECT_DOUBLE_EQ(dlg.m_max[CDlgSettings::Speed], SliderToValue(1000, 1, 5000));
    // Min altitude slider pushed above its max: the max follows.
    dlg.Slider(232)->setValue(29000);
    EXPECT_EQ(dlg.Slider(233)->value(), 29000);
    EXPECT_DOUBLE_EQ(dlg.m_max[CDlgSettings::Height], SliderToValue(29000, 1, 50));
    // The text is read back and compared as a double, so the field must show enough digits to give
    // the same number again.
    EXPECT_DOUBLE_EQ(Text(dlg, 235), dlg.m_max[CDlgSettings::Height]);
    dlg.reject();
}

TEST_F(SettingsDialogTest, InitialValuesRestoreOnlyTheFlightValues)
{
    CDlgSettings dlg;
    dlg.m_skyType = 2;
    dlg.m_quality = 15;
    // All rows get 3 for both min and max, so a row that the button misses is left at 3 and fails
    // the comparison with its initial values.
    for (int i = 0; i < CDlgSettings::kRows; ++i) dlg.m_min[i] = dlg.m_max[i] = 3;
    Open(dlg);
    // The sky is changed after opening, so a result of 1 shows that the button restores neither
    // the caller's 2 nor the default.
    dlg.SkyButton(1)->click();
    dlg.InitialValuesButton()->click();
    EXPECT_EQ(Text(dlg, 225), 10);
    EXPECT_EQ(Text(dlg, 226), 1000);
    EXPECT_EQ(dlg.Slider(223)->value(), 4469);
    for (int i = 0; i < CDlgSettings::kRows; ++i) {
        // Each row's initial values come from the dialog's own table, so the loop covers rows
        // added to it later.
        EXPECT_EQ(dlg.m_min[i], CDlgSettings::Info(i).initialMin);
        EXPECT_EQ(dlg.m_max[i], CDlgSettings::Info(i).initialMax);
    }
    EXPECT_EQ(dlg.m_skyType, 1);
    EXPECT_EQ(dlg.m_quality, 15);
    EXPECT_EQ(dlg.InitialValuesButton()->toolTip(), QStringLiteral("Ripristina i valori iniziali"));
    dlg.reject();
}

TEST_F(SettingsDialogTest, EditsAcceptNumbersOnly)
{
    CDlgSettings dlg;
    for (int id : {225, 226, 247, 255}) {
        const QValidator* v = dlg.Edit(id)->validator();
        ASSERT_NE(v, nullptr);
        // Invalid, unlike Intermediate, means the edit refuses the keystroke. "1,5" is among them:
        // a comma is not taken as the decimal sign.
        for (const char* text : {"abc", "1,5", "2x"}) {
            QString s = QString::fromUtf8(text);
            // validate() takes the text and the cursor position by reference and may change them,
            // so each call gets its own copies.
            int pos = 0;
            EXPECT_EQ(v->validate(s, pos), QValidator::Invalid) << text;
        }
        QString good = QStringLiteral("12.75");
        int pos = 0;
        EXPECT_EQ(v->validate(good, pos), QValidator::Acceptable);
    }
}
}  // namespace

// The dialog's own icon and the kit's slider style on every slider.
TEST_F(SettingsDialogTest, IconAndSliderStyle)
{
    CDlgSettings dlg;
    Open(dlg);
    EXPECT_FALSE(dlg.windowIcon().isNull());
    // findChildren searches the whole tree below the dialog, so a slider inside a nested panel is
    // counted too.
    const auto sliders = dlg.findChildren<QSlider*>();
    EXPECT_EQ(sliders.size(), 17);  // quality and the sixteen flight values
    for (QSlider* s : sliders) {
        // A property that was never set reads as 0, so a slider that missed the styling step fails
        // here.
        EXPECT_EQ(s->property("sliderStyle").toInt(), 1);
        EXPECT_FALSE(s->styleSheet().isEmpty());
    }
}
