// The module's costs against the limits its design sets: a health pass cannot be shorter than
// its five 200 ms cycles plus one 3 ms logger poll per amplifier and cycle; a bring-up with the
// firmware running needs no sleep; a calibration check that settles at once needs none either;
// events must not wait for a pass; control lookups happen once per control and amplifier.
// SPK_BENCH_QUICK=1 runs each figure with fewer repetitions (scripts/bench --quick).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_rig.h"
#include "core/amp_handle.h"
#include "module/module.h"
#include "report.h"
#include "wraps.h"

namespace spkbench {
namespace {

bool Quick() {
    const char* q = getenv("SPK_BENCH_QUICK");
    return q != nullptr && q[0] == '1';
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(index, v.size() - 1)];
}

std::string Amps(int amps) {
    return std::to_string(amps) + (amps == 1 ? " amp" : " amps");
}

struct BringUp {
    double seconds = 0;
    double slept_s = 0;
    uint64_t sleeps = 0;
    int opens = 0;
    int lookups = 0;
};

// One bring-up in a child process: the module's lookup retries are counted per process (three in
// its life), so repeated bring-ups in one process would measure an exhausted budget instead.
BringUp BringUpInChild(const RigOptions& options) {
    int fds[2];
    BringUp result;
    if (pipe(fds) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        BringUp r;
        {
            Rig rig(options);
            size_t mark = sim::trace::Count();
            ResetCounts();
            rig.InitAndWaitReady();
            r.seconds = rig.bring_up_seconds();
            WrapCounts c = Counts();
            r.sleeps = c.sleeps;
            r.slept_s = c.slept_us / 1e6;
            r.opens = CountEvents("mixer.open", mark);
            r.lookups = CountEvents("ctl.lookup", mark);
        }
        ssize_t n = write(fds[1], &r, sizeof(r));
        _exit(n == sizeof(r) ? 0 : 1);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &result, sizeof(result)) != sizeof(result)) result = BringUp();
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return result;
}

// 1 and 6: a pass against its sleeps, and what it allocates.
void BM_HealthPass(benchmark::State& state) {
    int amps = static_cast<int>(state.range(0));
    Rig rig{RigOptions(amps)};
    if (rig.InitAndWaitReady() != 0) {
        state.SkipWithError("init failed");
        return;
    }
    rig.Pass();  // the first pass also loads the controls
    double total = 0;
    int passes = 0;
    uint64_t allocations = 0, bytes = 0;
    size_t metrics_before = rig.host().metric_calls().size();
    size_t lookups_mark = sim::trace::Count();
    for (auto _ : state) {
        ResetCounts();
        double seconds = rig.Pass();
        WrapCounts c = Counts();
        allocations += c.allocations;
        bytes += c.allocated_bytes;
        state.SetIterationTime(seconds);
        total += seconds;
        ++passes;
    }
    size_t records = rig.host().metric_calls().size() - metrics_before;
    double limit = 1.0 + 5 * amps * 0.003;
    Report("health pass wall time, " + Amps(amps), total / passes, "s", limit,
           "1.0 s + 5 x amps x 3 ms");
    Report("heap allocations per pass, " + Amps(amps), double(allocations) / passes, "",
           double(records) / passes, "one 36-byte record per report");
    Report("heap bytes per pass, " + Amps(amps), double(bytes) / passes, "B",
           36.0 * double(records) / passes, "36 B per report");
    Report("control lookups in passes after the first, " + Amps(amps),
           CountEvents("ctl.lookup", lookups_mark), "", 0, "0");
}

// 2: bring-up with the firmware already running.
void BM_BringUpRunning(benchmark::State& state) {
    int amps = static_cast<int>(state.range(0));
    BringUp sum;
    int runs = 0;
    for (auto _ : state) {
        BringUp r = BringUpInChild(RigOptions(amps));
        state.SetIterationTime(r.seconds);
        sum.seconds += r.seconds;
        sum.sleeps += r.sleeps;
        sum.opens += r.opens;
        sum.lookups += r.lookups;
        ++runs;
    }
    Report("bring-up, firmware running, " + Amps(amps), 1000 * sum.seconds / runs, "ms", 0, "");
    Report("  sleeps in it", double(sum.sleeps) / runs, "", 0, "0 (none needed)");
    Report("  mixer opens in it", double(sum.opens) / runs, "", 0, "");
    Report("  control lookups per amplifier in it", double(sum.lookups) / runs / amps, "", 0,
           "one per (control, amplifier) used");
}

