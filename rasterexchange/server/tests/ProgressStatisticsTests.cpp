// Progress in its three modes, the access log, the about program and the
// exports of the shared library.
#include <dlfcn.h>

#include <chrono>
#include <thread>

#include "PLXsvr2.h"
#include "ServerTestSupport.h"

namespace plxtest {
namespace {

// Records what a host window receives.
class RecordingWindow : public IAdvanceWindow {
public:
    // For every message but the end one, lParam carries a pointer to the text. It is copied into a
    // std::string here, so the record does not depend on how long the sender keeps its buffer.
    void SendAdvanceMessage(unsigned message, intptr_t wParam, intptr_t lParam) override
    {
        EXPECT_EQ(wParam, 0);
        // The end message has lParam 0, and building a string from a null pointer is undefined, so
        // the message number is tested before the cast.
        std::string text = message == WM_PLX_PROGRESS_END ? "" : reinterpret_cast<const char*>(lParam);
        if (message == WM_PLX_PROGRESS_END) {
            EXPECT_EQ(lParam, 0);
        }
        messages.emplace_back(message, text);
    }
    std::vector<std::pair<unsigned, std::string>> messages;
};

using ProgressTest = ServerTest;

TEST_F(ProgressTest, WindowModeMessages)
{
    RecordingWindow window;
    EXPECT_EQ(PLXsvr2_SendProgressToWnd(&window), 1);
    // After the two texts come low, high, start and the cancel flag. Low, high and start come back
    // in the second expected message, right-aligned to nine characters.
    ProgressStart("Costruzione", "Layer 0", 0, 1500, 10, true);
    // With every = 0 the step is sent whatever its position. The next two calls pass 10, so 25 is
    // dropped and 30 goes through, and the dropped step still answers 1 so that the caller's loop
    // continues.
    EXPECT_EQ(ProgressStep(20, 0, "blob 20"), 1);
    EXPECT_EQ(ProgressStep(25, 10, "skipped"), 1);  // not a multiple of every
    EXPECT_EQ(ProgressStep(30, 10, nullptr), 1);
    EXPECT_FALSE(ProgressCancelled() == false);  // without a dialog: true
    ProgressEnd();
    // The whole sequence is compared, so an extra, missing or reordered message fails the test. A
    // step with null text, as at 30, sends the number alone with no trailing blank.
    const std::vector<std::pair<unsigned, std::string>> expected = {
        {33769, "Brevant - Pellix"},
        {33770, "        0      1500        10 Costruzione                   Layer 0"},
        {33771, "       20 blob 20"},
        {33771, "       30"},
        {33772, ""},
    };
    EXPECT_EQ(window.messages, expected);
    EXPECT_EQ(CurrentProgressDialog(), nullptr);

    // Long texts are cut to the 4096-byte buffer.
    window.messages.clear();
    const std::string longText(5000, 'x');
    // The run has already ended here, yet in window mode a step is still sent. The text plus its
    // number exceeds the buffer, which leaves 4095 characters and the terminating zero.
    ProgressStep(1, 0, longText.c_str());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].second.size(), 4095u);

    // No progress: nothing is sent, no dialog.
    window.messages.clear();
    PLXsvr2_NoProgress();
    ProgressStart("t", "x", 0, 10, 0, true);
    EXPECT_EQ(ProgressStep(5, 0, "y"), 1);
    ProgressEnd();
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(CurrentProgressDialog(), nullptr);
    EXPECT_EQ(CurrentProgressMode(), ProgressMode::None);
}

