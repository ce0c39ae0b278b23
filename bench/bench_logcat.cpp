// The device-log reader's cost on the logs that stress it, measured as a user meets it: each log
// is generated in /tmp at two sizes, `spkhost logcat` reads it as a child process (the summary,
// --json and --report), and beside it in the same run `rg -F -c` (or `grep -F -c` when ripgrep
// is missing) counts the module's tag in the same file. Printed per run, as a row of
// scripts/bench's table: seconds, MB/s, peak resident memory of the child and the counter's
// seconds, and for the full size the ratio of the two sizes' times (about 2 when the cost is
// linear). The logs:
//   short     many short module lines in one start (50 M at full size)
//   starts    many module starts, each with bring-up, a pass and an event (10,000)
//   long      64 KiB module lines that repeat the separators a format looks for
//   passes    one start with many health passes (30,000); `spkhost replay` too
//   rare      a bugreport of other processes' lines with the module now and then (500 MB)
// A benchmark, not a test: nothing here passes or fails.
//   bench_logcat [--scale F] [--keep] [LOG...]   (F: fraction of the full sizes, default 1, or
//   0.1 with SPK_BENCH_QUICK set; a number alone, as older scripts pass, is ignored)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Child {
    double seconds = 0;
    double peak_mb = 0;
    int exit_code = -1;
};

// Runs argv with its standard output to /dev/null (or `out`), timing it and reading its peak RSS.
Child RunChild(const std::vector<std::string>& args, const char* out = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child c;
    std::fflush(stdout);  // the child must not write this process's buffered lines again
    auto begin = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(out, "w", stdout);
        (void)f;
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof(usage));
    wait4(pid, &status, 0, &usage);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    c.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

class Writer {
  public:
    explicit Writer(const std::string& path) : f_(std::fopen(path.c_str(), "w")) {
        if (f_) std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
    }
    ~Writer() {
        if (f_) std::fclose(f_);
    }
    bool ok() const { return f_ != nullptr; }
    // One threadtime line at millisecond `ms` of the day.
    void Line(long long ms, int pid, int tid, const char* prio_tag, const std::string& msg) {
        long long s = ms / 1000;
        std::fprintf(f_, "12-23 %02lld:%02lld:%02lld.%03lld %5d %5d %s: %s\n", s / 3600 % 24,
                     s / 60 % 60, s % 60, ms % 1000, pid, tid, prio_tag, msg.c_str());
    }
    FILE* file() { return f_; }

  private:
    FILE* f_;
};

const char kW[] = "W audio_hw_35l41";
const char kD[] = "D audio_hw_35l41";

void BringUp(Writer* w, long long ms, int pid) {
    int t = pid + 3;
    w->Line(ms, pid, pid, "I audio_hw_35l41", "Enable Rotation");
    w->Line(ms, pid, t, kW, "cs35l41_load_protection_firmware: ret: 0");
    w->Line(ms, pid, t, kW,
            "cs35l41_apply_calibration_data: Left/Top speaker amp --> Apply calibration "
            "successfully");
    w->Line(ms, pid, t, kW, "cs35l41_apply_calibration_data: ret: 0");
    w->Line(ms, pid, t, kW,
            "cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: 1, "
            "skip_load_firmware: 0");
}

void Pass(Writer* w, long long ms, int pid, bool with_start) {
    if (with_start) {
        w->Line(ms, pid, pid + 1, kW,
                "cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: 1");
    }
    w->Line(ms + 1, pid, pid + 4, kD, "cs35l41_rtlogger_data_analysis: Left/Top impedance: 719988");
    w->Line(ms + 1, pid, pid + 4, kD,
            "cs35l41_bdlogger_data_analysis: Left/Top Max temp: 0xa0000 ==> 40.000000 C");
    w->Line(ms + 1, pid, pid + 4, kD,
            "cs35l41_bdlogger_data_analysis: Left/Top dsp heartbeat = 0x3e8");
    if (with_start) {
        w->Line(ms + 2, pid, pid + 1, kW,
                "cs35l41_amp_common_event: ret: 0, event: 3, state: 1, device: 1");
    }
}

