// A 50,000-row sort on two text keys: our sorter against Qt's sort proxy
// with the same two-key comparison over the same rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ListSortRules.h"
#include "SortListCtrl.h"

namespace {

constexpr int kRows = 50000;

struct Rows {
    std::vector<std::string> first;
    std::vector<std::string> second;
};

// Rows come from a fixed seed and are shared by the three benchmarks. With only eight words for
// 50,000 rows, about 6,250 rows share each first key, so the second key decides many comparisons.
// The numbers aren't padded, so they sort as text.
const Rows& TestRows()
{
    static const Rows rows = [] {
        Rows r;
        std::mt19937 rng(7);
        const char* words[] = {"Comune", "Vetta", "Lago", "Fiume", "Valle", "Passo", "Frazione", "Borgo"};
        for (int i = 0; i < kRows; ++i) {
            r.first.push_back(words[rng() % 8]);
            r.second.push_back("Luogo " + std::to_string(rng() % 100000));
        }
        return r;
    }();
    return rows;
}

void OurSorter(benchmark::State& state)
{
    const Rows& rows = TestRows();
    CListSorter sorter;
    // First column ascending, second descending; TwoKeyProxy below follows the same order.
    sorter.AddKey(0, 1);
    sorter.AddKey(1, -1);
    long long comparisons = 0;
    for (auto _ : state) {
        // Hands out pointers into the static rows without copying. They stay valid because the
        // rows are never changed after they are built.
        auto order = sorter.Sort(kRows, [&](int row, int column) {
            return column == 0 ? rows.first[static_cast<std::size_t>(row)].c_str()
                               : rows.second[static_cast<std::size_t>(row)].c_str();
        });
        benchmark::DoNotOptimize(order.data());
        // Overwritten on each pass, so the counter shows one sort and not the sum of them.
        comparisons = sorter.LastComparisons();
    }
    state.counters["comparisons"] = static_cast<double>(comparisons);
}
BENCHMARK(OurSorter)->Unit(benchmark::kMillisecond);

// Compares rows by both columns, whatever column the sort was asked for, and counts its calls.
class TwoKeyProxy : public QSortFilterProxyModel {
public:
    // Mutable because lessThan is const.
    mutable long long comparisons = 0;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override
    {
        ++comparisons;
        // Case-sensitive code-unit order, as the byte-wise order of our sorter.
        const QAbstractItemModel* m = sourceModel();
        const int c0 = QString::compare(m->index(left.row(), 0).data().toString(),
                                        m->index(right.row(), 0).data().toString(), Qt::CaseSensitive);
        if (c0 != 0)
            return c0 < 0;
        // The test is reversed to make the second key descending. "Luogo 9" comes before "Luogo
        // 10", because '9' is greater than '1' in text order.
        return QString::compare(m->index(left.row(), 1).data().toString(),
                                m->index(right.row(), 1).data().toString(), Qt::CaseSensitive) > 0;
    }
};

void QtSortProxy(benchmark::State& state)
{
    const Rows& rows = TestRows();
    QStandardItemModel model(kRows, 2);
    for (int i = 0; i < kRows; ++i) {
        // The model takes ownership of the items, so nothing here deletes them.
        model.setItem(i, 0, new QStandardItem(QString::fromStdString(rows.first[static_cast<std::size_t>(i)])));
        model.setItem(i, 1, new QStandardItem(QString::fromStdString(rows.second[static_cast<std::size_t>(i)])));
    }
    long long comparisons = 0;
    for (auto _ : state) {
        // A new proxy on each pass starts without a row mapping, so every pass does a full sort.
        // Attaching it to the model is timed with the sort.
        TwoKeyProxy proxy;
        proxy.setSourceModel(&model);
        // Column 0 only starts the sort; lessThan reads both columns itself.
        proxy.sort(0);
        benchmark::DoNotOptimize(proxy.rowCount());
        comparisons = proxy.comparisons;
    }
    state.counters["comparisons"] = static_cast<double>(comparisons);
}
BENCHMARK(QtSortProxy)->Unit(benchmark::kMillisecond);

// The whole list: keys from the header, the sort with its progress bar and
// the rows put in their new order.
void ListResort(benchmark::State& state)
{
    const Rows& rows = TestRows();
    CSortListCtrl list;
    list.resize(600, 400);
    list.InsertColumn(0, "Categoria", LVCFMT_LEFT, 150);
    list.InsertColumn(1, "Toponimo", LVCFMT_LEFT, 150);
    list.EnableHeaderSort(true);
    for (int i = 0; i < kRows; ++i) {
        list.InsertItem(i, QString::fromStdString(rows.first[static_cast<std::size_t>(i)]));
        list.SetCellText(i, 1, QString::fromStdString(rows.second[static_cast<std::size_t>(i)]));
    }
    bool ascending = true;
    for (auto _ : state) {
        list.SortHeader()->ClearSort(false);
        list.SortHeader()->SetSortColumn(0, true);
        list.SortHeader()->SetSortColumn(1, ascending);
        // The second key changes direction on each pass, so Resort never finds the rows already in
        // the order it is asked for.
        ascending = !ascending;
        list.Resort();
    }
    state.counters["comparisons"] = static_cast<double>(list.LastSortComparisons());
}
BENCHMARK(ListResort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Set before the QApplication is made, because its constructor chooses the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
