// A simulated card and host for the extension services' tests, with the log captured and the
// trace restarted, and helpers that read the mixer writes and host registrations back from the
// trace.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "public/timer"
#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"

// The module is built without RTTI, so its classes have no type information for UBSan's vptr
// check to compare against: tests that call them directly turn the check off between these two.
#if defined(__clang__)
#define EXT_TEST_NO_VPTR_CHECK_BEGIN \
    _Pragma("clang attribute push(__attribute__((no_sanitize(\"vptr\"))), apply_to = function)")
#define EXT_TEST_NO_VPTR_CHECK_END _Pragma("clang attribute pop")
#else
#define EXT_TEST_NO_VPTR_CHECK_BEGIN
#define EXT_TEST_NO_VPTR_CHECK_END
#endif

namespace ext_test {

constexpr unsigned int kCard = 0;
constexpr int kDebug = 3;
constexpr int kInfo = 4;
constexpr int kWarn = 5;
constexpr int kError = 6;

// The time the module's timers read, driven by the test (from 1000 s on) while this lives; the
// steady clock comes back when it goes. Readable from any thread.
class DrivenClock {
  public:
    using Timer = orvane::kiv::audio::Timer;
    DrivenClock() {
        ns_ = 1'000'000'000'000;
        Timer::clock_now = Now;
    }
    ~DrivenClock() { Timer::clock_now = Timer::Clock::now; }
    DrivenClock(const DrivenClock&) = delete;
    DrivenClock& operator=(const DrivenClock&) = delete;

    void AdvanceMs(int64_t ms) { ns_ += ms * 1'000'000; }
    static Timer::Clock::time_point Now() {
        return Timer::Clock::time_point(std::chrono::nanoseconds(ns_.load()));
    }

  private:
    static inline std::atomic<int64_t> ns_{0};
};

// One trace event reduced to what these tests compare: "set <ctl>=<value>", "get <ctl>",
// "register <service> <set>", "report <kind>/<count>/<duration>".
inline std::string Describe(const sim::trace::Event& event) {
    const sim::trace::Value* value = event.Find("value");
    std::string text = value == nullptr                              ? ""
                       : value->kind == sim::trace::Value::Kind::Str ? value->s
                                                                     : value->ToJson();
    if (event.ev == "ctl.set") return "set " + event.Str("name") + "=" + text;
    if (event.ev == "ctl.get") return "get " + event.Str("name");
    if (event.ev == "host.register") {
        const sim::trace::Value* set = event.Find("set");
        return "register " + event.Str("service") + " " +
               (set != nullptr && set->ToJson() == "true" ? "on" : "off");
    }
    if (event.ev == "amcs.report") {
        return "report " + std::to_string(event.Int("kind")) + "/" +
               std::to_string(event.Int("count")) + "/" + std::to_string(event.Int("duration_ms"));
    }
    if (event.ev == "test.sleep") return "sleep " + std::to_string(event.Int("us"));
    return event.ev;
}

// Everything written to a descriptor, for the dump tests.
class DumpFile {
  public:
    DumpFile() : file_(tmpfile()) {}
    ~DumpFile() {
        if (file_ != nullptr) fclose(file_);
    }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;
    int fd() const { return fileno(file_); }
    std::string Text() const {
        std::string text;
        char buffer[512];
        lseek(fd(), 0, SEEK_SET);
        ssize_t got;
        while ((got = read(fd(), buffer, sizeof(buffer))) > 0) text.append(buffer, got);
        return text;
    }

  private:
    FILE* file_;
};

struct EnvOptions {
    int amps = 2;
    sim::AmpType type = sim::AmpType::CS35L41;
    bool firmware_booted = true;
    bool e_boost = false;
    // Controls the card lacks from the start (before the host opens its shared mixer).
    std::vector<std::string> removed;
    // Enumerated controls added then (name, items), e.g. to replace a removed one.
    std::vector<std::pair<std::string, std::vector<std::string>>> enums;
};

class ExtEnv {
  public:
    explicit ExtEnv(const EnvOptions& options = EnvOptions()) {
        sim::trace::Reset();
        sim::CardLayout layout;
        layout.amps = options.amps;
        layout.type = options.type;
        layout.firmware_booted = options.firmware_booted;
        layout.e_boost = options.e_boost;
        card_ = sim::Card::Create(kCard, layout);
        for (const std::string& name : options.removed) card_->RemoveControl(name);
        for (const auto& [name, items] : options.enums) {
            card_->AddControl(name, sim::CtlType::Enum, 1, items);
        }
        host_ = std::make_unique<sim::Host>(kCard, "");
    }
    ~ExtEnv() {
        host_.reset();
        sim::Card::Unregister(kCard);
    }
    ExtEnv(const ExtEnv&) = delete;
    ExtEnv& operator=(const ExtEnv&) = delete;

    sim::Card& card() { return *card_; }
    sim::Host& host() { return *host_; }
    sim::LogCapture& log() { return log_; }
    struct audio_device* adev() {
        return host_->adev();
    }
    struct mixer* mixer() {
        return host_->shared_mixer();
    }

    // A mark in the trace and the log, for the Since helpers.
    void Mark() {
        trace_mark_ = sim::trace::Count();
        log_mark_ = log_.Count();
    }
    // Every trace event since the mark.
    std::vector<sim::trace::Event> Events() const { return sim::trace::Snapshot(trace_mark_); }
    // The mixer writes, host registrations and reports since the mark, as Describe gives them;
    // with reads when asked.
    std::vector<std::string> Effects(bool with_reads = false) const {
        std::vector<std::string> effects;
        for (const sim::trace::Event& event : sim::trace::Snapshot(trace_mark_)) {
            if (event.ev == "ctl.set" || event.ev == "host.register" || event.ev == "amcs.report" ||
                event.ev.rfind("test.", 0) == 0 || (with_reads && event.ev == "ctl.get")) {
                effects.push_back(Describe(event));
            }
        }
        return effects;
    }
    // Lines logged since the mark with that tag (every tag when empty), as "<prio> <msg>".
    std::vector<std::string> Logged(const std::string& tag = "") const {
        std::vector<std::string> lines;
        for (const sim::LogLine& line : log_.Lines(log_mark_)) {
            if (tag.empty() || line.tag == tag) {
                lines.push_back(std::to_string(line.prio) + " " + line.msg);
            }
        }
        return lines;
    }
    int CountSince(const std::string& msg, int prio = -1, const std::string& tag = "") const {
        return log_.CountSince(log_mark_, msg, prio, tag);
    }
    std::string Ctl(const std::string& name) const {
        std::optional<sim::CtlValue> value = card_->GetControl(name);
        return value ? value->ToString() : "<missing>";
    }

  private:
    sim::LogCapture log_;
    std::shared_ptr<sim::Card> card_;
    std::unique_ptr<sim::Host> host_;
    size_t trace_mark_ = 0;
    size_t log_mark_ = 0;
};

}  // namespace ext_test
