// spkhost cal: inspect and make speaker calibration files.
//
//   spkhost cal show FILE [--amps N]
//       Prints each 24-byte record as the module logs it at start-up (ohms included), then what
//       the simulated firmware would answer to it. With --amps, also tells whether the module,
//       configured for N amplifiers, could read the file. Exit 0 when the module would use the
//       file, 1 when it would reject it (size not a whole number of records, too few records, a
//       record with cal_r 0), 2 on a usage error or an unreadable file (a directory, a FIFO or a
//       device included). Like the module it reads only the records at the start, and it judges
//       a file of 4 GiB or more by its size modulo 2^32, as the module's size arithmetic does.
//       Where long has 32 bits (32-bit ARM) the module's file calls take no file of 2 GiB or
//       more (EOVERFLOW), and the tool says that the module treats such a file as missing.
//
//   spkhost cal make OUT [--amps N] [FIELD=VALUE ...]
//       Writes N records (default 2). FIELD is one of cal_r, cal_status, cal_checksum,
//       cal_ambient, amp_pcm_gain, digital_pcm_gain, or ohms (sets cal_r from a resistance);
//       "ampK.FIELD=VALUE" sets it for amplifier K only, a bare FIELD for every amplifier.
//       VALUE is decimal or 0x hex (ohms: a decimal number). Unless cal_checksum is given, it is
//       computed as the simulated firmware checks it (cal_r + cal_status modulo 2^32), so the
//       calibration check passes. Defaults: 7.20, 7.40, 7.60, 7.80 ohm, cal_status 1,
//       cal_ambient 0x19, amp_pcm_gain 0xa, digital_pcm_gain 0x331. Exit 0, or 2 on a usage
//       error or a failed write.
//
// The tool shares no code with the module (spkhost reaches the module only through its
// descriptor), so the record layout, the ohm conversion and the log format are restated here;
// tests compare this output with the module's own log lines.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "input_file.h"
#include "subcommands.h"

namespace {

constexpr size_t kRecordSize = 24;
constexpr int kMaxAmps = 4;
constexpr int kFieldCount = 6;

const char* const kFieldNames[kFieldCount] = {"cal_r",       "cal_status",   "cal_checksum",
                                              "cal_ambient", "amp_pcm_gain", "digital_pcm_gain"};
enum Field { kCalR, kCalStatus, kCalChecksum, kCalAmbient, kAmpPcmGain, kDigitalPcmGain };

const char* const kPositionNames[kMaxAmps] = {"Left/Top", "Right/Bottom", "Left Bottom",
                                              "Right Bottom"};

// One resistance code step in ohms: 41/7 (as the nearest float) times 2^-13.
constexpr float kOhmsPerCodeFactor = 5.857142925262451f;
constexpr float kCodeScale = 0.0001220703125f;

struct Record {
    uint32_t words[kFieldCount] = {};
};

float CalROhms(uint32_t cal_r) {
    // Two marker codes are shown as themselves, not as resistances.
    if (cal_r == 0x00FFFFFDu || cal_r == 0x00FFFFFEu) return static_cast<float>(cal_r);
    return static_cast<float>(cal_r) * kOhmsPerCodeFactor * kCodeScale;
}

uint32_t OhmsToCalR(double ohms) {
    return static_cast<uint32_t>(std::lround(
            ohms / (static_cast<double>(kOhmsPerCodeFactor) * static_cast<double>(kCodeScale))));
}

const char* PositionName(size_t amp) {
    return amp < kMaxAmps ? kPositionNames[amp] : "Invalid index";
}

uint32_t LoadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe32(uint32_t v, unsigned char* p) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The module's WARN line for one record, word for word.
std::string FormatRecord(size_t amp, const Record& r) {
    char text[1024];
    std::snprintf(text, sizeof(text),
                  "%s: Dump calibration data ***(Hex)***:            \n amp_index: '%x' = '%s "
                  "cs35l41 amp'            \n cal_r: '%x'(%f ohm) \n cal_status: '%x'            "
                  "\n cal_checksum: '%x' \n cal_ambient: '%x' \n amp_pcm_gain: '%x'            \n "
                  "digital_pcm_gain: '%x'",
                  "cs35l41_dump_calibration_data", static_cast<unsigned>(amp), PositionName(amp),
                  r.words[kCalR], static_cast<double>(CalROhms(r.words[kCalR])),
                  r.words[kCalStatus], r.words[kCalChecksum], r.words[kCalAmbient],
                  r.words[kAmpPcmGain], r.words[kDigitalPcmGain]);
    return text;
}

// What the simulated firmware reads in CAL_SET_STATUS for the record during the check.
bool SimAccepts(const Record& r) {
    return r.words[kCalR] != 0 &&
           r.words[kCalChecksum] == static_cast<uint32_t>(r.words[kCalR] + r.words[kCalStatus]);
}

bool ParseUint(const std::string& text, int base, unsigned long long max, unsigned long long* out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: spkhost cal show FILE [--amps N]\n"
                 "       spkhost cal make OUT [--amps N] [[ampK.]FIELD=VALUE ...]\n"
                 "FIELD: cal_r cal_status cal_checksum cal_ambient amp_pcm_gain "
                 "digital_pcm_gain ohms\n");
    return 2;
}

