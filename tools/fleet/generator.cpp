/*
 * Builds each log in memory from seeded draws, then wraps it as a zip, a bugreport text or a bare
 * logcat. MakeFleet draws the devices first, from one generator, then gives each file its own
 * generator, a device, a build and a capture time. The module's lines come from ModuleStart and
 * other processes' lines from OtherLine. Both append to one LogWriter in call order and share one
 * index into the list of filler times, so that no filler is written twice. The output depends on
 * the number and order of draws, so adding, dropping or moving one changes what is drawn after it.
 */
#include "generator.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fleet {
namespace {

// splitmix64: the same numbers for the same seed on every machine and C++ library (the
// standard distributions are not specified to that).
class Random {
  public:
    // The seed is the starting state itself, and Next advances it before mixing, so even seed 0
    // gives a usable sequence.
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be positive: 0 would divide by zero, and a negative n would turn
    // into a huge unsigned divisor.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    // The top 53 bits over 2^53, which a double holds exactly, so the result is at least 0 and
    // stays below 1.
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
    bool Chance(double p) { return Unit() < p; }

  private:
    uint64_t state_;
};

// Indexed by amplifier in step with kPrefixes and Device::cal_ohm. A model with two amplifiers
// uses the first two entries, and none may have more than four.
const char* const kPositions[] = {"Left/Top", "Right/Bottom", "Left Bottom", "Right Bottom"};
const char* const kPrefixes[] = {"", "R ", "L2 ", "R2 "};

struct Model {
    const char* name;
    const char* codename;
    int amps;
};
// MakeDevice picks from this table with a literal 4, so a new row is drawn only when that number
// grows too.
const Model kModels[] = {
        {"Orvane P7", "p7", 2},
        {"Orvane P7 Pro", "p7pro", 4},
        {"Orvane Fold 2", "fold2", 2},
        {"Orvane Tab S", "tabs", 4},
};

struct Build {
    const char* id;
    int day;  // days after the fleet's first day when it reached the devices
};
// Days ascend with at least 28 between builds, and MakeFleet adds at most 19 to them. A device's
// capture on a later build is therefore always dated after its capture on an earlier one: day 19
// at the latest for the first, day 28 at the earliest for the second.
const Build kBuilds[] = {
        {"AP2A.260105.004", 0},  {"AP2A.260203.011", 28},  {"AP3A.260302.007", 56},
        {"AP3A.260406.002", 91}, {"AP4A.260511.019", 126},
};
constexpr int kBuildCount = 5;

// A device has at most one of these, and it holds for all of its files. Apart from the
// current-limit failures, which come under another tag, each one changes what ModuleStart logs for
// the amplifier bad_amp.
enum class Trouble { kNone, kDrift, kDefaultCal, kMissingControl, kStoppedDsp, kCurrentLimit };

struct Device {
    std::string serial;
    const Model* model;
    double cal_ohm[4];
    Trouble trouble = Trouble::kNone;
    int bad_amp = 0;
};

// Takes eight draws whatever the device turns out to be, so device i depends on the seed and i,
// not on how many devices follow. All four resistances are drawn even for a model with two
// amplifiers, and bad_amp even for a device without trouble.
Device MakeDevice(Random& r, int index) {
    Device d;
    char serial[32];
    // The index repeats after 100 devices; from there on only the 24 random bits tell two serials
    // apart.
    std::snprintf(serial, sizeof(serial), "ORV%02d%06X", index % 100,
                  static_cast<unsigned>(r.Next() & 0xffffff));
    d.serial = serial;
    d.model = &kModels[r.Below(4)];
    // Resistances lie from 6.9 up to 7.9 ohm.
    for (double& c : d.cal_ohm) c = 6.9 + r.Unit() * 1.0;
    double t = r.Unit();
    // The bounds are cumulative: 10% of devices drift, 4% fall back to default calibration, 3%
    // miss a control, 3% have a stopped DSP, 4% fail current-limit writes and the other 76% are
    // healthy. A draw of 0.15 passes the first two bounds and gives kMissingControl.
    d.trouble = t < 0.10   ? Trouble::kDrift
                : t < 0.14 ? Trouble::kDefaultCal
                : t < 0.17 ? Trouble::kMissingControl
                : t < 0.20 ? Trouble::kStoppedDsp
                : t < 0.24 ? Trouble::kCurrentLimit
                           : Trouble::kNone;
    d.bad_amp = r.Below(d.model->amps);
    return d;
}

// The calibration file's resistance code for a resistance, and back as the module prints it.
uint32_t CalCode(double ohm) {
    // Rounds to the nearest step of about 0.0007 ohm. 7.0 ohm gives 7.0 * 8192 / 5.857143 =
    // 9790.44, so code 9790, which CodeOhm turns back into 6.999686.
    return static_cast<uint32_t>(std::lround(ohm * 8192.0 / 5.857142925262451));
}
double CodeOhm(uint32_t code) {
    // Calculated in single precision and widened only at the end; doing it in double could change
    // the last digits printed.
    return static_cast<double>(static_cast<float>(code) * 5.857142925262451f * (1.0f / 8192.0f));
}

// A log being written: threadtime lines on one clock, milliseconds since the capture began.
class LogWriter {
  public:
    LogWriter(int year, int month, int day) : year_(year), month_(month), day_(day) {}
    // t_ms counts from midnight of the log's day: 45296789 prints as 12:34:56.789. The date is
    // fixed, so a time past 24 hours would wrap the clock without moving the day. Lines are kept
    // in the order of the calls and are not sorted by time.
    void Line(double t_ms, int pid, int tid, char prio, const char* tag, const std::string& msg) {
        long long ms = static_cast<long long>(t_ms);
        int hh = static_cast<int>((ms / 3600000) % 24), mm = static_cast<int>((ms / 60000) % 60),
            ss = static_cast<int>((ms / 1000) % 60), frac = static_cast<int>(ms % 1000);
        char head[80];
        std::snprintf(head, sizeof(head), "%02d-%02d %02d:%02d:%02d.%03d %5d %5d %c ", month_, day_,
                      hh, mm, ss, frac, pid, tid, prio);
        text_ += head;
        text_ += tag;
        text_ += ": ";
        text_ += msg;
        text_ += '\n';
    }
    std::string& text() { return text_; }
    int year() const { return year_; }

