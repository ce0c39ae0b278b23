// The scenario's commands that act: card and host set-up, the module's lifecycle, events and
// service calls.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "runner.h"

namespace spkhost {
namespace {

// A count given as the optional word at index i, or every time (-1).
int CountArg(const std::vector<Word>& args, size_t i) {
    // A missing optional word turns into -1. With SetRouteFail's index 2, a command of two words
    // gives -1 and one whose third word is 3 gives 3.
    return i < args.size() ? static_cast<int>(IntOf(args[i])) : -1;
}

// The card set-up commands whose first argument is an amplifier index.
bool TakesAmplifier(Op op) {
    // ExecuteCard checks the first argument against the card's amplifier count only for the ops
    // listed here. A new card command that starts with an amplifier index has to be added, or an
    // index out of range goes straight to the card. CardPcm also starts with a number, but that
    // number is not held to the amplifier count.
    switch (op) {
        case Op::CardCalStatus:
        case Op::CardRtlog:
        case Op::CardImpedance:
        case Op::CardRtlogState:
        case Op::CardBdlog:
        case Op::CardHeartbeat:
        case Op::CardPower:
            return true;
        default:
            return false;
    }
}

std::string FormatReal(double v) {
    // Nine significant digits are enough to tell any two floats apart, and the service results
    // formatted here start as floats. The price is visible rounding: 0.1f comes out as
    // 0.100000001.
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", v);
    return text;
}

// The text of a dump written to a memory file.
std::string ReadAll(int fd) {
    std::string text;
    // Writing the dump left the file offset at its end, so without the rewind the first read would
    // return nothing. If the seek fails, the text stays empty.
    if (lseek(fd, 0, SEEK_SET) < 0) return text;
    char buf[4096];
    // Signed, because read returns -1 on failure. An error ends the loop just as end of file does,
    // and whatever was read up to then is returned.
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

}  // namespace

// Applies one card set-up command to the simulated card. Required arguments are indexed without a
// size check, so they must be present on entry; only the optional trailing words are tested with
// a.size() or CountArg. What the card refuses goes through SetupError, whose return value is
// passed on.
bool Runner::ExecuteCard(const Command& command) {
    const std::vector<Word>& a = command.args;
    // Used for any plain int argument, not only amplifier indexes: the cases below also read a
    // read count and a late value with it.
    auto amp = [&](size_t i) { return static_cast<int>(IntOf(a[i])); };
    // The cast keeps the low 32 bits, so a register-like value above INT_MAX survives and -1
    // becomes 4294967295.
    auto word = [&](size_t i) { return static_cast<uint32_t>(IntOf(a[i])); };
    if (TakesAmplifier(command.op) && IntOf(a[0]) >= card_->layout().amps) {
        // The card would ignore it, and the scenario would check a value never set.
        int amps = card_->layout().amps;
        // With four amplifiers, index 4 is the first one refused and the message gives the range 0
        // to 3; with one, it reads "1 amplifier (0 to 0)".
        return SetupError(command, command.name + ": the card has " + std::to_string(amps) +
                                           " amplifier" + (amps == 1 ? "" : "s") + " (0 to " +
                                           std::to_string(amps - 1) + "), not amplifier " +
                                           a[0].text);
    }
    switch (command.op) {
        case Op::CardFirmware:
            card_->SetFirmwareBooted(a[0].text == "booted");
            return true;
        case Op::CardEBoost:
            card_->AddEBoost();
            return true;
        case Op::CardCalStatus: {
            // The word "auto" leaves the optional empty, which is how the card tells it from an
            // explicit status of 0. The third word may be left out and then counts as 0.
            std::optional<uint32_t> value;
            if (a[1].text != "auto") value = word(1);
            card_->SetCalStatus(amp(0), value, a.size() > 2 ? amp(2) : 0);
            return true;
        }
        case Op::CardRtlog:
            card_->SetRtlogWords(amp(0), word(1), word(2), word(3));
            return true;
        case Op::CardImpedance:
            card_->SetImpedanceOhms(amp(0), RealOf(a[1]));
            return true;
        case Op::CardRtlogState: {
            // The second word is either "ready", "never" or a number. "ready" may be followed by a
            // count of reads, and without one the struct's own default stands. Any other word is
            // taken as a number and selects the Value mode.
            sim::RtlogReadiness readiness;
            if (a[1].text == "ready") {
                readiness.mode = sim::RtlogReadiness::Mode::Ready;
                if (a.size() > 2) readiness.reads_until_ready = amp(2);
            } else if (a[1].text == "never") {
                readiness.mode = sim::RtlogReadiness::Mode::Never;
            } else {
                readiness.mode = sim::RtlogReadiness::Mode::Value;
                readiness.value = word(1);
            }
            card_->SetRtlogReadiness(amp(0), readiness);
            return true;
        }
        case Op::CardBdlog:
            card_->SetBdlog(amp(0), word(1), word(2));
            return true;
        case Op::CardHeartbeat: {
            // Empty means a counting heartbeat, while a number, 0 included, is passed on as a
            // fixed value.
            std::optional<uint32_t> fixed;
            if (a[1].text != "counting") fixed = word(1);
            card_->SetHeartbeat(amp(0), fixed);
            return true;
        }
        case Op::CardPower:
            card_->SetPower(amp(0), word(1));
            return true;
        case Op::CardSet: {
            // The values stay as text, since their meaning depends on the control named in the
            // first word; SetControl does the conversion and reports a misfit in its return code.
            std::vector<std::string> values;
            for (size_t i = 1; i < a.size(); i++) values.push_back(a[i].text);
            int ret = card_->SetControl(a[0].text, values);
            // An unknown control gets its own message, apart from a known control that rejects the
            // values, so that a misspelt name is not mistaken for a bad value.
            if (ret == -ENOENT) {
                return SetupError(command,
                                  "card set: the card has no control \"" + a[0].text + "\"");
            }
            if (ret != 0) {
                std::string given;
                for (const std::string& v : values) given += " " + v;
                return SetupError(command, "card set: \"" + a[0].text + "\" does not take" + given +
                                                   " (" + std::to_string(ret) + ")");
            }
            return true;
        }
        case Op::CardRemove:
            if (card_->RemoveControl(a[0].text) != 0) {
                return SetupError(command,
                                  "card remove: the card has no control \"" + a[0].text + "\"");
            }
            return true;
        case Op::CardAdd: {
            static const struct {
                const char* name;
                sim::CtlType type;
            } kTypes[] = {{"bool", sim::CtlType::Bool},
                          {"int", sim::CtlType::Int},
                          {"bytes", sim::CtlType::Bytes},
                          {"enum", sim::CtlType::Enum}};
            // Stays Int when the type word matches no row of the table.
            sim::CtlType type = sim::CtlType::Int;
            for (const auto& t : kTypes) {
                if (a[1].text == t.name) type = t.type;
            }
            std::vector<std::string> items;
            unsigned int count = 1;
            // The words after the type mean different things: for an enum each one from index 2 on
            // is an item name and count stays 1, while for the other types index 2 is the number
            // of values. An enum given "Off" and "On" so has two items and a count of 1.
            if (type == sim::CtlType::Enum) {
                for (size_t i = 2; i < a.size(); i++) items.push_back(a[i].text);
            } else {
                count = static_cast<unsigned int>(IntOf(a[2]));
            }
            int ret = card_->AddControl(a[0].text, type, count, items);
            if (ret != 0) {
                return SetupError(command, "card add: cannot add \"" + a[0].text + "\" (" +
                                                   std::to_string(ret) + ")");
            }
            return true;
        }
        case Op::CardLate:
            card_->SetLate(a[0].text, amp(1));
            return true;
        case Op::CardFail: {
            auto op = a[1].text == "read" ? sim::Card::Op::Read : sim::Card::Op::Write;
            // The sign is dropped, so a scenario may write an error as 5 or -5 with the same
            // effect; "off" gives 0. In contrast, the host's failure commands pass the number on
            // with its sign.
            int err = a[2].text == "off" ? 0 : static_cast<int>(std::llabs(IntOf(a[2])));
            card_->SetFail(a[0].text, op, err, CountArg(a, 3));
            return true;
        }
        case Op::CardMixerOpenFail:
            // Three forms: no word gives -1, the same value CountArg uses for every time, "off"
            // gives 0, and a number is passed as it is.
            card_->SetMixerOpenFail(a.empty() ? -1 : a[0].text == "off" ? 0 : amp(0));
            return true;
        case Op::CardPcm: {
            static const struct {
                const char* name;
                sim::PcmFault fault;
            } kFaults[] = {{"open-fail", sim::PcmFault::OpenFail},
                           {"not-ready", sim::PcmFault::NotReady},
                           {"start-fail", sim::PcmFault::StartFail},
                           {"off", sim::PcmFault::None}};
            // Both "off" and a word that is not in the table end up as None.
            sim::PcmFault fault = sim::PcmFault::None;
            for (const auto& f : kFaults) {
                if (a[1].text == f.name) fault = f.fault;
            }
            card_->SetPcmFault(static_cast<unsigned int>(IntOf(a[0])), fault, CountArg(a, 2));
            return true;
        }
        default:
            return SetupError(command, "not a card command");
    }
}

bool Runner::ExecuteHost(const Command& command) {
    const std::vector<Word>& a = command.args;
    // Worked out before the switch for the commands that take a yes or no word. The empty check
    // comes first because a[0] would otherwise be read from an empty list. Any word but "on" and
    // "accept" counts as no.
    bool on = !a.empty() && (a[0].text == "on" || a[0].text == "accept");
    switch (command.op) {
        case Op::HostUsecase: {
            // "none" is passed as an empty optional, so it cannot be confused with a device
            // numbered 0.
            std::optional<int32_t> device;
            if (a[1].text != "none") device = static_cast<int32_t>(IntOf(a[1]));
            host_->SetUsecase(static_cast<int32_t>(IntOf(a[0])), device);
            return true;
        }
        case Op::HostEventClientFail:
        case Op::HostEventClientFreeFail: {
            // Both failure commands take the same words and differ only in which setter receives
            // them. Any first word other than "usecase" selects the common client.
            auto kind = a[0].text == "usecase" ? sim::Host::ClientKind::Usecase
                                               : sim::Host::ClientKind::Common;
            int ret = a[1].text == "off" ? 0 : static_cast<int>(IntOf(a[1]));
            if (command.op == Op::HostEventClientFail) {
                host_->SetEventClientFail(kind, ret, CountArg(a, 2));
            } else {
                host_->SetEventClientFreeFail(kind, ret, CountArg(a, 2));
            }
            return true;
        }
        case Op::HostRoute:
            host_->SetRouteAvailable(on);
            return true;
        case Op::HostMixer:
            host_->SetMixerAvailable(on);
            return true;
        case Op::HostNotifier:
            host_->SetNotifierAvailable(on);
            return true;
        case Op::HostApply:
        case Op::HostReset: {
            int ret = command.op == Op::HostApply ? host_->ApplyPath(a[0].text)
                                                  : host_->ResetPath(a[0].text);
            // A non-zero return from the route call is kept as the command's result and printed,
            // but it is not a set-up error: the command still returns true.
            result_.set = true;
            result_.words = {std::to_string(ret)};
            if (ret != 0)
                PrintLine("[" + std::to_string(command.line) + "] " + command.text + " -> " +
                          std::to_string(ret));
            return true;
        }
        case Op::HostRouteFail: {
            int ret = a[1].text == "off" ? 0 : static_cast<int>(IntOf(a[1]));
            host_->SetRouteFail(a[0].text, ret, CountArg(a, 2));
            return true;
        }
        case Op::HostTelephony: {
            sim::TelephonyMode mode = sim::TelephonyMode::Auto;
            if (a[0].text == "on") mode = sim::TelephonyMode::On;
            if (a[0].text == "off") mode = sim::TelephonyMode::Off;
            host_->SetTelephony(mode);
            return true;
        }
        case Op::HostThrottle:
            // The setter asks whether to refuse, the scenario says whether to accept, hence the
            // negation here and for the thermal case: "accept" makes on true and refuse false.
            host_->SetThrottleRefuse(!on);
            return true;
        case Op::HostThermal:
            host_->SetThermalRefuse(!on);
            return true;
        default:
            return SetupError(command, "not a host command");
    }
}

bool Runner::ExecuteLifecycle(const Command& command) {
    switch (command.op) {
        case Op::Init: {
            // Arguments on the command itself win over those from the options, and with neither
            // the module gets an empty string. The local string must outlive the init call, which
            // is handed its c_str().
            std::string args =
                    command.args.empty() ? options_.args.value_or("") : command.args[0].text;
            if (command.line < last_wait_ready_line_) {
                init_from_ = init_hold_.SetAtCount();
            } else {
                init_from_ = sim::trace::Count();
            }
            init_called_ = true;
            int ret = module_->init(host_->adev(), host_->notifier(), nullptr, args.c_str());
            // A failed init leaves running_ false yet still returns true, since its return code is
            // the command's result.
            running_ = ret == 0;
            SetResult(command, {std::to_string(ret)}, std::to_string(ret));
            return true;
        }
        case Op::WaitReady:
            WaitReady(command);
            return true;
        case Op::Deinit: {
            int ret = module_->deinit(host_->adev());
            // Cleared whatever deinit returned, so a failing deinit also ends the running state.
            running_ = false;
            SetResult(command, {std::to_string(ret)}, std::to_string(ret));
            return true;
        }
        case Op::Dump: {
            Call* call = current_call_;
            // There are two ways to collect the text. If the current call still has a write end
            // open, the dump goes into it and another thread drains it; otherwise it goes into a
            // memory file that is read back here afterwards.
            const bool slow = call != nullptr && call->write_fd >= 0;
            int fd = slow ? call->write_fd : memfd_create("spkhost-dump", 0);
            if (fd < 0) return SetupError(command, "cannot make a file for the dump");
            int ret = module_->dump(fd);
            std::string text;
            if (slow) {
                // The reader's reads end once the dump has closed its side; it reads at the
                // scenario's next join.
                close(call->write_fd);
                // Marks the descriptor as gone, so a second dump in the same call takes the memory
                // file instead of writing to a closed number.
                call->write_fd = -1;
                std::unique_lock<std::mutex> lock(call_lock_);
                // The predicate is tested before sleeping, so a reader that finished before this
                // point is not missed. drained_text is copied while the lock is still held.
                call_cond_.wait(lock, [call] { return call->drained; });
                text = call->drained_text;
            } else {
                text = ReadAll(fd);
                close(fd);
            }
            sim::trace::Emit("dump").Str("text", text).Emit();
            PrintLine("---- dump (line " + std::to_string(command.line) + ", ret " +
                      std::to_string(ret) + ") ----\n" + text + "\n---- end of dump ----");
            // A dump made inside a call is kept with that call and leaves last_dump_ untouched.
            if (call != nullptr) {
                call->dumped = true;
                call->dump = text;
            } else {
                last_dump_ = text;
            }
            CurrentResult().set = true;
            CurrentResult().words = {std::to_string(ret)};
            return true;
        }
        default:
            return SetupError(command, "not a lifecycle command");
    }
}

void Runner::Deliver(const Command& command, int32_t event, std::optional<int32_t> value) {
    // An empty value stands for an event delivered with "null" data. The return code becomes the
    // result in every case; -ENOENT, meaning nobody takes the event, also prints a line but does
    // not fail the command.
    int ret = host_->DeliverCommon(event, value);
    CurrentResult().set = true;
    CurrentResult().words = {std::to_string(ret)};
    if (ret == -ENOENT) {
        PrintLine("[" + std::to_string(command.line) + "] " + command.text +
                  ": no client takes common event " + std::to_string(event));
    }
}

bool Runner::ExecuteEvent(const Command& command) {
    const std::vector<Word>& a = command.args;
    auto value = [&](size_t i) { return static_cast<int32_t>(IntOf(a[i])); };
    switch (command.op) {
        case Op::Common:
            if (a[1].text == "null") {
                Deliver(command, value(0), std::nullopt);
            } else {
                Deliver(command, value(0), value(1));
            }
            return true;
        case Op::Usecase: {
            // Two events have names and any other word is read as the event's number. The use case
            // may be left out and is then UC_ULTRASOUND.
            int32_t event = a[0].text == "pre-active"      ? USECASE_EVENT_PRE_ACTIVE
                            : a[0].text == "post-deactive" ? USECASE_EVENT_POST_DEACTIVE
                                                           : value(0);
            int32_t usecase = a.size() > 1 ? value(1) : UC_ULTRASOUND;
            int ret = host_->DeliverUsecase(event, usecase);
            CurrentResult().set = true;
            CurrentResult().words = {std::to_string(ret)};
            if (ret == -ENOENT) {
                PrintLine("[" + std::to_string(command.line) + "] " + command.text +
                          ": no client takes use case " + std::to_string(usecase));
            }
            return true;
        }
        case Op::BackendStart:
            Deliver(command, COMMON_EVENT_BACKEND_START, value(0));
            return true;
        case Op::BackendStop:
            Deliver(command, COMMON_EVENT_BACKEND_STOP, value(0));
            return true;
        case Op::BackendRemove:
            Deliver(command, COMMON_EVENT_BACKEND_REMOVE, value(0));
            return true;
        case Op::PhoneMode:
            Deliver(command, COMMON_EVENT_PHONE_MODE, value(0));
            return true;
        case Op::Rotation:
            Deliver(command, COMMON_EVENT_ROTATION, value(0));
            return true;
        case Op::Hibernate:
            Deliver(command, COMMON_EVENT_HIBERNATE, value(0));
            return true;
        default:
            return SetupError(command, "not an event command");
    }
}

bool Runner::ExecuteService(const Command& command) {
    // Each case stores its result and then breaks to the common tail, which reads the words back
    // to build the summary line. An unknown op returns early and adds no line.
    std::string shown;
    switch (command.op) {
        case Op::Proximity: {
            int ret = host_->Proximity(static_cast<int>(IntOf(command.args[0])));
            shown = ret == -ENOENT ? "no proximity callback registered" : std::to_string(ret);
            SetResult(command, {std::to_string(ret)}, shown);
            break;
        }
        case Op::CurrentLimitSet:
        case Op::CurrentLimitGet: {
            orvane::kiv::audio::BatteryThrottleControl* control = host_->battery_control();
            // Tested for both get and set, because the control may not be registered. The result
            // is then the word "none", not an error.
            if (control == nullptr) {
                SetResult(command, {"none"}, "no battery control registered");
            } else if (command.op == Op::CurrentLimitSet) {
                control->SetCurrentLimit(static_cast<float>(RealOf(command.args[0])));
                // No words are stored for a set, and the tail below turns the empty list into
                // "set".
                SetResult(command, {}, "set");
            } else {
                float amperes = control->GetCurrentLimit();
                SetResult(command, {FormatReal(amperes)}, FormatReal(amperes) + " A");
            }
            break;
        }
        case Op::SpeakerPowerGet: {
            orvane::kiv::audio::SpeakerPowerWrapper* wrapper = host_->power_wrapper();
            if (wrapper == nullptr) {
                SetResult(command, {"none"}, "no speaker power wrapper registered");
                break;
            }
            std::vector<float> power = wrapper->GetSpeakerPower();
            std::vector<std::string> words;
            for (float p : power) {
                // The separator goes in before each value but the first: powers 1.5 and 2 give the
                // words "1.5" and "2" and the shown text "[1.5, 2]".
                if (!shown.empty()) shown += ", ";
                words.push_back(FormatReal(p));
                shown += FormatReal(p);
            }
            SetResult(command, words, "[" + shown + "]");
            break;
        }
        default:
            return SetupError(command, "not a service command");
    }
    const Result& result = CurrentResult();
    std::string line = command.text + " -> ";
    if (result.words.empty()) line += "set";
    for (size_t i = 0; i < result.words.size(); i++) {
        line += (i > 0 ? " " : "") + result.words[i];
    }
    line = "line " + std::to_string(command.line) + ": " + line;
    // Lines from inside a call are gathered with that call, the rest with the runner, in the same
    // split as for dumps.
    if (current_call_ != nullptr) {
        current_call_->service_results.push_back(line);
    } else {
        service_results_.push_back(line);
    }
    return true;
}

}  // namespace spkhost
