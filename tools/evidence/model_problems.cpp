// Errors grouped by kind, control problems and failures by what failed.
#include "model_builder.h"

#include <cctype>

#include "model_lines.h"

namespace evidence {

namespace {

// The kind an unknown error line is grouped under: its text with numbers replaced, decimal
// and "0x" hex alike (an address or a register word in each line would make every line a kind).
std::string Shape(const std::string& message) {
    std::string out;
    const size_t n = message.size();
    for (size_t i = 0; i < n;) {
        const auto digit = [&](size_t k) {
            return std::isdigit(static_cast<unsigned char>(message[k])) != 0;
        };
        const auto hex = [&](size_t k) {
            return std::isxdigit(static_cast<unsigned char>(message[k])) != 0;
        };
        // "0x" counts as a hex number when a hex digit follows it, and the test on i + 2 keeps
        // that look-ahead inside the message. In "0xyz" the lone 0 is replaced as a decimal number
        // and the rest stays: "#xyz".
        bool hex_number = message[i] == '0' && i + 2 < n &&
                          (message[i + 1] == 'x' || message[i + 1] == 'X') && hex(i + 2);
        if (hex_number) {
            for (i += 2; i < n && hex(i);) ++i;
        } else if (digit(i)) {
            while (i < n && digit(i)) ++i;
        } else {
            out += message[i++];
            continue;
        }
        // Two numbers cannot touch here, since a run ends at the first character that cannot
        // continue it, so the test matters for a '#' the message itself prints: "slot #12" becomes
        // "slot #", as "slot #" alone would.
        if (out.empty() || out.back() != '#') out += '#';
    }
    return out;
}

// The table's format with the caller's fixed name put in for its leading "%s", so that two callers
// sharing a text stay two kinds: "%s, failed to apply %s" becomes "cs35l41_speaker_vi, failed to
// apply %s". The index must be a matched one; it is not checked here.
std::string ExpandedFormat(int index) {
    const ModuleFormat& f = ModuleFormats()[static_cast<size_t>(index)];
    std::string text = f.format;
    if (f.step != nullptr && text.compare(0, 2, "%s") == 0) text = f.step + text.substr(2);
    return text;
}

}  // namespace

using namespace model;  // the builder's own vocabulary (model_lines.h)

// Takes one line in two independent steps: the priority decides whether it joins an error group,
// and the format alone decides whether it is also a control problem or a failure. Nothing is
// merged in the second step, so a lookup that fails on three retries leaves three entries.
void ModelBuilder::Problems(Open& open, ModuleStart& s, const ModuleRecord& r, Fmt id, size_t index,
                            const Fields& f) {
    bool error = r.prio == 'E' || r.prio == 'F' || (r.prio == 'W' && IsWarningFailure(id));
    if (error) {
        std::string kind = r.format >= 0 ? ExpandedFormat(r.format) : Shape(r.message);
        // Found by its kind, not by a walk over the start's groups: a log of many kinds of
        // unknown error lines would otherwise cost their number squared.
        auto known = open.error_kinds.find(kind);
        // The map holds positions in s.errors rather than pointers, because a push_back may move
        // the groups. For the same reason the pointer is taken again after a new group is added.
        ErrorGroup* group = known == open.error_kinds.end() ? nullptr : &s.errors[known->second];
        if (group == nullptr) {
            // The size before the push_back is the position the new group is about to get, so the
            // two steps must stay in this order.
            open.error_kinds.emplace(kind, s.errors.size());
            ErrorGroup g;
            g.kind = kind;
            g.prio = r.prio;
            g.first_message = r.message;
            g.first_record = index;
            s.errors.push_back(g);
            group = &s.errors.back();
        }
        group->count++;
    }
    auto control = [&](const std::string& name, int retry, const char* step) {
        ControlProblem c;
        c.name = name;
        c.retry_count = retry;
        c.step = step;
        c.record = index;
        s.controls.push_back(c);
    };
    auto failure = [&](const char* what, const std::string& target) {
        Failure fail;
        fail.what = what;
        fail.target = target;
        fail.message = r.message;
        fail.record = index;
        s.failures.push_back(fail);
    };
    switch (id) {
        case Fmt::kControlLookupFail:
            control(f["control"], static_cast<int>(Dec(f["retry"])), "lookup");
            break;
        case Fmt::kControlLoadFail:
            // This format prints no retry count, and -1 stands for that.
            control(f["control"], -1, "load");
            break;
        case Fmt::kShockControlMissing:
            control(f["control"], -1, "service");
            break;
        case Fmt::kFirmwarePathFail:
        case Fmt::kCalPathApplyFail:
        case Fmt::kCalPathResetFail:
        case Fmt::kUsConfigApplyFail:
        case Fmt::kUsConfigResetFail:
        case Fmt::kRotationApplyFail:
        case Fmt::kRotationResetFail:
        case Fmt::kViApplyFail:
        case Fmt::kViResetFail:
            // Each format behind these cases has a "path" field. A case added here needs one too,
            // since asking for a name its format lacks stops the program.
            failure("route", f["path"]);
            break;
        case Fmt::kCalPcmOpenFail:
        case Fmt::kViPcmOpenFail:
            failure("pcm", f["device"]);
            break;
        case Fmt::kCalPcmStartFail:
        case Fmt::kViPcmStartFail:
            failure("pcm", f["device"]);
            break;
        case Fmt::kCalPcmStopFail:
            failure("pcm", "");
            break;
        case Fmt::kControlsMixerNull:
        case Fmt::kPowerBadMixer:
            failure("mixer", "");
            break;
        case Fmt::kCalWriteFail:
        case Fmt::kRotationWriteFail:
        case Fmt::kUsBypassWriteFail:
        case Fmt::kHibernateSetFail:
        case Fmt::kShockSetFail:
        case Fmt::kBatterySetFail:
            failure("control-write", f["control"]);
            break;
        case Fmt::kAmpModeFail:
            // The format prints just the return code, so the control's name is given here.
            failure("control-write", "PCM Source");
            break;
        case Fmt::kControlReadFail:
        case Fmt::kRtlogReadFail:
            failure("control-read", f["control"]);
            break;
        default:
            break;
    }
}

}  // namespace evidence
