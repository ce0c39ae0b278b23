// The in-memory form of a route configuration: every control of the card with the route's own
// copy of its value, the flattened paths, and the injected faults. Private to the route layer.
#pragma once

#include <tinyalsa/asoundlib.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio_route/audio_route_sim.h"

namespace spk_route {

// One control of the card, in the card's order. Every value is kept per element as a long:
// integers and booleans as themselves, bytes as 0..255, an enum as its item index (one element).
struct Control {
    std::string name;
    struct mixer_ctl* ctl = nullptr;
    enum mixer_ctl_type type = MIXER_CTL_TYPE_UNKNOWN;
    bool supported = false;          // a type the route reads and writes
    unsigned int num_values = 0;     // elements; 1 for an enum
    std::vector<std::string> items;  // enum item texts
    std::vector<long> reset;         // the initial state: card value overlaid by top-level <ctl>
    // The route's copy of the card value: read once at init, then what the route last wrote
    // (whatever the write returned). Writes by anyone else are not seen.
    std::vector<long> written;
    std::vector<long> target;  // what the next update writes where it differs from `written`
    int active = 0;            // applied paths that set this control
};

// A path's setting of one control: the elements it sets and where they came from.
struct Setting {
    int control = -1;
    std::vector<long> values;  // one per element of the control
    std::vector<char> set;     // element is set by this path
    std::vector<char> own;     // element is set by the path itself, not by a referenced path
};

struct Path {
    std::string name;
    std::vector<Setting> settings;              // in order of first mention
    std::vector<std::string> missing_controls;  // named controls the card lacks (unique)
    std::vector<std::string> missing_paths;     // referenced paths never defined before (unique)
    bool applied = false;                       // applied and not reset since (for inspection)
};

struct PathFault {
    std::string path;
    int result = 0;
    int count = -1;  // < 0: every call
    audio_route_sim::PathOp op = audio_route_sim::PathOp::Any;
};

}  // namespace spk_route

struct audio_route {
    std::mutex lock;  // every entry point holds it: the HAL, its worker threads and tools share a
                      // route
    unsigned int card = 0;
    struct mixer* mixer = nullptr;
    std::vector<spk_route::Control> controls;            // the card's, in its order
    std::unordered_map<std::string, int> control_index;  // name -> first control so named
    std::vector<spk_route::Path> paths;
    std::unordered_map<std::string, int> path_index;
    std::vector<spk_route::PathFault> faults;
};

namespace spk_route {

// Takes every control of the route's mixer and reads its current value into the copy.
void ReadCard(audio_route* ar);

// Parses the configuration into `ar` (whose controls are read). False on a read or syntax error,
// which is stored as the last load error.
bool LoadConfig(audio_route* ar, const char* xml_path);

// Writes the control's target when it differs from the route's copy, which then holds the
// target even when the write failed (a failed write is logged, not retried).
void UpdateControl(Control* control);

// Formats a control's elements as text: enum item text, hex bytes, or integers blank-separated.
std::string FormatValues(const Control& control, const std::vector<long>& values,
                         const std::vector<char>* only = nullptr);

void SetLoadError(const std::string& file, int line, int column, const std::string& message);

}  // namespace spk_route
