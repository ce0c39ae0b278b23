// What the outputs need to know of a start before they write it, or of every start before they
// write the first: its outcome, its counts and the values it leaves for the starts after it. A
// few hundred bytes, where the start itself may be megabytes, so that a streamed output can read
// a log once for the digests and again to write each start as it is done.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model_builder.h"
#include "run_model.h"

namespace evidence {

struct StartDigest {
    int number = 0;
    int pid = 0;
    double t_first = 0;
    double t_last = 0;
    double t_min = 0;         // the earliest time of its records (a clock may go back)
    std::string first_stamp;  // its first line's time as the log prints it, "" when none
    bool complete = false;
    bool begins_in_log = false;
    bool deinit_seen = false;
    bool bring_up_ended = false;
    int bring_up_ret = 0;
    int bring_up_state = 0;
    size_t passes = 0;
    size_t events = 0;
    size_t error_kinds = 0;
    size_t lines = 0;  // records of its stretch held (a caller that counts every line sets it)
    size_t held = 0;   // records of its stretch held when the read was done with it
    int speakers = 0;  // SpeakerCount()
    // Its own calibration record of each speaker (the first it logged), in ohms.
    std::array<std::optional<double>, 4> cal_ohm;
    // The last CAL_SET_STATUS its bring-up logged for each speaker.
    std::array<std::optional<uint32_t>, 4> check_status;
    // The last values its passes published for each speaker (each value on its own: a pass
    // that lost a line keeps the one before it).
    struct Values {
        std::optional<double> impedance, temperature, excursion;
        std::optional<long long> heartbeat;
    };
    std::array<Values, 4> last;
};

// The digest of run.starts[start].
StartDigest DigestOf(const Run& run, size_t start);

// What each start of `digests` (by number) holds, for a later read of the same log
// (ModelBuilder::set_sizes). The digests must outlive the function.
ModelBuilder::SizesFn SizesOf(const std::vector<StartDigest>* digests);

// Retired starts (ModelBuilder::set_retire) put back in their numbers' order: a start handed
// over early waits until every start before it came.
class StartOrder {
  public:
    using Fn = std::function<void(Run& part)>;
    explicit StartOrder(Fn fn) : fn_(std::move(fn)) {}
    void Push(Run& part);
    size_t held() const { return held_.size(); }

  private:
    Fn fn_;
    int next_ = 1;
    std::map<int, Run> held_;
};

}  // namespace evidence