// Parses "--amps N" at argv[i]; advances i. False on a bad value.
bool ParseAmps(int argc, char** argv, int* i, int* amps) {
    unsigned long long v = 0;
    if (*i + 1 >= argc || !ParseUint(argv[*i + 1], 10, kMaxAmps, &v) || v < 1) {
        std::fprintf(stderr, "spkhost cal: --amps takes 1 to %d\n", kMaxAmps);
        return false;
    }
    *amps = static_cast<int>(v);
    *i += 1;
    return true;
}

int Show(int argc, char** argv) {
    std::string path;
    std::optional<int> amps;
    for (int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--amps") {
            int n = 0;
            if (!ParseAmps(argc, argv, &i, &n)) return 2;
            amps = n;
        } else if (path.empty() && !arg.empty() && arg[0] != '-') {
            path = arg;
        } else {
            return Usage();
        }
    }
    if (path.empty()) return Usage();

    // The module reads at most four records from the start of the file, whatever its size, so
    // that is all the tool reads too; a FIFO or a device is refused before it can block.
    struct stat st;
    std::string why;
    int fd = spkhost::OpenRegularFile(path, &st, &why);
    if (fd < 0) {
        std::fprintf(stderr, "spkhost cal: cannot open %s: %s\n", path.c_str(), why.c_str());
        return 2;
    }
    const unsigned long long file_size = static_cast<unsigned long long>(st.st_size);
    std::vector<unsigned char> bytes(
            static_cast<size_t>(std::min<unsigned long long>(file_size, kMaxAmps * kRecordSize)));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < bytes.size()) {
        std::fprintf(stderr, "spkhost cal: cannot read %s\n", path.c_str());
        return 2;
    }
    std::printf("%s: %llu bytes\n", path.c_str(), file_size);
    // The module is built with the C library's default file offsets, which are long: on a 32-bit
    // target a file of 2 GiB or more fails its open or its size query.
    const unsigned long long module_offset_max =
            static_cast<unsigned long long>(std::numeric_limits<long>::max());
    if (file_size > module_offset_max) {
        std::printf(
                "file size %llu is beyond the module's %zu-bit file offsets (at most %llu): its "
                "file calls fail; the module treats the file as missing\n",
                file_size, sizeof(long) * 8, module_offset_max);
        return 1;
    }
    // The module takes the size through 32-bit arithmetic: beyond 4 GiB it tests the size modulo
    // 2^32, which may accept a file that is no whole number of records or refuse one that is.
    const uint32_t module_size = static_cast<uint32_t>(file_size);
    const bool wrapped = module_size != file_size;
    if (module_size % kRecordSize != 0) {
        if (wrapped) {
            std::printf(
                    "file size %llu reaches the module's 32-bit size arithmetic as %u, which is "
                    "not divided by %zu; the module treats the file as missing\n",
                    file_size, module_size, kRecordSize);
        } else {
            // Never guess where records start in a file of the wrong size: the module does not.
            std::printf(
                    "file size %llu is not divided by %zu: not a whole number of %zu-byte "
                    "records; the module treats the file as missing\n",
                    file_size, kRecordSize, kRecordSize);
        }
        return 1;
    }
    if (wrapped) {
        std::printf(
                "file size %llu reaches the module's 32-bit size arithmetic as %u, which is "
                "divided by %zu: the module reads the records at the start of the file%s\n",
                file_size, module_size, kRecordSize,
                file_size % kRecordSize != 0 ? " although the file is no whole number of records"
                                             : "");
    }
    const unsigned long long count = file_size / kRecordSize;  // whole records in the file
    std::printf("%llu record%s\n", count, count == 1 ? "" : "s");

    int exit_code = 0;
    // The module reads one record per amplifier, at most four.
    const int read_limit = amps ? *amps : kMaxAmps;
    // A short read fails before any record is looked at, and an invalid record ends the
    // module's walk: neither logs the records after it.
    const bool read_fails = amps && count < static_cast<unsigned long long>(*amps);
    bool walk_ended = false;
    const size_t shown = static_cast<size_t>(std::min<unsigned long long>(count, read_limit));
    for (size_t i = 0; i < shown; i++) {
        Record r;
        for (int f = 0; f < kFieldCount; f++)
            r.words[f] = LoadLe32(&bytes[i * kRecordSize + static_cast<size_t>(f) * 4]);
        if (read_fails || walk_ended) {
            std::printf("record %zu: not logged by the module (%s)\n", i,
                        read_fails ? "its read fails" : "an earlier record is invalid");
            continue;
        }
        if (r.words[kCalR] == 0) {
            std::printf("%s: amp_index: %d, cal_r = %x (hex) \n",
                        "cs35l41_get_speaker_cal_data_from_file_path", static_cast<int>(i), 0u);
            std::printf(
                    "record %zu: cal_r 0 marks it invalid; the module treats the file as "
                    "missing\n",
                    i);
            if (i + 1 < count) std::printf("the module logs no later record\n");
            exit_code = 1;
            walk_ended = true;
            continue;
        }
        std::printf("%s\n", FormatRecord(i, r).c_str());
        std::printf("record %zu: simulated firmware answers CAL_SET_STATUS %d (%s)\n", i,
                    SimAccepts(r) ? 2 : 1,
                    SimAccepts(r) ? "calibration applied" : "default calibration");
    }
    if (count > static_cast<unsigned long long>(read_limit)) {
        const char* plural = read_limit == 1 ? "" : "s";
        if (count == static_cast<unsigned long long>(read_limit) + 1) {
            std::printf("record %d: not read by a module with %d amplifier%s\n", read_limit,
                        read_limit, plural);
        } else {
            std::printf("records %d to %llu: not read by a module with %d amplifier%s\n",
                        read_limit, count - 1, read_limit, plural);
        }
    }
    if (read_fails) {
        std::printf("%llu of %d records: the module's read fails (read size %llu)\n", count, *amps,
                    count * kRecordSize);
        exit_code = 1;
    } else if (!amps && count == 0) {
        std::printf("no records: the module's read fails (read size 0)\n");
        exit_code = 1;
    }
    return exit_code;
}

