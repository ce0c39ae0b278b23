// The bring-up thread's lines: the calibration file and its records, the firmware, each
// speaker's CAL_SET_STATUS reads and the closing line.
#include <cstdio>
#include <cstdlib>

#include "replay_scanner.h"
#include "replay_text.h"

namespace evidence {
namespace replay_scan {
namespace {

// The calibration record dump: one message of eight lines (trailing blanks vary with the source).
bool ParseCalDump(const std::string& message, CalibrationRecord* record) {
    std::vector<std::string> lines;
    size_t at = 0;
    // The last line has no newline after it: find gives npos, substr takes the rest, and the loop
    // breaks. A message ending in a newline yields one more, empty entry, which the count of eight
    // below then refuses.
    while (at <= message.size()) {
        size_t nl = message.find('\n', at);
        lines.push_back(Trimmed(message.substr(at, nl == std::string::npos ? nl : nl - at)));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    if (lines.size() != 8) return false;
    if (lines[0] != "cs35l41_dump_calibration_data: Dump calibration data ***(Hex)***:") {
        return false;
    }
    std::vector<std::string> f;
    if (!MatchPattern(lines[1], "amp_index: '{}' = '{} cs35l41 amp'", &f)) return false;
    uint32_t amp = 0;
    // BringUp uses the index as the key of the record, so anything outside 0 to 3 refuses the
    // whole dump.
    if (!Hex(f[0], &amp) || amp > 3) return false;
    record->amp = static_cast<int>(amp);
    record->position = f[1];
    if (!MatchPattern(lines[2], "cal_r: '{}'({} ohm)", &f) || !Hex(f[0], &record->cal_r)) {
        return false;
    }
    // Unlike the hex words, the ohm text cannot refuse the dump: atof gives 0 for text that is no
    // number.
    record->cal_r_ohm = std::atof(f[1].c_str());
    // The order of this table is the order of the dump's lines: entry i is matched against lines[3
    // + i], so cal_ambient (i = 2) must stand on lines[5]. A false return can leave the record
    // partly filled.
    struct Word {
        const char* pattern;
        uint32_t* into;
    } words[] = {{"cal_status: '{}'", &record->cal_status},
                 {"cal_checksum: '{}'", &record->cal_checksum},
                 {"cal_ambient: '{}'", &record->cal_ambient},
                 {"amp_pcm_gain: '{}'", &record->amp_pcm_gain},
                 {"digital_pcm_gain: '{}'", &record->digital_pcm_gain}};
    for (size_t i = 0; i < 5; ++i) {
        if (!MatchPattern(lines[3 + i], words[i].pattern, &f) || !Hex(f[0], words[i].into)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Tries one line against the seven field patterns and gathers what matches in f_.cal_cut_record
// across calls. Each field sets its own bit in f_.cal_cut_fields, so amp_index, cal_r and
// cal_status together give 1 + 2 + 4 = 7. Returns whether this line matched.
bool Scanner::CutDumpLine(const std::string& message) {
    // Only the lines of a dump's own message: a log that begins inside one shows its last lines
    // as lines of their own, before any whole dump.
    std::string line = Trimmed(message);
    std::vector<std::string> f;
    // The record is made before it is known whether the line matches, because the patterns write
    // straight into it.
    CalibrationRecord& c = f_.cal_cut_record ? *f_.cal_cut_record : f_.cal_cut_record.emplace();
    uint32_t amp = 0;
    bool ok = false;
    if (MatchPattern(line, "amp_index: '{}' = '{} cs35l41 amp'", &f) && Hex(f[0], &amp) &&
        amp <= 3) {
        c.amp = static_cast<int>(amp);
        c.position = f[1];
        f_.cal_cut_fields |= 1u;
        ok = true;
    } else if (MatchPattern(line, "cal_r: '{}'({} ohm)", &f) && Hex(f[0], &c.cal_r)) {
        c.cal_r_ohm = std::atof(f[1].c_str());
        f_.cal_cut_fields |= 2u;
        ok = true;
    } else {
        struct Word {
            const char* pattern;
            uint32_t* into;
            unsigned bit;
        } words[] = {{"cal_status: '{}'", &c.cal_status, 4u},
                     {"cal_checksum: '{}'", &c.cal_checksum, 8u},
                     {"cal_ambient: '{}'", &c.cal_ambient, 16u},
                     {"amp_pcm_gain: '{}'", &c.amp_pcm_gain, 32u},
                     {"digital_pcm_gain: '{}'", &c.digital_pcm_gain, 64u}};
        for (const Word& w : words) {
            if (MatchPattern(line, w.pattern, &f) && Hex(f[0], w.into)) {
                f_.cal_cut_fields |= w.bit;
                ok = true;
                break;
            }
        }
    }
    // Drops a record made for a line that matched nothing; one that already holds fields from
    // earlier lines stays.
    if (f_.cal_cut_fields == 0) f_.cal_cut_record.reset();
    return ok;
}

// Tries the known messages in turn, and the first branch that takes the line returns. A line that
// no branch takes is not placed, yet still sets bringup_seen.
void Scanner::BringUp(size_t i, const ModuleRecord& r) {
    const std::string& m = r.message;
    std::vector<std::string> f;
    int v = 0;
    f_.bringup_seen = true;
    CalibrationRecord record;
    if (StartsWith(m, "cs35l41_dump_calibration_data:") && ParseCalDump(m, &record)) {
        record.record = i;
        // A name already taken from init's lines is kept.
        if (f_.amp_type.empty()) f_.amp_type = "cs35l41";
        // A later whole dump for the same amplifier replaces the earlier one.
        f_.cal_records[record.amp] = record;
        Place(i);
        return;
    }
    if (StartsWith(m, "cs35l41_dump_calibration_data:") && !f_.cal_cut_record) {
        // A dump the log's end cuts short: the words of the lines it kept.
        size_t at = m.find('\n');
        bool any = false;
        while (at != std::string::npos) {
            size_t nl = m.find('\n', at + 1);
            // CutDumpLine stands left of || so that it runs for every line; the other way round,
            // the first match would stop the reading of the rest. The substring leaves out the
            // newlines at both ends: with them at 1 and 4, it takes two characters from 2.
            any = CutDumpLine(m.substr(at + 1, nl == std::string::npos ? nl : nl - at - 1)) || any;
            at = nl;
        }
        // Without the amp_index line (bit 1) the words belong to no known amplifier, so record and
        // bits are cleared together.
        if (any && (f_.cal_cut_fields & 1u)) {
            Place(i);
            return;
        }
        f_.cal_cut_record.reset();
        f_.cal_cut_fields = 0;
    }
    // Single lines count as the tail of a cut dump only until a whole dump has been stored.
    if (f_.cal_records.empty() && CutDumpLine(m)) {
        Place(i);
        return;
    }
    if (MatchPattern(m, "cs35l41_load_protection_firmware: ret: {}", nullptr)) {
        f_.firmware_load_lines = true;
        Place(i);
        return;
    }
    if (MatchPattern(m, "cs35l41_apply_calibration_data: {} speaker amp --> {}", &f)) {
        // Worked out first, because the last case below refills f with the status number.
        int amp = ReplayAmpOfPosition(f[0]);
        uint32_t status = 0;
        if (f[1] == "Apply calibration successfully") {
            status = 2;
        } else if (f[1] == "Use default calibration data") {
            status = 1;
        } else if (!MatchPattern(f[1], "Invalid CAL_SET_STATUS: {}", &f) || !Number(f[0], &v)) {
            return;
        } else {
            status = static_cast<uint32_t>(v);
        }
        // An unknown position gives a negative index: the line is still placed, but no status is
        // kept.
        if (amp >= 0) f_.cal_statuses[amp].push_back({status, i});
        Place(i);
        return;
    }
    // These lines are only placed; nothing is kept from their values.
    if (MatchPattern(m, "cs35l41_apply_calibration_data: ret: {}", nullptr) ||
        m == "cs35l41_apply_calibration_thread: pcm_rx closed" ||
        m == "Failed to get DSP Booted mixer contorls" ||
        m == "Failed to get PCM Source mixer contorls" ||
        MatchPattern(m, "cs35l41_apply_calibration_data: ret: {}, failed to execute pcm_stop()",
                     nullptr)) {
        Place(i);
        return;
    }
    if (MatchPattern(m, "fail to set amp_mode ret = {}", &f) && Number(f[0], &v)) {
        f_.amp_mode_failures++;
        // The log holds a negative return value, stored here with its sign turned: -22 becomes 22.
        // The count grows with each failure, while the errno is that of the last.
        f_.amp_mode_errno = -v;
        Place(i);
        return;
    }
    if (MatchPattern(m,
                     "cs35l41_apply_calibration_thread: ret: {}, state: {}, speaker_number: {}, "
                     "skip_load_firmware: {}",
                     &f)) {
        f_.bringup_ended = true;
        f_.bringup_end = i;
        // A field that does not parse leaves the earlier value in place, so a speaker number from
        // init's lines can survive.
        if (Number(f[2], &v)) f_.speaker_number = v;
        if (Number(f[3], &v)) f_.skip_load_firmware = v != 0;
        Place(i);
        return;
    }
    if (MatchPattern(m,
                     "cs35l41_get_speaker_cal_data_from_file_path: Failed to open file path: "
                     "{}, errno: {}",
                     &f)) {
        f_.cal_open_failed = true;
        // Kept as the logged text, not as a number.
        f_.cal_open_error = f[1];
        Place(i);
        return;
    }
    uint32_t size = 0;
    if (MatchPattern(m,
                     "cs35l41_get_speaker_cal_data_from_file_path: file size {} is not "
                     "divided by {}",
                     &f) &&
        Number(f[0], &v)) {
        size = static_cast<uint32_t>(v);
        f_.cal_bad_size = size;
        Place(i);
        return;
    }
    if (MatchPattern(Trimmed(m),
                     "cs35l41_get_speaker_cal_data_from_file_path: Failed to read: {}, read "
                     "size: {}, file error: {}",
                     &f) &&
        Number(f[1], &v)) {
        // The second field, the size actually read, is what is kept.
        f_.cal_short_read = static_cast<uint32_t>(v);
        Place(i);
        return;
    }
    if (MatchPattern(Trimmed(m),
                     "cs35l41_get_speaker_cal_data_from_file_path: amp_index: {}, cal_r = {} "
                     "(hex)",
                     &f) &&
        Number(f[0], &v)) {
        // Keeps the amp_index field; the cal_r text is matched but not stored.
        f_.cal_zero_record = v;
        Place(i);
        return;
    }
}

}  // namespace replay_scan
}  // namespace evidence
