// One keystroke of the completion list over 50,000 place names: filter and
// sort, matching at the start and anywhere, beside QCompleter over a
// QStringListModel (case-insensitive, MatchStartsWith / MatchContains).
// A frame is 16 ms.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QCompleter>
#include <QStringListModel>

#include "AutoCompleteRules.h"

namespace {

constexpr int kEntries = 50000;

// Builds the list once, from a fixed seed, so both filters search the same names in every run.
// Names have one to three words of two to five syllables each, and nothing prevents repeats.
const std::vector<std::string>& Names()
{
    static const std::vector<std::string> names = [] {
        const char* syllables[] = {"mon", "te", "ro", "sa", "val", "di", "bor", "mio", "ca", "stel", "lo", "pie",
                                   "ve", "san", "ta", "ma", "ria", "lago", "col", "le", "fiu", "me", "por", "to"};
        std::mt19937 rng(2026);
        // The upper bound 23 is the last index of the 24 syllables above; it must change with the
        // array.
        std::uniform_int_distribution<int> pick(0, 23), parts(2, 5), words(1, 3);
        std::vector<std::string> out;
        out.reserve(kEntries);
        for (int i = 0; i < kEntries; ++i) {
            std::string name;
            const int w = words(rng);
            for (int k = 0; k < w; ++k) {
                if (k) name += ' ';
                std::string word;
                const int p = parts(rng);
                for (int j = 0; j < p; ++j) word += syllables[pick(rng)];
                // Subtracting 32 turns a lower-case ASCII letter into its capital. It relies on
                // each syllable starting with such a letter and on a word having at least two
                // syllables, so word[0] exists.
                word[0] = static_cast<char>(word[0] - 32);
                name += word;
            }
            out.push_back(name);
        }
        return out;
    }();
    return names;
}

// What the user types, one keystroke at a time.
const char* const kTyped[] = {"m", "mo", "mon", "mont", "monte", "b", "bo", "bor", "borm", "bormi"};

// One pass of the timed loop types all ten prefixes, so the time reported per iteration covers ten
// keystrokes. A pass of 50 ms would show as 0.005 in the per_key counter, which inverts the rate
// of keys per second.
void OurFilter(benchmark::State& state, bool anywhere)
{
    autocomplete::Entries entries;
    int data = 0;
    // Filling the entries stays outside the timing; each data value is the name's index.
    for (const std::string& n : Names()) entries.Add(n, data++);
    size_t shown = 0, keys = 0;
    for (auto _ : state) {
        for (const char* t : kTyped) {
            shown += entries.Filter(0, t, 0, anywhere);
            ++keys;
        }
    }
    benchmark::DoNotOptimize(shown);
    // Seconds per keystroke.
    state.counters["per_key"] = benchmark::Counter(static_cast<double>(keys),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["shown/keystroke"] = static_cast<double>(shown) / static_cast<double>(keys);
}

void QtCompleter(benchmark::State& state, bool anywhere)
{
    QStringList list;
    list.reserve(kEntries);
    for (const std::string& n : Names()) list << QString::fromStdString(n);
    QStringListModel model(list);
    QCompleter completer;
    completer.setModel(&model);
    completer.setCaseSensitivity(Qt::CaseInsensitive);
    completer.setFilterMode(anywhere ? Qt::MatchContains : Qt::MatchStartsWith);
    // The names are in random order. Declaring them sorted would let QCompleter use a binary
    // search and miss matches.
    completer.setModelSorting(QCompleter::UnsortedModel);
    size_t shown = 0, keys = 0;
    for (auto _ : state) {
        for (const char* t : kTyped) {
            completer.setCompletionPrefix(QString::fromLatin1(t));
            // Asking for the count makes the completer find all matches; setting the prefix alone
            // may leave the search unfinished.
            shown += static_cast<size_t>(completer.completionCount());
            ++keys;
        }
        // A new word: nothing cached from the last one.
        completer.setModel(nullptr);
        // Detaching and attaching the model falls inside the timing. The model has no parent, so
        // the completer doesn't delete it when it is detached.
        completer.setModel(&model);
    }
    benchmark::DoNotOptimize(shown);
    // Seconds per keystroke.
    state.counters["per_key"] = benchmark::Counter(static_cast<double>(keys),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["shown/keystroke"] = static_cast<double>(shown) / static_cast<double>(keys);
}

// Thin wrappers, since a registered benchmark takes only the state; each gives one match rule its
// own name in the results.
void BM_FilterAtStart(benchmark::State& s) { OurFilter(s, false); }
void BM_FilterAnywhere(benchmark::State& s) { OurFilter(s, true); }
void BM_QCompleterStartsWith(benchmark::State& s) { QtCompleter(s, false); }
void BM_QCompleterContains(benchmark::State& s) { QtCompleter(s, true); }

}  // namespace

BENCHMARK(BM_FilterAtStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QCompleterStartsWith)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterAnywhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QCompleterContains)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Must come before the QApplication, whose constructor picks the platform plugin; offscreen
    // lets the run work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
