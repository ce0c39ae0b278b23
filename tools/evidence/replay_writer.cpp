// The scenario of one module start: header, the card and host as the log shows them, init, then
// the host's calls in the log's order with the waits and sleeps that keep the module's threads in
// the same order, and each health pass's values set just before the playback start that wakes it.
// This file holds the writer's frame (reading the start, the header, the starts of one process);
// replay_setup.cpp, replay_passes.cpp and replay_walk.cpp hold its three parts.
#include "replay_writer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "replay_text.h"
#include "replay_writer_parts.h"

namespace evidence {
namespace replay {

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", v);
    return text;
}

// Padded to eight digits, unlike Hex: 0x1f gives "0000001f" here and "0x1f" there.
std::string Bytes4(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", v);
    return text;
}

// The name is composed by the module's own function, so it matches what the module looks up. A
// negative amp or control is turned away before the casts to unsigned, which would make it a huge
// index; that case and a failed composition both give an empty string.
std::string ModuleControl(int amp, int control) {
    char name[CS35L41_CTL_NAME_LEN];
    if (amp < 0 || control < 0) return std::string();
    int n = cs35l41_compose_control_name(static_cast<uint32_t>(control), static_cast<uint32_t>(amp),
                                         AMP_TYPE_CS35L41, name, sizeof(name));
    return n < 0 ? std::string() : std::string(name, static_cast<size_t>(n));
}

// Finds the control's index by its table name, then composes the amp's name from that index. A
// name the table does not hold gives an empty string, as a negative amp does.
std::string ModuleControl(int amp, const std::string& table_name) {
    for (int k = 0; k < CONTROL_COUNT; ++k) {
        if (table_name == cs35l41_control_names[k]) return ModuleControl(amp, k);
    }
    return std::string();
}

// Read comes first because the other steps work on what it scans. Header runs last although its
// text stands first: it lists the notes, and SetUp and Body may still add some. The result is
// moved out, so Write serves once per writer; walk_ and state_ stay behind for the WriteAfter of
// the next start.
ReplayScript Writer::Write() {
    Read();
    std::string setup = SetUp();
    ScenarioText body = Body();
    LetStepsGo();
    Put(Header() + setup, std::move(body));
    return std::move(out_);
}

// A start that follows `before` in the same process and the same scenario: the card, the
// host and the module's process-lifetime state go on from it, so only what this start's log
// shows differently is set, and what the start before injected is cleared first.
ReplayScript Writer::WriteAfter(const Writer& before, size_t card_amps) {
    Read();
    // Must follow Read, which sets the mark to this start's first record. The last `mark` of the
    // scenario may lie in an earlier start, and LastLineWaits counts equal lines from there, so a
    // count begun at this start would come out too low.
    walk_.mark_record = before.walk_.mark_record;
    for (int a = 0; a < 4; ++a) state_[a] = before.state_[a];
    std::string section = "\n# Module start " + std::to_string(s_.number) + " (log lines " +
                          std::to_string(Rec(first_).source_line) + " to " +
                          std::to_string(Rec(end_ - 1).source_line) + ", " +
                          std::to_string(out_.records) +
                          " lines of the module), in the same process.\n";
    std::string setup = Clear(before) + SetUp(card_amps, &before);
    ScenarioText body = Body();
    LetStepsGo();
    // Added only after Body, when the notes of the scan, the set-up and the walk are all in.
    for (const std::string& n : out_.notes) section += "#  - " + n + "\n";
    Put(section + setup, std::move(body));
    return std::move(out_);
}

// Scans the start and derives what the later steps share. The record range must be set before
// SpeakerCount, which walks it, and end_ is cut to the records there are, so that Rec(i) stays in
// range for each i below it.
void Writer::Read() {
    f_ = ScanStart(run_, start_);
    first_ = s_.first_record;
    end_ = std::min(s_.end_record, run_.records.size());
    out_.records = end_ > first_ ? end_ - first_ : 0;
    speakers_ = SpeakerCount();
    walk_.mark_record = first_;
    // WaitsBefore places `wait-ready` by this record: the closing line if it was logged, else the
    // last line of the bring-up thread. Thread id 0 means no such thread was found, and
    // bringup_last_ then keeps its initial value.
    if (f_.bringup_ended) {
        bringup_last_ = f_.bringup_end;
    } else if (f_.bringup_tid != 0) {
        for (size_t i = end_; i-- > first_;) {
            if (Rec(i).tid == f_.bringup_tid) {
                bringup_last_ = i;
                break;
            }
        }
    }
    for (const std::string& n : f_.notes) Note(n);
    AssignTriggers();
}

// The text goes to pieces or to scenario, never both, so the other one stays empty and WriteReplay
// can append both without asking which is in use.
void Writer::Put(const std::string& head, ScenarioText&& body) {
    if (options_.in_pieces) {
        out_.pieces += head;
        out_.pieces.Take(std::move(body));
        return;
    }
    out_.scenario = head;
    body.MoveTo(&out_.scenario);
}

// Swapping with an empty container gives the memory back, which clear() need not do. It matters
// because WriteReplay keeps the writers alive until its last start is written. Call it only after
// Body, which reads all four.
void Writer::LetStepsGo() {
    std::deque<ReplayStep>().swap(f_.steps);
    std::deque<ReplayPass>().swap(f_.passes);
    std::vector<bool>().swap(f_.placed);
    std::vector<size_t>().swap(triggered_);
}

// A text already noted is dropped, so a choice met many times is listed once, at its first place.
void Writer::Note(const std::string& text) {
    if (std::find(out_.notes.begin(), out_.notes.end(), text) == out_.notes.end()) {
        out_.notes.push_back(text);
    }
}

// A logged count is taken only from 1 to 4. Otherwise the count is the highest amp index found
// anywhere in the start, plus one: a pass that names amps 0 and 3 gives 4, even if 1 and 2 never
// appear.
int Writer::SpeakerCount() {
    if (f_.speaker_number && *f_.speaker_number >= 1 && *f_.speaker_number <= 4) {
        return *f_.speaker_number;
    }
    int most = 0;
    for (const auto& [amp, r] : f_.cal_records) most = std::max(most, amp + 1);
    for (const auto& [amp, v] : f_.cal_statuses) most = std::max(most, amp + 1);
    for (const ReplayPass& p : f_.passes) {
        for (const auto& [amp, a] : p.amps) most = std::max(most, amp + 1);
    }
    for (const std::string& name : f_.missing_order) {
        most = std::max(most, 1 + ReplayAmpOfControl(name));
    }
    // The control table is loaded for every speaker the module drives: its lookups name them.
    for (size_t i = first_; i < end_; ++i) {
        const std::string& m = Rec(i).message;
        if (StartsWith(m, "control name = [") && m.back() == ']') {
            // The prefix is 16 characters and the closing bracket one more, hence size - 17:
            // "control name = [AB]" has 19 characters and yields the 2 of "AB".
            most = std::max(most, 1 + ReplayAmpOfControl(m.substr(16, m.size() - 17)));
        }
    }
    if (most == 0) {
        most = 2;
        Note("the log does not tell the number of speakers: 2 is assumed");
    } else if (!f_.speaker_number) {
        Note("the number of speakers (" + std::to_string(most) +
             ") is the most the log names; the closing bring-up line that states it is "
             "not in the log");
    }
    return most;
}

std::string Writer::Header() {
    std::string h;
    bool debug = false;
    size_t end = end_;
    size_t records = out_.records;
    std::string starts = "module start " + std::to_string(s_.number);
    // With a last start set, the header speaks for the whole range: end moves to that start's end
    // and the records are summed, so starts of 120 and 80 lines show as 200. The sum takes every
    // index between the two, which fits the unbroken run ReplayProcessStarts returns.
    if (last_start_ != SIZE_MAX) {
        const ModuleStart& last = run_.starts[last_start_];
        end = std::min(last.end_record, run_.records.size());
        records = 0;
        for (size_t k = start_; k <= last_start_; ++k) {
            const ModuleStart& one = run_.starts[k];
            records += std::min(one.end_record, run_.records.size()) - one.first_record;
        }
        starts =
                "module starts " + std::to_string(s_.number) + " to " + std::to_string(last.number);
    }
    // Looks through all the starts the header covers, as one option line serves the whole
    // scenario.
    for (size_t i = first_; i < end; ++i) debug = debug || Rec(i).prio == 'D' || Rec(i).prio == 'V';
    if (!options_.paths.empty()) {
        h += "#! spkhost: --paths " + ScenarioWord(options_.paths) + "\n";
    }
    if (debug) h += "#! spkhost: -v\n";
    uint64_t line_a = Rec(first_).source_line;
    uint64_t line_b = Rec(end - 1).source_line;
    h += "# Replay of " +
         (options_.log_name.empty() ? std::string("a device log")
                                    : CommentText(options_.log_name)) +
         ": " + starts + " of " +
         std::to_string(options_.log_starts ? options_.log_starts : run_.starts.size()) + " (pid " +
         std::to_string(s_.pid) + ", log lines " + std::to_string(line_a) + " to " +
         std::to_string(line_b) + ", " + std::to_string(records) +
         " lines of the module), written by spkhost replay.\n";
    if (last_start_ != SIZE_MAX) {
        h += "# The starts ran in one process: they run in one here, so that what the module "
             "keeps for the process's lifetime (the control lookup's retry count) carries "
             "over as on the phone.\n";
    }
    h += "# Route configuration: " +
         (options_.paths.empty()
                  ? std::string("data/mixer_paths.xml, the project's own (the phone's was not "
                                "used; --paths names another)")
                  : CommentText(options_.paths)) +
         ".\n";
    if (!f_.beginning_seen) {
        h += "# The log begins in the middle of this run: what came before it is unknown.\n";
    } else if (start_ > 0 && !ReplayBeginsInLog(run_, 0)) {
        h += "# The log begins in the middle of an earlier run (start 1): what came before "
             "this start is unknown.\n";
    }
    // Has to come before the list of notes is printed below, or this note would be missing from
    // it.
    if (start_ > 0 && run_.starts[start_ - 1].pid == s_.pid) {
        Note("an earlier start ran in the same process: state the module keeps for the "
             "process's lifetime is fresh in the replay");
    }
    if (!out_.notes.empty()) {
        h += "# Choices the log does not make:\n";
        for (const std::string& n : out_.notes) h += "#  - " + CommentText(n) + "\n";
    }
    return h + "\n";
}

}  // namespace replay

