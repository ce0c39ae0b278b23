// The scenario of one module start: header, the card and host as the log shows them, init, then
// the host's calls in the log's order with the waits and sleeps that keep the module's threads in
// the same order, and each health pass's values set just before the playback start that wakes it.
#include "replay_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "replay_facts.h"
#include "replay_text.h"

namespace evidence {
namespace {

constexpr uint32_t kMissingControlWord = 0xffffffeau;  // CAL_SET_STATUS of a missing control
constexpr int kForever = 1000000;                      // mixer opens: more than any run makes
constexpr long long kMaxSleepMs = 86400000;            // the longest `sleep` a scenario takes
constexpr uint32_t kDefaultTempWord = 0x000A0000;
constexpr uint32_t kDefaultExcWord = 0x00010000;
constexpr int kLoggerCycles = 5;

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", v);
    return text;
}

// The card's control names: amplifier prefix, and the firmware's DSP controls under "DSP1
// Protection cd" (every one the replay sets is short enough to need no cut).
std::string AmpControl(int amp, const std::string& name) {
    static const char* const kPrefixes[] = {"", "R ", "L2 ", "R2 "};
    return std::string(kPrefixes[amp & 3]) + name;
}

std::string DspControl(int amp, const std::string& name) {
    return AmpControl(amp, "DSP1 Protection cd " + name);
}

std::string Bytes4(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", v);
    return text;
}

// The monitor's conversion of one logger sample, kept bit for bit (single precision).
uint32_t SampleUnits(uint32_t w1, uint32_t w3, uint32_t w5) {
    auto thousandths = [](uint32_t w) {
        return static_cast<uint32_t>(static_cast<double>(w) * (1.0 / 524288.0) * 1000.0);
    };
    float ohms;
    if (w1 == 0xFFFFFD) {
        ohms = thousandths(w5) > 100 ? 3.0f : (thousandths(w3) < 100 ? 1.0f : 100.0f);
    } else if (w1 == 0xFFFFFE) {
        ohms = 1.0f;
    } else {
        ohms = static_cast<float>(w1) * 5.857143f * 0.0001220703125f;
        if (ohms > 80.0f) ohms = 100.0f;
    }
    float scaled = ohms * 100000.0f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(scaled);
}

struct AmpState {
    std::optional<std::vector<uint32_t>> rtlog;
    bool never_ready = false;
    uint32_t temp = kDefaultTempWord;
    uint32_t exc = kDefaultExcWord;
    std::optional<uint32_t> heartbeat;  // fixed; counting until the first pass sets it
    bool enabled = true;
    std::map<std::string, uint32_t> cspl;
};

class Writer {
  public:
    Writer(const Run& run, size_t start, const ReplayOptions& options)
        : run_(run), s_(run.starts[start]), start_(start), options_(options) {}

    ReplayScript Write() {
        Read();
        std::string setup = SetUp();
        std::string body = Body();
        out_.scenario = Header() + setup + body;
        return std::move(out_);
    }

    // A start that follows `before` in the same process and the same scenario: the card, the
    // host and the module's process-lifetime state go on from it, so only what this start's log
    // shows differently is set, and what the start before injected is cleared first.
    ReplayScript WriteAfter(const Writer& before, size_t card_amps) {
        Read();
        for (int a = 0; a < 4; ++a) state_[a] = before.state_[a];
        std::string section = "\n# Module start " + std::to_string(s_.number) + " (log lines " +
                              std::to_string(Rec(first_).source_line) + " to " +
                              std::to_string(Rec(end_ - 1).source_line) + ", " +
                              std::to_string(out_.records) +
                              " lines of the module), in the same process.\n";
        std::string setup = Clear(before) + SetUp(card_amps, &before);
        std::string body = Body();
        for (const std::string& n : out_.notes) section += "#  - " + n + "\n";
        out_.scenario = section + setup + body;
        return std::move(out_);
    }

    // The start's last call was not a deinit, yet another start follows in the process.
    bool EndsOpen() const { return !deinit_done_ && !f_.init_failed; }

    // The scenario goes on with the starts after this one up to run.starts[last] (the header
    // then describes all of them).
    void HoldsUpTo(size_t last) { last_start_ = last; }

    size_t Speakers() const { return static_cast<size_t>(speakers_); }

  private:
    const ModuleRecord& Rec(size_t i) const { return run_.records[i]; }