// Applies "[ampK.]FIELD=VALUE" to the records. False with a message on a bad setting.
bool ApplySetting(const std::string& arg, std::vector<Record>* records,
                  std::vector<bool>* checksum_given) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos) {
        std::fprintf(stderr, "spkhost cal: expected FIELD=VALUE, got '%s'\n", arg.c_str());
        return false;
    }
    std::string key = arg.substr(0, eq);
    std::string value = arg.substr(eq + 1);
    int only_amp = -1;
    if (key.rfind("amp", 0) == 0 && key.find('.') != std::string::npos) {
        std::string index = key.substr(3, key.find('.') - 3);
        unsigned long long v = 0;
        if (!ParseUint(index, 10, records->size() - 1, &v)) {
            std::fprintf(stderr, "spkhost cal: no amplifier '%s' in '%s'\n", index.c_str(),
                         arg.c_str());
            return false;
        }
        only_amp = static_cast<int>(v);
        key = key.substr(key.find('.') + 1);
    }

    int field = -1;
    uint32_t word = 0;
    if (key == "ohms") {
        char* end = nullptr;
        errno = 0;
        double ohms = std::strtod(value.c_str(), &end);
        if (value.empty() || errno != 0 || *end != '\0' || !(ohms > 0) || ohms > 1.0e5) {
            std::fprintf(stderr, "spkhost cal: bad resistance '%s'\n", value.c_str());
            return false;
        }
        field = kCalR;
        word = OhmsToCalR(ohms);
    } else {
        for (int f = 0; f < kFieldCount; f++)
            if (key == kFieldNames[f]) field = f;
        unsigned long long v = 0;
        if (field < 0) {
            std::fprintf(stderr, "spkhost cal: unknown field '%s'\n", key.c_str());
            return false;
        }
        if (!ParseUint(value, 0, UINT32_MAX, &v)) {
            std::fprintf(stderr, "spkhost cal: bad value '%s' for %s\n", value.c_str(),
                         key.c_str());
            return false;
        }
        word = static_cast<uint32_t>(v);
    }
    for (size_t i = 0; i < records->size(); i++) {
        if (only_amp >= 0 && static_cast<size_t>(only_amp) != i) continue;
        (*records)[i].words[field] = word;
        if (field == kCalChecksum) (*checksum_given)[i] = true;
    }
    return true;
}

