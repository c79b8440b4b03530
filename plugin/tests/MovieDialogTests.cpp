// The movie dialog: which formats it offers for the viewer's size, its OK
// checks in order, the remembered file and format, and the compression
// settings through the hidden video-compression control.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DataFiles.h"
#include "DlgMovie.h"
#include "Home.h"
#include "MovieRecorder.h"
#include "PluginMessageBox.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"

#include <QCoreApplication>
#include <QRadioButton>
#include <QWidget>

#include <cstdlib>
#include <memory>

#include "SorvexIEpluginCtrl.h"
#include "WindowTimers.h"

namespace fs = std::filesystem;
using namespace plugin;

namespace {

// Drives the movie dialog without showing it: the tests set its public members, call its handlers
// directly and read back radios, members and stored profile values. A message-box hook records
// each text and style and returns a preset answer, so no box waits for a user. The compression
// control is replaced by classes registered under its ProgID, whose calls are read from the
// dispatch trace or whose written file is checked. The last tests follow the chosen options to the
// movie recorder through the CODEC.ini file that links the two.
constexpr const char* kKinovoClassId = "{7B10BACC-83FD-4841-B79D-EB0DEFDD4B60}";
const char* const kNoFile = "Attenzione!\nSelezionare un file dove creare il filmato...";
const char* const kOverwrite = "File del filmato già esistente!\nConfermi la sovrascrittura del file?";
const char* const kNoCompression =
    "Attenzione!\nSelezionare le impostazioni di compressione per la creazione del filmato...";
const char* const kNoFormat = "Attenzione!\nSelezionare uno dei formati disponibili...";

class MovieDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        std::error_code ec;
        // The dialog's constructor reads the last file and format from this profile; without the
        // removal, values stored by an earlier test would replace the defaults.
        fs::remove(vortana::ProfileFolder() / "Vortana3Dplugin.INI", ec);
        fs::remove(CDlgMovie::OptionsFilePath().str(), ec);
        HostedStandIns::Register();
        // The hook holds this fixture object, so TearDown has to remove it before the object goes.
        // Its return value stands for the button pressed, taken from answer at the time of the
        // box.
        SetMessageBoxHook([this](const CString& text, const CString&, int style) {
            messages.push_back(text.str());
            styles.push_back(style);
            return answer;
        });
        // gtest makes a new fixture object for each test, so the counter is static to give each
        // one its own folder: movies_1, movies_2 and so on.
        dir = vortana::HomeFolder() / ("movies_" + std::to_string(++counter));
        fs::create_directories(dir);
    }
    void TearDown() override { SetMessageBoxHook(nullptr); }

    static void WriteOptions()
    {
        fs::create_directories(fs::path(CDlgMovie::OptionsFilePath().str()).parent_path());
        std::ofstream(CDlgMovie::OptionsFilePath().str()) << "options";
    }
    static std::vector<int> Enabled(const CDlgMovie& dlg)
    {
        std::vector<int> out;
        for (int i = 0; i < CDlgMovie::kFormatCount; ++i)
            if (dlg.Radio(i)->isEnabled()) out.push_back(i);
        return out;
    }
    static int Checked(const CDlgMovie& dlg)
    {
        int checked = -1;
        for (int i = 0; i < CDlgMovie::kFormatCount; ++i)
            if (dlg.Radio(i)->isChecked()) checked = i;
        return checked;
    }
    // The fallback text tells a key that was not written from one with a stored value.
    static std::string Profile(const char* key) { return GetProfileString(key, "<unset>").str(); }

    static inline int counter = 0;
    fs::path dir;
    std::vector<std::string> messages;
    std::vector<int> styles;
    int answer = 1;
};