  private:
    int year_, month_, day_;
    std::string text_;
};

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* fmt, ...) {
    // Longer results are cut to 511 characters.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

// Other processes' lines: most of any bugreport.
void OtherLine(Random& r, LogWriter* w, double t) {
    // The order matters: pick indexes this list and also selects the message below, so case 5 must
    // stay AudioFlinger's. Tags without a case of their own share the default message.
    static const char* const kTags[] = {
            "ActivityManager", "WindowManager",  "wificond", "chatty_app",   "NetworkMonitor",
            "AudioFlinger",    "SurfaceFlinger", "bt_stack", "PowerManager", "audio_hw_primary"};
    int pick = r.Below(10);
    int pid = 900 + r.Below(3000), tid = pid + r.Below(40);
    // Drawn in order before they are formatted: the order in which a call's arguments are
    // evaluated differs between compilers and targets, and the same seed must write the same
    // bytes everywhere.
    int a = r.Below(100000), b = r.Below(1000), c = r.Below(1 << 30);
    double x = r.Unit();
    std::string msg;
    switch (pick) {
        case 0:
            msg = Fmt("Start proc %d:com.example.app%d/u0a%d for service", 4000 + a % 9000, b % 90,
                      100 + c % 200);
            break;
        case 1:
            msg = Fmt("Relayout Window{%x u0 com.example.ui%d}: viewVisibility=%d", c, b % 40,
                      a % 3 * 4);
            break;
        case 2:
            msg = Fmt("Scan result: ssid=home-%d rssi=-%d freq=%d", b % 50, 30 + a % 60,
                      2412 + 5 * (c % 13));
            break;
        case 5:
            msg = Fmt("write blocked for %d msecs, %d delayed writes", a % 200, b % 9);
            break;
        case 6:
            msg = Fmt("Frame %d missed deadline by %.2f ms", a, x * 8);
            break;
        case 9:
            msg = Fmt("out_write: frames %d, latency %d", 240 * (1 + b % 8), 20 + a % 60);
            break;
        default:
            // Multiplied as unsigned: c can reach 2^30 - 1, and three times that overflows an int
            // but fits 32 unsigned bits.
            msg = Fmt("event %d state %d value %08x", b, a % 16, static_cast<unsigned>(c) * 3u);
    }
    w->Line(t, pid, tid, "VDIW"[r.Below(4)], kTags[pick], msg);
}

struct StartPlan {
    int pid;
    int passes;
    double drift;  // the drifting speaker's deviation in this file
};

// One start of the module, as it logs it: init, bring-up with each calibration record and the
// firmware's verdict, health passes woken by playback, tear-down unless the capture ends first.
double ModuleStart(Random& r, const Device& d, const StartPlan& p, bool last, double t,
                   LogWriter* w, const std::vector<double>* filler_at, size_t* filler,
                   Random& filler_rng) {
    const char* kCore = "audio_hw_35l41";
    int amps = d.model->amps;
    int pid = p.pid, cal_tid = pid + 3, mon_tid = pid + 4, ev_tid = pid + 1;
    // Writes the pending fillers earlier than the given time. It relies on filler_at being
    // ascending, and is called before a group of module lines so that the two interleave.
    auto other = [&](double until) {
        while (*filler < filler_at->size() && (*filler_at)[*filler] < until) {
            OtherLine(filler_rng, w, (*filler_at)[(*filler)++]);
        }
    };
    w->Line(t, pid, pid, 'I', kCore, "Enable Rotation");
    for (int a = 0; a < amps; ++a) {
        w->Line(t, pid, cal_tid, 'D', kCore, Fmt("control name = [%sDSP Booted]", kPrefixes[a]));
    }
    t += 1;
    // One block of eight lines per amplifier, in amplifier order. The resistance is printed from
    // the rounded code, so both forms agree: 7.0 ohm shows as '263e'(6.999686 ohm), and the
    // checksum line as '263f'.
    for (int a = 0; a < amps; ++a) {
        uint32_t code = CalCode(d.cal_ohm[a]);
        w->Line(t, pid, cal_tid, 'W', kCore,
                "cs35l41_dump_calibration_data: Dump calibration data ***(Hex)***:            ");
        w->Line(t, pid, cal_tid, 'W', kCore,
                Fmt(" amp_index: '%x' = '%s cs35l41 amp'            ", a, kPositions[a]));
        w->Line(t, pid, cal_tid, 'W', kCore, Fmt(" cal_r: '%x'(%f ohm) ", code, CodeOhm(code)));
        w->Line(t, pid, cal_tid, 'W', kCore, " cal_status: '1'            ");
        w->Line(t, pid, cal_tid, 'W', kCore, Fmt(" cal_checksum: '%x' ", code + 1));
        w->Line(t, pid, cal_tid, 'W', kCore, " cal_ambient: '19' ");
        w->Line(t, pid, cal_tid, 'W', kCore, " amp_pcm_gain: 'a'            ");
        w->Line(t, pid, cal_tid, 'W', kCore, " digital_pcm_gain: '331'");
    }
    t += 1;
    w->Line(t, pid, cal_tid, 'W', kCore, "cs35l41_load_protection_firmware: ret: 0");
    t += 100;
    other(t);
    bool missing = d.trouble == Trouble::kMissingControl;
    // This start ends here, with no health pass and no tear-down, whatever p.passes and last say.
    // Three retries 100 ms apart bring the returned time to 407 ms after the start: 1 + 1 + 100 +
    // 300 + 5.
    if (missing) {
        for (int retry = 1; retry <= 3; ++retry) {
            w->Line(t, pid, cal_tid, 'W', kCore,
                    Fmt("cs35l41_load_controls: Failed to get ctl from %sDSP1 Protection cd "
                        "CAL_STATUS, retry_mixer_count:%d",
                        kPrefixes[d.bad_amp], retry));
            t += 100;
        }
        w->Line(t, pid, cal_tid, 'E', kCore,
                "cs35l41_set_calibration_data_from_file: ret: -22, failed to set value "
                "1000000(hex) to CAL_STATUS");
        w->Line(t, pid, cal_tid, 'E', kCore,
                Fmt("cs35l41_apply_calibration_data: %s speaker amp --> Use default calibration "
                    "data",
                    kPositions[d.bad_amp]));
        w->Line(t, pid, cal_tid, 'W', kCore,
                Fmt("cs35l41_apply_calibration_thread: ret: -22, state: 1, speaker_number: %d, "
                    "skip_load_firmware: 0",
                    amps));
        return t + 5;
    }
    for (int a = 0; a < amps; ++a) {
        // Only the refused amplifier gets the error line. The others still report success, the
        // summary below still says ret: 0, and the health passes follow as usual.
        if (d.trouble == Trouble::kDefaultCal && a == d.bad_amp) {
            w->Line(t, pid, cal_tid, 'E', kCore,
                    Fmt("cs35l41_apply_calibration_data: %s speaker amp --> Use default "
                        "calibration data",
                        kPositions[a]));
        } else {
            w->Line(t, pid, cal_tid, 'W', kCore,
                    Fmt("cs35l41_apply_calibration_data: %s speaker amp --> Apply calibration "
                        "successfully",
                        kPositions[a]));
        }
    }
    w->Line(t, pid, cal_tid, 'W', kCore, "cs35l41_apply_calibration_data: ret: 0");
    w->Line(t, pid, cal_tid, 'D', kCore, "cs35l41_apply_calibration_thread: pcm_rx closed");
    w->Line(t, pid, cal_tid, 'W', kCore,
            Fmt("cs35l41_apply_calibration_thread: ret: 0, state: 1, speaker_number: %d, "
                "skip_load_firmware: 0",
                amps));
    // One counter for all amplifiers, from 1000 to 1499 at first and one higher at each pass. A
    // stopped DSP prints 0 at every pass instead.
    unsigned heartbeat = 1000 + static_cast<unsigned>(r.Below(500));
    for (int pass = 0; pass < p.passes; ++pass) {
        // Playback begins 2 to 62 seconds after the previous step.
        t += 2000 + r.Below(60000);
        other(t);
        // Kept for the whole pass, so that the closing event names the same device as the opening
        // one.
        int device = 1 + r.Below(2);
        w->Line(t, pid, ev_tid, 'W', kCore,
                Fmt("cs35l41_amp_common_event: ret: 0, event: 2, state: 3, device: %d", device));
        t += 1060 + r.Below(10);
        for (int a = 0; a < amps; ++a) {
            // Each reading lies within 2% of the calibrated value, on healthy speakers too. Drift
            // multiplies on top: 7.0 ohm with no noise and a drift of 0.085 reads 7.595 ohm,
            // logged as 759500, in units of 0.00001 ohm.
            double ohm = d.cal_ohm[a] * (1.0 + (r.Unit() - 0.5) * 0.04);
            if (d.trouble == Trouble::kDrift && a == d.bad_amp) ohm *= 1.0 + p.drift;
            w->Line(t, pid, mon_tid, 'D', kCore,
                    Fmt("cs35l41_rtlogger_data_analysis: %s impedance: %d", kPositions[a],
                        static_cast<int>(std::lround(ohm * 100000))));
        }
        for (int a = 0; a < amps; ++a) {
            double temp = 30 + r.Below(40) * 0.5;
            double exc = 0.05 + r.Below(30) * 0.01;
            // Fixed point with 14 fraction bits for the temperature and 19 for the excursion. 35.5
            // C is 0x8e000 exactly; 0.10 mm is cut down to 0xcccc. The decimals below are
            // calculated from these codes, so that one prints as 0.099998 and matches its hex.
            uint32_t tw = static_cast<uint32_t>(temp * 16384),
                     ew = static_cast<uint32_t>(exc * 524288);
            w->Line(t, pid, mon_tid, 'D', kCore,
                    Fmt("cs35l41_bdlogger_data_analysis: %s Max temp: 0x%x ==> %f C", kPositions[a],
                        tw, tw / 16384.0));
            w->Line(t, pid, mon_tid, 'D', kCore,
                    Fmt("cs35l41_bdlogger_data_analysis: %s Max exc: 0x%x ==> %f mm", kPositions[a],
                        ew, ew / 524288.0));
            unsigned hb = d.trouble == Trouble::kStoppedDsp && a == d.bad_amp ? 0 : heartbeat;
            w->Line(t, pid, mon_tid, 'D', kCore,
                    Fmt("cs35l41_bdlogger_data_analysis: %s dsp heartbeat = 0x%x", kPositions[a],
                        hb));
        }
        heartbeat += 1;
        t += 3000 + r.Below(30000);
        other(t);
        w->Line(t, pid, ev_tid, 'W', kCore,
                Fmt("cs35l41_amp_common_event: ret: 0, event: 4, state: 2, device: %d", device));
        if (d.trouble == Trouble::kCurrentLimit) {
            // Stamped 1 ms after the closing event without moving t; the next module line comes at
            // least 500 ms after that event, so the order holds.
            w->Line(t + 1, pid, pid, 'W', "audio_hw_cirrus_battery_control",
                    Fmt("SetCurrentLimit: Failed to set value for %sBoost Peak Current Limit: -5",
                        kPrefixes[d.bad_amp]));
        }
    }
    // The file's last start is left open, as if the capture ended while the module was still
    // running.
    if (!last) {
        t += 500;
        w->Line(t, pid, pid, 'W', kCore, "cs35l41_monitor_thread: ret: 0, state: 4");
        w->Line(t, pid, pid, 'D', kCore,
                "cs35l41_amp_release_resources: release resources completed");
    }
    return t + 5;
}

// Takes the day as an offset and the time as seconds into the day. The separators are the
// caller's, so one function serves both file names and log text.
std::string DateText(int base_day, int day, int second_of_day, const char* sep_date,
                     const char* sep_mid, const char* sep_time) {
    // Days from 2026-01-05; a plain calendar walk is enough for the fleet's few months.
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = 2026, m = 1, d = 5 + base_day + day;
    // Takes off whole months until the day fits. Offset 56 starts as day 61, less 31 for January
    // and 28 for February, which gives 2026-03-02. February always has 28 days here, which is
    // right for 2026 and 2027.
    while (d > kMonthDays[m - 1]) {
        d -= kMonthDays[m - 1];
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04d%s%02d%s%02d%s%02d%s%02d%s%02d", y, sep_date, m, sep_date,
                  d, sep_mid, second_of_day / 3600, sep_time, second_of_day / 60 % 60, sep_time,
                  second_of_day % 60);
    return buf;
}

bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // The close is checked as well, since buffered bytes may reach the disk only then and a full
    // disk can first show there.
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        *error = path + ": cannot be written";
        return false;
    }
    return true;
}

