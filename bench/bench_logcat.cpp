// The device-log reader's throughput and memory: generates a bugreport of the asked size in /tmp
// (a phone's mix: many processes' lines, the module's runs now and then), reads it with the same
// code as spkhost logcat, and prints lines/s, MB/s and the peak resident memory. Run it at two
// sizes to see that memory does not grow with the file.
//   bench_logcat [MB ...]     (default: 50 200)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "evidence/log_reader.h"

namespace {

long PeakKb() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One module start's lines (bring-up and a pass), under pid `pid`, at second `s` of the day.
void ModuleRun(FILE* out, int pid, int s) {
    int h = s / 3600 % 24, m = s / 60 % 60, sec = s % 60;
    const char* lines[] = {
            "W audio_hw_35l41: cs35l41_load_protection_firmware: ret: 0",
            ("W audio_hw_35l41: cs35l41_apply_calibration_data: Left/Top speaker amp --> Apply "
             "calibration successfully"),
            "W audio_hw_35l41: cs35l41_apply_calibration_data: ret: 0",
            ("W audio_hw_35l41: cs35l41_apply_calibration_thread: ret: 0, state: 1, "
             "speaker_number: "
             "1, skip_load_firmware: 0"),
            "W audio_hw_35l41: cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 1",
            "D audio_hw_35l41: cs35l41_rtlogger_data_analysis: Left/Top impedance: 719988",
            ("D audio_hw_35l41: cs35l41_bdlogger_data_analysis: Left/Top Max temp: 0xa0000 ==> "
             "40.000000 C"),
            "D audio_hw_35l41: cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x3e8",
    };
    for (const char* l : lines) {
        std::fprintf(out, "12-23 %02d:%02d:%02d.123  1041 %5d %5d %s\n", h, m, sec, pid, pid + 3,
                     l);
    }
}

bool Generate(const std::string& path, long long bytes) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return false;
    std::fputs(
            "== dumpstate: 2026-12-23 12:00:00\n"
            "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n",
            out);
    const char* foreign[] = {
            ("I ActivityManager: Start proc 4242:com.example.player/u0a123 for service "
             "{com.example.player/com.example.player.PlaybackService}"),
            "D AudioFlinger: mixer(0xb400007a) throttle end: throttle time(12)",
            "W ConnectivityService: requestNetwork for uid/pid:10123/4242 activeRequest: null",
            "E BluetoothAdapter: getState(): Bluetooth is turned off",
            "V WindowManager: Relayout Window{8a1c u0 com.example.player}: viewVisibility=0",
    };
    long long written = 0;
    long long n = 0;
    int runs = 0;
    while (written < bytes) {
        int s = static_cast<int>(n / 50);
        // Every 20000 lines a short run of the module: a few hundred HAL restarts in 200 MB.
        if (n % 20000 == 0 && runs < 100) {
            ModuleRun(out, 2000 + runs, s);
            ++runs;
        }
        int len = std::fprintf(out, "12-23 %02d:%02d:%02d.%03d  1000 %5lld %5lld %s\n",
                               s / 3600 % 24, s / 60 % 60, s % 60, static_cast<int>(n % 1000),
                               1000 + n % 700, 1100 + n % 900, foreign[n % 5]);
        written += len;
        ++n;
    }
    std::fputs("------ 12.000s was the duration of 'SYSTEM LOG' ------\n", out);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty()) sizes = {50, 200};
    std::printf("| figure | value | limit | ratio |\n|---|---|---|---|\n");
    for (long long mb : sizes) {
        std::string path = "/tmp/spk_bench_bugreport_" + std::to_string(getpid()) + ".txt";
        if (!Generate(path, mb << 20)) {
            std::fprintf(stderr, "bench_logcat: cannot write %s\n", path.c_str());
            return 1;
        }
        evidence::Run run;
        evidence::ModelBuilder builder(&run);
        std::string error;
        auto begin = std::chrono::steady_clock::now();
        bool ok = evidence::ReadDeviceLog(path, &run, &builder, &error);
        builder.Finish();
        double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::remove(path.c_str());
        if (!ok || run.sources.empty()) {
            std::fprintf(stderr, "bench_logcat: %s\n", error.c_str());
            return 1;
        }
        const evidence::SourceInfo& src = run.sources[0];
        double mbs = static_cast<double>(src.bytes) / (1 << 20) / seconds;
        std::printf(
                "| logcat reader, %lld MB bugreport: MB/s (one core) | %.0f | >= 100 | %.2f |\n",
                mb, mbs, mbs / 100.0);
        std::printf("| logcat reader, %lld MB bugreport: lines/s | %.0f |  |  |\n", mb,
                    static_cast<double>(src.lines) / seconds);
        std::printf("| logcat reader, %lld MB bugreport: peak memory (MB) | %.1f |  |  |\n", mb,
                    static_cast<double>(PeakKb()) / 1024.0);
        std::printf("| logcat reader, %lld MB bugreport: module starts found | %zu |  |  |\n", mb,
                    run.starts.size());
    }
    return 0;
}
