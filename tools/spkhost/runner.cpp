#include "runner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "console.h"
#include "input_file.h"
#include "sim/process_threads.h"
#include "sim/world.h"

namespace spkhost {
namespace {

constexpr unsigned int kCardNumber = 0;
// Used by the wait commands when the scenario gives no timeout of its own.
constexpr int64_t kDefaultWaitMs = 10000;
constexpr char kReadyLogPrefix[] = "cs35l41_apply_calibration_thread: ret: ";
// Kept as an array, not a pointer, because sizeof minus one gives the prefix length that the
// listener strips from property names.
constexpr char kHealthPrefix[] = "persist.vendor.app.audio.metric.speaker.";
constexpr char kHeartbeatsProperty[] = "persist.vendor.app.audio.metric.speaker.heartbeats";

}  // namespace

Runner::Runner(const Options& options, const Scenario& scenario, const PlatformExtAudModule* module,
               VendorRoot* root, sim::LogCapture* log)
    : options_(options), scenario_(scenario), module_(module), root_(root), log_(log) {
    if (options_.amps) layout_.amps = *options_.amps;
    if (options_.type) sim::ParseAmpType(*options_.type, &layout_.type);
    sim::trace::SetListener([this](const sim::trace::Event& event) { OnTraceEvent(event); });
    echoed_lines_ = log_->Count();
    StartTraceReading();
    log_->SetEcho([this](const sim::LogLine& line) { Echo(line); });
}

Runner::~Runner() {
    JoinAll();
    log_->SetEcho(nullptr);
    sim::trace::SetListener(nullptr);
    host_.reset();
    if (card_) sim::Card::Unregister(kCardNumber);
}

std::string Runner::Where(const Command& command) const {
    return scenario_.path + ":" + std::to_string(command.line);
}

void Runner::Held() {
    held_++;
}

void Runner::Failed(const Command& command, const std::string& expected, const std::string& found) {
    failed_++;
    PrintLine(Where(command) + ": FAILED " + command.text + "\n    expected: " + expected +
              "\n    found:    " + found);
}

// Always returns false, so a handler can write "return SetupError(...)" and stop the scenario in
// one step.
bool Runner::SetupError(const Command& command, const std::string& problem) {
    PrintError(Where(command) + ": error: " + problem);
    return false;
}

void Runner::SetResult(const Command& command, std::vector<std::string> words,
                       const std::string& shown) {
    Result& result = CurrentResult();
    result.set = true;
    result.words = std::move(words);
    PrintLine("[" + std::to_string(command.line) + "] " + command.text + " -> " + shown);
}

std::string Runner::ResolveFile(const std::string& name) const {
    namespace fs = std::filesystem;
    // With an error_code, exists() reports a failed lookup as false instead of throwing.
    std::error_code ec;
    if (name.empty() || name[0] == '/' || fs::exists(name, ec)) return name;
    if (scenario_.path != "-") {
        fs::path beside = fs::path(scenario_.path).parent_path() / name;
        if (fs::exists(beside, ec)) return beside.string();
    }
    fs::path in_repository = fs::path(SPK_SOURCE_DIR) / name;
    if (fs::exists(in_repository, ec)) return in_repository.string();
    return name;
}

// Takes the name with the prefix already removed and stores each value until the heartbeats
// arrive, which close a pass and print one line. Values are not cleared between passes, so a
// metric not published again shows its previous value, and one never published shows as empty.
void Runner::OnHealthProperty(const std::string& name, const std::string& value) {
    std::string line;
    {
        std::lock_guard<std::mutex> guard(health_lock_);
        health_values_[name] = value;
        // The pointer arithmetic skips the shared prefix, so the comparison is against plain
        // "heartbeats".
        if (name != kHeartbeatsProperty + sizeof(kHealthPrefix) - 1) return;
        health_passes_++;
        line = "health pass " + std::to_string(health_passes_) + ":";
        for (const char* metric : {"impedances", "temperatures", "excursions", "heartbeats"}) {
            line += std::string(" ") + metric + " " + health_values_[metric];
        }
    }
    PrintLine(line);
}

// Runs on the thread that emitted the event. The generation changes under wait_lock_, so a waiter
// that has just tested it cannot miss the wake-up before it sleeps.
void Runner::OnTraceEvent(const sim::trace::Event& event) {
    {
        std::lock_guard<std::mutex> guard(wait_lock_);
        trace_generation_++;
    }
    wait_cond_.notify_all();
    if (event.ev == "prop.set") {
        // The values come from the event itself: the property store may be busy emitting it.
        std::string name = event.Str("name");
        // rfind with position 0 tests only the start of the string, so it means "starts with".
        if (name.rfind(kHealthPrefix, 0) == 0) {
            OnHealthProperty(name.substr(sizeof(kHealthPrefix) - 1), event.Str("value"));
        }
        return;
    }
    if (event.ev != "log") return;
    // A trigger runs its card command here, on the thread that logged, so that the module sees
    // the change at its very next step.
    std::vector<Command> due;
    {
        // Due commands are copied out and run after the lock is released. A card command that
        // logged would re-enter this function, and the mutex is not recursive.
        std::lock_guard<std::mutex> guard(trigger_lock_);
        std::string msg = event.Str("msg");
        for (Trigger& trigger : triggers_) {
            if (trigger.remaining == 0) continue;
            bool match = trigger.prefix ? msg.rfind(trigger.text, 0) == 0 : msg == trigger.text;
            // Counts down on each match and fires on reaching zero. With remaining 2, the first
            // match leaves 1 and does nothing, the second leaves 0 and fires, and later matches
            // are skipped above.
            if (!match || --trigger.remaining > 0) continue;
            due.push_back(trigger.command);
        }
    }
    for (const Command& command : due) ExecuteCard(command);
}

// Filtered lines are counted as well as printed ones, because WaitForTrace counts every log event
// in the trace. The count rises after the print, so a waiter that sees it knows the line is
// already out.
void Runner::Echo(const sim::LogLine& line) {
    if (line.prio >= 4 || options_.verbose) PrintLine(ThreadtimeLine(line));
    {
        std::lock_guard<std::mutex> guard(wait_lock_);
        echoed_lines_++;
    }
    wait_cond_.notify_all();
}

bool Runner::WaitForTrace(size_t from, int64_t timeout_ms,
                          const std::function<bool(const sim::trace::Event&)>& found) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t next = from;
    sim::trace::Hold hold(from);  // what it looks at stays until it has looked
    for (;;) {
        uint64_t generation;
        {
            std::lock_guard<std::mutex> guard(wait_lock_);
            generation = trace_generation_;
        }
        std::vector<sim::trace::Event> events = sim::trace::Snapshot(next);
        for (size_t i = 0; i < events.size(); i++) {
            if (!found(events[i])) continue;
            if (events[i].ev != "log") return true;
            // The capture records a line before it echoes it: wait for the echo of every log
            // line up to this one.
            uint64_t lines = LogLinesThrough(next + i);
            std::unique_lock<std::mutex> lock(wait_lock_);
            return wait_cond_.wait_until(lock, deadline, [&] { return echoed_lines_ >= lines; });
        }
        next += events.size();
        std::unique_lock<std::mutex> lock(wait_lock_);
        bool woke = wait_cond_.wait_until(lock, deadline,
                                          [&] { return trace_generation_ != generation; });
        if (!woke) return false;
    }
}

