// Health passes: the logger's and the maxima's lines of one monitor pass, per speaker.
#include "model_builder.h"

#include "model_lines.h"

namespace evidence {

using namespace model;  // the builder's own vocabulary (model_lines.h)

// Groups the logger's and the maxima's lines into numbered passes and files their values by
// speaker. Health decides for each line whether it continues the open pass or begins another,
// judging by thread, step order and the values already held. ClosePass forgets the open pass when
// a start is torn down, superseded or finished. Both share open.pass_open and open.pass_had_bdlog,
// which must be reset together. Without pass values, a pass's speakers are kept until it is over,
// because the test for the next pass reads them.
void ModelBuilder::ClosePass(Open& open, ModuleStart& s) {
    if (!pass_values_ && open.pass_open >= 0) {
        std::vector<SpeakerHealth>().swap(s.passes[static_cast<size_t>(open.pass_open)].speakers);
    }
    open.pass_open = -1;
    open.pass_had_bdlog = false;
}

void ModelBuilder::Health(Open& open, ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                          const Fields& f) {
    bool rt = id == Fmt::kRtlogRetry || id == Fmt::kRtlogReadFail || id == Fmt::kImpedance;
    bool bd = id == Fmt::kMaxTemp || id == Fmt::kMaxExc || id == Fmt::kHeartbeat ||
              id == Fmt::kCsplWord;
    if (id == Fmt::kAmpDisabled) {
        rt = f["step"] == "cs35l41_rtlogger_data_analysis";
        bd = f["step"] == "cs35l41_bdlogger_data_analysis";
    }
    if (!rt && !bd) return;
    // The per-speaker lines name their speaker; the logger's poll and read lines do not.
    std::string position;
    // Asking Fields for a name the format lacks aborts, so only formats with a position are asked.
    // For the rest it stays empty and amp becomes -1.
    if (id == Fmt::kAmpDisabled || id == Fmt::kImpedance || bd) position = f["position"];
    int amp = PositionIndex(position);
    HealthPass* pass =
            open.pass_open >= 0 ? &s.passes[static_cast<size_t>(open.pass_open)] : nullptr;
    bool fresh = pass == nullptr || pass->tid != r.tid;
    // The logger step comes before the maxima: a logger line after maxima is the next pass, and
    // so is a speaker's second value of the same kind.
    if (pass && rt && open.pass_had_bdlog) fresh = true;
    if (pass && amp >= 0) {
        const SpeakerHealth* h = pass->Find(amp);
        if (h) {
            if (id == Fmt::kImpedance && (h->impedance || open.pass_had_bdlog)) fresh = true;
            // With a temperature already held for Left/Top, another one for Left/Top begins a
            // pass, while one for Right/Bottom joins the open pass.
            if (id == Fmt::kMaxTemp && h->temp_word) fresh = true;
            if (id == Fmt::kMaxExc && h->exc_word) fresh = true;
            if (id == Fmt::kHeartbeat && h->heartbeat) fresh = true;
        }
    }
    if (fresh) {
        // Swapping with an empty vector gives the memory back, which clear() would not.
        if (pass && !pass_values_) std::vector<SpeakerHealth>().swap(pass->speakers);
        HealthPass p;
        p.number = static_cast<int>(s.passes.size()) + 1;
        p.tid = r.tid;
        p.t_begin = r.t_ms;
        p.first_record = index;
        s.passes.push_back(p);
        open.pass_open = static_cast<int>(s.passes.size()) - 1;
        open.pass_had_bdlog = false;
        // The push_back may have moved the passes, so the old pointer must not be used after it.
        pass = &s.passes.back();
    }
    pass->t_end = r.t_ms;
    pass->last_record = index;
    if (bd) open.pass_had_bdlog = true;
    // A line without a known position still extends the pass, but has no speaker to store a value
    // in.
    SpeakerHealth* h = amp >= 0 ? pass->Speaker(amp, position) : nullptr;
    switch (id) {
        case Fmt::kRtlogRetry:
            pass->idle_polls++;
            break;
        case Fmt::kRtlogReadFail:
            pass->read_errors.push_back(r.message);
            break;
        case Fmt::kImpedance:
            if (h) h->impedance = static_cast<uint32_t>(Dec(f["impedance"]));
            break;
        case Fmt::kMaxTemp:
            if (h) {
                h->temp_word = Hex(f["word"]);
                h->temperature_c = Real(f["celsius"]);
            }
            break;
        case Fmt::kMaxExc:
            if (h) {
                h->exc_word = Hex(f["word"]);
                h->excursion_mm = Real(f["mm"]);
            }
            break;
        case Fmt::kHeartbeat:
            if (h) h->heartbeat = Hex(f["word"]);
            break;
        case Fmt::kCsplWord:
            if (h) {
                const std::string& fmt =
                        ModuleFormats()[static_cast<size_t>(r.format)].format;  // names the word
                // Cuts from "CSPL_" up to the next space, so "CSPL_X 0x%x" would give the key
                // "CSPL_X". A format of this kind must contain "CSPL_", or substr throws.
                size_t at = fmt.find("CSPL_");
                std::string word = fmt.substr(at, fmt.find(' ', at) - at);
                h->cspl[word] = Hex(f["word"]);
            }
            break;
        case Fmt::kAmpDisabled:
            if (h) h->disabled = true;
            break;
        default:
            break;
    }
}

}  // namespace evidence