    void Read() {
        f_ = ScanStart(run_, start_);
        first_ = s_.first_record;
        end_ = std::min(s_.end_record, run_.records.size());
        out_.records = end_ > first_ ? end_ - first_ : 0;
        speakers_ = SpeakerCount();
        for (const std::string& n : f_.notes) Note(n);
        AssignTriggers();
    }

    // Undoes the faults and host changes the start before set up, so that none of them reaches
    // into this start unless its own log shows it again.
    std::string Clear(const Writer& before) const {
        const ReplayFacts& b = before.f_;
        std::string s;
        for (const auto& [path, c] : b.route_failures) {
            s += "host route-fail " + ScenarioWord(path) + " off\n";
        }
        for (const auto& [what, c] : b.pcm_faults) {
            s += "card pcm " + what.substr(0, what.find(' ')) + " off\n";
        }
        for (const auto& [name, c] : b.write_failures) {
            s += "card fail " + ScenarioWord(name) + " write off\n";
        }
        for (const auto& [name, c] : b.read_failures) {
            s += "card fail " + ScenarioWord(name) + " read off\n";
        }
        for (const std::string& name : b.missing_order) {
            s += "card late " + ScenarioWord(name) + " 0\n";
        }
        if (b.mixer_open_failures > 0) s += "card mixer-open-fail off\n";
        if (b.uc_event_fail) s += "host event-client-fail usecase off\n";
        if (b.common_event_fail) s += "host event-client-fail common off\n";
        if (b.uc_free_fail > 0) s += "host event-client-free-fail usecase off\n";
        if (b.common_free_fail > 0) s += "host event-client-free-fail common off\n";
        if (b.route_null && !f_.route_null) s += "host route on\n";
        if (b.mixer_null && !f_.mixer_null) s += "host mixer on\n";
        if (b.throttle_refused && !f_.throttle_refused) s += "host throttle accept\n";
        if (b.thermal_refused && !f_.thermal_refused) s += "host thermal accept\n";
        for (const auto& [uc, value] : b.usecase_changes) {
            if (f_.usecase_changes.count(uc) == 0) {
                s += "host usecase " + std::to_string(uc) + " none\n";
            }
        }
        return s;
    }

    void Note(const std::string& text) {
        if (std::find(out_.notes.begin(), out_.notes.end(), text) == out_.notes.end()) {
            out_.notes.push_back(text);
        }
    }

