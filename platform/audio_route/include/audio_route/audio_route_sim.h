// Simulation-only access to a route of the workstation audio_route layer: fault injection and
// inspection for the simulated host, spkhost and tests. Not part of the device library's API;
// module code never includes it.
#pragma once

#include <string>
#include <vector>

struct audio_route;

namespace audio_route_sim {

enum class PathOp { Any, Apply, Reset };

// The next `count` calls (count < 0: every call until cleared) that apply (op Apply), reset (op
// Reset) or do either (op Any) to `path` on `ar` return `result` without touching the mixer or
// the path's state; the trace still records them. result 0 or count 0 clears the path's fault.
// Replaces an earlier fault of the same path. Ignored for a null route or path.
void FailPath(audio_route* ar, const std::string& path, int result, int count = -1,
              PathOp op = PathOp::Any);
void ClearPathFailures(audio_route* ar);

// Names of every path, in definition order (duplicates once). Empty for a null route.
std::vector<std::string> PathNames(audio_route* ar);
bool HasPath(audio_route* ar, const std::string& path);

// One flattened setting of a path: the control, the elements set (empty: every element) and
// their values as text (integers blank-separated, the enum item, or lower-case hex bytes).
struct PathControl {
    std::string name;
    std::vector<unsigned int> ids;
    std::string value;
};
// The path's settings in write order (referenced paths merged in, the path's own setting
// winning). False for an unknown path or a null route.
bool PathControls(audio_route* ar, const std::string& path, std::vector<PathControl>* out);
// Controls the path (or a path it refers to) names that the card lacked at init, in file order.
std::vector<std::string> PathMissingControls(audio_route* ar, const std::string& path);
// Paths it refers to that were not defined before it (and were skipped).
std::vector<std::string> PathMissingReferences(audio_route* ar, const std::string& path);

// True while the path is applied (apply called and no reset since). False when unknown.
bool PathApplied(audio_route* ar, const std::string& path);

// Why the last audio_route_init that returned null failed. line and column are expat's (1-based)
// for a syntax error, 0 when the file could not be read or the card's mixer could not be opened.
struct LoadError {
    std::string file;
    int line = 0;
    int column = 0;
    std::string message;
};
LoadError LastLoadError();

}  // namespace audio_route_sim