bool WriteZip(const std::string& path, const std::string& entry, const std::string& text,
              std::string* error) {
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (zip == nullptr) {
        *error = path + ": cannot be created";
        return false;
    }
    auto add = [&](const std::string& name, const std::string& bytes) {
        // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it, so
        // the bytes must stay in place until zip_close.
        zip_source_t* src = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        if (src == nullptr) return false;
        // A successful add takes over the source; only after a failed one must it be freed here.
        if (zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            return false;
        }
        return true;
    };
    // Named variables rather than temporaries, because add keeps pointers to their bytes.
    std::string version = "2.0", proc = "Linux version 5.15.110-android14\n";
    // main_entry.txt holds the name of the entry with the report, so both uses must be the same
    // string.
    bool ok = add("main_entry.txt", entry) && add("version.txt", version) && add(entry, text) &&
              add("FS/proc/version", proc);
    // Entries dated by the capture, not by the clock of the run that made them (2026-01-05
    // 12:00 in MS-DOS's fields, the time zone's no concern), so that a seed's zips are the same
    // bytes whenever and wherever they are made.
    const zip_uint16_t kDosTime = 12 << 11, kDosDate = ((2026 - 1980) << 9) | (1 << 5) | 5;
    for (zip_int64_t i = 0; ok && i < zip_get_num_entries(zip, 0); ++i) {
        ok = zip_file_set_dostime(zip, static_cast<zip_uint64_t>(i), kDosTime, kDosDate, 0) == 0;
    }
    // zip_close reads the buffers: the strings above outlive it.
    if (!ok || zip_close(zip) != 0) {
        *error = path + ": cannot be written";
        // A failed zip_close leaves the archive open, so it is discarded here just as after a
        // failed add.
        zip_discard(zip);
        return false;
    }
    return true;
}

}  // namespace

