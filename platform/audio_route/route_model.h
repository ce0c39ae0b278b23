// The in-memory form of a route configuration: the card controls it names, its flattened paths
// and the pending mixer state. Private to the route layer.
#pragma once

#include <tinyalsa/asoundlib.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio_route/audio_route_sim.h"

namespace spk_route {

// One card control named by the configuration. Every value is kept per element as a long:
// integers and booleans as themselves, bytes as 0..255, an enum as its item index (one element).
struct Control {
    std::string name;
    struct mixer_ctl* ctl = nullptr;
    enum mixer_ctl_type type = MIXER_CTL_TYPE_UNKNOWN;
    unsigned int num_values = 0;     // elements; 1 for an enum
    std::vector<std::string> items;  // enum item texts
    std::vector<long> reset;         // the initial state: card value overlaid by top-level <ctl>
    std::vector<long> target;        // what the next update writes
    bool dirty = false;              // queued in Route::pending
    int holders = 0;                 // applied paths that set this control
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
    bool applied = false;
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
    std::vector<spk_route::Control> controls;
    std::unordered_map<std::string, int>
            control_index;  // name -> index, or -1 when the card lacks it
    std::vector<spk_route::Path> paths;
    std::unordered_map<std::string, int> path_index;
    std::vector<int>
            pending;  // controls to write at the next update, in the order they were queued
    std::vector<spk_route::PathFault> faults;
};

namespace spk_route {

// Parses the configuration into `ar` (whose mixer is open). False on a read or syntax error,
// which is stored as the last load error.
bool LoadConfig(audio_route* ar, const char* xml_path);

// Queues a control for the next update (once).
void QueueControl(audio_route* ar, int control);
// Writes every queued control in queue order; 0 or the first failed write's result.
int WritePending(audio_route* ar);

// Formats a control's elements as text: enum item text, hex bytes, or integers blank-separated.
std::string FormatValues(const Control& control, const std::vector<long>& values,
                         const std::vector<char>* only = nullptr);

void SetLoadError(const std::string& file, int line, int column, const std::string& message);

}  // namespace spk_route
