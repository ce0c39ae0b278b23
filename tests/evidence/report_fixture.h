// A small hand-filled run for the report's tests: one complete start with two speakers, a failed
// first attempt, three passes, events, services and errors, then a start the log cut.
#pragma once

#include <string>

#include "evidence/html_report.h"
#include "evidence/run_model.h"

namespace report_fixture {

// Pid, tid, priority and tag are the same for every record made here, so records differ only in
// time, stamp, message and source line. The page prints the stamp and the source line beside an
// error's first message, which is why both are passed in.
inline evidence::ModuleRecord Record(double t, const std::string& stamp, const std::string& msg,
                                     uint64_t line) {
    evidence::ModuleRecord r;
    r.t_ms = t;
    r.stamp = stamp;
    r.pid = 812;
    r.tid = 901;
    r.prio = 'E';
    r.tag = "audio_hw_35l41";
    r.message = msg;
    r.source_line = line;
    return r;
}

// The impedance is an integer in units of 0.00001 ohm: 888009 appears on the page as 8.88009 ohm.
// The position follows from the amp number, and it must match the names in the calibration records
// and the checks below.
inline evidence::SpeakerHealth Health(int amp, uint32_t impedance, double temp, double exc,
                                      uint32_t heartbeat) {
    evidence::SpeakerHealth s;
    s.amp = amp;
    s.position = amp == 0 ? "Left/Top" : "Right/Bottom";
    s.impedance = impedance;
    s.temperature_c = temp;
    s.excursion_mm = exc;
    s.heartbeat = heartbeat;
    return s;
}

inline evidence::Run TwoStarts() {
    evidence::Run run;
    run.sources.push_back(
            {"bugreport.txt", "bugreport", {"threadtime"}, 4096, 120, 100, 40, 0, 0, ""});
    // Other parts of the run point at these three records by index: the failed attempt and the
    // first error group use 1, the hostile group uses 2. A record inserted in front would shift
    // them to the wrong stamp and line.
    run.records.push_back(Record(1000, "12-23 12:34:31.062", "first line", 7));
    run.records.push_back(
            Record(1010, "12-23 12:34:31.072", "cs35l41_load_protection_firmware: ret: -22", 9));
    run.records.push_back(Record(1300, "12-23 12:34:31.362", "<script>alert(1)</script> & co", 42));

    evidence::ModuleStart s;
    s.number = 1;
    s.pid = 812;
    s.t_first = 1000;
    s.begins_in_log = true;
    s.deinit_seen = true;
    s.amp_type = "cs35l41";
    s.arguments = {"Enable Rotation"};
    s.first_record = 0;
    // One past the last record, so this start owns records 0 to 2. The cut start below has 3 for
    // both ends, an empty range.
    s.end_record = 3;
    evidence::BringUp& b = s.bring_up;
    b.seen = true;
    b.firmware = "loaded";
    b.ended = true;
    b.ret = 0;
    b.state = 1;
    b.speaker_number = 2;
    for (int amp = 0; amp < 2; amp++) {
        evidence::CalibrationRecord r;
        r.amp = amp;
        r.position = amp == 0 ? "Left/Top" : "Right/Bottom";
        r.cal_r = amp == 0 ? 0x2756 : 0x286e;  // 7.199882 and 7.400077 ohm
        r.cal_status = 1;
        b.records.push_back(r);
    }
    evidence::Attempt failed;
    failed.t_ms = 1010;
    failed.firmware_ret = -22;
    failed.missing_controls = {"DSP1 Protection cd CAL_R"};
    failed.result = -22;
    failed.first_record = 1;
    evidence::Attempt ok;
    ok.t_ms = 1100;
    ok.firmware_ret = 0;
    ok.checks = {{"Left/Top", 0, evidence::CalVerdict::kApplied, 2, 0},
                 {"Right/Bottom", 1, evidence::CalVerdict::kDefault, 1, 0}};
    ok.check_ret = 0;
    ok.result = 0;
    ok.first_record = 99;  // beyond the records: the time is shown in ms
    b.attempts = {failed, ok};

    // One row per pass, one column per speaker. Speaker 0 stays near its 7.199882 ohm calibration,
    // while speaker 1 rises from 7.4 to 8.88009 and then 8.9 ohm.
    const uint32_t impedances[3][2] = {{720000, 740000}, {721000, 888009}, {722000, 890000}};
    for (int i = 0; i < 3; i++) {
        evidence::HealthPass p;
        p.number = i + 1;
        p.t_begin = 2000 + 1000 * i;
        p.first_record = 99;
        // Speaker 0 counts 1000, 1001, 1002, while speaker 1 falls to heartbeat 0 in the third
        // pass, which makes that row of the pass table a bad one.
        p.speakers = {Health(0, impedances[i][0], 40 + i, 0.125, 1000u + i),
                      Health(1, impedances[i][1], 41 + i, 0.25, i == 2 ? 0u : 2000u)};
        s.passes.push_back(p);
    }
    evidence::Event e;
    e.t_ms = 1500;
    e.kind = "rotation";
    e.value = 90;
    e.text = "enabled 1 <b>";
    e.state_before = 1;
    e.state_after = 1;
    e.record = 99;
    s.events.push_back(e);
    s.services.current_limits.push_back({1600, 3.5, 99});
    evidence::ErrorGroup g;
    g.kind = "cs35l41_load_protection_firmware: ret: #";
    g.count = 3;
    g.first_message = "cs35l41_load_protection_firmware: ret: -22";
    g.first_record = 1;
    s.errors.push_back(g);
    // Both the kind and the first message carry markup, so the error table is tested on two
    // escaped columns. With the group above, the counts add up to 3 + 1 = 4 lines in 2 kinds.
    evidence::ErrorGroup hostile;
    hostile.kind = "<script>alert(#)</script> & co";
    hostile.prio = 'W';
    hostile.count = 1;
    hostile.first_message = run.records[2].message;
    hostile.first_record = 2;
    s.errors.push_back(hostile);
    // This copies s, and b refers into s, so whatever is set through either name must be set
    // before this line.
    run.starts.push_back(s);

    // No bring-up, attempt or error is filled in, and begins_in_log keeps its default. The notes
    // about what the log lacks depend on these gaps.
    evidence::ModuleStart cut;
    cut.number = 2;
    cut.pid = 1204;
    cut.t_first = 9000;
    cut.first_record = 3;
    cut.end_record = 3;
    cut.passes.resize(1);
    cut.passes[0].number = 1;
    cut.passes[0].speakers = {Health(0, 100000, 30, 0.1, 5)};
    run.starts.push_back(cut);
    return run;
}

// The input keeps a pointer to run, so the caller must hold the run in a variable that outlives
// the input. Later changes to that run show in the next page made from the same input.
inline evidence::ReportInput Input(const evidence::Run& run) {
    evidence::ReportInput in;
    in.title = "logcat of <phone>";
    in.run = &run;
    in.deviation_percent = 15;
    // The outer list follows run.starts and the inner one the speakers. The texts are written by
    // hand and not worked out from the run, but they quote the third pass: 722000 is 7.22 ohm,
    // 0.3% above 7.199882. Tests that change the run don't change these lines.
    in.verdicts = {{{0, false, "ok: impedance 7.220000 ohm is +0.3% from calibration 7.199882 ohm"},
                    {1, true,
                     "FLAG: impedance 8.900000 ohm is +20.2% from calibration 7.400077 ohm "
                     "(beyond 15%); heartbeat 0: the DSP stopped"}},
                   {{0, false, "ok: code 1 ohm: the firmware had no valid measurement"}}};
    return in;
}

}  // namespace report_fixture