TEST_F(MovieDialog, FormatsTableAndOptionsFile)
{
    // The ids follow the table's positions and are not sorted: position 3 has id 215. The
    // position, not the id, is what the dialog keeps in m_format and stores as LastSavedFormat.
    const int ids[] = {208, 209, 211, 215, 212, 213, 214};
    const int sizes[][2] = {{384, 288}, {640, 480}, {1024, 768}, {720, 576}, {428, 240}, {856, 480}, {1368, 768}};
    for (int i = 0; i < CDlgMovie::kFormatCount; ++i) {
        EXPECT_EQ(CDlgMovie::FormatAt(i).radioId, ids[i]);
        EXPECT_EQ(CDlgMovie::FormatAt(i).width, sizes[i][0]);
        EXPECT_EQ(CDlgMovie::FormatAt(i).height, sizes[i][1]);
        EXPECT_EQ(std::string(CDlgMovie::FormatAt(i).text),
                  std::to_string(sizes[i][0]) + " x " + std::to_string(sizes[i][1]));
    }
    EXPECT_EQ(fs::path(CDlgMovie::OptionsFilePath().str()), vortana::DataFolder() / "Sorvex" / "zld.avc");
    CDlgMovie dlg;
    EXPECT_EQ(dlg.m_format, 3);  // "LastSavedFormat" default
    EXPECT_TRUE(dlg.m_moviePath.IsEmpty());
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Registrazione di un filmato...");
}

// Formats larger than the viewer are disabled; a stored choice that does
// not fit slides down to the next smaller position.
TEST_F(MovieDialog, FormatsThatDoNotFitAreDisabledAndTheChoiceSlidesDown)
{
    // Width and height must both fit, and an equal size fits: 384 x 287 is one line too low for
    // 384 x 288 and too narrow for 428 x 240, so nothing is left. The slide goes by position, not
    // by size: with 640 x 480 a stored 2 is disabled and becomes 1, though 4 is enabled too.
    const struct {
        int maxW, maxH, stored;
        std::vector<int> enabled;
        int selected;
    } cases[] = {
        {800, 600, 3, {0, 1, 3, 4}, 3},
        {1000, 700, 6, {0, 1, 3, 4, 5}, 5},
        {383, 288, 3, {}, -1},
        {384, 287, 0, {}, -1},
        {2000, 1000, 6, {0, 1, 2, 3, 4, 5, 6}, 6},
        {640, 480, 2, {0, 1, 4}, 1},
        {500, 300, 5, {0, 4}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxW) + "x" + std::to_string(c.maxH) + " stored " + std::to_string(c.stored));
        // Must come before the dialog is constructed, because the constructor reads it; the
        // maximum sizes must be set before OnInitDialog, which enables the radios by them.
        WriteProfileInt("LastSavedFormat", c.stored);
        CDlgMovie dlg;
        dlg.m_maxWidth = c.maxW;
        dlg.m_maxHeight = c.maxH;
        dlg.OnInitDialog();
        EXPECT_EQ(Enabled(dlg), c.enabled);
        EXPECT_EQ(Checked(dlg), c.selected);
        EXPECT_EQ(dlg.m_format, c.selected);
    }
}

