// Route configuration loading (our file, the real ones of reference platforms, and generated
// files naming many controls the card lacks and many undefined paths) and the cost of the linear
// control lookup as cards grow.
#include <android/log.h>
#include <audio_route/audio_route.h>
#include <benchmark/benchmark.h>
#include <tinyalsa/asoundlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_rig.h"
#include "report.h"

namespace spkbench {
namespace {

// Card number shared by the benchmarks here: each run creates its simulated card under it and
// unregisters it afterwards, so the next run can take the number again.
constexpr unsigned int kCard = 4;

// Times audio_route_init alone with Now(); the matching free falls outside the reported figure,
// though Google Benchmark's own loop time covers both.
void BM_RouteInit(benchmark::State& state, std::string path, std::string label) {
    // Checked before the card is created, so a skipped run has nothing to undo and adds no row to
    // the closing table.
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
        // The break goes on to the cleanup below, so tracing is turned back on and the card number
        // is released after a failed load too.
        if (route == nullptr) {
            state.SkipWithError("audio_route_init failed");
            break;
        }
        audio_route_free(route);
    }
    sim::trace::SetEnabled(true);
    sim::Card::Unregister(kCard);
    // The total is in seconds: 20 runs taking 0.5 in all give 1000 * 0.5 / 20 = 25 ms. The test on
    // runs avoids a division by zero.
    if (runs) Report("route init, " + label, 1000 * total / runs, "ms", 0, "");
}

// A file whose one path names `count` controls the card lacks and refers to `count` paths never
// defined, and a second path that takes the first one in: every name is new to the loader.
std::string WriteManyMissing(int count) {
    // The count is part of the name, so files of different sizes never overwrite each other.
    std::string path = "/tmp/bench_route_missing_" + std::to_string(count) + ".xml";
    std::ofstream out(path);
    out << "<mixer>\n<path name=\"many\">\n";
    char line[96];
    for (int i = 0; i < count; ++i) {
        // Padding to six digits keeps the names distinct and equally long: 7 gives "Absent 000007"
        // and 99999 gives "Absent 099999".
        std::snprintf(line, sizeof(line), "<ctl name=\"Absent %06d\" value=\"1\"/>\n", i);
        out << line;
        std::snprintf(line, sizeof(line), "<path name=\"Undefined %06d\"/>\n", i);
        out << line;
    }
    out << "</path>\n<path name=\"outer\">\n<path name=\"many\"/>\n</path>\n</mixer>\n";
    // The stream's destructor flushes and closes the file on return, before the caller hands the
    // path to the loader.
    return path;
}

// Writes the file first, outside the timed loop, then lets BM_RouteInit run that loop on the same
// state.
void BM_RouteInitManyMissing(benchmark::State& state) {
    int count = static_cast<int>(state.range(0));
    std::string path = WriteManyMissing(count);
    // One warning per name would flood the terminal; the loader's work is what is measured.
    int32_t priority = __android_log_get_minimum_priority();
    __android_log_set_minimum_priority(ANDROID_LOG_ERROR);
    BM_RouteInit(state, path, std::to_string(count) + " missing controls and sub-paths");
    __android_log_set_minimum_priority(priority);
    std::remove(path.c_str());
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
    // The last name makes a linear search pass over the controls before it, which is the costly
    // case.
    std::string last = card->ControlNames().back();
    double t = Now();
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mixer_get_ctl_by_name(mixer, last.c_str()));
        ++n;
    }
    // Average over the whole loop: 0.1 s for 2000 lookups gives 0.00005 s, reported as 50 us.
    double lookup = (Now() - t) / n;
    t = Now();
    // Each of the 20 rounds opens and closes a second mixer while the first stays open, so this
    // average includes the close.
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
    // The fixed iteration count also spares the library's trial runs, which would call the
    // function again and add extra rows to the table.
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
    // Ten times the names between the two sizes: a load time that grows far more than tenfold
    // shows cost rising faster than the file.
    for (int count : {10000, 100000}) {
        benchmark::RegisterBenchmark("RouteInit/missing", BM_RouteInitManyMissing)
                ->Arg(count)
                ->Iterations(2);
    }
    for (int extra : {0, 2000, 10000}) {
        benchmark::RegisterBenchmark("Lookup", BM_Lookup)->Arg(extra)->Iterations(2000);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must follow the run, since the rows are recorded while the benchmarks execute.
    PrintReport();
    return 0;
}