// Stops at the first file that cannot be written and leaves the earlier ones in place. With zero
// files it only makes the folder and succeeds.
bool MakeFleet(const std::string& dir, const MakeOptions& o, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        *error = dir + ": " + ec.message();
        return false;
    }
    Random fleet_rng(o.seed);
    // A quarter of the files, rounded up: 10 files give 3 devices. No device gets more than four
    // files.
    int device_count = std::max(1, (o.files + 3) / 4);
    std::vector<Device> devices;
    for (int i = 0; i < device_count; ++i) devices.push_back(MakeDevice(fleet_rng, i));
    for (int i = 0; i < o.files; ++i) {
        // Each file its own stream: file i is the same whatever N is.
        Random r(o.seed * 0x100000001b3ULL + static_cast<uint64_t>(i) * 0x9e3779b97f4a7c15ULL);
        const Device& d = devices[static_cast<size_t>(i % device_count)];
        // Files go round the devices, and each round moves one build on. Of 10 files on 3 devices,
        // file 7 belongs to device 1, has seq 2 and so the third build, captured on day 56 to 75.
        int seq = i / device_count;
        int build = std::min(seq, kBuildCount - 1);
        int day = kBuilds[build].day + r.Below(20);
        // Between 08:00 and 19:59:59, so the hour before it and the module's last lines stay
        // within the same day.
        int second = 8 * 3600 + r.Below(12 * 3600);
        int starts = 1 + r.Below(3);
        std::string date_dash = DateText(0, day, second, "-", "-", "-");
        std::string date_text = DateText(0, day, second, "-", " ", ":");
        // Reads the month at offset 5 and the day at offset 8 of "2026-03-02 ..."; atoi stops at
        // the separator after each.
        LogWriter w(std::atoi(date_text.c_str()), std::atoi(date_text.c_str() + 5),
                    std::atoi(date_text.c_str() + 8));
        // The capture covers the hour before the bugreport; other processes' lines are spread
        // over it and the module's starts fall in between.
        double span = 3600.0 * 1000;
        double t0 = std::max(0.0, second * 1000.0 - span);
        // From half the requested number to just under one and a half times it: 4000 gives 2000 to
        // 5999. The max keeps Below from dividing by zero when no other lines are wanted.
        int lines = o.other_lines / 2 + r.Below(std::max(1, o.other_lines));
        std::vector<double> filler_at;
        for (int k = 0; k < lines; ++k) filler_at.push_back(t0 + span * k / lines);
        size_t filler = 0;
        // Seeded by a single draw from r, so a different number of other lines leaves the module's
        // starts and the file's format as they were.
        Random filler_rng(r.Next());
        double t = t0 + span * 0.1;
        while (filler < filler_at.size() && filler_at[filler] < t) {
            OtherLine(filler_rng, &w, filler_at[filler++]);
        }
        for (int s = 0; s < starts; ++s) {
            StartPlan p;
            p.pid = 600 + r.Below(20000);
            p.passes = 1 + r.Below(3);
            // Grows by 4 points a build: under 1% on the first, where the 2% noise hides it, and
            // 12 to 13% on the fourth. It is drawn for every device, though only a drifting one
            // uses it.
            p.drift = 0.04 * build + 0.01 * r.Unit();
            t = ModuleStart(r, d, p, s + 1 == starts, t, &w, &filler_at, &filler, filler_rng);
            // Shares 80% of the hour among the starts: three are about 16 minutes apart, while a
            // single one is followed by 48 minutes of fillers.
            t += span * 0.8 / starts;
            while (filler < filler_at.size() && filler_at[filler] < t) {
                OtherLine(filler_rng, &w, filler_at[filler++]);
            }
        }
        while (filler < filler_at.size()) OtherLine(filler_rng, &w, filler_at[filler++]);

        std::string device_dir = dir + "/" + d.serial;
        fs::create_directories(device_dir, ec);
        const char* build_id = kBuilds[build].id;
        std::string fingerprint = std::string("orvane/") + d.model->codename + "/" +
                                  d.model->codename + ":16/" + build_id + "/" +
                                  std::to_string(12000000 + build * 37) + ":user/release-keys";
        // The last o.damaged files: with 10 files and 2 damaged, those are 8 and 9. They are
        // forced to be zips, the only format that gets cut below.
        bool damaged = i >= o.files - o.damaged;
        int format = damaged ? 0 : r.Below(10);  // 0-6 zip, 7-8 bugreport text, 9 logcat
        if (format == 9) {
            // The bare log has no header or properties, so the serial appears only in the folder's
            // name.
            if (!WriteFile(device_dir + "/logcat-" + date_dash + ".txt", w.text(), error)) {
                return false;
            }
            continue;
        }
        std::string text;
        text += "========================================================\n";
        text += "== dumpstate: " + date_text + "\n";
        text += "========================================================\n\n";
        text += std::string("Build: ") + build_id + "\n";
        text += "Build fingerprint: '" + fingerprint + "'\n";
        text += "Bootloader: slider-1.3-10780582\nRadio: g5300q-230626-230818-B-10674000\n";
        text += "Kernel: Linux version 5.15.110-android14\n";
        text += "Bugreport format version: 2.0\n";
        text += "Dumpstate info: id=1 pid=8123 dry_run=0 parallel_run=1 args=-SV "
                "type=BUGREPORT_FULL\n\n";
        text += "------ UPTIME (uptime) ------\n up 3 days, 4:12\n";
        text += "------ 0.003s was the duration of 'UPTIME' ------\n";
        text += "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n";
        text += "--------- beginning of main\n";
        text += w.text();
        text += "------ 0.530s was the duration of 'SYSTEM LOG' ------\n";
        // The model and the serial are written only in this section, after the log; the build and
        // the fingerprint also stand in the header.
        text += "------ SYSTEM PROPERTIES (getprop) ------\n";
        text += "[ro.build.fingerprint]: [" + fingerprint + "]\n";
        text += std::string("[ro.build.id]: [") + build_id + "]\n";
        text += std::string("[ro.product.model]: [") + d.model->name + "]\n";
        text += "[ro.serialno]: [" + d.serial + "]\n";
        text += "------ 0.010s was the duration of 'SYSTEM PROPERTIES' ------\n";
        text += "DUMP OF SERVICE media.audio_flinger:\n  no output\n";
        // A device's files are each on a different build, so their names do not collide within its
        // folder.
        std::string base =
                std::string("bugreport-") + d.model->codename + "-" + build_id + "-" + date_dash;
        if (format >= 7) {
            if (!WriteFile(device_dir + "/" + base + ".txt", text, error)) return false;
            continue;
        }
        std::string path = device_dir + "/" + base + ".zip";
        if (!WriteZip(path, base + ".txt", text, error)) return false;
        if (damaged) {
            // Cut in its middle, as a download that stopped: the central directory is gone.
            std::error_code size_ec;
            // Measured after WriteZip has closed the archive, so that half of the finished file
            // remains.
            uintmax_t size = fs::file_size(path, size_ec);
            if (size_ec || truncate(path.c_str(), static_cast<off_t>(size / 2)) != 0) {
                *error = path + ": cannot be cut";
                return false;
            }
        }
    }
    return true;
}

}  // namespace fleet