// The OK checks in order; each failing one keeps the dialog open and leaves
// the profile untouched.
TEST_F(MovieDialog, OkChecksInOrderAndNothingStoredUntilAllPass)
{
    const fs::path existing = dir / "esiste.avi";
    std::ofstream(existing) << "old";
    // A refused row breaks one condition and meets the others, so it yields exactly one message.
    // Answer 6 is Yes and 7 is No to the overwrite question.
    const struct {
        const char* name;
        std::string path;
        bool options;
        int maxW;
        int answer;
        std::vector<std::string> messages;
        bool accepted;
    } cases[] = {
        {"empty path", "", true, 800, 1, {kNoFile}, false},
        {"overwrite refused", existing.string(), true, 800, 7, {kOverwrite}, false},
        {"no options file", (dir / "nuovo").string(), false, 800, 1, {kNoCompression}, false},
        {"no format fits", (dir / "nuovo.avi").string(), true, 300, 1, {kNoFormat}, false},
        {"overwrite accepted", existing.string(), true, 800, 6, {kOverwrite}, true},
        {"all good", (dir / "nuovo").string(), true, 800, 1, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // SetUp runs once for the whole table, so each row clears what an accepted row before it
        // stored.
        fs::remove(vortana::ProfileFolder() / "Vortana3Dplugin.INI", ec);
        fs::remove(CDlgMovie::OptionsFilePath().str(), ec);
        if (c.options) WriteOptions();
        messages.clear();
        styles.clear();
        answer = c.answer;
        CDlgMovie dlg;
        dlg.m_maxWidth = c.maxW;
        dlg.m_maxHeight = 600;
        dlg.OnInitDialog();
        dlg.m_moviePath = c.path.c_str();
        // Carries the member out to the edit field, as UpdateData does in MFC, so that accept
        // works on this row's path.
        dlg.UpdateData(false);
        dlg.accept();
        EXPECT_EQ(messages, c.messages);
        // Error boxes, and a Yes/No question for the overwrite.
        for (size_t i = 0; i < messages.size(); ++i)
            EXPECT_EQ(styles[i], messages[i] == kOverwrite ? 0x24 : 0x10);
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
        if (c.accepted) {
            const std::string want = c.path.size() > 4 && c.path.substr(c.path.size() - 4) == ".avi" ? c.path
                                                                                                   : c.path + ".avi";
            EXPECT_EQ(dlg.m_moviePath.str(), want);
            // The cleared profile gives the default position 3, which is 720 x 576 and fits the
            // 800 x 600 maximum.
            EXPECT_EQ(dlg.m_width, 720);
            EXPECT_EQ(dlg.m_height, 576);
            EXPECT_EQ(Profile("LastSavedMovie"), want);
            EXPECT_EQ(Profile("LastSavedFormat"), "3");
        } else {
            EXPECT_EQ(dlg.m_width, 0);
            EXPECT_EQ(dlg.m_height, 0);
            EXPECT_EQ(Profile("LastSavedMovie"), "<unset>");
            EXPECT_EQ(Profile("LastSavedFormat"), "<unset>");
        }
    }
}

TEST_F(MovieDialog, ExtensionRuleAndTheRememberedFile)
{
    // Only the end of the whole name counts, in any letter case: film.AVI is kept, but a.avi/b has
    // the text in its folder part and gets the extension. A different extension stays in front, as
    // in film.mp4.avi.
    const struct {
        const char* in;
        const char* out;
    } names[] = {{"film", "film.avi"},         {"film.AVI", "film.AVI"}, {"film.Avi", "film.Avi"},
                 {"film.mp4", "film.mp4.avi"}, {"a.avi/b", "a.avi/b.avi"}, {"film.", "film..avi"}};
    for (const auto& n : names) EXPECT_EQ(CDlgMovie::WithAviExtension(n.in).str(), n.out) << n.in;

    WriteProfileString("LastSavedMovie", "/video/ultimo.avi");
    WriteProfileInt("LastSavedFormat", 1);
    CDlgMovie dlg;
    EXPECT_EQ(dlg.m_moviePath.str(), "/video/ultimo.avi");
    EXPECT_EQ(dlg.m_format, 1);
    // "Seleziona...": the chosen name gets ".avi" unless it has it.
    std::string initial;
    // Replaces the file chooser, so no window waits for a user; start is the name it would open
    // with, and true means a file was chosen.
    dlg.m_chooseFile = [&](const CString& start, CString& chosen) {
        initial = start.str();
        chosen = (dir / "scelto").string().c_str();
        return true;
    };
    dlg.m_maxWidth = 800;
    dlg.m_maxHeight = 600;
    dlg.OnInitDialog();
    dlg.OnBrowse();
    EXPECT_EQ(initial, "/video/ultimo.avi");
    EXPECT_EQ(dlg.m_moviePath.str(), (dir / "scelto.avi").string());
    dlg.m_chooseFile = [&](const CString&, CString&) { return false; };
    dlg.OnBrowse();
    EXPECT_EQ(dlg.m_moviePath.str(), (dir / "scelto.avi").string());
    EXPECT_EQ(Checked(dlg), 1);
}

// The compression button loads the options file when there is one (else
// clears the control's settings), shows the choice and writes the file only
// when the user confirmed it.
TEST_F(MovieDialog, CompressionSettingsGoThroughTheHiddenControl)
{
    // The class factory holds this variable by reference, so the later change to false reaches the
    // control of the second dialog. For the same reason the class must be unregistered before the
    // test ends.
    bool choose = true;
    vortana::com::RegisterControlClass({"KINOVO.KinovoCtrl.1", kKinovoClassId, [&choose] {
                                            return std::unique_ptr<IDispatch>(new CRecordingControl(
                                                {{2, COleVariant(choose)}, {3, COleVariant(false)}}));
                                        }});
    const std::string options = CDlgMovie::OptionsFilePath().str();
    auto calls = [] {
        std::vector<std::string> out;
        for (const auto& e : DispatchTrace())
            if (e.childId == 277) out.push_back(e.Text());
        return out;
    };
    {
        CDlgMovie dlg;
        ASSERT_TRUE(dlg.m_kinovo.HasWindow());
        // The dialog is not shown, so isVisible would be false in any case; isVisibleTo asks
        // whether the control would appear along with the dialog.
        EXPECT_FALSE(dlg.m_kinovo.GetSafeHwnd()->isVisibleTo(&dlg));
        ClearDispatchTrace();
        dlg.OnCompressionSettings();  // no file yet: reset, choose, write
        EXPECT_EQ(calls(), (std::vector<std::string>{"277 call 1()", "277 call 2()",
                                                     "277 call 4(\"" + options + "\")"}));
        EXPECT_TRUE(fs::is_directory(fs::path(options).parent_path()));
    }
    WriteOptions();
    choose = false;
    {
        CDlgMovie dlg;
        ClearDispatchTrace();
        dlg.OnCompressionSettings();  // a file (refused by the control): read, choose, cancelled
        // The reply false to call 3 does not stop the dialog from offering the choice; call 4 is
        // missing because the choice was cancelled.
        EXPECT_EQ(calls(), (std::vector<std::string>{"277 call 3(\"" + options + "\")", "277 call 2()"}));
    }
    vortana::com::UnregisterControlClass("KINOVO.KinovoCtrl.1");
}

// The compression control as far as the dialog needs it: it chooses, and
// stores its choice in the file it is given.
class CChoosingCompression : public CRecordingControl {
public:
    CChoosingCompression() : CRecordingControl({{2, COleVariant(true)}, {4, COleVariant(true)}}) {}
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        // The base supplies the reply from the table above; the file is then written only for call
        // 4, whose first argument is the path.
        CRecordingControl::Invoke(id, flags, args, result);
        if (id == 4 && !args.empty()) std::ofstream(VariantToString(args[0].value).str()) << "DIB options";
        return S_OK;
    }
};