// `n` short module lines in one start: the monitor polling a logger that is slow to get ready
// and the control table's lookups, a pass now and then.
bool Short(const std::string& path, long long n) {
    Writer w(path);
    if (!w.ok()) return false;
    BringUp(&w, 0, 2000);
    for (long long i = 0; i < n; ++i) {
        long long ms = 1000 + i / 10;
        if (i % 100000 == 0) Pass(&w, ms, 2000, true);
        if (i % 2 == 0) {
            w.Line(ms, 2000, 2004, kD, "cs35l41_rtlogger_data_analysis: retry_count: 3");
        } else {
            w.Line(ms, 2000, 2001, kD, "control name = [PCM Source]");
        }
    }
    return true;
}

// `n` starts of the HAL, one after another.
bool Starts(const std::string& path, long long n) {
    Writer w(path);
    if (!w.ok()) return false;
    for (long long i = 0; i < n; ++i) {
        int pid = 2000 + static_cast<int>(i % 30000);
        BringUp(&w, i * 1000, pid);
        Pass(&w, i * 1000 + 10, pid, true);
    }
    return true;
}

// `n` module lines of `bytes` each, each a step's name followed by ": " repeated.
bool Long(const std::string& path, long long n, size_t bytes) {
    Writer w(path);
    if (!w.ok()) return false;
    BringUp(&w, 0, 2000);
    std::string msg = "cs35l41_rtlogger_data_analysis";
    while (msg.size() + 2 <= bytes - 60) msg += ": ";
    for (long long i = 0; i < n; ++i) w.Line(1000 + i, 2000, 2004, kD, msg);
    return true;
}

// One start with `n` passes, each begun by a playback start.
bool Passes(const std::string& path, long long n) {
    Writer w(path);
    if (!w.ok()) return false;
    BringUp(&w, 0, 2000);
    for (long long i = 0; i < n; ++i) Pass(&w, 1000 + i * 10, 2000, true);
    return true;
}

// A bugreport of other processes' lines, the module's runs now and then.
bool Rare(const std::string& path, long long bytes) {
    Writer w(path);
    if (!w.ok()) return false;
    std::fputs(
            "== dumpstate: 2026-12-23 12:00:00\n"
            "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n",
            w.file());
    const char* foreign[] = {
            ("I ActivityManager: Start proc 4242:com.example.player/u0a123 for service "
             "{com.example.player/com.example.player.PlaybackService}"),
            "D AudioFlinger: mixer(0xb400007a) throttle end: throttle time(12)",
            "W ConnectivityService: requestNetwork for uid/pid:10123/4242 activeRequest: null",
            "E BluetoothAdapter: getState(): Bluetooth is turned off",
            "V WindowManager: Relayout Window{8a1c u0 com.example.player}: viewVisibility=0",
    };
    long long n = 0;
    int runs = 0;
    while (ftell(w.file()) < bytes) {
        if (n % 50000 == 0 && runs < 100) {
            BringUp(&w, n / 50, 2000 + runs);
            Pass(&w, n / 50, 2000 + runs, true);
            ++runs;
        }
        const char* line = foreign[n % 5];
        std::fprintf(w.file(), "12-23 %02lld:%02lld:%02lld.%03lld  1000 %5lld %5lld %s\n",
                     n / 180000 % 24, n / 3000 % 60, n / 50 % 60, n % 1000, 1000 + n % 700,
                     1100 + n % 900, line);
        ++n;
    }
    std::fputs("------ 12.000s was the duration of 'SYSTEM LOG' ------\n", w.file());
    return true;
}

double FileMb(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    double mb = static_cast<double>(std::ftell(f)) / (1 << 20);
    std::fclose(f);
    return mb;
}

bool Have(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct Log {
    const char* name;
    long long full;  // the full size's count (lines, starts, bytes...)
};

}  // namespace