// The dialog holds scaled values: with divisor 10000, high 50000000 becomes 5000 and the start
// 12340000 becomes 1234. Steps are still passed in unscaled units.
TEST_F(ProgressTest, OwnDialogStateDivisorsAndPercentages)
{
    PLXsvr2_SendProgressDefault();
    ProgressStart("t", "Aggiornamento", 0, 50000000, 12340000, true);
    ProgressDialogState* st = CurrentProgressDialog();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(CurrentProgressDivisor(), 10000);
    EXPECT_EQ(st->low, 0);
    EXPECT_EQ(st->high, 5000);
    EXPECT_EQ(st->position, 1234);
    EXPECT_EQ(st->caption.str(), "Brevant - Pellix");
    EXPECT_EQ(st->text.str(), "Elaborazione in corso\nAggiornamento...");
    // Headless nobody cancels: the run goes on and the flag reads false.
    EXPECT_FALSE(ProgressCancelled());
    EXPECT_EQ(ProgressStep(50000000, 0, nullptr), 1);
    EXPECT_EQ(st->percentText.str(), "100%");

    // The divisor goes up tenfold when high is one past 30000, 300000, 3000000 and 30000000.
    // Percentages come from the scaled integers and are cut, not rounded: for high 30010 and step
    // 15000, 1500 of 3001 is 49.98 and shows as 49%.
    struct Case {
        long low, high, start, step;
        long divisor;
        const char* percent;
    } cases[] = {
        {0, 100, 0, 50, 1, "50%"},
        {0, 100, 0, 100, 1, "100%"},
        {0, 100, 0, 150, 1, "50%"},        // reduced modulo 100
        {7, 7, 7, 7, 1, "100%"},           // low = high
        {0, 30000, 0, 15000, 1, "50%"},
        {0, 30001, 0, 15000, 10, "50%"},        // 1500 of 3000
        {0, 30010, 0, 15000, 10, "49%"},
        {0, 300001, 0, 150000, 100, "50%"},
        {0, 3000001, 0, 3000001, 1000, "100%"},
        {0, 30000001, 0, 0, 10000, "0%"},
        {10, 20, 99, 15, 1, "50%"},        // a start outside the range starts at low
    };
    for (const Case& c : cases) {
        // The run before must be closed first; on the first pass that is the 50000000 run from
        // above. The state pointer is then fetched anew, because the old one belonged to the
        // dialog just ended.
        ProgressEnd();
        ProgressStart("t", "x", c.low, c.high, c.start, false);
        st = CurrentProgressDialog();
        ASSERT_NE(st, nullptr);
        EXPECT_FALSE(st->cancelEnabled);
        EXPECT_EQ(CurrentProgressDivisor(), c.divisor) << c.high;
        // Expected position: a start outside low..high falls back to low, so 99 in the range
        // 10..20 gives 10. Either value is then divided by the divisor.
        EXPECT_EQ(st->position, c.start < c.low || c.start > c.high ? c.low / c.divisor : c.start / c.divisor);
        ProgressStep(c.step, 0, "y");
        EXPECT_EQ(st->percentText.str(), c.percent) << c.low << ".." << c.high << " at " << c.step;
    }
    ProgressEnd();
    EXPECT_EQ(CurrentProgressDialog(), nullptr);
    // Without a dialog the flag reads true, so it tells a cancelled run from a running one only
    // while the run is open.
    EXPECT_TRUE(ProgressCancelled());

    // A cancel raised in the state ends the run at the next step.
    PLXsvr2_SendProgressToDlg("Elaborazione img...", "Elaborazione in corso");
    ProgressStart("t", "x", 0, 10, 0, true);
    EXPECT_EQ(CurrentProgressDialog()->caption.str(), "Elaborazione img...");
    // Setting the flag directly stands for the user's press. The next step answers 0 and closes
    // the dialog itself, so no ProgressEnd follows and the state pointer must not be used again.
    CurrentProgressDialog()->cancelled = true;
    EXPECT_EQ(ProgressStep(1, 0, nullptr), 0);
    EXPECT_EQ(CurrentProgressDialog(), nullptr);
}

TEST_F(ProgressTest, MessageBoxesGoThroughTheHook)
{
    // Headless: logged, the default answer.
    EXPECT_EQ(plx::MessageBox("Attenzione!\n\nTesto", "Pellix", 0x10, 1), 1);
    EXPECT_NE(ServerLogText().find("Pellix: Attenzione!"), std::string::npos);
    std::string seen;
    // The lambda writes to a local by reference, so the hook has to be removed before the test
    // returns. ServerTest::TearDown does not reset it.
    plx::SetMessageBoxHook([&](const char* text, const char*, unsigned, int) {
        seen = text;
        return 7;
    });
    EXPECT_EQ(plx::MessageBox("domanda", "Pellix", 0x24, 6), 7);
    EXPECT_EQ(seen, "domanda");
    plx::SetMessageBoxHook(nullptr);
}

using StatisticsTest = ServerTest;

TEST_F(StatisticsTest, AccessRowsSplitTheAmounts)
{
    const std::string path = MakeConfigDb("stats.mdb");
    long indexUser = 0;
    const long index = PLXsvr2_Init(path.c_str(), nullptr, 0, 0, "", "", &indexUser, nullptr);
    EXPECT_EQ(PLXsvr2_GetFullLogMode(index), 1);
    CArray<int> blobs;
    // A negative entry ends the list, so 14 is not logged. The amounts are shared between the two
    // blobs before it: 10240 bytes are 10 KB, 5 for each row, and 0.5 becomes 0.25.
    for (int b : {12, 13, -1, 14}) blobs.Add(b);
    PLXsvr2_StatisticsAdd(index, 7, 3, 2, &blobs, 0.5, 10240, "10.0.0.1");
    EXPECT_EQ(QueryText(path, "SELECT IDUtente, IDTema, IDLayer, IDBlob, IndirizzoRete, QuantitaKB, TempoElaborazione, "
                              "Data IS NOT NULL FROM Accessi ORDER BY IDBlob"),
              "7|3|2|12|10.0.0.1|5.0|0.25|1\n7|3|2|13|10.0.0.1|5.0|0.25|1\n");
    // Nothing with the mode off, without blobs, or on a bad index.
    EXPECT_EQ(PLXsvr2_SetFullLogMode(99, 0), 0);
    // The mode was switched off through 99, reads as off through 0, and also silences the open
    // index in the next call. It is one switch for all connections, not one per index.
    EXPECT_EQ(PLXsvr2_GetFullLogMode(0), 0);
    PLXsvr2_StatisticsAdd(index, 7, 3, 2, &blobs, 0.5, 10240, "10.0.0.1");
    // The mode goes back on so that the calls below write nothing because of their arguments and
    // not because logging is off.
    PLXsvr2_SetFullLogMode(0, 1);
    CArray<int> none;
    // The negative entry comes first, so the list counts as empty although 8 follows it.
    none.Add(-5);
    none.Add(8);
    PLXsvr2_StatisticsAdd(index, 7, 3, 2, &none, 1, 1, "x");
    PLXsvr2_StatisticsAdd(index, 7, 3, 2, nullptr, 1, 1, nullptr);
    PLXsvr2_StatisticsAdd(42, 7, 3, 2, &blobs, 1, 1, "x");
    EXPECT_EQ(QueryText(path, "SELECT count(*) FROM Accessi"), "2\n");
}