// 3: bring-up with the firmware loaded through the paths and a check that settles at once. The
// mixer opened for the boot check predates the firmware's controls, so the first table load after
// the paths misses them and takes one lookup retry (a 100 ms pause) with a fresh mixer.
void BM_BringUpLoad(benchmark::State& state) {
    int amps = static_cast<int>(state.range(0));
    BringUp sum;
    int runs = 0;
    for (auto _ : state) {
        RigOptions options(amps);
        options.firmware_booted = false;
        BringUp r = BringUpInChild(options);
        state.SetIterationTime(r.seconds);
        sum.seconds += r.seconds;
        sum.slept_s += r.slept_s;
        sum.sleeps += r.sleeps;
        ++runs;
    }
    double slept_ms = 1000 * sum.slept_s / runs;
    char limit[96];
    snprintf(limit, sizeof(limit), "sleeps taken: %.1f ms in %.1f sleeps", slept_ms,
             double(sum.sleeps) / runs);
    Report("bring-up with firmware load, check settled at first poll, " + Amps(amps),
           1000 * sum.seconds / runs, "ms", slept_ms > 0 ? slept_ms : -1, limit);
}

struct Latencies {
    std::vector<double> rotation, hibernate, backend_start;
};

void DeliverRound(Rig& rig, int round, Latencies* out) {
    sim::Host& host = rig.host();
    double t = Now();
    host.DeliverCommon(COMMON_EVENT_ROTATION, round % 2 ? 90 : 0);
    out->rotation.push_back(Now() - t);
    t = Now();
    host.DeliverCommon(COMMON_EVENT_HIBERNATE, round % 2);
    out->hibernate.push_back(Now() - t);
    t = Now();
    host.DeliverCommon(COMMON_EVENT_BACKEND_START, 1);
    out->backend_start.push_back(Now() - t);
    host.DeliverCommon(COMMON_EVENT_BACKEND_STOP, 1);
}

// 4: event handling latency, idle and while a pass runs.
void BM_EventLatency(benchmark::State& state) {
    Rig rig{RigOptions(4)};
    if (rig.InitAndWaitReady() != 0) {
        state.SkipWithError("init failed");
        return;
    }
    Latencies idle, busy;
    for (auto _ : state) {
        int rounds = Quick() ? 60 : 300;
        // Idle: one amplifier in bypass keeps the monitor from starting passes.
        rig.card().SetControl("R2 PCM Source", {"0"});
        // The same pacing as during the pass, so that both see the same wake-up costs.
        for (int r = 0; r < rounds; ++r) {
            DeliverRound(rig, r, &idle);
            usleep(2000);
        }
        rig.card().SetControl("R2 PCM Source", {"1"});
        for (int p = 0; p < (Quick() ? 1 : 3); ++p) {
            rig.StartPass();
            for (int r = 0; rig.PassRunning(); ++r) {
                DeliverRound(rig, r, &busy);
                usleep(2000);
            }
            rig.host().DeliverCommon(COMMON_EVENT_BACKEND_STOP, 1);
        }
    }
    auto row = [](const std::string& name, const std::vector<double>& i,
                  const std::vector<double>& b) {
        double i99 = Percentile(i, 0.99) * 1e6, b99 = Percentile(b, 0.99) * 1e6;
        Report(name + " event p50 idle", Percentile(i, 0.5) * 1e6, "us", 0, "");
        Report(name + " event p50 during a pass", Percentile(b, 0.5) * 1e6, "us", 0, "");
        Report(name + " event p99 during a pass vs idle", b99, "us", i99,
               "p99 idle " + std::to_string(static_cast<int>(i99)) + " us");
    };
    row("rotation", idle.rotation, busy.rotation);
    row("hibernate", idle.hibernate, busy.hibernate);
    row("backend start", idle.backend_start, busy.backend_start);
}

