/*
 * Reads logd's notices of dropped lines and works them into the model of the module's log.
 * ParseChattyLine takes a notice apart; Suppressed files it as a LogGap with a module start and,
 * when it stands for copies of the record just read, raises the counts that record fed.
 * ExpiredPasses works on the gaps Suppressed has stored, so it belongs after a start's lines are
 * read: it places unknown passes where a gap may have swallowed one, and renumbers the list.
 */
#include "chatty.h"

#include <algorithm>
#include <cstdint>

#include "model_builder.h"

namespace evidence {
namespace {

// Nineteen digits at most: 9999999999999999999 still fits in uint64_t, so a number built from them
// cannot wrap.
bool Digits(std::string_view s) {
    if (s.empty() || s.size() > 19) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// Works from the end of the message inwards, since the process name may itself hold blanks.
// "uid=1041(audioserver) HwBinder:845_2 expire 16 lines" loses " lines", gives the count 16, loses
// " expire", and what is left after "uid=" splits at its first blank. *out is written only on
// success.
bool ParseChattyLine(std::string_view tag, std::string_view message, ChattyLine* out) {
    if (tag != "chatty") return false;
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r')) {
        message.remove_suffix(1);
    }
    if (message.compare(0, 4, "uid=") != 0) return false;
    // The tail: "<kind> <count> line" or "... lines".
    std::string_view rest = message;
    if (rest.size() >= 6 && rest.substr(rest.size() - 6) == " lines") {
        rest.remove_suffix(6);
    } else if (rest.size() >= 5 && rest.substr(rest.size() - 5) == " line") {
        rest.remove_suffix(5);
    } else {
        return false;
    }
    size_t space = rest.rfind(' ');
    if (space == std::string_view::npos || !Digits(rest.substr(space + 1))) return false;
    std::string_view count = rest.substr(space + 1);
    rest = rest.substr(0, space);
    ChattyLine l;
    if (rest.size() >= 10 && rest.substr(rest.size() - 10) == " identical") {
        l.identical = true;
        rest.remove_suffix(10);
    } else if (rest.size() >= 7 && rest.substr(rest.size() - 7) == " expire") {
        rest.remove_suffix(7);
    } else {
        return false;
    }
    for (char c : count) l.count = l.count * 10 + static_cast<uint64_t>(c - '0');
    // The prefix is still whole: the cuts above each begin at a blank, and "uid=" holds none.
    rest.remove_prefix(4);
    size_t blank = rest.find(' ');
    l.uid = std::string(rest.substr(0, blank));
    if (blank != std::string_view::npos) l.process = std::string(rest.substr(blank + 1));
    if (l.uid.empty()) return false;
    *out = std::move(l);
    return true;
}

bool NamesAudioHal(const ChattyLine& line) {
    // The audio server's uid, printed as a number or with its name.
    if (line.uid == "1041" || line.uid.compare(0, 5, "1041(") == 0) return true;
    if (line.uid.find("(audioserver)") != std::string::npos) return true;
    return line.process.find("android.hardware.audio") != std::string::npos;
}

}  // namespace evidence

// The model's side: in the same file as the reading, so that the builder only forwards the line.
namespace evidence {
namespace {

// With a at zero or more, both terms are at most INT32_MAX, so the 64-bit sum cannot wrap, and the
// result stops there: 2147483640 plus 100 gives 2147483647.
int AddCount(int a, uint64_t b) {
    uint64_t sum = static_cast<uint64_t>(a) + std::min<uint64_t>(b, INT32_MAX);
    return static_cast<int>(std::min<uint64_t>(sum, INT32_MAX));
}

// An event after which the monitor runs a pass: the module enters the playing state (3).
bool WakesMonitor(const Event& e) {
    // A state_before that is not known counts as a wake; going from 3 to 3 does not.
    return e.kind == "common" && e.state_after && *e.state_after == 3 &&
           (!e.state_before || *e.state_before != 3);
}

}  // namespace

void ModelBuilder::Suppressed(const Suppression& x) {
    auto it = open_.find(x.pid);
    bool own_pid = it != open_.end();
    if (!own_pid) {
        // A chatty line of another pid that names the audio server: the last start read.
        if (!NamesAudioHal(x.line) || last_pid_ < 0) return;
        it = open_.find(last_pid_);
        if (it == open_.end()) return;
    }
    Open& open = it->second;
    ModuleStart& s = run_->starts[open.start];
    LogGap g;
    g.identical = x.line.identical;
    g.count = AddLineCounts(0, x.line.count);
    g.t_ms = x.t_ms;
    g.stamp = x.stamp;
    g.tid = x.tid;
    g.source_line = x.source_line;
    g.before_record = run_->records.size();
    s.gaps.push_back(g);
    s.suppressed_lines = AddLineCounts(s.suppressed_lines, x.line.count);
    // Everything below raises counts, which is right only for copies of the last record; other
    // gaps are filed and left at that.
    if (!x.line.identical || !x.repeats_last_record || !own_pid || run_->records.empty()) return;
    ModuleRecord& r = run_->records.back();
    if (r.pid != x.pid) return;
    r.repeats = static_cast<uint32_t>(
            std::min<uint64_t>(AddLineCounts(r.repeats, x.line.count), UINT32_MAX));
    // The counts the repeated line adds to: the logger's polls of the open pass, its error group.
    if (r.format >= 0) {
        Fmt id = ModuleFormats()[static_cast<size_t>(r.format)].id;
        if (id == Fmt::kRtlogRetry && open.pass_open >= 0) {
            HealthPass& p = s.passes[static_cast<size_t>(open.pass_open)];
            p.idle_polls = AddCount(p.idle_polls, x.line.count);
            p.idle_polls_at_least = true;
        }
    }
    for (ErrorGroup& e : s.errors) {
        // A record with a known format belongs to the group whose first record has that format;
        // without one (negative) the message text decides. The range check comes first because it
        // guards the index.
        bool same = r.format >= 0 ? e.first_record < run_->records.size() &&
                                            run_->records[e.first_record].format == r.format
                                  : e.first_message == r.message;
        if (!same) continue;
        e.count = AddCount(e.count, x.line.count);
        e.at_least = true;
    }
}

// Walks wakes and passes forward together, which relies on both being in record order. Say wakes
// are at records 10 and 30, the one pass shown starts at 32, and an expire gap has before_record
// 15. The first wake has no pass before 30, and 15 lies after 10 and not past 30, so an unknown
// pass goes in; the second wake finds the pass at 32. They become numbers 1 and 2.
void ModelBuilder::ExpiredPasses(ModuleStart& s, const std::vector<ModuleRecord>& records) {
    std::vector<const LogGap*> expired;
    for (const LogGap& g : s.gaps) {
        if (!g.identical) expired.push_back(&g);
    }
    if (expired.empty()) return;
    std::vector<bool> explained(expired.size(), false);
    std::vector<HealthPass> passes;
    size_t next_pass = 0;
    for (size_t k = 0; k < s.events.size(); ++k) {
        if (!WakesMonitor(s.events[k])) continue;
        size_t from = s.events[k].record;
        size_t to = s.end_record;
        for (size_t j = k + 1; j < s.events.size(); ++j) {
            if (WakesMonitor(s.events[j])) {
                to = s.events[j].record;
                break;
            }
        }
        // The passes the log shows up to this wake, then whether one follows it.
        while (next_pass < s.passes.size() && s.passes[next_pass].first_record < from) {
            passes.push_back(s.passes[next_pass++]);
        }
        if (next_pass < s.passes.size() && s.passes[next_pass].first_record < to) continue;
        for (size_t e = 0; e < expired.size(); ++e) {
            const LogGap& g = *expired[e];
            // One gap accounts for one wake at most. before_record equal to from would put the gap
            // ahead of the wake's own record; equal to to, it still lies before the next wake.
            if (explained[e] || g.before_record <= from || g.before_record > to) continue;
            explained[e] = true;
            HealthPass p;
            p.unknown = true;
            p.tid = g.tid;
            p.t_begin = g.t_ms;
            p.t_end = g.t_ms;
            // A gap after the last record points one past the end, so the index is pulled back
            // onto a real record.
            p.first_record = std::min(g.before_record, records.empty() ? 0 : records.size() - 1);
            p.last_record = p.first_record;
            passes.push_back(p);
            break;
        }
    }
    while (next_pass < s.passes.size()) passes.push_back(s.passes[next_pass++]);
    for (size_t i = 0; i < passes.size(); ++i) passes[i].number = static_cast<int>(i) + 1;
    s.passes = std::move(passes);
    // A gap that no wake accounts for may still have hidden a pass.
    for (bool e : explained) {
        if (!e) s.passes_may_be_missing = true;
    }
}

}  // namespace evidence