int main(int argc, char** argv) {
    double scale = std::getenv("SPK_BENCH_QUICK") != nullptr ? 0.1 : 1;
    bool keep = false;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc) {
            scale = std::atof(argv[++i]);
        } else if (a == "--keep") {
            keep = true;
        } else if (!a.empty() && a[0] >= '0' && a[0] <= '9') {
            continue;
        } else {
            only.push_back(a);
        }
    }
    const std::string spkhost = SPKHOST_PATH;
    const char* counter = Have("rg") ? "rg" : "grep";
    const Log logs[] = {{"short", 50000000},
                        {"starts", 10000},
                        {"long", 65536},
                        {"passes", 30000},
                        {"rare", 500LL << 20}};
    const std::string dir = "/tmp/spk_bench_logcat_" + std::to_string(getpid());
    if (std::system(("mkdir -p " + dir).c_str()) != 0) return 1;
    for (const Log& log : logs) {
        if (!only.empty() && std::find(only.begin(), only.end(), log.name) == only.end()) continue;
        std::string name = log.name;
        double first_time[4] = {0, 0, 0, 0};
        for (int half = 1; half >= 0; --half) {
            long long count = static_cast<long long>(static_cast<double>(log.full) * scale);
            if (name == "long") count = log.full;  // the line's length; scale sets how many lines
            if (half) count /= 2;
            std::string path = dir + "/" + name + "_" + std::to_string(count) + ".log";
            bool ok = false;
            if (name == "short") ok = Short(path, count);
            if (name == "starts") ok = Starts(path, count);
            if (name == "long") {
                ok = Long(path, std::max(1LL, static_cast<long long>(1000 * scale)),
                          static_cast<size_t>(count));
            }
            if (name == "passes") ok = Passes(path, count);
            if (name == "rare") ok = Rare(path, count);
            if (!ok) {
                std::fprintf(stderr, "bench_logcat: cannot write %s\n", path.c_str());
                return 1;
            }
            double mb = FileMb(path);
            // The counter first, so that both read a file the page cache already holds.
            RunChild({counter, "-F", "-c", "audio_hw_35l41", path});
            Child grep = RunChild({counter, "-F", "-c", "audio_hw_35l41", path});
            struct Mode {
                const char* label;
                std::vector<std::string> args;
            };
            std::vector<Mode> modes = {
                    {"summary", {spkhost, "logcat", path}},
                    {"--json", {spkhost, "logcat", "--json", path}},
                    {"--report", {spkhost, "logcat", "--report", dir + "/report.html", path}},
            };
            if (name == "passes" || name == "starts") {
                modes.push_back({"replay", {spkhost, "replay", path, "-o", dir + "/replay.scn"}});
            }
            for (size_t m = 0; m < modes.size(); ++m) {
                Child c = RunChild(modes[m].args);
                std::string ratio;
                if (half) {
                    first_time[m] = c.seconds;
                } else if (first_time[m] > 0) {
                    char text[32];
                    std::snprintf(text, sizeof(text), "%.2f", c.seconds / first_time[m]);
                    ratio = text;
                }
                std::printf(
                        "| logcat %s %s %lld (%.0f MB), %s%s: s, MB/s, peak MB, %s -F -c s | "
                        "%.2f, %.0f, %.1f, %.2f | peak < 64 | %s |\n",
                        log.name, half ? "half" : "full", count, mb, modes[m].label,
                        c.exit_code > 1 ? " (exit 2)" : "", counter, c.seconds, mb / c.seconds,
                        c.peak_mb, grep.seconds, ratio.c_str());
                std::fflush(stdout);
            }
            if (name == "rare" && !half) {
                // Paired runs, one after the other, and the median of their ratios.
                std::vector<double> ratios;
                for (int k = 0; k < 5; ++k) {
                    double g = RunChild({counter, "-F", "-c", "audio_hw_35l41", path}).seconds;
                    double s = RunChild({spkhost, "logcat", path}).seconds;
                    ratios.push_back(s / g);
                }
                std::sort(ratios.begin(), ratios.end());
                std::printf(
                        "| logcat rare full (%.0f MB): summary time / %s -F -c time, median "
                        "of 5 paired runs | %.2f | <= 2 | |\n",
                        mb, counter, ratios[2]);
            }
            if (!keep) std::remove(path.c_str());
        }
    }
    if (!keep) std::system(("rm -rf " + dir).c_str());
    return 0;
}
