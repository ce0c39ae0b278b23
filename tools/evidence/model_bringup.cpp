// Bring-up: the calibration file and records, each attempt (firmware load, calibration check)
// and the closing line.
#include "model_builder.h"

#include "model_lines.h"

namespace evidence {

using namespace model;  // the builder's own vocabulary (model_lines.h)

// Returns the open attempt, or starts one at this record when attempt_open is negative. Each call
// also moves last_record forward, so calling this means the record belongs to the attempt. The
// reference points into a vector: a later push_back can invalidate it, which is why Open keeps an
// index and not a pointer.
Attempt& ModelBuilder::CurrentAttempt(Open& open, ModuleStart& s, const ModuleRecord& r,
                                      size_t index) {
    if (open.attempt_open < 0) {
        Attempt a;
        a.t_ms = r.t_ms;
        a.first_record = index;
        s.bring_up.attempts.push_back(a);
        open.attempt_open = static_cast<int>(s.bring_up.attempts.size()) - 1;
    }
    Attempt& a = s.bring_up.attempts[static_cast<size_t>(open.attempt_open)];
    a.last_record = index;
    return a;
}

// Folds one record into the start's bring-up. Records must arrive in log order, since an attempt's
// bounds come from which record opens it and which closes it. The first call fixes tid and
// t_begin; t_end moves with each call, even for an id the switch ignores.
void ModelBuilder::Bringup(Open& open, ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                           const Fields& f) {
    BringUp& b = s.bring_up;
    if (!b.seen) {
        b.seen = true;
        b.tid = r.tid;
        b.t_begin = r.t_ms;
    }
    b.t_end = r.t_ms;
    switch (id) {
        case Fmt::kCalFileOpenFail:
            b.cal_file_missing = true;
            b.cal_file_error = r.message;
            break;
        case Fmt::kCalFileSize:
        case Fmt::kCalFileSeekEnd:
        case Fmt::kCalFileSeekBegin:
        case Fmt::kCalFileRead:
        case Fmt::kCalFileZeroCalR:
            // The last of these messages wins, and cal_file_missing stays as it was: only a failed
            // open sets it.
            b.cal_file_error = r.message;
            break;
        case Fmt::kCalRecordDump: {
            CalibrationRecord c;
            // An index the module cannot have (it drives at most four amplifiers) is unknown: a
            // log's number never sizes anything.
            uint32_t amp = Hex(f["amp"]);
            c.amp = amp < 4 ? static_cast<int>(amp) : -1;
            c.position = f["position"];
            c.amp_type = "cs35l41";
            c.cal_r = Hex(f["cal_r"]);
            c.cal_r_ohm = Real(f["ohm"]);
            c.cal_status = Hex(f["status"]);
            c.cal_checksum = Hex(f["checksum"]);
            c.cal_ambient = Hex(f["ambient"]);
            c.amp_pcm_gain = Hex(f["amp_gain"]);
            c.digital_pcm_gain = Hex(f["digital_gain"]);
            c.record = index;
            b.records.push_back(c);
            break;
        }
        case Fmt::kFirmwarePathFail:
        case Fmt::kFirmwareRouteNull: {
            // A new attempt begins with its firmware load; the previous one ended before it.
            Attempt* prev = open.attempt_open >= 0
                                    ? &b.attempts[static_cast<size_t>(open.attempt_open)]
                                    : nullptr;
            // An attempt that already has a firmware return is over, so this record opens the
            // next. Without one the record joins it: a path failure at record 10 and its return at
            // 11 make one attempt, and another return at 15 starts a second.
            if (prev && (prev->firmware_ret || prev->check_ret)) open.attempt_open = -1;
            CurrentAttempt(open, s, r, index);
            break;
        }
        case Fmt::kFirmwareRet: {
            Attempt* prev = open.attempt_open >= 0
                                    ? &b.attempts[static_cast<size_t>(open.attempt_open)]
                                    : nullptr;
            if (prev && (prev->firmware_ret || prev->check_ret)) open.attempt_open = -1;
            Attempt& a = CurrentAttempt(open, s, r, index);
            a.firmware_ret = static_cast<int>(Dec(f["ret"]));
            // Only a failure settles the result here. After a 0 it stays unset, for the
            // calibration check or the closing line to fill.
            if (a.firmware_ret && *a.firmware_ret != 0) a.result = a.firmware_ret;
            break;
        }
        case Fmt::kCalStatusApplied:
        case Fmt::kCalStatusDefault:
        case Fmt::kCalStatusInvalid: {
            Attempt& a = CurrentAttempt(open, s, r, index);
            SpeakerCheck c;
            c.position = f["position"];
            c.amp = PositionIndex(c.position);
            c.record = index;
            if (id == Fmt::kCalStatusApplied) {
                c.verdict = CalVerdict::kApplied;
                c.status = 2;
            } else if (id == Fmt::kCalStatusDefault) {
                c.verdict = CalVerdict::kDefault;
                c.status = 1;
            } else {
                c.verdict = CalVerdict::kInvalid;
                // The other two verdicts imply their status; here it is read from the line as
                // decimal, and text without digits gives 0.
                c.status = static_cast<uint32_t>(std::strtoul(f["status"].c_str(), nullptr, 10));
            }
            a.checks.push_back(c);
            break;
        }
        case Fmt::kCalRet: {
            Attempt& a = CurrentAttempt(open, s, r, index);
            a.check_ret = static_cast<int>(Dec(f["ret"]));
            // The check's return becomes the result even when it is 0, and closes the attempt, so
            // the next firmware or status record starts a new one.
            a.result = a.check_ret;
            open.attempt_open = -1;
            break;
        }
        case Fmt::kControlLookupFail:
            // A failed lookup outside an attempt is dropped, as CurrentAttempt would otherwise
            // create an attempt for it.
            if (open.attempt_open >= 0) {
                Attempt& a = CurrentAttempt(open, s, r, index);
                a.missing_controls.push_back(f["control"]);
            }
            break;
        case Fmt::kBringUpEnd:
            b.ended = true;
            b.ret = static_cast<int>(Dec(f["ret"]));
            b.state = static_cast<int>(Dec(f["state"]));
            b.speaker_number = SpeakerNumber(f["speakers"]);
            b.skip_load_firmware = Dec(f["skip_firmware"]) != 0;
            b.firmware = b.skip_load_firmware ? "running" : "loaded";
            b.end_record = index;
            s.last_state = b.state;
            if (open.attempt_open >= 0) {
                Attempt& a = b.attempts[static_cast<size_t>(open.attempt_open)];
                // An attempt cut short takes the bring-up's own failure: firmware return 0, no
                // check return and a closing -22 give -22. A closing 0 leaves the result unset.
                if (!a.result && b.ret != 0) a.result = b.ret;
                open.attempt_open = -1;
            }
            break;
        default:
            break;
    }
    // Until the closing line arrives, an attempt is taken as a sign that firmware was loaded, so a
    // log that breaks off early still has a value. The closing line overwrites it.
    if (!b.ended && b.firmware.empty() && !b.attempts.empty()) b.firmware = "loaded";
}

}  // namespace evidence