int Make(int argc, char** argv) {
    std::string out;
    int amps = 2;
    std::vector<std::string> settings;
    for (int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--amps") {
            if (!ParseAmps(argc, argv, &i, &amps)) return 2;
        } else if (out.empty() && arg.find('=') == std::string::npos && !arg.empty() &&
                   arg[0] != '-') {
            out = arg;
        } else if (arg.find('=') != std::string::npos) {
            settings.push_back(arg);
        } else {
            return Usage();
        }
    }
    if (out.empty()) return Usage();

    std::vector<Record> records(static_cast<size_t>(amps));
    for (size_t i = 0; i < records.size(); i++) {
        records[i].words[kCalR] = OhmsToCalR(7.20 + 0.20 * static_cast<double>(i));
        records[i].words[kCalStatus] = 1;
        records[i].words[kCalAmbient] = 0x19;
        records[i].words[kAmpPcmGain] = 0xa;
        records[i].words[kDigitalPcmGain] = 0x331;
    }
    std::vector<bool> checksum_given(records.size(), false);
    for (const std::string& s : settings)
        if (!ApplySetting(s, &records, &checksum_given)) return 2;
    for (size_t i = 0; i < records.size(); i++) {
        if (!checksum_given[i])
            records[i].words[kCalChecksum] =
                    static_cast<uint32_t>(records[i].words[kCalR] + records[i].words[kCalStatus]);
    }

    std::vector<unsigned char> bytes(records.size() * kRecordSize);
    for (size_t i = 0; i < records.size(); i++)
        for (int f = 0; f < kFieldCount; f++)
            StoreLe32(records[i].words[f], &bytes[i * kRecordSize + static_cast<size_t>(f) * 4]);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "spkhost cal: cannot write %s\n", out.c_str());
        return 2;
    }
    std::printf("%s: %zu records, %zu bytes\n", out.c_str(), records.size(), bytes.size());
    for (size_t i = 0; i < records.size(); i++)
        std::printf("%s\n", FormatRecord(i, records[i]).c_str());
    return 0;
}

}  // namespace

int spkhost_cal_main(int argc, char** argv) {
    // Tolerate being handed the subcommand's own name first.
    if (argc > 0 && std::strcmp(argv[0], "cal") == 0) {
        argc--;
        argv++;
    }
    if (argc < 1) return Usage();
    std::string action = argv[0];
    if (action == "show") return Show(argc - 1, argv + 1);
    if (action == "make") return Make(argc - 1, argv + 1);
    return Usage();
}