// A home folder never used before, for the rest of the test.
class FreshHome {
public:
    explicit FreshHome(const fs::path& home) : m_home(home)
    {
        // Copied into a string at once, because the pointer from getenv may become invalid when
        // setenv changes the variable.
        if (const char* old = std::getenv("VORTANA3D_HOME")) m_old = old;
        fs::remove_all(home);
        ::setenv("VORTANA3D_HOME", home.c_str(), 1);
    }
    ~FreshHome() { ::setenv("VORTANA3D_HOME", m_old.c_str(), 1); }

private:
    fs::path m_home;
    std::string m_old;
};

// On a fresh installation the compression chosen in the movie dialog is the
// one the viewer's recorder writes movies with: the control's first start
// gives the recorder the codec settings that name the dialog's options.
TEST_F(MovieDialog, ChoiceReachesTheRecorderOnAFreshInstallation)
{
    // The argument is evaluated before the constructor changes the variable, so the fresh home
    // lies inside the earlier one.
    FreshHome fresh(vortana::HomeFolder() / "fresh-installation");
    ASSERT_FALSE(fs::exists(vortana::DataFolder() / "Sorvex"));
    {
        // The container and the timers are declared before the control, so they outlive it. The
        // block ends before the dialog is opened, so what reaches the recorder later has to be on
        // disk.
        QWidget container;
        CTickTimers timers;
        auto ctrl = std::make_unique<CSorvexIEpluginCtrl>();
        ctrl->SetTimers(&timers);
        ASSERT_TRUE(ctrl->CreateControlWindow(&container, QRect(0, 0, 1600, 1000)));
        QCoreApplication::processEvents();
        ASSERT_FALSE(ctrl->IsFirstSizePending());
    }
    const std::string options = CDlgMovie::OptionsFilePath().str();
    const fs::path ini = fs::path(options).parent_path() / "CODEC.ini";
    ASSERT_TRUE(fs::exists(ini));
    // Nothing chosen yet: the recorder has no options file.
    EXPECT_EQ(CMovieRecorder::CodecOptionsFile(), "");

    vortana::com::RegisterControlClass(
        {"KINOVO.KinovoCtrl.1", kKinovoClassId, [] { return std::unique_ptr<IDispatch>(new CChoosingCompression); }});
    {
        CDlgMovie dlg;
        dlg.OnCompressionSettings();
    }
    vortana::com::UnregisterControlClass("KINOVO.KinovoCtrl.1");
    ASSERT_TRUE(fs::exists(options));
    // CODEC.ini gives only the stem, so this shows that the recorder's lookup arrives at the same
    // path the dialog wrote to.
    EXPECT_EQ(CMovieRecorder::CodecOptionsFile(), options);
    for (const auto& e : fs::directory_iterator(ini.parent_path())) EXPECT_NE(e.path().extension(), ".part");
}

