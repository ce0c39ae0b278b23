// Scenario language reference.
//
// A scenario is a text file of commands, one a line. Blanks separate words; double quotes group
// words into one (escapes \" \\ \n \t \r); '#' outside quotes starts a comment. Numbers are decimal
// or 0x hex and may be negative. AMP is an amplifier index (0 to 3, and below the card's number of
// amplifiers), MS a time in milliseconds (0 to 86400000), COUNT a number of occurrences (0 to
// 2147483647). Every number is bounded by its use: words of the card and event payloads are 32
// bits (-2147483648 to 4294967295), ids, devices and results 32-bit signed numbers, ERRNO -4095
// to 4095, OHMS 0 to 1e6, AMPS any float (-3.4028235e38 to 3.4028235e38, or inf / -inf: a host can
// hand the service any value and what the module makes of it is for a scenario to show), `card add`
// takes 1 to 65536 values; a number out of its bounds is refused like a syntax error. The whole
// file is parsed before anything runs: a syntax error exits 2 naming FILE:LINE. Header lines "#!
// spkhost: OPTIONS" give spkhost options (the command line wins; relative paths are looked up in
// the working directory, then the repository root). A header takes only the options that shape the
// simulated world: --amps, --type,
// --args, --cal,
// --paths, --deviation and -v. Options that load code or write files (--module, --root, --trace,
// --timeline and every other) come from the command line alone, since a scenario is a file that
// users pass around; a header naming one is refused with FILE:LINE (exit 2).
// "#! expect-exit: N" and "#! expect-output: REGEX" tell the test harness what the run must give.
//
// Card and host set-up (the card and host are created before the first command that needs them,
// from --amps/--type and the `card amps`/`card type`/`card firmware`/`card e-boost` lines before
// it; `card amps` and `card type` may only appear before that point):
//   card amps N                      1 to 4 amplifiers
//   card type cs35l41|cs35l43
//   card firmware booted|off         protection firmware running at creation, or booted/stopped now
//   card cal-status AMP V|auto [POLLS]   CAL_SET_STATUS settles to V (auto: the model's own rule),
//                                    after POLLS reads during a calibration playback
//   card rtlog AMP W1 W3 W5          RTLOG_DATA words
//   card impedance AMP OHMS          RTLOG_DATA words of that impedance
//   card rtlog-state AMP ready [READS] | never | V
//                                    logger readiness: 2 ms after each trigger and from read
//                                    READS on (default 1), never, or a fixed RTLOG_STATE word
//   card bdlog AMP TEMP EXC          BDLOG_MAX_TEMP and BDLOG_MAX_EXC words
//   card heartbeat AMP V|counting
//   card power AMP RAW               SPK_OUTPUT_POWER word
//   card set "CTL" VALUE...          integers, enum item text or index, or hex bytes; a control
//                                    the card lacks, or a value it refuses, is an error (exit 2)
//   card remove "CTL"                a control the card lacks is an error (exit 2)
//   card add "CTL" bool|int|bytes N | enum ITEM...   adds a control of N values (or those items)
//   card late "CTL" OPENS            hidden from the next OPENS mixer opens
//   card fail "CTL" read|write ERRNO|off [COUNT]     reads or writes fail with -ERRNO
//   card mixer-open-fail [COUNT]|off
//   card e-boost                     adds the "E Boost Peak Current Limit" control
//   card pcm DEV open-fail|not-ready|start-fail|off [COUNT]
//                                    the device's opens fail ("cannot open device"), its opens
//                                    give a handle that is not ready ("cannot set hw params"), or
//                                    its starts fail
//   host usecase ID DEV|none         the use case's PCM device, or the use case removed
//   host event-client-fail usecase|common RET|off [COUNT]
//   host event-client-free-fail usecase|common RET|off [COUNT]
//                                    freeing that client returns RET; the client is unregistered
//                                    all the same, and no free touches the module's handle
//   host route none|on               get_audio_route gives null (or the route again)
//   host apply "PATH", host reset "PATH"   the host's own route changes; the result is the path's:
//                                    0 whenever the path exists (a failed control write inside it
//                                    is not even logged, as on a device), -1 for an unknown path
//   host route-fail "PATH" RET|off [COUNT]   the path's calls (the module's too) return RET
//                                    without writing: the way to make a path call itself fail
//   host mixer none|on               get_mixer gives null (or the shared mixer again)
//   host calfile FILE|none|fifo|dir  places FILE as the calibration file under the root, or
//                                    removes it, or puts a FIFO or an empty directory in its
//                                    place (FILE: working directory, scenario's folder, or the
//                                    repository root; a quoted "none", "fifo" or "dir" is a file)
//   host notifier none|on            init is given a null notifier (or the host's again)
//   host telephony auto|on|off
//   host throttle refuse|accept, host thermal refuse|accept
//
// Lifecycle:
//   init [ARGS]                      the module's init (ARGS default --args); result: its return
//   wait-ready [MS]                  until the calibration thread has logged its last line since
//                                    the last init and has ended, and the module's other threads
//                                    wait (so that the monitor thread takes the next playback
//                                    start); default 10000 ms, a timeout fails
//   deinit                           the module's deinit; result: its return (a scenario that
//                                    ends after a successful init without deinit is shut down)
//   dump                             the module's dump, printed; traced as `dump`
//   dump slow [BYTES]                the dump into a pipe that is nearly full, as a dumpsys that
//                                    reads late: it takes BYTES more (default 0, below the pipe's
//                                    size, one page), then each write waits for the reader, which
//                                    reads only at the next `join` (or the scenario's end). Without
//                                    `&` the dump runs on a host thread of its own and the scenario
//                                    reads once every other thread waits, then goes on once the
//                                    dump has returned
//
// Overlapping host calls:
//   COMMAND &                        a host call (init, deinit, dump, an event or a service) on a
//                                    host thread of its own; the scenario goes on at once, once the
//                                    call's `cmd` event is traced (with "overlap":true, on the
//                                    call's thread; `cmd.end` follows there when it returns). An
//                                    event is then delivered from that thread through the host's
//                                    event thread, as usual. Its result, its dump and its service
//                                    line count only once it is joined
//   join                             waits for every call started with `&` and not yet joined,
//                                    after letting their slow readers read; the checks that follow
//                                    see their effects, and the last result is that of the last
//                                    call started (each call's own result is printed as it
//                                    returns). The scenario's end joins too, before its deinit
//
// Events (each delivered on the host's event thread; the next command runs once the module's
// callback has returned; result: the delivery's return, -2 when no client took it):
//   common ID VALUE|null             a common event with a one-word payload, or a null payload
//   usecase pre-active|post-deactive|ID [USECASE]   a use-case event (default use case 10)
//   backend-start DEV, backend-stop DEV, backend-remove DEV   common events 2, 4 and 3
//   phone-mode M, rotation DEG, hibernate V                   common events 7, 8 and 12
//
// Services (each prints its result, which becomes the last result; `none` when the module has not
// handed that service to the host):
//   proximity V                      a reading on the proximity thread; result: the callback's
//   current-limit AMPS               BatteryThrottleControl::SetCurrentLimit
//   current-limit?                   BatteryThrottleControl::GetCurrentLimit; result: amperes
//   speaker-power?                   SpeakerPowerWrapper::GetSpeakerPower; result: the list
//
// Time:
//   sleep MS
//   wait-pass [MS]                   until a health pass publishes its heartbeats property after
//                                    the command starts and the module's threads wait again
//                                    (default 10000 ms; a timeout fails)
//   wait-log "TEXT" [MS] [NTH]       until a log line TEXT arrives since the last mark (the NTH
//                                    such line, 1 by default)
//   wait-idle [MS]                   until every thread but the scenario's sleeps or waits
//
// Checks (trace checks look at what happened since the last `mark`, or the start). A failed check
// prints FILE:LINE, what was expected and what was found, and makes the exit code 1; the scenario
// goes on.
//   mark
//   expect log [PRIO] [TAG] "TEXT"   a log line whose whole message is TEXT (PRIO: D/I/W/E,
//   expect no-log [PRIO] [TAG] "TEXT"    DEBUG/INFO/WARN/ERROR or 3 to 6)
//   expect ctl "CTL" VALUE...        current value: integers (one for every element, or one per
//                                    element), enum text or index, or hex bytes (a 4-byte DSP
//                                    control also takes its big-endian word as a number: 2, 0x2)
//   expect no-ctl "CTL"              the card has no such control now
//   expect route applied|reset "PATH"      a successful route.apply / route.reset of PATH
//   expect no-route applied|reset "PATH"   none, successful or not
//   expect prop NAME "VALUE"         current value ("" for unset)
//   expect metric W0 ... W8          a notifier record with these words (* matches any word)
//   expect no-metric                 no notifier record
//   expect result VALUE...|empty     the last result (numbers compare as numbers; `empty` for a
//                                    result of no words, as `current-limit AMPS` gives)
//   expect dump "TEXT", expect no-dump "TEXT"   the last dump contains TEXT (or does not)
//   expect count EV N|>=N|<=N [KEY=VALUE...]   trace events EV whose fields match (a field as
//                                    text: numbers in decimal, booleans true/false)
//   expect order EV [KEY=VALUE...] then EV [KEY=VALUE...] [then ...]
//                                    such trace events happened in this order (others between)
//
// Triggers:
//   on-log [prefix] "TEXT" [NTH] COMMAND...
//                                    when the NTH (default 1st) log line whose message is TEXT
//                                    (or begins with it, with `prefix`) arrives after this
//                                    command, run COMMAND (a `card` set-up command other than
//                                    amps/type) on the logging thread before the module goes on:
//                                    e.g. to change an amplifier between two cycles of a health
//                                    pass. Every line is seen, DEBUG included; each trigger fires
//                                    once. An error of COMMAND is printed but cannot stop the
//                                    scenario.
//
// Output: the log in logcat's threadtime layout (INFO and above; DEBUG with -v, which also shows
// each command as it starts), "[LINE] COMMAND -> RESULT" for init, deinit and each service (and
// for a failed `host apply`/`host reset` or an event no client took), each dump between "----"
// lines, a "health pass N:" line with the four published values after each pass, and a closing
// summary: per speaker the calibration record's ohms and CAL_SET_STATUS, then the published
// impedance, temperature, excursion and heartbeat; the number of passes; every property set; the
// services' results; the checks that held and failed.
#include "scenario.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace spkhost {
namespace {

// An argument signature is a list of blank-separated slots. A slot is alternatives separated by
// '|': a letter of kNumberKinds or kRealKinds a number within that kind's bounds, S any word,
// anything else a literal word. A slot ending in '?' is optional (and so are the slots after it);
// a last slot ending in "..." takes one or more words, one ending in '*' any number.
struct CommandSpec {
    const char* name;
    Op op;
    const char* signature;
};

// Every number is bounded by what its use allows, so that a value no command can use is a
// FILE:LINE error instead of a wrapped word, an overflowing deadline or an allocation that
// aborts.
struct NumberKind {
    const char* letter;
    const char* what;
    int64_t min;
    int64_t max;
};

constexpr int64_t kMaxMs = 86400000;  // a day: no scenario waits longer
constexpr int64_t kMaxControlValues = 65536;

const NumberKind kNumberKinds[] = {
        {"N", "a number", INT64_MIN, INT64_MAX},
        {"A", "an amplifier", 0, 3},
        // A DSP or payload word, written signed or unsigned (-1 and 0xffffffff alike).
        {"W", "a 32-bit word", INT32_MIN, UINT32_MAX},
        {"I", "a 32-bit number", INT32_MIN, INT32_MAX},
        {"C", "a count", 0, INT32_MAX},
        {"M", "a time in ms", 0, kMaxMs},
        {"E", "an errno", -4095, 4095},
        {"D", "a PCM device", 0, INT32_MAX},
};

struct RealKind {
    const char* letter;
    const char* what;
    double min;
    double max;
    bool infinite;  // inf and -inf are values too
};

const RealKind kRealKinds[] = {
        {"R", "a real number", -1e300, 1e300, false},
        // Sizes a simulated measurement: bounded like the card's words.
        {"O", "a resistance in ohms", 0, 1e6, false},
        // Handed over as a float: every float the service's C++ API can receive, nothing sized
        // by it on our side.
        {"L", "a current in amperes", -FLT_MAX, FLT_MAX, true},
};

bool RealFits(const RealKind& kind, double v) {
    if (std::isinf(v)) return kind.infinite;
    return v >= kind.min && v <= kind.max;
}

const NumberKind* FindNumberKind(const std::string& letter) {
    for (const NumberKind& kind : kNumberKinds) {
        if (letter == kind.letter) return &kind;
    }
    return nullptr;
}

const RealKind* FindRealKind(const std::string& letter) {
    for (const RealKind& kind : kRealKinds) {
        if (letter == kind.letter) return &kind;
    }
    return nullptr;
}

const CommandSpec kCommands[] = {
        {"card amps", Op::CardAmps, "N"},
        {"card type", Op::CardType, "cs35l41|cs35l43"},
        {"card firmware", Op::CardFirmware, "booted|off"},
        {"card cal-status", Op::CardCalStatus, "A W|auto C?"},
        {"card rtlog", Op::CardRtlog, "A W W W"},
        {"card impedance", Op::CardImpedance, "A O"},
        {"card rtlog-state", Op::CardRtlogState, "A ready|never|W C?"},
        {"card bdlog", Op::CardBdlog, "A W W"},
        {"card heartbeat", Op::CardHeartbeat, "A W|counting"},
        {"card power", Op::CardPower, "A W"},
        {"card set", Op::CardSet, "S S..."},
        {"card remove", Op::CardRemove, "S"},
        {"card add", Op::CardAdd, "S bool|int|bytes|enum S..."},
        {"card late", Op::CardLate, "S C"},
        {"card fail", Op::CardFail, "S read|write E|off C?"},
        {"card mixer-open-fail", Op::CardMixerOpenFail, "C|off?"},
        {"card e-boost", Op::CardEBoost, ""},
        {"card pcm", Op::CardPcm, "D open-fail|not-ready|start-fail|off C?"},
        {"host usecase", Op::HostUsecase, "I I|none"},
        {"host event-client-fail", Op::HostEventClientFail, "usecase|common I|off C?"},
        {"host event-client-free-fail", Op::HostEventClientFreeFail, "usecase|common I|off C?"},
        {"host route", Op::HostRoute, "none|on"},
        {"host apply", Op::HostApply, "S"},
        {"host reset", Op::HostReset, "S"},
        {"host route-fail", Op::HostRouteFail, "S I|off C?"},
        {"host mixer", Op::HostMixer, "none|on"},
        {"host calfile", Op::HostCalfile, "S"},
        {"host notifier", Op::HostNotifier, "none|on"},
        {"host telephony", Op::HostTelephony, "auto|on|off"},
        {"host throttle", Op::HostThrottle, "refuse|accept"},
        {"host thermal", Op::HostThermal, "refuse|accept"},
        {"init", Op::Init, "S?"},
        {"wait-ready", Op::WaitReady, "M?"},
        {"deinit", Op::Deinit, ""},
        {"dump", Op::Dump, "slow? C?"},
        {"join", Op::Join, ""},
        {"common", Op::Common, "I W|null"},
        {"usecase", Op::Usecase, "pre-active|post-deactive|I I?"},
        {"backend-start", Op::BackendStart, "W"},
        {"backend-stop", Op::BackendStop, "W"},
        {"backend-remove", Op::BackendRemove, "W"},
        {"phone-mode", Op::PhoneMode, "W"},
        {"rotation", Op::Rotation, "W"},
        {"hibernate", Op::Hibernate, "W"},
        {"proximity", Op::Proximity, "I"},
        {"current-limit", Op::CurrentLimitSet, "L"},
        {"current-limit?", Op::CurrentLimitGet, ""},
        {"speaker-power?", Op::SpeakerPowerGet, ""},
        {"sleep", Op::Sleep, "M"},
        {"wait-pass", Op::WaitPass, "M?"},
        {"wait-log", Op::WaitLog, "S M? C?"},
        {"wait-idle", Op::WaitIdle, "M?"},
        {"mark", Op::Mark, ""},
        {"expect log", Op::ExpectLog, "S S? S?"},
        {"expect no-log", Op::ExpectNoLog, "S S? S?"},
        {"expect ctl", Op::ExpectCtl, "S S..."},
        {"expect no-ctl", Op::ExpectNoCtl, "S"},
        {"expect route", Op::ExpectRoute, "applied|reset S"},
        {"expect no-route", Op::ExpectNoRoute, "applied|reset S"},
        {"expect prop", Op::ExpectProp, "S S"},
        {"expect metric", Op::ExpectMetric, "S S S S S S S S S"},
        {"expect no-metric", Op::ExpectNoMetric, ""},
        {"expect result", Op::ExpectResult, "S..."},
        {"expect dump", Op::ExpectDump, "S"},
        {"expect no-dump", Op::ExpectNoDump, "S"},
        {"expect count", Op::ExpectCount, "S S S*"},
        {"expect order", Op::ExpectOrder, "S S*"},
        {"on-log", Op::OnLog, "S S..."},
};

std::vector<std::string> SplitBlank(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') i++;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') i++;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

std::vector<std::string> SplitAlternatives(const std::string& slot) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= slot.size(); i++) {
        if (i == slot.size() || slot[i] == '|') {
            out.push_back(slot.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool WordFits(const std::string& alternative, const Word& word) {
    if (alternative == "S") return true;
    if (const NumberKind* kind = FindNumberKind(alternative)) {
        int64_t v;
        return ParseInt(word.text, &v) && v >= kind->min && v <= kind->max;
    }
    if (const RealKind* kind = FindRealKind(alternative)) {
        double v;
        return ParseReal(word.text, &v) && RealFits(*kind, v);
    }
    return word.text == alternative;
}

// For a number that does not fit any alternative of a slot: which bound it breaks, or "" when the
// word is no number (or the slot takes none).
std::string OutOfRange(const std::string& slot, const Word& word) {
    for (const std::string& alt : SplitAlternatives(slot)) {
        int64_t i;
        double r;
        if (const NumberKind* kind = FindNumberKind(alt)) {
            if (!ParseInt(word.text, &i)) continue;
            return word.text + " is out of range for " + kind->what + " (" +
                   std::to_string(kind->min) + " to " + std::to_string(kind->max) + ")";
        }
        if (const RealKind* kind = FindRealKind(alt)) {
            if (!ParseReal(word.text, &r)) continue;
            char bounds[64];
            std::snprintf(bounds, sizeof(bounds), " (%g to %g)", kind->min, kind->max);
            return word.text + " is out of range for " + kind->what + bounds;
        }
    }
    return "";
}

std::string Describe(const std::string& slot) {
    std::string out;
    for (const std::string& alt : SplitAlternatives(slot)) {
        if (!out.empty()) out += " or ";
        if (FindNumberKind(alt) != nullptr) {
            out += "a number";
        } else if (FindRealKind(alt) != nullptr) {
            out += "a real number";
        } else if (alt == "S") {
            out += "a word";
        } else {
            out += "\"" + alt + "\"";
        }
    }
    return out;
}

// Checks args against the signature; *error says which word does not fit.
bool CheckSignature(const char* signature, const std::vector<Word>& args, std::string* error) {
    std::vector<std::string> slots = SplitBlank(signature);
    size_t a = 0;
    for (size_t s = 0; s < slots.size(); s++) {
        std::string slot = slots[s];
        bool optional = false, repeated = false;
        if (slot.size() > 3 && slot.compare(slot.size() - 3, 3, "...") == 0) {
            repeated = true;
            slot.resize(slot.size() - 3);
        } else if (slot.back() == '*') {
            optional = repeated = true;
            slot.pop_back();
        } else if (slot.back() == '?') {
            optional = true;
            slot.pop_back();
        }
        if (a >= args.size()) {
            if (optional) return true;
            *error = "missing " + Describe(slot);
            return false;
        }
        std::vector<std::string> alternatives = SplitAlternatives(slot);
        do {
            bool fits = false;
            for (const std::string& alt : alternatives) fits = fits || WordFits(alt, args[a]);
            if (!fits) {
                *error = OutOfRange(slot, args[a]);
                if (error->empty()) {
                    *error = "expected " + Describe(slot) + ", found \"" + args[a].text + "\"";
                }
                return false;
            }
            a++;
        } while (repeated && a < args.size());
    }
    if (a < args.size()) {
        *error = "unexpected \"" + args[a].text + "\"";
        return false;
    }
    return true;
}

// Checks that go beyond the signature.
bool CheckArguments(const Command& command, std::string* error) {
    const std::vector<Word>& args = command.args;
    int64_t n = 0;
    switch (command.op) {
        case Op::CardAmps:
            ParseInt(args[0].text, &n);
            if (n < 1 || n > 4) {
                *error = "card amps takes 1 to 4";
                return false;
            }
            return true;
        case Op::ExpectLog:
        case Op::ExpectNoLog: {
            int prio;
            if (args.size() == 3 && !ParsePriority(args[0].text, &prio)) {
                *error = "\"" + args[0].text + "\" is no log priority (D/I/W/E or 3 to 6)";
                return false;
            }
            return true;
        }
        case Op::ExpectCount: {
            std::string count = args[1].text;
            if (count.rfind(">=", 0) == 0 || count.rfind("<=", 0) == 0) count = count.substr(2);
            if (!ParseInt(count, &n) || n < 0) {
                *error = "expected a count (N, >=N or <=N), found \"" + args[1].text + "\"";
                return false;
            }
            for (size_t i = 2; i < args.size(); i++) {
                if (args[i].text.find('=') == std::string::npos) {
                    *error = "expected KEY=VALUE, found \"" + args[i].text + "\"";
                    return false;
                }
            }
            return true;
        }
        case Op::ExpectOrder: {
            bool step_start = true;
            for (const Word& w : args) {
                bool then = !w.quoted && w.text == "then";
                if (then && step_start) {
                    *error = "an empty step (\"then\" without an event before it)";
                    return false;
                }
                if (!then && !step_start && w.text.find('=') == std::string::npos) {
                    *error = "expected KEY=VALUE or then, found \"" + w.text + "\"";
                    return false;
                }
                step_start = then;
            }
            if (step_start) {
                *error = "an empty step at the end";
                return false;
            }
            return true;
        }
        case Op::ExpectMetric:
            for (const Word& w : args) {
                if (w.text == "*") continue;
                if (!ParseInt(w.text, &n)) {
                    *error = "expected a word (a number or *), found \"" + w.text + "\"";
                    return false;
                }
                if (!WordFits("W", w)) {
                    *error = OutOfRange("W", w);
                    return false;
                }
            }
            return true;
        case Op::CardAdd:
            // Far more than any control has, and still an allocation the card can make.
            if (args[1].text != "enum" && (args.size() != 3 || !ParseInt(args[2].text, &n) ||
                                           n < 1 || n > kMaxControlValues)) {
                *error = "card add takes a number of values (1 to " +
                         std::to_string(kMaxControlValues) + ") for " + args[1].text;
                return false;
            }
            return true;
        default:
            return true;
    }
}

bool ParseCommand(const std::vector<Word>& words, int line, const std::string& text,
                  Command* command, std::string* error);

// on-log [prefix] "TEXT" [NTH] COMMAND...: afterwards the arguments are TEXT, NTH and "prefix" or
// "exact", and `then` holds the command.
bool ParseTrigger(Command* command, std::string* error) {
    const std::vector<Word>& args = command->args;
    size_t i = 0;
    bool prefix = !args[0].quoted && args[0].text == "prefix";
    if (prefix) i++;
    Word text = args[i++];
    int64_t nth = 1;
    if (i < args.size() && !args[i].quoted && ParseInt(args[i].text, &nth)) {
        if (nth < 1 || nth > INT32_MAX) {
            *error = "on-log: the occurrence counts from 1 to " + std::to_string(INT32_MAX);
            return false;
        }
        i++;
    }
    if (i >= args.size()) {
        *error = "on-log: missing the command to run";
        return false;
    }
    std::vector<Word> inner(args.begin() + static_cast<long>(i), args.end());
    Command then;
    if (!ParseCommand(inner, command->line, command->text, &then, error)) return false;
    if (then.name.rfind("card ", 0) != 0 || IsLayoutOnly(then.op)) {
        *error = "on-log runs card set-up commands only, not \"" + then.name + "\"";
        return false;
    }
    Word count, mode;
    count.text = std::to_string(nth);
    mode.text = prefix ? "prefix" : "exact";
    command->args = {text, count, mode};
    command->then.push_back(then);
    return true;
}

bool ParseCommand(const std::vector<Word>& words, int line, const std::string& text,
                  Command* command, std::string* error) {
    const CommandSpec* spec = nullptr;
    size_t name_words = 0;
    for (const CommandSpec& candidate : kCommands) {
        std::vector<std::string> name = SplitBlank(candidate.name);
        if (name.size() > words.size()) continue;
        bool match = true;
        for (size_t i = 0; i < name.size() && match; i++) {
            match = !words[i].quoted && words[i].text == name[i];
        }
        if (match && name.size() > name_words) {
            spec = &candidate;
            name_words = name.size();
        }
    }
    if (spec == nullptr) {
        std::string what = words[0].text;
        if ((what == "card" || what == "host" || what == "expect") && words.size() > 1) {
            what += " " + words[1].text;
        }
        *error = "unknown command \"" + what + "\"";
        return false;
    }
    command->op = spec->op;
    command->line = line;
    command->text = text;
    command->name = spec->name;
    command->args.assign(words.begin() + name_words, words.end());
    std::string problem;
    if (!CheckSignature(spec->signature, command->args, &problem) ||
        !CheckArguments(*command, &problem)) {
        *error = command->name + ": " + problem;
        return false;
    }
    if (command->op == Op::OnLog) return ParseTrigger(command, error);
    return true;
}

std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t\r");
    return text.substr(b, e - b + 1);
}

// The line without its comment (a '#' outside quotes), for the trace's command text.
std::string StripComment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (quoted && c == '\\') {
            i++;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '#') {
            return Trim(line.substr(0, i));
        }
    }
    return Trim(line);
}

}  // namespace

