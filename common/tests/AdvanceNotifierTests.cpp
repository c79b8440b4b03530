/*
 * Checks that progress, console and log texts reach a window and a callback, in that order. The
 * fixture connects both targets to one event list, so a single comparison covers content and
 * order. Progress passes only when the percentage exceeds the last one stored in the notifier,
 * while the other two kinds are not filtered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdvanceNotifier.h"

namespace {

// The callbacks are plain functions without a context argument, so they find the list through this
// pointer. SetUp must set it before any of them runs.
std::vector<std::string>* g_events = nullptr;

struct RecordingWindow : IAdvanceWindow {
    void SendAdvanceMessage(unsigned message, intptr_t, intptr_t lParam) override
    {
        // The text travels as a pointer in lParam and is copied here.
        g_events->push_back("win " + std::to_string(message) + " " + reinterpret_cast<const char*>(lParam));
    }
};

void onProgress(const char* t) { g_events->push_back(std::string("cb progress ") + t); }
void onConsole(const char* t) { g_events->push_back(std::string("cb console ") + t); }
void onLog(const char* t) { g_events->push_back(std::string("cb log ") + t); }

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_events = &events;
        n.m_hWnd = &window;
        n.m_strTitle = "Import";
        n.m_strStep = "Rows";
        n.m_pfnProgress = onProgress;
        n.m_pfnConsole = onConsole;
        n.m_pfnLogfile = onLog;
    }
    std::vector<std::string> events;
    RecordingWindow window;
    CAdvanceNotifier n;
};

}  // namespace

TEST_F(NotifierTest, ProgressOnlyWhenPercentGrows)
{
    n.m_lLastPercent = 10;
    n.NotifyProgress(10);
    n.NotifyProgress(5);
    n.NotifyProgress(11);
    ASSERT_EQ(events.size(), 2u);
    // The text is title, step and percentage, one to a line.
    EXPECT_EQ(events[0], "win 1960 Import\nRows\n11");
    EXPECT_EQ(events[1], "cb progress Import\nRows\n11");
    EXPECT_EQ(n.m_lLastPercent, 11);
}

TEST_F(NotifierTest, MinusOneLetsZeroThrough)
{
    n.m_lLastPercent = 0;
    n.NotifyProgress(0);
    EXPECT_TRUE(events.empty());
    // Since 0 is greater than -1, a new run can report its 0 percent.
    n.m_lLastPercent = -1;
    n.NotifyProgress(0);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(NotifierTest, ConsoleAndLogWindowFirstNeverFiltered)
{
    n.ConsoleMessage("same");
    n.ConsoleMessage("same");
    n.LogfileMessage("log line");
    std::vector<std::string> want = {"win 1961 same", "cb console same", "win 1961 same", "cb console same",
                                     "win 1962 log line", "cb log log line"};
    EXPECT_EQ(events, want);
}

TEST(NotifierBare, NoTargetsStillTracksState)
{
    CAdvanceNotifier n;
    n.m_lLastPercent = -1;
    n.NotifyProgress(3);
    EXPECT_EQ(n.m_lLastPercent, 3);
    // Title and step are empty, but their line breaks remain.
    EXPECT_EQ(n.m_strMessage, "\n\n3");
    n.ConsoleMessage("x");  // nothing to reach, nothing happens
    n.LogfileMessage("y");
}