// Scans the whole start on each call, so callers test cheaper conditions first.
bool ReplayBeginsInLog(const Run& run, size_t start) {
    return start < run.starts.size() && ScanStart(run, start).beginning_seen;
}

// wanted counts from 1 and the result from 0, so 3 returns 2; zero or less lets the function
// choose. On -1, *error says why. A start asked for by number is returned even if its beginning is
// not in the log.
int PickReplayStart(const Run& run, int wanted, std::string* error) {
    if (run.starts.empty()) {
        *error = "the log holds no line of the module: nothing to replay";
        return -1;
    }
    if (wanted > 0) {
        if (static_cast<size_t>(wanted) > run.starts.size()) {
            *error = "the log holds " + std::to_string(run.starts.size()) +
                     " module start(s): there is no start " + std::to_string(wanted);
            return -1;
        }
        return wanted - 1;
    }
    // The latest start with both a beginning and a finished bring-up wins. If the third of three
    // was cut during bring-up and the second is whole, the second is chosen; only when none is
    // whole does the next loop settle for the latest that begins.
    for (size_t k = run.starts.size(); k-- > 0;) {
        if (run.starts[k].bring_up.ended && ReplayBeginsInLog(run, k)) return static_cast<int>(k);
    }
    for (size_t k = run.starts.size(); k-- > 0;) {
        if (ReplayBeginsInLog(run, k)) return static_cast<int>(k);
    }
    *error = "no module start begins in the log (neither init nor the start of a bring-up is in "
             "it): the card and the calibration cannot be told, so nothing is replayed (--start N "
             "replays a cut start anyway)";
    return -1;
}

