// The replay's walk: init, then the host's calls in the log's order, each preceded by the waits
// that keep the module's threads in the log's order (bring-up's end, a pass's end or its first
// line) and the sleeps the speed asks for; the lines no call places are comments at their place.
#include <algorithm>
#include <cmath>

#include "replay_text.h"
#include "replay_writer_parts.h"

namespace evidence {
namespace replay {

std::string Writer::InitArgs() {
    bool refused = std::find(f_.arguments.begin(), f_.arguments.end(), "SpeakerNum=0") !=
                   f_.arguments.end();
    if (refused && f_.speaker_number && *f_.speaker_number >= 1) {
        // A count the module cannot parse keeps the one it had: bring-up's closing line shows
        // it, so that count comes first and the refused one after it, as the phone's init did.
        std::string args = "SpeakerNum=" + std::to_string(*f_.speaker_number);
        for (const std::string& a : f_.arguments) {
            if (a == "SpeakerNum=0" || !StartsWith(a, "SpeakerNum=")) args += "," + a;
        }
        if (f_.acoustic_shock) args += ",AcousticShockProtection";
        return args;
    }
    std::string args = "SpeakerNum=" + std::to_string(f_.speaker_number.value_or(speakers_));
    for (const std::string& a : f_.arguments) {
        if (StartsWith(a, "SpeakerNum=")) {
            args = a;
            break;
        }
    }
    for (const std::string& a : f_.arguments) {
        if (!StartsWith(a, "SpeakerNum=")) args += "," + a;
    }
    if (f_.acoustic_shock) args += ",AcousticShockProtection";
    return args;
}

void Writer::Sleep(ScenarioText* body, double t) {
    double gap = t - walk_.last_time;
    walk_.last_time = std::max(walk_.last_time, t);
    double ms = 0;
    if (options_.speed > 0) {
        ms = gap / options_.speed;
    } else if (walk_.in_episode) {
        ms = gap;
    }
    if (!(ms < static_cast<double>(kMaxSleepMs))) {
        // A gap the speed makes longer than any scenario may sleep (or, at a speed near
        // zero, infinite): slept for the longest a scenario may, and said so.
        Note("a gap of " + std::to_string(std::llround(gap)) +
             " ms in the log is longer than spkhost sleeps at this speed: it is slept for " +
             std::to_string(kMaxSleepMs) + " ms");
        ms = static_cast<double>(kMaxSleepMs);
    }
    long long whole = std::llround(ms);
    if (whole >= 1) *body += "sleep " + std::to_string(whole) + "\n";
}

// A command as one line. Every log field in it is a quoted word already; one that is not
// (a line break or a carriage return the scenario would split on) stays a comment.
std::string Writer::CommandLine(const std::string& command) {
    if (command.find_first_of("\r\n") == std::string::npos) return command + "\n";
    return "# not replayed: a command with a line break: " + CommentText(command) + "\n";
}

void Writer::Unplaced(ScenarioText* body, size_t upto) {
    for (; walk_.comment_next < upto && walk_.comment_next < end_; ++walk_.comment_next) {
        if (f_.placed[walk_.comment_next - first_]) continue;
        const ModuleRecord& r = Rec(walk_.comment_next);
        *body += "# not replayed: log line " + std::to_string(r.source_line) + ": " + r.prio + " " +
                 CommentText(r.tag) + ": " + CommentText(r.message) + "\n";
        out_.unplaced++;
    }
}

void Writer::Episodes(size_t upto) {
    for (; walk_.episode_next < upto && walk_.episode_next < end_; ++walk_.episode_next) {
        const std::string& m = Rec(walk_.episode_next).message;
        if (m == "UpdateTopSpeakerSetting: amcs start") walk_.in_episode = true;
        if (m == "UpdateTopSpeakerSetting: amcs stop" || m == "UpdateState: amcs stop") {
            walk_.in_episode = false;
        }
    }
}

// The wait for the end of pass k. `wait-pass` sees only a pass that publishes after it starts,
// and a pass the scenario let run (a `wait-log` on its first line, a loaded single core) can
// have ended by then. When the last mark was made for this very pass, its last line is
// looked for since that mark instead, which finds it however early it came, and the threads
// are then let settle as `wait-pass` would. A last line that is not the only one of its text
// since the mark could be found too early: `wait-pass` then.
std::string Writer::PassEndWait(size_t k) {
    const ReplayPass& p = f_.passes[k];
    if (walk_.marked_pass != k) return "wait-pass\n";
    const std::string& last = Rec(p.last).message;
    for (size_t i = f_.steps[p.trigger].record; i < p.last; ++i) {
        if (Rec(i).message == last) return "wait-pass\n";
    }
    return "wait-log " + ScenarioWord(last) + "\nwait-idle\n";
}

bool Writer::WaitsBefore(ScenarioText* body, size_t record) {
    bool any = false;
    // The host's calls that the log shows after bring-up's last line come after bring-up has
    // ended: bring-up's last step sets the state, over what a call set before it.
    if (!walk_.wait_ready_done && bringup_last_ < record && !walk_.deinit_done) {
        if (!f_.bringup_ended && record != SIZE_MAX) {
            std::string n =
                    "bring-up's closing line is not in the log: bring-up is let finish "
                    "after its last logged line (log line " +
                    std::to_string(Rec(bringup_last_).source_line) +
                    ") before the host's next call";
            Note(n);
            *body += "# " + CommentText(n) + "\n";
        } else if (!f_.bringup_ended) {
            *body += "# the log ends before bring-up does: the replay lets it finish\n";
        }
        *body += "wait-ready\n";
        walk_.wait_ready_done = true;
        walk_.last_time = std::max(walk_.last_time, Rec(bringup_last_).t_ms);
        any = true;
    }
    // Passes end in order and their triggers come in order: the first pass not yet waited
    // for that is not ready is where the next call looks again.
    for (; walk_.wait_next < f_.passes.size(); ++walk_.wait_next) {
        size_t k = walk_.wait_next;
        const ReplayPass& p = f_.passes[k];
        if (walk_.waited[k] || p.trigger == SIZE_MAX) continue;
        if (!walk_.emitted[p.trigger] || p.last >= record) break;
        *body += PassEndWait(k);
        walk_.waited[k] = true;
        walk_.last_time = std::max(walk_.last_time, Rec(p.last).t_ms);
        any = true;
    }
    return any;
}

ScenarioText Writer::Body() {
    ScenarioText body;
    walk_.emitted.assign(f_.steps.size(), false);
    walk_.waited.assign(f_.passes.size(), false);
    walk_.comment_next = first_;
    walk_.episode_next = first_;
    walk_.last_time = Rec(first_).t_ms;
    if (!f_.init_lines_seen && !f_.beginning_seen) {
        body += "# init's own lines are not in the log: its arguments are taken from what "
                "the module did\n";
    }
    body += "init " + ScenarioWord(InitArgs()) + "\n";
    // The steps, with the deinit among them at its place.
    const auto& steps = f_.steps;
    size_t deinit_at = f_.deinit_record;
    for (size_t k = 0; k < steps.size(); ++k) {
        size_t rec = steps[k].record;
        if (deinit_at != SIZE_MAX && deinit_at < rec && !walk_.deinit_done) EmitDeinit(&body);
        Unplaced(&body, rec);
        Episodes(rec);
        PassStartsBefore(&body, rec);
        WaitsBefore(&body, rec);
        if (triggered_[k] != SIZE_MAX) {
            ReplayPass& p = f_.passes[triggered_[k]];
            pass_notes_.clear();
            std::string set = PassSetUp(p);
            for (const std::string& n : pass_notes_) body += "# " + CommentText(n) + "\n";
            body += set;
            // Set once: the pass's values are let go (a start of 24,000 passes holds tens of
            // megabytes of them), its records and trigger stay for the waits.
            p.amps.clear();
            p.read_failures.clear();
        }
        for (const std::string& c : steps[k].comments) body += "# " + CommentText(c) + "\n";
        for (const std::string& c : steps[k].before) body += CommandLine(c);
        Sleep(&body, Rec(rec).t_ms);
        if (triggered_[k] != SIZE_MAX && f_.passes[triggered_[k]].first > rec) {
            // The monitor thread's first line after the start: the lookups of a first pass
            // come before the pass's own lines.
            size_t pass_first = f_.passes[triggered_[k]].first;
            size_t woke = pass_first;
            for (size_t i = rec + 1; i < pass_first; ++i) {
                if (Rec(i).tid == Rec(pass_first).tid) {
                    woke = i;
                    break;
                }
            }
            body += "mark\n";
            walk_.marked_pass = triggered_[k];
            walk_.mark_record = rec;
            walk_.pass_starts.push_back(woke);
        }
        for (const std::string& c : steps[k].commands) body += CommandLine(c);
        walk_.emitted[k] = true;
        // Written once: only the step's record and thread are read again.
        ReplayStep& written = f_.steps[k];
        std::vector<std::string>().swap(written.commands);
        std::vector<std::string>().swap(written.comments);
        std::vector<std::string>().swap(written.before);
        // The next gap is measured from the call's last line: what the module itself took
        // is not slept again.
        size_t until = k + 1 < steps.size() ? steps[k + 1].record : end_;
        for (size_t i = rec; i < until; ++i) {
            if (Rec(i).tid == steps[k].tid)
                walk_.last_time = std::max(walk_.last_time, Rec(i).t_ms);
        }
    }
    if (deinit_at != SIZE_MAX && !walk_.deinit_done) EmitDeinit(&body);
    Unplaced(&body, end_);
    WaitsBefore(&body, SIZE_MAX);
    if (walk_.release_overlap) body += "join\n";
    if (!walk_.wait_ready_done && !f_.init_failed && !walk_.deinit_done) {
        // No bring-up line at all: bring-up still runs in the replay.
        body += "# the log ends before bring-up does: the replay lets it finish\n";
        body += "wait-ready\n";
    }
    if (!walk_.deinit_done && !f_.init_failed) {
        body += LastLineWaits();
        body += "# the log shows no shut-down: spkhost shuts the module down at the end\n";
    }
    return body;
}

// A pass runs only if the monitor thread wakes while the state is still playing. A host call
// that the log shows after the pass had begun (a stop, say) waits for the pass's first line,
// so that on a busy workstation it cannot reach the module before the monitor thread does.
void Writer::PassStartsBefore(ScenarioText* body, size_t record) {
    for (auto it = walk_.pass_starts.begin(); it != walk_.pass_starts.end();) {
        if (*it >= record) {
            ++it;
            continue;
        }
        *body += "wait-log " + ScenarioWord(Rec(*it).message) + "\n";
        it = walk_.pass_starts.erase(it);
    }
}

void Writer::EmitDeinit(ScenarioText* body) {
    Unplaced(body, f_.deinit_record);
    Episodes(f_.deinit_record);
    PassStartsBefore(body, f_.deinit_record);
    WaitsBefore(body, f_.deinit_record);
    Sleep(body, Rec(f_.deinit_record).t_ms);
    walk_.deinit_done = true;
    bool calls_after = !f_.steps.empty() && f_.steps.back().record > f_.deinit_record;
    if (!calls_after) {
        *body += "deinit\n";
        return;
    }
    // Host calls whose lines come after the tear-down's first line reached the module while
    // deinit released it: deinit runs on a host thread of its own and the calls go on at once,
    // as they must reach the module before the release frees its event clients.
    std::string n = "host calls are logged after the tear-down began (log line " +
                    std::to_string(Rec(f_.deinit_record).source_line) +
                    "): deinit runs beside them";
    Note(n);
    *body += "# " + CommentText(n) + "\n";
    *body += "deinit &\n";
    walk_.release_overlap = true;
}

std::string Writer::LastLineWaits() {
    std::string s;
    if (f_.monitor_tid == 0) return s;
    size_t last = SIZE_MAX;
    for (size_t i = end_; i-- > first_;) {
        if (Rec(i).tid == f_.monitor_tid) {
            last = i;
            break;
        }
    }
    if (last == SIZE_MAX || last < walk_.mark_record) return s;
    for (size_t k = 0; k < walk_.waited.size(); ++k) {
        if (walk_.waited[k] && f_.passes[k].last >= last) return s;
    }
    const std::string& text = Rec(last).message;
    int nth = 0;
    for (size_t i = walk_.mark_record; i <= last; ++i) nth += Rec(i).message == text;
    std::string n = "the log ends with the monitor thread's line " +
                    std::to_string(Rec(last).source_line) +
                    ": the replay waits for it before it shuts the module down";
    Note(n);
    s += "# " + CommentText(n) + "\n";
    s += "wait-log " + ScenarioWord(text) + " 10000 " + std::to_string(nth) + "\n";
    return s;
}

}  // namespace replay
}  // namespace evidence