TEST(CodecSettings, WrittenOnlyWhenMissingAndNeverHalfWritten)
{
    const fs::path dir = vortana::HomeFolder() / "codec-settings";
    // The folder lies in the home folder and may survive from an earlier run, when CODEC.ini would
    // no longer be missing.
    fs::remove_all(dir);
    auto text = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Missing, with its folder: written, naming the options file's stem.
    const fs::path options = dir / "Sorvex" / "zld.avc";
    EXPECT_EQ(PrepareCodecSettings(options.c_str()).str(), (dir / "Sorvex" / "CODEC.ini").string());
    // The name is the file name without folder and extension: zld.avc gives zld.
    EXPECT_EQ(text(dir / "Sorvex" / "CODEC.ini"), "[CODEC]\nName=zld\n");
    // A user's own settings stay as they are.
    std::ofstream(dir / "Sorvex" / "CODEC.ini") << "[CODEC]\nName=mio\n";
    // The path is returned for an existing file too, so a caller cannot tell from it whether the
    // file was written.
    EXPECT_EQ(PrepareCodecSettings(options.c_str()).str(), (dir / "Sorvex" / "CODEC.ini").string());
    EXPECT_EQ(text(dir / "Sorvex" / "CODEC.ini"), "[CODEC]\nName=mio\n");
    // A folder that cannot be made (a file stands in its place): nothing,
    // and no part file left.
    std::ofstream(dir / "blocked") << "x";
    EXPECT_TRUE(PrepareCodecSettings((dir / "blocked" / "zld.avc").c_str()).IsEmpty());
    EXPECT_TRUE(PrepareCodecSettings("").IsEmpty());
    EXPECT_TRUE(PrepareCodecSettings(nullptr).IsEmpty());
    for (const auto& e : fs::recursive_directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".part") << e.path();
}

}  // namespace