    int SpeakerCount() {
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

    std::string Header() {
        std::string h;
        bool debug = false;
        size_t end = end_;
        size_t records = out_.records;
        std::string starts = "module start " + std::to_string(s_.number);
        if (last_start_ != SIZE_MAX) {
            const ModuleStart& last = run_.starts[last_start_];
            end = std::min(last.end_record, run_.records.size());
            records = 0;
            for (size_t k = start_; k <= last_start_; ++k) {
                const ModuleStart& one = run_.starts[k];
                records += std::min(one.end_record, run_.records.size()) - one.first_record;
            }
            starts = "module starts " + std::to_string(s_.number) + " to " +
                     std::to_string(last.number);
        }
        for (size_t i = first_; i < end; ++i)
            debug = debug || Rec(i).prio == 'D' || Rec(i).prio == 'V';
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
             std::to_string(options_.log_starts ? options_.log_starts : run_.starts.size()) +
             " (pid " + std::to_string(s_.pid) + ", log lines " + std::to_string(line_a) + " to " +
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

    // --- set-up ---------------------------------------------------------------------------

    // `before`: the start this one follows in the same process (the card is set up already, with
    // `card_amps` amplifiers).
    std::string SetUp(size_t card_amps = 0, const Writer* before = nullptr) {
        std::string s;
        std::string type = f_.amp_type == "cs35l43" ? "cs35l43" : "cs35l41";
        if (before == nullptr) {
            s += "card amps " + std::to_string(speakers_) + "\n";
            s += "card type " + type + "\n";
        } else {
            speakers_ = std::min(speakers_, static_cast<int>(card_amps));
        }
        if (f_.skip_load_firmware.value_or(false)) {
            s += "card firmware booted\n";
        } else {
            if (!f_.skip_load_firmware && !f_.firmware_load_lines && type == "cs35l41") {
                Note("whether the firmware was running is not in the log: it is started through "
                     "the paths");
            }
            s += "card firmware off\n";
        }
        s += CalFile(before);
        for (const auto& [uc, value] : f_.usecase_changes) {
            s += "host usecase " + std::to_string(uc) + " " + value + "\n";
        }
        if (f_.route_null) s += "host route none\n";
        if (f_.throttle_refused) s += "host throttle refuse\n";
        if (f_.thermal_refused) s += "host thermal refuse\n";
        if (f_.amp_mode_failures > 0) {
            // Only an input found in bypass makes bring-up write the mode; which inputs were is not
            // logged. Each failing input fails twice: to the DSP and back.
            Note("bring-up switched the inputs from bypass: every input starts in bypass");
            for (int a = 0; a < speakers_; ++a) {
                s += "card set " + ScenarioWord(AmpControl(a, "PCM Source")) + " 0\n";
            }
            int failing = std::max(1, f_.amp_mode_failures / 2);
            for (int a = 0; a < failing && a < speakers_; ++a) {
                s += "card fail " + ScenarioWord(AmpControl(a, "PCM Source")) + " write " +
                     std::to_string(f_.amp_mode_errno) + "\n";
            }
        }
        for (const std::string& change : f_.setup_extra) s += change + "\n";
        if (f_.mixer_null) s += "host mixer none\n";
        if (f_.uc_event_fail) {
            s += "host event-client-fail usecase " + std::to_string(*f_.uc_event_fail) + " 1\n";
        }
        if (f_.common_event_fail) {
            s += "host event-client-fail common " + std::to_string(*f_.common_event_fail) + " 1\n";
        }
        if (f_.uc_free_fail > 0 || f_.common_free_fail > 0) {
            Note("a failed event-client free does not log its result: -5 is injected");
        }
        if (f_.uc_free_fail > 0) {
            s += "host event-client-free-fail usecase -5 " + std::to_string(f_.uc_free_fail) + "\n";
        }
        if (f_.common_free_fail > 0) {
            s += "host event-client-free-fail common -5 " + std::to_string(f_.common_free_fail) +
                 "\n";
        }
        for (const auto& [path, c] : f_.route_failures) {
            s += "host route-fail " + ScenarioWord(path) + " " + std::to_string(c.value) + " " +
                 std::to_string(c.count) + "\n";
            if (c.value == -1) {
                Note("the result of a failed route path is not logged: -1 (an unknown path) is "
                     "injected for " +
                     path);
            }
        }
        for (const auto& [what, c] : f_.pcm_faults) {
            s += "card pcm " + what + " " + std::to_string(c.count) + "\n";
        }
        for (const auto& [name, c] : f_.write_failures) {
            s += "card fail " + ScenarioWord(name) + " write " + std::to_string(std::abs(c.value)) +
                 " " + std::to_string(c.count) + "\n";
        }
        for (const auto& [name, c] : f_.read_failures) {
            s += "card fail " + ScenarioWord(name) + " read " + std::to_string(std::abs(c.value)) +
                 " " + std::to_string(c.count) + "\n";
        }
        s += MissingControls();
        s += CalStatuses();
        if (f_.mixer_open_failures > 0) {
            s += "card mixer-open-fail " + std::to_string(f_.mixer_open_failures) + "\n";
        }
        return s + "\n";
    }

    // A later start decides its calibration file afresh: one the start before placed goes unless
    // this start places its own.
    std::string CalFile(const Writer* before = nullptr) {
        std::string s = OwnCalFile();
        if (before != nullptr && before->placed_file_ && !placed_file_) {
            s = "host calfile none\n" + s;
        }
        return s;
    }

    std::string OwnCalFile() {
        std::string s;
        if (f_.cal_open_failed) {
            // What stood at the path, as the open's error tells it.
            if (f_.cal_open_error == "Is a directory") {
                s += "host calfile dir\n";
            } else if (f_.cal_open_error == "Invalid argument") {
                s += "# The open was refused as not a regular file: a FIFO stands at the path.\n";
                s += "host calfile fifo\n";
            } else {
                if (f_.cal_open_error != "No such file or directory") {
                    Note("the calibration file could not be opened (" + f_.cal_open_error +
                         "): the replay has no file there");
                }
                s += "# The calibration file could not be opened on the phone: none is placed.\n";
            }
            return s;
        }
        out_.has_cal_file = true;
        std::vector<uint8_t>& bytes = out_.cal_file;
        if (f_.cal_bad_size) {
            bytes.assign(*f_.cal_bad_size, 0);
            Note("the calibration file's size (" + std::to_string(*f_.cal_bad_size) +
                 " bytes) is logged, not its contents: zeros");
        } else if (f_.cal_short_read) {
            bytes.assign(*f_.cal_short_read, 0);
            Note("the calibration file held " + std::to_string(*f_.cal_short_read) +
                 " bytes, fewer than the speakers need; its contents are not logged: zeros");
        } else if (!f_.cal_records.empty() || f_.cal_zero_record) {
            int records = speakers_;
            bool complete = true;
            for (int a = 0; a < records; ++a) {
                auto found = f_.cal_records.find(a);
                std::array<uint8_t, 24> r{};
                if (found != f_.cal_records.end()) {
                    r = found->second.Bytes();
                } else if (f_.cal_zero_record && *f_.cal_zero_record == a) {
                    // CAL_R 0 is what the log shows; the record's other words are not logged.
                    complete = false;
                } else {
                    complete = false;
                }
                bytes.insert(bytes.end(), r.begin(), r.end());
            }
            if (f_.cal_zero_record) {
                Note("speaker " + std::to_string(*f_.cal_zero_record) +
                     "'s record has CAL_R 0; its other words and the records after it are not "
                     "logged: zeros");
            } else if (!complete) {
                Note("some calibration records are not in the log: zeros stand for them");
            }
            out_.cal_file_complete = complete && !f_.cal_zero_record;
        } else if (f_.bringup_seen && f_.beginning_seen) {
            // The records are logged while the file is read; a bring-up without them had none.
            out_.has_cal_file = false;
            s += "# The bring-up shows no calibration record: no file is placed.\n";
            return s;
        } else {
            out_.has_cal_file = false;
            s += "# The log does not show the calibration file: none is placed.\n";
            Note("the calibration file is not in the log: the replay runs without one");
            return s;
        }
        s += "host calfile " + ScenarioWord(options_.cal_file_word) + "\n";
        placed_file_ = true;
        return s;
    }

    std::string MissingControls() {
        std::string s;
        for (const std::string& name : f_.missing_order) {
            const auto& seen = f_.missing[name];
            int last_retry = seen.back().second;
            s += "card late " + ScenarioWord(name) + " " + std::to_string(kForever) + "\n";
            if (last_retry >= 3) continue;
            // The lookup retried after its last failure and logged no other: it found the control
            // on the next mixer.
            std::string text = "cs35l41_load_controls: Failed to get ctl from " + name +
                               ", retry_mixer_count:" + std::to_string(last_retry);
            int nth = 0;
            for (size_t i = first_; i <= seen.back().first; ++i) nth += Rec(i).message == text;
            s += "on-log " + ScenarioWord(text) + " " + std::to_string(nth) + " card late " +
                 ScenarioWord(name) + " 0\n";
        }
        return s;
    }

    // Each speaker's CAL_SET_STATUS reads as runs of one value: the first run (after the zeros of
    // a check still settling, which the card's poll delay gives) set before init, each later one
    // the moment the line before its first read is logged.
    std::string CalStatuses() {
        std::string s;
        for (const auto& [amp, reads] : f_.cal_statuses) {
            bool missing = std::any_of(reads.begin(), reads.end(), [](const auto& r) {
                return r.first == kMissingControlWord;
            });
            if (missing) continue;
            std::vector<std::pair<uint32_t, size_t>> runs;  // value, first read
            std::vector<size_t> lengths;
            for (const auto& r : reads) {
                if (runs.empty() || runs.back().first != r.first) {
                    runs.push_back(r);
                    lengths.push_back(0);
                }
                lengths.back()++;
            }
            size_t k = 0;
            s += "card cal-status " + std::to_string(amp) + " ";
            if (runs.size() > 1 && runs[0].first == 0) {
                s += std::to_string(runs[1].first) + " " + std::to_string(lengths[0]) + "\n";
                k = 2;
            } else {
                s += std::to_string(runs[0].first) + "\n";
                k = 1;
            }
            for (; k < runs.size(); ++k) {
                s += OnLogAt(runs[k].second, first_,
                             "card cal-status " + std::to_string(amp) + " " +
                                     std::to_string(runs[k].first));
            }
        }
        return s;
    }

    // --- passes ---------------------------------------------------------------------------

    void AssignTriggers() {
        size_t after = first_;
        // Steps come in their records' order and each pass looks only after the one before
        // it: one walk over the steps serves all passes.
        size_t from = 0;
        for (ReplayPass& p : f_.passes) {
            size_t best = SIZE_MAX;
            while (from < f_.steps.size() && f_.steps[from].record < after) ++from;
            for (size_t k = from; k < f_.steps.size(); ++k) {
                const ReplayStep& st = f_.steps[k];
                if (st.record > p.last) break;
                if (!st.backend_start || triggered_.count(k)) continue;
                if (st.record < p.first) {
                    best = k;
                } else if (best == SIZE_MAX) {
                    best = k;
                    break;
                }
            }
            if (best != SIZE_MAX) {
                p.trigger = best;
                triggered_[best] = &p - &f_.passes[0];
            }
            after = p.last;
        }
    }

    std::string PassSetUp(const ReplayPass& p) {
        std::string s;
        // The amplifiers whose logger never got ready: five "retry_count: 3" lines each. The
        // line does not name the speaker: those without a reported impedance are taken first.
        int never = (p.retry_lines + kLoggerCycles - 1) / kLoggerCycles;
        std::vector<int> order;
        for (int a = 0; a < speakers_; ++a) {
            auto found = p.amps.find(a);
            bool off = found != p.amps.end() && found->second.rt_disabled >= kLoggerCycles;
            bool switched = found != p.amps.end() && found->second.disabled_seen;
            if (!off && !switched && (found == p.amps.end() || !found->second.impedance)) {
                order.push_back(a);
            }
        }
        size_t without = order.size();
        for (int a = 0; a < speakers_; ++a) {
            auto found = p.amps.find(a);
            bool off = found != p.amps.end() && found->second.rt_disabled >= kLoggerCycles;
            bool switched = found != p.amps.end() && found->second.disabled_seen;
            if (!off && !switched && found != p.amps.end() && found->second.impedance) {
                order.push_back(a);
            }
        }
        for (int a = 0; a < speakers_; ++a) {
            auto found = p.amps.find(a);
            bool off = found != p.amps.end() && found->second.rt_disabled >= kLoggerCycles;
            if (!off && found != p.amps.end() && found->second.disabled_seen) order.push_back(a);
        }
        if (never > 0 && static_cast<size_t>(never) != without) {
            pass_notes_.push_back(
                    "the logger lines of a pass do not name their speaker: speakers " +
                    std::to_string(never) + " of " + std::to_string(order.size()) +
                    " are taken as never ready");
        }
        std::vector<bool> never_ready(4, false);
        for (int k = 0; k < never && k < static_cast<int>(order.size()); ++k) {
            never_ready[order[k]] = true;
        }
        for (int a = 0; a < speakers_; ++a) {
            AmpState& st = state_[a];
            auto found = p.amps.find(a);
            ReplayAmpPass none;
            const ReplayAmpPass& ap = found != p.amps.end() ? found->second : none;
            if (never_ready[a] != st.never_ready) {
                s += "card rtlog-state " + std::to_string(a) +
                     (never_ready[a] ? " never" : " ready") + "\n";
                st.never_ready = never_ready[a];
            }
            if (ap.impedance) {
                uint32_t w[3];
                if (!ImpedanceWords(*ap.impedance, w)) {
                    pass_notes_.push_back("no logger words give impedance " +
                                          std::to_string(*ap.impedance) + ": the nearest is used");
                }
                std::vector<uint32_t> words(w, w + 3);
                if (!st.rtlog || *st.rtlog != words) {
                    s += "card rtlog " + std::to_string(a) + " " + Hex(w[0]) + " " + Hex(w[1]) +
                         " " + Hex(w[2]) + "\n";
                    st.rtlog = words;
                }
            }
            uint32_t temp = ap.temp_word.value_or(st.temp);
            uint32_t exc = ap.exc_word.value_or(st.exc);
            if (temp != st.temp || exc != st.exc) {
                s += "card bdlog " + std::to_string(a) + " " + Hex(temp) + " " + Hex(exc) + "\n";
                st.temp = temp;
                st.exc = exc;
            }
            if (ap.heartbeat && (!st.heartbeat || *st.heartbeat != *ap.heartbeat)) {
                s += "card heartbeat " + std::to_string(a) + " " + Hex(*ap.heartbeat) + "\n";
                st.heartbeat = ap.heartbeat;
            }
            for (const auto& [name, value] : ap.cspl) {
                if (st.cspl.count(name) && st.cspl[name] == value) continue;
                s += "card set " + ScenarioWord(DspControl(a, name)) + " " + Bytes4(value) + "\n";
                st.cspl[name] = value;
            }
            std::string enable = AmpControl(a, "Main AMP Enable Switch");
            bool off_all = ap.rt_disabled >= kLoggerCycles && ap.bd_disabled;
            bool off_later = ap.disabled_seen && !off_all;
            if (off_all && st.enabled) {
                s += "card set " + ScenarioWord(enable) + " 0\n";
                st.enabled = false;
            } else if (!ap.disabled_seen && !st.enabled) {
                s += "card set " + ScenarioWord(enable) + " 1\n";
                st.enabled = true;
            }
            if (off_later) {
                if (!st.enabled) {
                    s += "card set " + ScenarioWord(enable) + " 1\n";
                }
                s += OnLogBefore(p, ap.first_disabled, "card set " + ScenarioWord(enable) + " 0");
                st.enabled = false;
            }
        }
        for (const auto& [name, rf] : p.read_failures) {
            s += "card fail " + ScenarioWord(name) + " read " + std::to_string(std::abs(rf.first)) +
                 " " + std::to_string(rf.second) + "\n";
        }
        return s;
    }

    // A card change made the moment the line before record `target` on its thread is logged;
    // the trigger counts that line's text from record `from` on (where the scenario sets it).
    std::string OnLogAt(size_t target, size_t from, const std::string& command) {
        size_t prev = SIZE_MAX;
        for (size_t i = target; i-- > first_;) {
            if (Rec(i).tid == Rec(target).tid) {
                prev = i;
                break;
            }
        }
        if (prev == SIZE_MAX || prev < from) return command + "\n";
        int nth = 0;
        for (size_t i = from; i <= prev; ++i) nth += Rec(i).message == Rec(prev).message;
        std::string text = Rec(prev).message;
        for (char& c : text) {
            if (c == '\n') c = ' ';
        }
        // A multi-line message is matched by its beginning.
        bool multi = Rec(prev).message.find('\n') != std::string::npos;
        if (multi) text = Rec(prev).message.substr(0, Rec(prev).message.find('\n'));
        return std::string("on-log ") + (multi ? "prefix " : "") + ScenarioWord(text) + " " +
               std::to_string(nth) + " " + command + "\n";
    }

    std::string OnLogBefore(const ReplayPass& p, size_t target, const std::string& command) {
        size_t from =
                std::min(p.first, p.trigger != SIZE_MAX ? f_.steps[p.trigger].record : p.first);
        return OnLogAt(target, from, command);
    }

    // --- body -----------------------------------------------------------------------------

    std::string InitArgs() {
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

    void Sleep(std::string* body, double t) {
        double gap = t - last_time_;
        last_time_ = std::max(last_time_, t);
        double ms = 0;
        if (options_.speed > 0) {
            ms = gap / options_.speed;
        } else if (in_episode_) {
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
    static std::string CommandLine(const std::string& command) {
        if (command.find_first_of("\r\n") == std::string::npos) return command + "\n";
        return "# not replayed: a command with a line break: " + CommentText(command) + "\n";
    }

    void Unplaced(std::string* body, size_t upto) {
        for (; comment_next_ < upto && comment_next_ < end_; ++comment_next_) {
            if (f_.placed[comment_next_ - first_]) continue;
            const ModuleRecord& r = Rec(comment_next_);
            *body += "# not replayed: log line " + std::to_string(r.source_line) + ": " + r.prio +
                     " " + CommentText(r.tag) + ": " + CommentText(r.message) + "\n";
            out_.unplaced++;
        }
    }

    void Episodes(size_t upto) {
        for (; episode_next_ < upto && episode_next_ < end_; ++episode_next_) {
            const std::string& m = Rec(episode_next_).message;
            if (m == "UpdateTopSpeakerSetting: amcs start") in_episode_ = true;
            if (m == "UpdateTopSpeakerSetting: amcs stop" || m == "UpdateState: amcs stop") {
                in_episode_ = false;
            }
        }
    }

    // The wait for the end of pass k. `wait-pass` sees only a pass that publishes after it starts,
    // and a pass the scenario let run (a `wait-log` on its first line, a loaded single core) can
    // have ended by then. When the last mark was made for this very pass, its last line is
    // looked for since that mark instead, which finds it however early it came, and the threads
    // are then let settle as `wait-pass` would. A last line that is not the only one of its text
    // since the mark could be found too early: `wait-pass` then.
    std::string PassEndWait(size_t k) {
        const ReplayPass& p = f_.passes[k];
        if (marked_pass_ != k) return "wait-pass\n";
        const std::string& last = Rec(p.last).message;
        for (size_t i = f_.steps[p.trigger].record; i < p.last; ++i) {
            if (Rec(i).message == last) return "wait-pass\n";
        }
        return "wait-log " + ScenarioWord(last) + "\nwait-idle\n";
    }

    bool WaitsBefore(std::string* body, size_t record) {
        bool any = false;
        if (!wait_ready_done_ && f_.bringup_ended && f_.bringup_end < record && !deinit_done_) {
            *body += "wait-ready\n";
            wait_ready_done_ = true;
            last_time_ = std::max(last_time_, Rec(f_.bringup_end).t_ms);
            any = true;
        }
        // Passes end in order and their triggers come in order: the first pass not yet waited
        // for that is not ready is where the next call looks again.
        for (; wait_next_ < f_.passes.size(); ++wait_next_) {
            size_t k = wait_next_;
            const ReplayPass& p = f_.passes[k];
            if (waited_.count(k) || p.trigger == SIZE_MAX) continue;
            if (!emitted_.count(p.trigger) || p.last >= record) break;
            *body += PassEndWait(k);
            waited_[k] = true;
            last_time_ = std::max(last_time_, Rec(p.last).t_ms);
            any = true;
        }
        return any;
    }

    std::string Body() {
        std::string body;
        comment_next_ = first_;
        episode_next_ = first_;
        last_time_ = Rec(first_).t_ms;
        if (!f_.init_lines_seen && !f_.beginning_seen) {
            body += "# init's own lines are not in the log: its arguments are taken from what "
                    "the module did\n";
        }
        body += "init " + ScenarioWord(InitArgs()) + "\n";
        // The steps, with the deinit among them at its place.
        std::vector<ReplayStep> steps = f_.steps;
        size_t deinit_at = f_.deinit_record;
        for (size_t k = 0; k < steps.size(); ++k) {
            size_t rec = steps[k].record;
            if (deinit_at != SIZE_MAX && deinit_at < rec && !deinit_done_) EmitDeinit(&body);
            Unplaced(&body, rec);
            Episodes(rec);
            PassStartsBefore(&body, rec);
            WaitsBefore(&body, rec);
            if (triggered_.count(k)) {
                const ReplayPass& p = f_.passes[triggered_[k]];
                pass_notes_.clear();
                std::string set = PassSetUp(p);
                for (const std::string& n : pass_notes_) body += "# " + CommentText(n) + "\n";
                body += set;
            }
            for (const std::string& c : steps[k].comments) body += "# " + CommentText(c) + "\n";
            for (const std::string& c : steps[k].before) body += CommandLine(c);
            Sleep(&body, Rec(rec).t_ms);
            if (triggered_.count(k) && f_.passes[triggered_[k]].first > rec) {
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
                marked_pass_ = triggered_[k];
                pass_starts_.push_back(woke);
            }
            for (const std::string& c : steps[k].commands) body += CommandLine(c);
            emitted_[k] = true;
            // The next gap is measured from the call's last line: what the module itself took
            // is not slept again.
            size_t until = k + 1 < steps.size() ? steps[k + 1].record : end_;
            for (size_t i = rec; i < until; ++i) {
                if (Rec(i).tid == steps[k].tid) last_time_ = std::max(last_time_, Rec(i).t_ms);
            }
        }
        if (deinit_at != SIZE_MAX && !deinit_done_) EmitDeinit(&body);
        Unplaced(&body, end_);
        WaitsBefore(&body, SIZE_MAX);
        if (!wait_ready_done_ && !f_.init_failed && !deinit_done_) {
            body += "# the log ends before bring-up does: the replay lets it finish\n";
            body += "wait-ready\n";
        }
        if (!deinit_done_ && !f_.init_failed) {
            body += "# the log shows no shut-down: spkhost shuts the module down at the end\n";
        }
        return body;
    }

    // A pass runs only if the monitor thread wakes while the state is still playing. A host call
    // that the log shows after the pass had begun (a stop, say) waits for the pass's first line,
    // so that on a busy workstation it cannot reach the module before the monitor thread does.
    void PassStartsBefore(std::string* body, size_t record) {
        for (auto it = pass_starts_.begin(); it != pass_starts_.end();) {
            if (*it >= record) {
                ++it;
                continue;
            }
            *body += "wait-log " + ScenarioWord(Rec(*it).message) + "\n";
            it = pass_starts_.erase(it);
        }
    }

    void EmitDeinit(std::string* body) {
        Unplaced(body, f_.deinit_record);
        Episodes(f_.deinit_record);
        PassStartsBefore(body, f_.deinit_record);
        WaitsBefore(body, f_.deinit_record);
        Sleep(body, Rec(f_.deinit_record).t_ms);
        *body += "deinit\n";
        deinit_done_ = true;
    }

    const Run& run_;
    const ModuleStart& s_;
    size_t start_;
    ReplayOptions options_;
    ReplayFacts f_;
    ReplayScript out_;
    size_t first_ = 0;
    size_t end_ = 0;
    int speakers_ = 2;
    std::map<size_t, size_t> triggered_;  // step -> pass
    std::vector<size_t> pass_starts_;     // first records of woken passes not yet waited for
    std::map<size_t, bool> emitted_;      // steps written
    std::map<size_t, bool> waited_;       // passes waited for
    size_t wait_next_ = 0;                // passes before it are waited for or never will be
    size_t marked_pass_ = SIZE_MAX;       // the pass the last `mark` was made for
    AmpState state_[4];
    std::vector<std::string> pass_notes_;
    size_t comment_next_ = 0;
    size_t episode_next_ = 0;
    bool in_episode_ = false;
    bool wait_ready_done_ = false;
    bool deinit_done_ = false;
    bool placed_file_ = false;  // the set-up places the calibration file
    size_t last_start_ = SIZE_MAX;
    double last_time_ = 0;
};

}  // namespace

bool ImpedanceWords(uint32_t impedance, uint32_t words[3]) {
    words[0] = 0;
    words[1] = 0;
    words[2] = 0;
    if (impedance == 100000u) {
        words[0] = 0xFFFFFE;
        return true;
    }
    if (impedance == 300000u) {
        words[0] = 0xFFFFFD;
        words[2] = 0x10000;  // a W5 above 0.1 marks the out-of-range code
        return true;
    }
    if (impedance == 10000000u) {
        words[0] = 0xFFFFFD;
        words[1] = 0x10000;  // a W3 of 0.1 or more marks the open load
        return true;
    }
    // W1 is the impedance in units of 5.857143 * 2^-13 ohm; search around the quotient.
    double guess = static_cast<double>(impedance) / 100000.0 / (5.857143 * 0.0001220703125);
    long long centre = std::llround(guess);
    uint32_t best = 0;
    long long best_diff = -1;
    for (long long w = centre - 4; w <= centre + 4; ++w) {
        if (w < 0 || w >= 0xFFFFFD) continue;
        uint32_t got = SampleUnits(static_cast<uint32_t>(w), 0, 0);
        long long diff =
                std::llabs(static_cast<long long>(got) - static_cast<long long>(impedance));
        if (best_diff < 0 || diff < best_diff) {
            best_diff = diff;
            best = static_cast<uint32_t>(w);
        }
        if (diff == 0) break;
    }
    words[0] = best;
    return best_diff == 0;
}

bool ReplayBeginsInLog(const Run& run, size_t start) {
    return start < run.starts.size() && ScanStart(run, start).beginning_seen;
}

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
    return Writer(run, start, options).Write();
}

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
    std::vector<std::unique_ptr<Writer>> writers;
    writers.push_back(std::make_unique<Writer>(run, starts[0], options));
    writers[0]->HoldsUpTo(starts.back());
    ReplayScript out = writers[0]->Write();
    size_t card_amps = writers[0]->Speakers();
    for (size_t k = 1; k < starts.size(); ++k) {
        if (writers.back()->EndsOpen()) {
            out.scenario += "# the log shows no shut-down before the next start: it is made here\n";
            out.scenario += "deinit\n";
        }
        writers.push_back(std::make_unique<Writer>(run, starts[k], options));
        ReplayScript part = writers.back()->WriteAfter(*writers[k - 1], card_amps);
        out.scenario += part.scenario;
        out.records += part.records;
        out.unplaced += part.unplaced;
        for (const std::string& n : part.notes) {
            if (std::find(out.notes.begin(), out.notes.end(), n) == out.notes.end()) {
                out.notes.push_back(n);
            }
        }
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
            out.scenario += "# " + note + "\n";
        }
    }
    return out;
}

}  // namespace evidence