ReplayScript WriteReplay(const Run& run, size_t start, const ReplayOptions& options) {
    return replay::Writer(run, start, options).Write();
}

// Grows the given start in both directions while the pid stays the same. Going back also stops at
// a start whose beginning is not in the log; going forward needs no such test. With pids 7, 7, 9
// and start 1 the result is 0 and 1.
std::vector<size_t> ReplayProcessStarts(const Run& run, size_t start) {
    if (start >= run.starts.size()) return {};
    int pid = run.starts[start].pid;
    size_t first = start;
    while (first > 0 && run.starts[first - 1].pid == pid && ReplayBeginsInLog(run, first - 1)) {
        --first;
    }
    size_t last = start;
    while (last + 1 < run.starts.size() && run.starts[last + 1].pid == pid) ++last;
    std::vector<size_t> starts;
    for (size_t k = first; k <= last; ++k) starts.push_back(k);
    return starts;
}

ReplayScript WriteReplay(const Run& run, const std::vector<size_t>& starts,
                         const ReplayOptions& options) {
    if (starts.empty()) return {};
    if (starts.size() == 1) return WriteReplay(run, starts[0], options);
    // Each writer is kept because the next one reads its state in WriteAfter.
    std::vector<std::unique_ptr<replay::Writer>> writers;
    writers.push_back(std::make_unique<replay::Writer>(run, starts[0], options));
    // Must precede Write, whose header names the range of starts.
    writers[0]->HoldsUpTo(starts.back());
    ReplayScript out = writers[0]->Write();
    auto put = [&](const std::string& text) {
        if (options.in_pieces) {
            out.pieces += text;
        } else {
            out.scenario += text;
        }
    };
    // The card is set up once, by the first start, so its speaker count is handed to every later
    // one.
    size_t card_amps = writers[0]->Speakers();
    for (size_t k = 1; k < starts.size(); ++k) {
        // back() is still the start before here. Its `deinit` has to be in the text before the
        // next start's `init` is appended.
        if (writers.back()->EndsOpen()) {
            put("# the log shows no shut-down before the next start: it is made here\n");
            put("deinit\n");
        }
        writers.push_back(std::make_unique<replay::Writer>(run, starts[k], options));
        ReplayScript part = writers.back()->WriteAfter(*writers[k - 1], card_amps);
        out.scenario += part.scenario;
        out.pieces.Take(std::move(part.pieces));
        out.records += part.records;
        out.unplaced += part.unplaced;
        // The part has already printed its notes in its own section; this only merges them into
        // the returned list.
        for (const std::string& n : part.notes) {
            if (std::find(out.notes.begin(), out.notes.end(), n) == out.notes.end()) {
                out.notes.push_back(n);
            }
        }
        // The first calibration file found is kept, even if it comes from a later start. Others
        // are compared with that one, not with their neighbour: files A, B, B give a note for the
        // second start and for the third.
        if (!part.has_cal_file) continue;
        if (!out.has_cal_file) {
            out.has_cal_file = true;
            out.cal_file = part.cal_file;
            out.cal_file_complete = part.cal_file_complete;
        } else if (part.cal_file != out.cal_file) {
            std::string note = "start " + std::to_string(run.starts[starts[k]].number) +
                               " read another calibration file than the start before: the "
                               "replay places the first one for every start";
            out.notes.push_back(note);
            put("# " + note + "\n");
        }
    }
    return out;
}

}  // namespace evidence
