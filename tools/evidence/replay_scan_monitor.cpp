// The monitor thread's lines: health passes, from the first logger or lookup line to the last
// maxima line, with each speaker's values.
#include <cstdio>
#include <cstdlib>

#include "controls/controls.h"
#include "replay_scanner.h"
#include "replay_text.h"

namespace evidence {
namespace replay_scan {

// A health pass: its lines from the first lookup or logger line to the last maxima line.
ReplayPass& Scanner::OpenPass(size_t i, bool analysis_line) {
    // Within a pass the rtlogger lines come before the bdlogger ones, so an rtlogger line after a
    // bdlogger line belongs to the next pass. In the order rt, rt, bd, bd, rt, the fifth line
    // starts a new one.
    if (pass_open_ && pass_has_bd_ && analysis_line) ClosePass();
    if (!pass_open_) {
        pass_ = ReplayPass();
        pass_.first = i;
        pass_open_ = true;
        pass_has_bd_ = false;
    }
    pass_.last = i;
    return pass_;
}

void Scanner::ClosePass() {
    if (!pass_open_) return;
    pass_open_ = false;
    if (!pass_.analysed) return;
    f_.passes.push_back(std::move(pass_));
    pass_ = ReplayPass();
    // A steady playback logs the same values pass after pass, or a few sets of them in turn
    // (a rotation back and forth): an equal set among the last few passes is shared.
    ReplayPass& last = f_.passes.back();
    for (size_t back = 2; back <= 5 && back <= f_.passes.size(); ++back) {
        const ReplayPass& earlier = f_.passes[f_.passes.size() - back];
        if (last.amps == earlier.amps) {
            last.amps.ShareIfEqual(earlier.amps);
            break;
        }
    }
}

// A pass over controls the firmware never made (a CS35L43's, which has no logger) logs no value,
// only each read's NULL pointer: those lines are the pass, the logger's controls its first step
// and the maxima's its second, after which a logger line begins the next pass.
bool Scanner::PassEdge(size_t i, const ModuleRecord& r) {
    const std::string& m = r.message;
    std::vector<std::string> f;
    int control = 0;
    if (!MatchPattern(m,
                      "cs35l41_get_mixer_array_value: NULL pointer, ctl_index: {}, amp_index: {}",
                      &f) ||
        !Number(f[0], &control) || control < CTL_RTLOG_VARIABLE || control > CTL_CSPL_COMMAND) {
        return false;
    }
    bool logger = control <= CTL_RTLOG_DATA;
    ReplayPass& p = OpenPass(i, logger);
    p.analysed = true;
    if (!logger) pass_has_bd_ = true;
    Place(i);
    return true;
}

void Scanner::Monitor(size_t i, const ModuleRecord& r) {
    const std::string& m = r.message;
    std::vector<std::string> f;
    int v = 0;
    uint32_t w = 0;
    if (MatchPattern(m, "cs35l41_monitor_thread: ret: {}, state: {}", nullptr)) {
        ClosePass();
        MarkDeinit(i);
        Place(i);
        return;
    }
    if (m == "Failed to get PCM Source mixer contorls") {
        Place(i);
        return;
    }
    bool rt = StartsWith(m, "cs35l41_rtlogger_data_analysis: ");
    bool bd = StartsWith(m, "cs35l41_bdlogger_data_analysis: ");
    bool debug = StartsWith(m, "cs35l41_dump_debug_info: ");
    if (!rt && !bd && !debug) return;
    if (rt && pass_open_ && pass_has_bd_) ClosePass();
    // A stopped heartbeat's dump names the speaker (whose position may hold a blank) and the
    // word. Each pass dumps a speaker's words once: one already in the pass begins the next,
    // which a log without DEBUG lines shows by these lines alone.
    int dump_amp = -1;
    std::string dump_word;
    if (debug && MatchPattern(m, "cs35l41_dump_debug_info: {} = {}", &f) && Hex(f[1], &w)) {
        size_t blank = f[0].rfind(' ');
        if (blank != std::string::npos) {
            dump_amp = ReplayAmpOfPosition(f[0].substr(0, blank));
            dump_word = f[0].substr(blank + 1);
        }
        if (dump_amp >= 0 && pass_open_ && pass_.amps.count(dump_amp) &&
            pass_.amps[dump_amp].cspl.count(dump_word)) {
            ClosePass();
        }
    }
    ReplayPass& p = OpenPass(i, rt);
    p.analysed = true;
    if (bd) pass_has_bd_ = true;
    Place(i);
    if (MatchPattern(m, "{}: {} amp is disabled or doesn't exist", &f)) {
        int amp = ReplayAmpOfPosition(f[1]);
        if (amp < 0) return;
        ReplayAmpPass& a = p.amps[amp];
        if (!a.disabled_seen) {
            a.disabled_seen = true;
            a.first_disabled = i;
        }
        if (rt) a.rt_disabled++;
        if (bd) a.bd_disabled = true;
        return;
    }
    if (MatchPattern(m, "cs35l41_rtlogger_data_analysis: retry_count: {}", &f)) {
        if (f[0] == "3") p.retry_lines++;
        return;
    }
    if (MatchPattern(m, "cs35l41_rtlogger_data_analysis: {} impedance: {}", &f) &&
        Number(f[1], &v)) {
        int amp = ReplayAmpOfPosition(f[0]);
        if (amp >= 0) p.amps[amp].impedance = static_cast<uint32_t>(v);
        return;
    }
    if (MatchPattern(m,
                     "cs35l41_rtlogger_data_analysis: ret: {}, count: {}, failed to get "
                     "values from {}",
                     &f) &&
        Number(f[0], &v)) {
        auto& rf = p.read_failures[f[2]];
        rf.first = -v;
        rf.second++;
        return;
    }
    if (MatchPattern(m, "cs35l41_bdlogger_data_analysis: {} Max temp: 0x{} ==> {} C", &f) &&
        Hex(f[1], &w)) {
        int amp = ReplayAmpOfPosition(f[0]);
        if (amp >= 0) p.amps[amp].temp_word = w;
        return;
    }
    if (MatchPattern(m, "cs35l41_bdlogger_data_analysis: {} Max exc: 0x{} ==> {} mm", &f) &&
        Hex(f[1], &w)) {
        int amp = ReplayAmpOfPosition(f[0]);
        if (amp >= 0) p.amps[amp].exc_word = w;
        return;
    }
    if (MatchPattern(m, "cs35l41_bdlogger_data_analysis: {} dsp heartbeat = 0x{}", &f) &&
        Hex(f[1], &w)) {
        int amp = ReplayAmpOfPosition(f[0]);
        if (amp >= 0) p.amps[amp].heartbeat = w;
        return;
    }
    if (dump_amp >= 0) {
        p.amps[dump_amp].cspl[dump_word] = w;
        // A CSPL dump follows a stopped heartbeat, logged or not.
        if (!p.amps[dump_amp].heartbeat) p.amps[dump_amp].heartbeat = 0;
        return;
    }
}

}  // namespace replay_scan
}  // namespace evidence