TEST(ExportsTest, SharedLibraryExportsTheNames)
{
    // RTLD_NOW resolves the library's undefined functions at load time, so a missing dependency
    // fails here and not at some later call.
    void* lib = dlopen(PLXSVR2_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // The mangled names encode the parameter types. Changing a parameter of one of those functions
    // changes its symbol, and the lookup then returns null until the name here is changed too.
    for (const char* name :
         {"PLXsvr2_Init", "PLXsvr2_IdentifyUser", "PLXsvr2_Close", "PLXsvr2_GetNumThemes", "PLXsvr2_GetTheme",
          "PLXsvr2_GetThemeExtentGeo", "PLXsvr2_SetFullLogMode", "PLXsvr2_GetFullLogMode", "PLXsvr2_NoProgress",
          "PLXsvr2_SendProgressDefault", "PLXsvr2_SendProgressToWnd", "PLXsvr2_SendProgressToDlg", "PLXsvr2_About",
          "_Z21PLXsvr2_StatisticsAddllllP6CArrayIiEdjPKc", "PLXsvr2_GetThemeExtent",
          // The image builders take the integer array object: C++ names.
          "_Z19PLXsvr2_CreateImagelPKcllllddPdS1_S1_PlS2_P6CArrayIiES2_S2_S2_S2_S2_",
          "_Z17PLXsvr2_ShowThemelPKcllP9VortanaDCllllddPdS3_S3_lPlS4_P6CArrayIiE"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // The library's own run: a database made here, the master login.
    const std::string path = MakeConfigDb("dl.mdb", {"INSERT INTO TemiRaster (Nome, Sistema) VALUES ('a', 1010)"});
    using Init = long (*)(const char*, void*, long, long, const char*, const char*, long*, long*);
    using Num = long (*)(long, char*, const char*);
    using Close = long (*)(long);
    // The compiler cannot check these casts against the library's real declarations, so the
    // aliases above must be changed together with the exported functions.
    auto init = reinterpret_cast<Init>(dlsym(lib, "PLXsvr2_Init"));
    auto num = reinterpret_cast<Num>(dlsym(lib, "PLXsvr2_GetNumThemes"));
    auto close = reinterpret_cast<Close>(dlsym(lib, "PLXsvr2_Close"));
    long user = 0;
    const long index = init(path.c_str(), nullptr, 0, 0, "-917", "8310452", &user, nullptr);
    EXPECT_EQ(user, -917);
    // The parameter is a plain char pointer, so a writable array is passed and not a literal.
    char name[16] = "-917";
    EXPECT_EQ(num(index, name, "8310452"), 1);
    EXPECT_EQ(close(index), 1);
    dlclose(lib);
}

TEST(AboutTest, StartsTheProgramBesideTheLibraryWithAnArgumentVector)
{
    void* lib = dlopen(PLXSVR2_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto about = reinterpret_cast<void (*)()>(dlsym(lib, "PLXsvr2_About"));
    const std::filesystem::path folder = std::filesystem::canonical(PLXSVR2_LIBRARY_PATH).parent_path();
    const std::filesystem::path program = folder / "Qzabout";
    const std::filesystem::path out = vortana::DataFolder() / "about.txt";
    std::filesystem::create_directories(out.parent_path());
    // A program left by an earlier run would be started by the first call, which must find none.
    std::filesystem::remove(program);
    about();  // no program: nothing happens
    {
        // The inner block closes the stream before the start: the text has to be flushed, and
        // Linux refuses to execute a file still open for writing.
        std::ofstream script(program);
        script << "#!/bin/sh\nprintf '%s|%s|%s' \"$#\" \"$0\" \"$1\" > '" << out.string() << "'\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    about();
    std::string text;
    // The started program runs on its own, so its output file is polled for up to 200 times 20 ms,
    // about four seconds, until it has text.
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = ReadFile(out);
    }
    std::filesystem::remove(program);
    // The script prints its argument count, its own path and the first argument. The library path
    // and "#Pellix" must therefore arrive as one argument.
    EXPECT_EQ(text, "1|" + program.string() + "|" + std::filesystem::canonical(PLXSVR2_LIBRARY_PATH).string() +
                        "#Pellix");
    dlclose(lib);
}

}  // namespace
}  // namespace plxtest