// Works in two stages against one time budget: find the calibration thread's last line, then wait
// for that thread to end and the others to sleep.
void Runner::WaitReady(const Command& command) {
    int64_t timeout = command.args.empty() ? kDefaultWaitMs : IntOf(command.args[0]);
    // Counts as a failed check, not a set-up error, so the scenario carries on.
    if (!init_called_) {
        Failed(command, "bring-up after an init", "no init before this line");
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    int calibration_tid = 0;
    // The search starts at the last init, so a line logged before this command still counts, but
    // one from an earlier init does not.
    bool ended = WaitForTrace(init_from_, timeout, [&](const sim::trace::Event& e) {
        if (e.ev != "log" || e.Int("prio") != 5 || e.Str("msg").rfind(kReadyLogPrefix, 0) != 0) {
            return false;
        }
        // Kept so that WaitSettled can tell when this very thread has gone.
        calibration_tid = e.tid;
        return true;
    });
    // The last line comes just before the thread ends; the monitor thread then still has to
    // reach its wait, and a playback start signalled before that would be lost.
    if (ended) ended = WaitSettled(deadline, calibration_tid);
    if (ended) {
        Held();
    } else {
        Failed(command,
               "the calibration thread's last line (\"" + std::string(kReadyLogPrefix) + "...\")",
               "none within " + std::to_string(timeout) + " ms");
    }
}

bool Runner::WaitSettled(std::chrono::steady_clock::time_point deadline, int ended_tid) {
    // Three looks in a row, so that a thread between two steps is not taken for a waiting one.
    // On the simulated clock a sleep ends only once no other thread can run, which is the
    // settling itself; the kernel's view of the threads (and their kernel ids) is not asked.
    const bool simulated = sim::world::Simulated();
    int quiet_looks = 0;
    while (quiet_looks < 3) {
        bool quiet = simulated || ((ended_tid == 0 || !sim::ThreadAlive(ended_tid)) &&
                                   sim::OtherThreadsAsleep());
        quiet_looks = quiet ? quiet_looks + 1 : 0;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Does nothing once the host exists, so it can be called before any command. A null command means
// there is no scenario line to blame, and the error is printed without one.
bool Runner::EnsureSetup(const Command* command) {
    if (host_) return true;
    std::string paths = options_.paths.empty() ? std::string(SPK_SOURCE_DIR "/data/mixer_paths.xml")
                                               : options_.paths;
    auto report = [&](const std::string& problem) {
        if (command != nullptr) return SetupError(*command, problem);
        PrintError("spkhost: " + problem);
        return false;
    };
    // The route layer reads the file by name; a FIFO there would block it for ever.
    std::string unreadable;
    if (!CheckRegularFile(paths, &unreadable)) {
        return report("cannot read the route configuration " + paths + ": " + unreadable);
    }
    // The card may already exist, made by an early remove, late or add command; making a new one
    // would lose those changes.
    if (!card_) card_ = sim::Card::Create(kCardNumber, layout_);
    host_ = std::make_unique<sim::Host>(kCardNumber, paths);
    if (!host_->route_ok()) {
        // Nothing runs on a half-loaded route: the host and the card go at once.
        std::string why = host_->route_error();
        // The host is dropped before the card it was opened on. With card_ empty, the destructor
        // does not unregister the number a second time.
        host_.reset();
        card_.reset();
        sim::Card::Unregister(kCardNumber);
        return report("cannot load the route configuration " + paths + ": " + why);
    }
    return true;
}

bool Runner::Execute(const Command& command) {
    if (command.overlap) return StartCall(command);
    if (command.op == Op::Dump && !command.args.empty()) return ExecuteSlowDump(command);
    sim::trace::Emit("cmd").Int("line", command.line).Str("text", command.text).Emit();
    if (options_.verbose) PrintLine("## " + Where(command) + ": " + command.text);
    switch (command.op) {
        case Op::CardAmps:
            layout_.amps = static_cast<int>(IntOf(command.args[0]));
            return true;
        case Op::CardType:
            sim::ParseAmpType(command.args[0].text, &layout_.type);
            return true;
        case Op::CardFirmware:
            if (!card_) {
                layout_.firmware_booted = command.args[0].text == "booted";
                return true;
            }
            break;
        case Op::CardEBoost:
            if (!card_) {
                layout_.e_boost = true;
                return true;
            }
            break;
        case Op::Mark:
            if (command.line < last_mark_reader_line_) {
                mark_ = mark_hold_.SetAtCount();
            } else {
                mark_ = sim::trace::Count();
            }
            return true;
        case Op::Sleep:
            std::this_thread::sleep_for(std::chrono::milliseconds(IntOf(command.args[0])));
            return true;
        case Op::HostCalfile:
            if (command.args[0].text == "none" && !command.args[0].quoted) {
                root_->RemoveCalibration();
                return true;
            } else if ((command.args[0].text == "fifo" || command.args[0].text == "dir") &&
                       !command.args[0].quoted) {
                std::string error;
                bool placed = command.args[0].text == "fifo"
                                      ? root_->PlaceCalibrationFifo(&error)
                                      : root_->PlaceCalibrationDirectory(&error);
                return placed ? true : SetupError(command, error);
            } else {
                std::string error;
                if (!root_->PlaceCalibration(ResolveFile(command.args[0].text), &error)) {
                    return SetupError(command, error);
                }
                return true;
            }
        default:
            break;
    }
    // Controls removed, hidden or added before the first command that needs the host change the
    // card before the host opens its shared mixer, so that the host's mixer lacks them too, as on a
    // device that never had them. Faults and values still wait for the host: its route writes the
    // initial values as it loads.
    if (!host_ &&
        (command.op == Op::CardRemove || command.op == Op::CardLate || command.op == Op::CardAdd)) {
        if (!card_) card_ = sim::Card::Create(kCardNumber, layout_);
        return ExecuteCard(command);
    }
    if (!EnsureSetup(&command)) return false;
    if (command.name.rfind("card ", 0) == 0) return ExecuteCard(command);
    if (command.name.rfind("host ", 0) == 0) return ExecuteHost(command);
    if (command.name.rfind("expect ", 0) == 0) {
        ExecuteCheck(command);
        return true;
    }
    switch (command.op) {
        case Op::Init:
        case Op::WaitReady:
        case Op::Deinit:
        case Op::Dump:
            return ExecuteLifecycle(command);
        case Op::Proximity:
        case Op::CurrentLimitSet:
        case Op::CurrentLimitGet:
        case Op::SpeakerPowerGet:
            return ExecuteService(command);
        case Op::WaitPass: {
            int64_t timeout = command.args.empty() ? kDefaultWaitMs : IntOf(command.args[0]);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
            sim::trace::Hold since;
            bool published = WaitForTrace(since.SetAtCount(), timeout, [](const auto& e) {
                return e.ev == "prop.set" && e.Str("name") == kHeartbeatsProperty;
            });
            // The heartbeats are published last; the monitor thread then goes back to its wait,
            // which the next playback start must find it in.
            if (published) published = WaitSettled(deadline, 0);
            if (published) {
                Held();
            } else {
                Failed(command, "a health pass publishing " + std::string(kHeartbeatsProperty),
                       "none within " + std::to_string(timeout) + " ms");
            }
            return true;
        }
        case Op::WaitIdle: {
            int64_t timeout = command.args.empty() ? kDefaultWaitMs : IntOf(command.args[0]);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
            if (WaitSettled(deadline, 0)) {
                Held();
            } else {
                Failed(command, "every other thread asleep",
                       "a thread still running after " + std::to_string(timeout) + " ms");
            }
            return true;
        }
        case Op::WaitLog: {
            const std::string& text = command.args[0].text;
            int64_t timeout = command.args.size() > 1 ? IntOf(command.args[1]) : kDefaultWaitMs;
            // Each event is looked at once, in order: the count is of lines since the mark.
            int64_t wanted =
                    command.args.size() > 2 ? std::max<int64_t>(1, IntOf(command.args[2])) : 1;
            int64_t seen = 0;
            bool logged = WaitForTrace(mark_, timeout, [&](const auto& e) {
                return e.ev == "log" && e.Str("msg") == text && ++seen >= wanted;
            });
            if (logged) {
                Held();
            } else {
                Failed(command, "log line \"" + text + "\"",
                       "none within " + std::to_string(timeout) + " ms");
            }
            return true;
        }
        case Op::Join:
            return JoinAll();
        case Op::OnLog: {
            std::lock_guard<std::mutex> guard(trigger_lock_);
            Trigger trigger;
            trigger.text = command.args[0].text;
            trigger.remaining = static_cast<int>(IntOf(command.args[1]));
            trigger.prefix = command.args[2].text == "prefix";
            trigger.command = command.then[0];
            triggers_.push_back(trigger);
            return true;
        }
        default:
            return ExecuteEvent(command);
    }
}

int Runner::Run() {
    bool stopped = false;
    for (const Command& command : scenario_.commands) {
        ReadTrace();
        UpdateHolds(command.line);
        if (!Execute(command)) {
            stopped = true;
            break;
        }
    }
    // The scenario's end joins every call still under way, whatever stopped it.
    if (!JoinAll()) stopped = true;
    if (!stopped && !host_) stopped = !EnsureSetup(nullptr);
    if (running_) {
        // A host shuts the module down before it goes; so does spkhost, so that no module thread
        // outlives the card and host it uses.
        if (options_.verbose) PrintLine("spkhost: deinit at the end of the scenario");
        module_->deinit(host_->adev());
        running_ = false;
    }
    if (host_) PrintSummary();
    // An output asked for and not written is a failed run, not a quiet success.
    if (!WriteOutputs()) return 2;
    if (stopped) return 2;
    return failed_ > 0 ? 1 : 0;
}

}  // namespace spkhost