// 5 and 6: the dump, and what events and dumps allocate.
void BM_Dump(benchmark::State& state) {
    Rig rig{RigOptions(4)};
    if (rig.InitAndWaitReady() != 0) {
        state.SkipWithError("init failed");
        return;
    }
    int fd = open("/dev/null", O_WRONLY);
    cs35l41_amp_dump(fd);  // the first one loads the controls it reads
    uint64_t allocations = 0;
    int dumps = 0;
    double start = Now();
    for (auto _ : state) {
        ResetCounts();
        cs35l41_amp_dump(fd);
        allocations += Counts().allocations;
        ++dumps;
    }
    double seconds = Now() - start;
    close(fd);
    Report("dump time, 4 amps", seconds / dumps * 1e6, "us", 0, "");
    Report("dump allocations", double(allocations) / dumps, "", 0, "");
    ResetCounts();
    for (int r = 0; r < 20; ++r) rig.host().DeliverCommon(COMMON_EVENT_ROTATION, r % 2 ? 90 : 0);
    Report("heap allocations per rotation event", Counts().allocations / 20.0, "", 0, "");
    ResetCounts();
    for (int r = 0; r < 20; ++r) rig.host().DeliverCommon(COMMON_EVENT_HIBERNATE, r % 2);
    Report("heap allocations per hibernate event", Counts().allocations / 20.0, "", 0, "");
}

// 7: cards of many controls: the lookups grow with the card, nothing after the first load does.
void BM_Scaling(benchmark::State& state) {
    int total_controls = static_cast<int>(state.range(0));
    int natural = 0;
    {
        sim::CardLayout layout;
        layout.amps = 4;
        layout.firmware_booted = true;
        auto probe = sim::Card::Create(9, layout);
        natural = static_cast<int>(probe->ControlNames().size());
        sim::Card::Unregister(9);
    }
    RigOptions options{4};
    options.extra_controls = std::max(0, total_controls - natural);
    double bring_up = 0, first_pass = 0, dump_us = 0;
    int lookups = 0, later_lookups = 0, runs = 0;
    for (auto _ : state) {
        Rig rig(options);
        size_t mark = sim::trace::Count();
        rig.InitAndWaitReady();
        bring_up += rig.bring_up_seconds();
        double t = 0;
        first_pass += rig.Pass();
        lookups += CountEvents("ctl.lookup", mark);
        mark = sim::trace::Count();
        int fd = open("/dev/null", O_WRONLY);
        cs35l41_amp_dump(fd);
        t = Now();
        for (int i = 0; i < 100; ++i) cs35l41_amp_dump(fd);
        dump_us += (Now() - t) / 100 * 1e6;
        close(fd);
        rig.Pass();
        later_lookups += CountEvents("ctl.lookup", mark);
        state.SetIterationTime(bring_up / (runs + 1));
        ++runs;
    }
    std::string size = std::to_string(total_controls) + " controls";
    Report("bring-up (firmware running), " + size, 1000 * bring_up / runs, "ms", 0, "");
    Report("first pass, " + size, first_pass / runs, "s", 1.06, "1.0 s + 5 x 4 x 3 ms");
    Report("lookups through the first pass, " + size, double(lookups) / runs, "", 0, "");
    Report("lookups after the first pass, " + size, double(later_lookups) / runs, "", 0, "0");
    Report("dump after the first load, " + size, dump_us / runs, "us", 0, "");
}

}  // namespace
}  // namespace spkbench

int main(int argc, char** argv) {
    using namespace spkbench;
    bool quick = Quick();
    int pass_iterations = quick ? 1 : 3;
    for (int amps : {1, 2, 4}) {
        benchmark::RegisterBenchmark("HealthPass", BM_HealthPass)
                ->Arg(amps)
                ->Iterations(pass_iterations)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BringUpRunning", BM_BringUpRunning)
                ->Arg(amps)
                ->Iterations(quick ? 3 : 20)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BringUpLoad", BM_BringUpLoad)
                ->Arg(amps)
                ->Iterations(quick ? 3 : 20)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("EventLatency", BM_EventLatency)->Iterations(1);
    benchmark::RegisterBenchmark("Dump", BM_Dump)->Iterations(quick ? 50 : 500);
    for (int size : {200, 2000, 10000}) {
        benchmark::RegisterBenchmark("Scaling", BM_Scaling)
                ->Arg(size)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintReport();
    return 0;
}
