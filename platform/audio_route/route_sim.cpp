// Simulation-only inspection and fault injection of a route (audio_route_sim.h).
#include "audio_route/audio_route_sim.h"

#include <mutex>

#include "route_model.h"

namespace spk_route {

namespace {

// Guards the load error by itself, since the error belongs to no route and no route's lock could
// cover it. There is one slot for the process, so a later failure on another card overwrites an
// earlier one.
std::mutex g_load_error_lock;
audio_route_sim::LoadError g_load_error;

// The caller must already hold the route's lock. The result points into the route's path list, so
// it must not be kept once the lock is released or the list grows.
const Path* FindPath(audio_route* ar, const std::string& name) {
    auto found = ar->path_index.find(name);
    return found == ar->path_index.end() ? nullptr : &ar->paths[found->second];
}

}  // namespace

// All four fields change under one lock, so LastLoadError cannot return the line of one failure
// with the message of another.
void SetLoadError(const std::string& file, int line, int column, const std::string& message) {
    std::lock_guard<std::mutex> guard(g_load_error_lock);
    g_load_error.file = file;
    g_load_error.line = line;
    g_load_error.column = column;
    g_load_error.message = message;
}

}  // namespace spk_route

namespace audio_route_sim {

void FailPath(audio_route* ar, const std::string& path, int result, int count, PathOp op) {
    if (ar == nullptr || path.empty()) return;
    std::lock_guard<std::mutex> guard(ar->lock);
    // The old fault goes first, which keeps at most one per path, so the search may stop at the
    // first match. Order matters: with the erase placed after the return below, a result or count
    // of 0 would no longer clear anything.
    for (size_t i = 0; i < ar->faults.size(); ++i) {
        if (ar->faults[i].path == path) {
            ar->faults.erase(ar->faults.begin() + i);
            break;
        }
    }
    if (result == 0 || count == 0) return;
    spk_route::PathFault fault;
    fault.path = path;
    fault.result = result;
    fault.count = count;
    fault.op = op;
    ar->faults.push_back(fault);
}

void ClearPathFailures(audio_route* ar) {
    if (ar == nullptr) return;
    std::lock_guard<std::mutex> guard(ar->lock);
    ar->faults.clear();
}

std::vector<std::string> PathNames(audio_route* ar) {
    std::vector<std::string> names;
    if (ar == nullptr) return names;
    std::lock_guard<std::mutex> guard(ar->lock);
    // Walks the list and not the index, because the hash map has no useful order.
    names.reserve(ar->paths.size());
    for (const spk_route::Path& path : ar->paths) names.push_back(path.name);
    return names;
}

bool HasPath(audio_route* ar, const std::string& path) {
    if (ar == nullptr) return false;
    std::lock_guard<std::mutex> guard(ar->lock);
    return spk_route::FindPath(ar, path) != nullptr;
}

bool PathControls(audio_route* ar, const std::string& name, std::vector<PathControl>* out) {
    if (ar == nullptr || out == nullptr) return false;
    std::lock_guard<std::mutex> guard(ar->lock);
    const spk_route::Path* path = spk_route::FindPath(ar, name);
    if (path == nullptr) return false;
    // Cleared only once the path is known, so a false return leaves the caller's vector as it was.
    out->clear();
    for (const spk_route::Setting& setting : path->settings) {
        const spk_route::Control& control = ar->controls[setting.control];
        PathControl entry;
        entry.name = control.name;
        // Flags 1,1 leave ids empty, meaning the whole control; flags 0,1 give ids {1}.
        bool every = true;
        for (char set : setting.set) every = every && set != 0;
        for (size_t i = 0; !every && i < setting.set.size(); ++i) {
            if (setting.set[i] != 0) entry.ids.push_back(static_cast<unsigned int>(i));
        }
        // Passing the flags leaves unset elements out of the text, so the values line up with ids.
        entry.value = spk_route::FormatValues(control, setting.values, &setting.set);
        out->push_back(entry);
    }
    return true;
}

std::vector<std::string> PathMissingControls(audio_route* ar, const std::string& name) {
    if (ar == nullptr) return {};
    std::lock_guard<std::mutex> guard(ar->lock);
    const spk_route::Path* path = spk_route::FindPath(ar, name);
    return path == nullptr ? std::vector<std::string>() : path->missing_controls;
}

std::vector<std::string> PathMissingReferences(audio_route* ar, const std::string& name) {
    if (ar == nullptr) return {};
    std::lock_guard<std::mutex> guard(ar->lock);
    const spk_route::Path* path = spk_route::FindPath(ar, name);
    return path == nullptr ? std::vector<std::string>() : path->missing_paths;
}

bool PathApplied(audio_route* ar, const std::string& name) {
    if (ar == nullptr) return false;
    std::lock_guard<std::mutex> guard(ar->lock);
    const spk_route::Path* path = spk_route::FindPath(ar, name);
    return path != nullptr && path->applied;
}

LoadError LastLoadError() {
    std::lock_guard<std::mutex> guard(spk_route::g_load_error_lock);
    // The copy is made before the guard lets go.
    return spk_route::g_load_error;
}

}  // namespace audio_route_sim
