// A module on a simulated card for the benchmarks: the module's objects linked in, the log
// discarded (only the two lines the rig waits for are looked at), the trace kept for counting.
#pragma once

#include <memory>
#include <string>

#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"

namespace spkbench {

struct RigOptions {
    RigOptions(int amp_count = 4) : amps(amp_count) {}  // NOLINT: {4} reads naturally
    int amps;
    sim::AmpType type = sim::AmpType::CS35L41;
    bool firmware_booted = true;
    bool cal_file = true;  // plausible records for every amplifier
    int extra_controls = 0;
    std::string args;  // default: "SpeakerNum=<amps>,Rotation"
};

class Rig {
  public:
    explicit Rig(const RigOptions& options);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // cs35l41_amp_init, then waits until bring-up has ended; the init result.
    int InitAndWaitReady();
    // Seconds from the init call to the end of bring-up, of the last InitAndWaitReady.
    double bring_up_seconds() const { return bring_up_seconds_; }
    void Deinit();
    // One health pass: a playback start, until the pass has published its heartbeats; the time
    // from the delivery to the publication in seconds. The playback is stopped afterwards.
    double Pass();
    // Starts a playback and returns at once; WaitPassEnd waits for the pass it starts.
    void StartPass();
    void WaitPassEnd();
    bool PassRunning() const;

    sim::Card& card() { return *card_; }
    sim::Host& host() { return *host_; }
    const RigOptions& options() const { return options_; }

  private:
    RigOptions options_;
    std::string root_;
    std::shared_ptr<sim::Card> card_;
    std::unique_ptr<sim::Host> host_;
    bool initialized_ = false;
    double bring_up_seconds_ = 0;
};

// Seconds on the steady clock.
double Now();
// Trace events of kind ev from index `since` on.
int CountEvents(const std::string& ev, size_t since);

}  // namespace spkbench
