// Calls per second of PROP-SETVAR and PROP-GETSTR through the host's full call path, on an entity
// with 1, 10 and 100 properties, beside the host operations one call must make (one acdbEntGetX
// and one acdbEntMod), so that the module's own share shows as the ratio of the two. The ledger
// is the program's light one; the calls again under the full ledger of the tests show its cost.
#include <khost/host.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int32_t acrxEntryPoint(int32_t msg, void* pkt);
extern "C" int32_t acrxGetApiVersion(int32_t hostVersion);
extern "C" void _SetacrxPtp(void);

namespace {

using khost::lisp::Value;

// A drawing with the module attached and one line carrying n properties, under the light ledger
// or, with full, the full one.
Value setUp(int n, bool full = false) {
    khost::host().reset();
    if (!khost::ledger().setDetail(full ? khost::Ledger::Detail::Full : khost::Ledger::Detail::Light)) std::abort();
    khost::Drawing& d = khost::host().newDrawing();
    d.addLayer("0");
    d.registerApp("Kestavor");
    khost::XData props{"Kestavor", {}};
    for (int i = 0; i < n; ++i) {
        props.items.push_back(khost::Group{1000, "p" + std::to_string(i) + "=value " + std::to_string(i)});
    }
    khost::Entity& e = d.addEntity("LINE",
                                   {khost::Group{8, std::string("0")},
                                    khost::Group{10, khost::Point3{0, 0, 0}},
                                    khost::Group{11, khost::Point3{1, 1, 0}}},
                                   {props});
    std::string error;
    if (!khost::host().attachModule("kestavor", acrxEntryPoint, acrxGetApiVersion, _SetacrxPtp,
                                    &error)) {
        std::abort();
    }
    khost::host().setOutput([](void*, const char*, size_t) {}, nullptr);  // the notice lines are not kept
    ads_name name;
    d.nameOf(e, name);
    return Value::ofEName(name);
}

void tearDown() {
    khost::host().unloadModules();
    khost::host().reset();
}

// The middle property, so that a lookup walks half the set.
std::string middle(int n) { return "p" + std::to_string(n / 2); }

void BM_PropSetVar(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Value ent = setUp(n, state.range(1) != 0);
    const std::vector<Value> args = {ent, Value::ofStr(middle(n)), Value::ofStr("changed")};
    for (auto _ : state) {
        benchmark::DoNotOptimize(khost::host().callFunction("PROP-SETVAR", args));
    }
    state.SetItemsProcessed(state.iterations());
    tearDown();
}

void BM_PropGetStr(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Value ent = setUp(n, state.range(1) != 0);
    const std::vector<Value> args = {ent, Value::ofStr(middle(n))};
    for (auto _ : state) {
        benchmark::DoNotOptimize(khost::host().callFunction("PROP-GETSTR", args));
    }
    state.SetItemsProcessed(state.iterations());
    tearDown();
}

// The host's part of one call: read the entity with its properties, write it back.
void BM_HostEntGetXEntMod(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Value ent = setUp(n);
    resbuf* apps = acutBuildList(RTSTR, "Kestavor", RTNONE);
    for (auto _ : state) {
        resbuf* data = acdbEntGetX(ent.name, apps);
        benchmark::DoNotOptimize(acdbEntMod(data));
        acutRelRb(data);
    }
    acutRelRb(apps);
    state.SetItemsProcessed(state.iterations());
    tearDown();
}

// The host's part of a read alone.
void BM_HostEntGetX(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Value ent = setUp(n);
    resbuf* apps = acutBuildList(RTSTR, "Kestavor", RTNONE);
    for (auto _ : state) {
        resbuf* data = acdbEntGetX(ent.name, apps);
        benchmark::DoNotOptimize(data);
        acutRelRb(data);
    }
    acutRelRb(apps);
    state.SetItemsProcessed(state.iterations());
    tearDown();
}

// The second argument: 1 for the full ledger.
BENCHMARK(BM_PropSetVar)->ArgsProduct({{1, 10, 100}, {0, 1}})->ArgNames({"props", "full"});
BENCHMARK(BM_HostEntGetXEntMod)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_PropGetStr)->ArgsProduct({{1, 10, 100, 1000, 4000}, {0, 1}})->ArgNames({"props", "full"});
BENCHMARK(BM_HostEntGetX)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
