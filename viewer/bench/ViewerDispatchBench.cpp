// Calls through the viewer control's automation table beside the direct
// member call: a property get by dispatch id, by name (id looked up on every
// call, as a late-bound host does) and a method with an argument.
#include <benchmark/benchmark.h>

#include "SorvexViewerCtrl.h"

namespace {

void BM_DirectGet(benchmark::State& state)
{
    CSorvexViewerCtrl ctrl;
    for (auto _ : state) benchmark::DoNotOptimize(ctrl.GetIdentifyMode());
}
BENCHMARK(BM_DirectGet);

void BM_InvokeGetById(benchmark::State& state)
{
    CSorvexViewerCtrl ctrl;
    std::vector<DispArg> none;
    COleVariant r;
    for (auto _ : state) {
        ctrl.Invoke(60, DISPATCH_PROPERTYGET, none, &r);
        benchmark::DoNotOptimize(r.lVal);
    }
}
BENCHMARK(BM_InvokeGetById);

void BM_InvokeGetByName(benchmark::State& state)
{
    CSorvexViewerCtrl ctrl;
    std::vector<DispArg> none;
    COleVariant r;
    for (auto _ : state) {
        ctrl.InvokeByName("IdentifyMode", DISPATCH_PROPERTYGET, none, &r);
        benchmark::DoNotOptimize(r.lVal);
    }
}
BENCHMARK(BM_InvokeGetByName);

// The last entry of the table by name: a scan would show here.
void BM_InvokeLastByName(benchmark::State& state)
{
    CSorvexViewerCtrl ctrl;
    std::vector<DispArg> none;
    COleVariant r;
    for (auto _ : state) {
        ctrl.InvokeByName("BackColor", DISPATCH_PROPERTYGET, none, &r);
        benchmark::DoNotOptimize(r.lVal);
    }
}
BENCHMARK(BM_InvokeLastByName);

void BM_DirectMethod(benchmark::State& state)
{
    CSorvexViewerCtrl ctrl;
    for (auto _ : state) ctrl.KeyReleased(65);
}
BENCHMARK(BM_DirectMethod);

void BM_InvokeMethodById(benchmark::State& state)
{
    CSorvexViewerCtrl ctrl;
    std::vector<DispArg> args{DispArg(COleVariant(65L))};
    COleVariant r;
    for (auto _ : state) ctrl.Invoke(101, DISPATCH_METHOD, args, &r);
}
BENCHMARK(BM_InvokeMethodById);

}  // namespace

BENCHMARK_MAIN();