bool SplitWords(const std::string& line, std::vector<Word>* words, std::string* error) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        if (c == '#') break;
        Word word;
        while (i < line.size()) {
            c = line[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '#') break;
            if (c != '"') {
                word.text += c;
                i++;
                continue;
            }
            word.quoted = true;
            i++;
            bool closed = false;
            while (i < line.size()) {
                c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    word.text += c;
                    continue;
                }
                if (i >= line.size()) break;
                char e = line[i++];
                switch (e) {
                    case '"':
                    case '\\':
                        word.text += e;
                        break;
                    case 'n':
                        word.text += '\n';
                        break;
                    case 't':
                        word.text += '\t';
                        break;
                    case 'r':
                        word.text += '\r';
                        break;
                    default:
                        *error = std::string("unknown escape \\") + e;
                        return false;
                }
            }
            if (!closed) {
                *error = "unterminated quote";
                return false;
            }
        }
        words->push_back(word);
    }
    return true;
}

bool ParseScenario(const std::string& source, const std::string& path, Scenario* scenario,
                   std::string* error) {
    scenario->path = path;
    scenario->commands.clear();
    scenario->header_options.clear();
    scenario->header_option_lines.clear();
    int line_number = 0;
    int setup_line = 0;  // first command that needs the card, for the layout-only rule
    size_t start = 0;
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        std::string line = source.substr(start, end - start);
        start = end + 1;
        line_number++;
        if (start > source.size() && line.empty()) break;
        auto fail = [&](const std::string& problem) {
            *error = path + ":" + std::to_string(line_number) + ": " + problem;
            return false;
        };
        std::string trimmed = Trim(line);
        const char kHeader[] = "#! spkhost:";
        if (trimmed.rfind(kHeader, 0) == 0) {
            std::vector<Word> options;
            std::string problem;
            if (!SplitWords(trimmed.substr(sizeof(kHeader) - 1), &options, &problem)) {
                return fail(problem);
            }
            for (const Word& w : options) {
                scenario->header_options.push_back(w.text);
                scenario->header_option_lines.push_back(line_number);
            }
            continue;
        }
        std::vector<Word> words;
        std::string problem;
        if (!SplitWords(line, &words, &problem)) return fail(problem);
        if (words.empty()) continue;
        bool overlap = !words.back().quoted && words.back().text == "&";
        if (overlap) words.pop_back();
        if (words.empty()) return fail("& without a command");
        Command command;
        if (!ParseCommand(words, line_number, StripComment(line), &command, &problem)) {
            return fail(problem);
        }
        if (overlap && !IsHostCall(command.op)) {
            return fail(
                    "& runs a host call (init, deinit, dump, an event or a service) on a "
                    "thread of its own, not \"" +
                    command.name + "\"");
        }
        command.overlap = overlap;
        if (IsLayoutOnly(command.op) && setup_line != 0) {
            return fail(command.name + " must come before the card is set up (line " +
                        std::to_string(setup_line) + " needs it)");
        }
        bool shapes_layout = IsLayoutOnly(command.op) || command.op == Op::CardFirmware ||
                             command.op == Op::CardEBoost || command.op == Op::HostCalfile ||
                             command.op == Op::Mark || command.op == Op::Sleep;
        if (!shapes_layout && setup_line == 0) setup_line = line_number;
        scenario->commands.push_back(command);
    }
    return true;
}

