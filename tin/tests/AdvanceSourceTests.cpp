/*
 * Checks how the progress of a long task turns into window messages, and how an error list gathers
 * texts from one or several threads. Where a notifier is attached, a recording window stands
 * behind it: the source converts counted units into percents, the notifier passes them on, and the
 * window keeps what arrived for comparison. The notifier has to be attached before the start call,
 * or the announcement is lost. The error tests share one list across threads and tests, so they
 * empty it before and after use.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "AdvanceSource.h"
#include "Errors.h"
#include "Qztin2ResourceState.h"
#include "TinMesh.h"

namespace {

// One received message, with its parameter already decoded: text for the messages that carry a
// string, value for the numeric ones, and the other field left empty or 0.
struct Message {
    unsigned id;
    std::string text;
    long value;
};

class RecordingWindow : public IAdvanceWindow {
public:
    std::vector<Message> messages;
    void SendAdvanceMessage(unsigned message, intptr_t, intptr_t lParam) override
    {
        // For these two messages lParam is a pointer to a C string, for the rest it is a plain
        // number. The text is copied into a std::string at once, so the record doesn't depend on
        // how long the sender keeps its buffer.
        if (message == WM_ADVANCE_PROGRESS || message == WM_ADVANCE_MACRO_START)
            messages.push_back({message, reinterpret_cast<const char*>(lParam), 0});
        else
            messages.push_back({message, "", static_cast<long>(lParam)});
    }
    std::vector<long> percents() const
    {
        std::vector<long> out;
        // A progress text has the form title, step, percent, split by line feeds, so the number is
        // what follows the last one: "T\nS\n50" gives 50. std::stol throws if no number stands
        // there, which fails the test.
        for (const auto& m : messages)
            if (m.id == WM_ADVANCE_PROGRESS) out.push_back(std::stol(m.text.substr(m.text.rfind('\n') + 1)));
        return out;
    }
    std::vector<long> macro() const
    {
        std::vector<long> out;
        for (const auto& m : messages)
            if (m.id == WM_ADVANCE_MACRO_PROGRESS) out.push_back(m.value);
        return out;
    }
};

// The source and the notifier are linked by raw pointers. Members are destroyed in reverse order,
// so the source goes first and the window last; keep this declaration order.
struct Fixture {
    RecordingWindow window;
    CAdvanceNotifier notifier;
    CAdvanceSource source;
    Fixture()
    {
        notifier.m_hWnd = &window;
        source.SetAdvanceNotifier(&notifier);
    }
};

}  // namespace

TEST(AdvanceSource, StepPercentsAreSentOnlyWhenTheyGrow)
{
    struct Case {
        int total, steps;
        // Percents are truncated: 1 of 3 is 33 and 2 of 3 is 66. The leading 0 comes from the
        // start call.
        std::vector<long> expected;
    } cases[] = {
        {3, 3, {0, 33, 66, 100}},
        {0, 5, {0}},  // no total: only the announcement
    };
    for (const Case& c : cases) {
        Fixture f;
        f.source.AdvanceNotifyStart(c.total, "Title", "Step");
        for (int i = 0; i < c.steps; ++i) f.source.AdvanceNotify(1);
        EXPECT_EQ(f.window.percents(), c.expected);
        // The position counts units even with a total of 0, where no percent can be formed.
        EXPECT_EQ(f.source.GetPosition(), c.steps);
    }
    // 200 units one at a time: each percent once.
    Fixture f;
    f.source.AdvanceNotifyStart(200, "T", "S");
    // One unit is half a percent, so every second call leaves the truncated value unchanged and
    // must stay silent: 200 calls give 100 messages, plus the opening 0.
    for (int i = 0; i < 200; ++i) f.source.AdvanceNotify(1);
    std::vector<long> expected;
    for (long p = 0; p <= 100; ++p) expected.push_back(p);
    EXPECT_EQ(f.window.percents(), expected);
    EXPECT_EQ(f.window.messages.front().text, "T\nS\n0");
}

TEST(AdvanceSource, TitleWithoutTextAndEndRules)
{
    Fixture f;
    f.source.AdvanceNotifyStart(100, "Only title", nullptr);
    // Without a step text the start call sends nothing, so the first percent seen below is 1 and
    // not 0.
    EXPECT_TRUE(f.window.messages.empty());
    f.source.AdvanceNotify(1);
    EXPECT_EQ(f.window.percents(), (std::vector<long>{1}));
    f.source.AdvanceNotify(98);
    // The end call fills the gap from 99 to 100 by itself.
    f.source.AdvanceNotifyEnd();
    EXPECT_EQ(f.window.percents(), (std::vector<long>{1, 99, 100}));
    f.source.AdvanceNotifyEnd();  // already at 100
    EXPECT_EQ(f.window.percents().size(), 3u);

    Fixture g;
    g.source.AdvanceNotifyStartEx(10, "T", "Loading", "El_1_2");
    // The extra name is joined to the step text with one space, in the same line of the message.
    EXPECT_EQ(g.window.messages.front().text, "T\nLoading El_1_2\n0");
    // The callback receives the same texts as the window.
    static std::vector<std::string> calls;
    calls.clear();
    // A lambda without captures is needed to convert to a plain function pointer. That is why the
    // list it fills is static, and why it is cleared first in case the test is repeated in one
    // process.
    g.notifier.m_pfnProgress = [](const char* text) { calls.emplace_back(text); };
    g.source.AdvanceNotify(5);
    EXPECT_EQ(calls, (std::vector<std::string>{"T\nLoading El_1_2\n50"}));
}

TEST(AdvanceSource, OverallTaskPercents)
{
    Fixture f;
    f.source.AdvanceNotifyMacroStart(4, "Whole job");
    ASSERT_FALSE(f.window.messages.empty());
    EXPECT_EQ(f.window.messages[0].id, static_cast<unsigned>(WM_ADVANCE_MACRO_START));
    EXPECT_EQ(f.window.messages[0].text, "Whole job");
    f.source.AdvanceNotifyMacro(2);  // 50
    f.source.AdvanceNotifyStart(200, "T", "S");
    // The step's 50 percent is divided by the 4 overall units in whole numbers, giving 12, which
    // is added to the 50 already reached.
    f.source.AdvanceNotify(100);  // step 50 -> overall trunc(2*100/4 + 50 div 4) = 62
    EXPECT_EQ(f.window.macro().back(), 62);

    Fixture g;
    g.source.AdvanceNotifyMacroStart(4, "J");
    g.source.AdvanceNotifyMacro(1);
    g.source.AdvanceNotifyStart(100, "T", "S");
    g.source.AdvanceNotify(3);  // 25 + 3 div 4 = 25
    EXPECT_EQ(g.window.macro().back(), 25);
    g.source.AdvanceNotifyMacroClose();
    // Closing brings the overall percent to 100 before the end message, although only 1 of 4 units
    // was counted.
    EXPECT_EQ(g.window.macro().back(), 100);
    EXPECT_EQ(g.window.messages.back().id, static_cast<unsigned>(WM_ADVANCE_MACRO_END));
    EXPECT_FALSE(g.source.IsMacroActive());
    // Closing again: the last macro percent is 100, so only the end message.
    const size_t before = g.window.messages.size();
    g.source.AdvanceNotifyMacroClose();
    ASSERT_EQ(g.window.messages.size(), before + 1);
    EXPECT_EQ(g.window.messages.back().id, static_cast<unsigned>(WM_ADVANCE_MACRO_END));
}

TEST(AdvanceSource, WithoutNotifierOnlyCountersMove)
{
    CAdvanceSource s;
    s.AdvanceNotifyMacroStart(3, "x");
    s.AdvanceNotifyStart(10, "a", "b");
    s.AdvanceNotify(4);
    s.AdvanceNotifyMacro(1);
    EXPECT_EQ(s.GetPosition(), 4);
    EXPECT_EQ(s.GetMacroPosition(), 1);
    EXPECT_TRUE(s.IsMacroActive());
    // A copy carries the totals along with it.
    CAdvanceSource copy = s;
    EXPECT_EQ(copy.GetTotal(), 10);
    EXPECT_EQ(copy.GetMacroTotal(), 3);
}

TEST(AdvanceSource, ModelLoadsItsOwnStringTable)
{
    RecordingWindow window;
    CAdvanceNotifier notifier;
    notifier.m_hWnd = &window;
    // The base class reads the table current on the thread: none here.
    CAdvanceSource plain;
    plain.SetAdvanceNotifier(&notifier);
    plain.AdvanceNotifyStart(10, IDS_TIN_BAD_MODEL_FILE, IDS_TIN_BAD_MODEL_FILE);
    ASSERT_EQ(window.messages.size(), 1u);
    // With no table current both texts load as empty strings, but the two line feeds and the
    // percent are still sent.
    EXPECT_EQ(window.messages[0].text, "\n\n0");
    // The model's forms run under the terrain library's table.
    CTinMesh mesh;
    mesh.SetAdvanceNotifier(&notifier);
    mesh.AdvanceNotifyStart(10, IDS_TIN_BAD_MODEL_FILE, IDS_TIN_BAD_MODEL_FILE);
    // The %s stays as it is: the resource text is used as a title, not as a format.
    EXPECT_EQ(window.messages.back().text, "Il file %s non è corretto\nIl file %s non è corretto\n0");
    mesh.AdvanceNotifyMacroStart(2, IDS_TIN_BAD_MODEL_FILE);
    EXPECT_EQ(window.messages.back().id, static_cast<unsigned>(WM_ADVANCE_MACRO_START));
    EXPECT_EQ(window.messages.back().text, "Il file %s non è corretto");
    EXPECT_EQ(LoadResourceString(IDS_TIN_BAD_MODEL_FILE), "");  // guard restored the previous table
}

TEST(Errors, ListOperations)
{
    Errors_Reset();
    EXPECT_EQ(Errors_GetNumber(), 0);
    Errors_Add("first");
    Errors_Add("second");
    EXPECT_EQ(Errors_GetNumber(), 2);
    EXPECT_EQ(Errors_GetString(0), "first");
    EXPECT_EQ(Errors_GetString(1), "second");
    // An index below 0 or equal to the count gives an empty string.
    EXPECT_EQ(Errors_GetString(-1), "");
    EXPECT_EQ(Errors_GetString(Errors_GetNumber()), "");
    Errors_Reset();
    EXPECT_EQ(Errors_GetNumber(), 0);
}

TEST(Errors, DeferredMessagesStayOnTheirThreadUntilAddedInOrder)
{
    Errors_Reset();
    std::vector<std::string> outer, inner, other;
    {
        ErrorsDeferred keep(&outer);
        Errors_Add("a");
        {
            // The inner guard takes over while it lives, so "b" goes to inner alone; when it ends,
            // the outer guard catches again and receives "c".
            ErrorsDeferred nested(&inner);
            Errors_Add("b");
        }
        Errors_Add("c");
        // Another thread's messages are not caught here.
        std::thread([&] {
            // Deferral belongs to the thread that set it up. This thread has no guard yet, so the
            // text goes straight to the shared list, and the count below is 1 while the outer
            // guard still holds "a".
            Errors_Add("elsewhere");
            ErrorsDeferred its(&other);
            Errors_Add("d");
        }).join();
        EXPECT_EQ(Errors_GetNumber(), 1);
    }
    Errors_Add("e");
    EXPECT_EQ(outer, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(inner, (std::vector<std::string>{"b"}));
    EXPECT_EQ(other, (std::vector<std::string>{"d"}));
    // Ending a guard doesn't move its texts to the shared list: "a", "b", "c" and "d" stay in
    // their vectors.
    ASSERT_EQ(Errors_GetNumber(), 2);
    EXPECT_EQ(Errors_GetString(0), "elsewhere");
    EXPECT_EQ(Errors_GetString(1), "e");
    Errors_Reset();
}

TEST(Errors, ConcurrentAddsAreAllKept)
{
    Errors_Reset();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) Errors_Add(("t" + std::to_string(t)).c_str());
        });
    for (auto& th : threads) th.join();
    // 8 threads with 500 texts apiece make 4000; a lost update would show as a smaller count.
    EXPECT_EQ(Errors_GetNumber(), 4000);
    Errors_Reset();
}
