// Route configuration loading (our file and the real ones of reference platforms) and the cost
// of the linear control lookup as cards grow.
#include <audio_route/audio_route.h>
#include <benchmark/benchmark.h>
#include <tinyalsa/asoundlib.h>
#include <unistd.h>

#include <string>

#include "bench_rig.h"
#include "report.h"

namespace spkbench {
namespace {

constexpr unsigned int kCard = 4;

void BM_RouteInit(benchmark::State& state, std::string path, std::string label) {
    if (access(path.c_str(), R_OK) != 0) {
        state.SkipWithError("file absent");
        return;
    }
    sim::CardLayout layout;
    layout.amps = 4;
    layout.firmware_booted = true;
    auto card = sim::Card::Create(kCard, layout);
    sim::trace::SetEnabled(false);
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        double t = Now();
        struct audio_route* route = audio_route_init(kCard, path.c_str());
        total += Now() - t;
        ++runs;
        if (route == nullptr) {
            state.SkipWithError("audio_route_init failed");
            break;
        }
        audio_route_free(route);
    }
    sim::trace::SetEnabled(true);
    sim::Card::Unregister(kCard);
    if (runs) Report("route init, " + label, 1000 * total / runs, "ms", 0, "");
}

void BM_Lookup(benchmark::State& state) {
    int extra = static_cast<int>(state.range(0));
    sim::CardLayout layout;
    layout.amps = 4;
    layout.firmware_booted = true;
    layout.extra_controls = extra;
    auto card = sim::Card::Create(kCard, layout);
    sim::trace::SetEnabled(false);
    struct mixer* mixer = mixer_open(kCard);
    std::string last = card->ControlNames().back();
    double t = Now();
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mixer_get_ctl_by_name(mixer, last.c_str()));
        ++n;
    }
    double lookup = (Now() - t) / n;
    t = Now();
    for (int i = 0; i < 20; ++i) mixer_close(mixer_open(kCard));
    double open = (Now() - t) / 20;
    mixer_close(mixer);
    sim::trace::SetEnabled(true);
    sim::Card::Unregister(kCard);
    std::string size = std::to_string(card->ControlNames().size()) + " controls";
    Report("lookup of the last control, " + size, lookup * 1e6, "us", 0, "");
    Report("mixer open, " + size, open * 1e6, "us", 0, "");
}

}  // namespace
}  // namespace spkbench

int main(int argc, char** argv) {
    using namespace spkbench;
    benchmark::RegisterBenchmark("RouteInit/ours", BM_RouteInit,
                                 std::string(SPK_SOURCE_DIR "/data/mixer_paths.xml"),
                                 std::string("data/mixer_paths.xml"))
            ->Iterations(20);
    benchmark::RegisterBenchmark(
            "RouteInit/kona", BM_RouteInit,
            std::string(SPK_SHARED_DATA_DIR "/route-configs/qcom-kona-mixer_paths.xml"),
            std::string("kona, ~1,200 paths"))
            ->Iterations(5);
    benchmark::RegisterBenchmark(
            "RouteInit/sdm710", BM_RouteInit,
            std::string(SPK_SHARED_DATA_DIR "/route-configs/qcom-sdm710-tasha-mixer_paths.xml"),
            std::string("sdm710, ~1,200 paths"))
            ->Iterations(5);
    for (int extra : {0, 2000, 10000}) {
        benchmark::RegisterBenchmark("Lookup", BM_Lookup)->Arg(extra)->Iterations(2000);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintReport();
    return 0;
}
