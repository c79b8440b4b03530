// A 50,000-row sort on two text keys: our sorter against Qt's sort proxy
// with the same two-key comparison over the same rows.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ListSortRules.h"

namespace {

constexpr int kRows = 50000;

struct Rows {
    std::vector<std::string> first;
    std::vector<std::string> second;
};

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
    sorter.AddKey(0, 1);
    sorter.AddKey(1, -1);
    long long comparisons = 0;
    for (auto _ : state) {
        auto order = sorter.Sort(kRows, [&](int row, int column) {
            return column == 0 ? rows.first[static_cast<std::size_t>(row)].c_str()
                               : rows.second[static_cast<std::size_t>(row)].c_str();
        });
        benchmark::DoNotOptimize(order.data());
        comparisons = sorter.LastComparisons();
    }
    state.counters["comparisons"] = static_cast<double>(comparisons);
}
BENCHMARK(OurSorter)->Unit(benchmark::kMillisecond);

class TwoKeyProxy : public QSortFilterProxyModel {
public:
    mutable long long comparisons = 0;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override
    {
        ++comparisons;
        const QAbstractItemModel* m = sourceModel();
        const QByteArray a0 = m->index(left.row(), 0).data().toString().toUtf8();
        const QByteArray b0 = m->index(right.row(), 0).data().toString().toUtf8();
        const int c0 = std::strcmp(a0.constData(), b0.constData());
        if (c0 != 0)
            return c0 < 0;
        const QByteArray a1 = m->index(left.row(), 1).data().toString().toUtf8();
        const QByteArray b1 = m->index(right.row(), 1).data().toString().toUtf8();
        return std::strcmp(a1.constData(), b1.constData()) > 0;
    }
};

void QtSortProxy(benchmark::State& state)
{
    const Rows& rows = TestRows();
    QStandardItemModel model(kRows, 2);
    for (int i = 0; i < kRows; ++i) {
        model.setItem(i, 0, new QStandardItem(QString::fromStdString(rows.first[static_cast<std::size_t>(i)])));
        model.setItem(i, 1, new QStandardItem(QString::fromStdString(rows.second[static_cast<std::size_t>(i)])));
    }
    long long comparisons = 0;
    for (auto _ : state) {
        TwoKeyProxy proxy;
        proxy.setSourceModel(&model);
        proxy.sort(0);
        benchmark::DoNotOptimize(proxy.rowCount());
        comparisons = proxy.comparisons;
    }
    state.counters["comparisons"] = static_cast<double>(comparisons);
}
BENCHMARK(QtSortProxy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