bool ParseInt(const std::string& text, int64_t* value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        i++;
    }
    int base = 10;
    if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return false;
    for (size_t j = i; j < text.size(); j++) {
        if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(text[j]))
                       : !std::isdigit(static_cast<unsigned char>(text[j]))) {
            return false;
        }
    }
    errno = 0;
    unsigned long long magnitude = std::strtoull(text.c_str() + i, nullptr, base);
    if (errno == ERANGE || magnitude > 0x7fffffffffffffffull) return false;
    int64_t v = static_cast<int64_t>(magnitude);
    *value = negative ? -v : v;
    return true;
}

bool ParseReal(const std::string& text, double* value) {
    int64_t integer;
    if (ParseInt(text, &integer)) {
        *value = static_cast<double>(integer);
        return true;
    }
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // Infinity is spelled one way, so that a scenario reads the same everywhere.
    if (text == "inf" || text == "+inf" || text == "-inf") {
        *value = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && std::strchr("+-.eE", c) == nullptr) {
            return false;
        }
    }
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE) return false;
    *value = v;
    return true;
}

int64_t IntOf(const Word& word) {
    int64_t v = 0;
    ParseInt(word.text, &v);
    return v;
}

double RealOf(const Word& word) {
    double v = 0;
    ParseReal(word.text, &v);
    return v;
}

bool ParsePriority(const std::string& text, int* prio) {
    static const struct {
        const char* letter;
        const char* word;
        int prio;
    } kPriorities[] = {{"D", "DEBUG", 3}, {"I", "INFO", 4}, {"W", "WARN", 5}, {"E", "ERROR", 6}};
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& p : kPriorities) {
        if (upper == p.letter || upper == p.word || upper == std::to_string(p.prio)) {
            *prio = p.prio;
            return true;
        }
    }
    return false;
}

bool IsLayoutOnly(Op op) {
    return op == Op::CardAmps || op == Op::CardType;
}

bool IsHostCall(Op op) {
    switch (op) {
        case Op::Init:
        case Op::Deinit:
        case Op::Dump:
        case Op::Common:
        case Op::Usecase:
        case Op::BackendStart:
        case Op::BackendStop:
        case Op::BackendRemove:
        case Op::PhoneMode:
        case Op::Rotation:
        case Op::Hibernate:
        case Op::Proximity:
        case Op::CurrentLimitSet:
        case Op::CurrentLimitGet:
        case Op::SpeakerPowerGet:
            return true;
        default:
            return false;
    }
}

}  // namespace spkhost
