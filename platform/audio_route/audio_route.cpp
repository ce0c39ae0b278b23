// The route API over tinyalsa. The route keeps its own copy of every control's value and writes a
// control only where a change makes the value differ from that copy, so a value someone else wrote
// to the card is not seen. Applying a path sets its values and counts the path on each of its
// controls; resetting one uncounts it and restores the initial values of the controls no other
// applied path still sets. The update forms write the path's controls at once, in file order for
// an apply and in reverse for a reset; audio_route_update_mixer writes every pending change in the
// card's order. A path call succeeds whenever the path exists: a failed control write is neither
// checked nor logged (it shows on the card and in the trace only), and the copy keeps the value
// that was meant, as on a device. The log lines are the platform library's own texts and levels,
// so that a simulated run reads like a phone's; its verbose lines are compiled out as in its
// default build.
#define LOG_TAG "audio_route"
#ifndef LOG_NDEBUG
#define LOG_NDEBUG 1
#endif
#include <log/log.h>

#include <audio_route/audio_route.h>

#include <sim/trace.h>

#include <mutex>
#include <new>

#include "route_model.h"

using audio_route_sim::PathOp;
using spk_route::Control;
using spk_route::Path;
using spk_route::PathFault;
using spk_route::Setting;

namespace {

Path* FindPath(audio_route* ar, const char* name) {
    auto found = ar->path_index.find(name);
    return found == ar->path_index.end() ? nullptr : &ar->paths[found->second];
}

// An injected fault for this call, consumed; false when none fires.
bool TakeFault(audio_route* ar, const char* name, PathOp op, int* result) {
    for (size_t i = 0; i < ar->faults.size(); ++i) {
        PathFault& fault = ar->faults[i];
        if (fault.path != name || (fault.op != PathOp::Any && fault.op != op)) continue;
        *result = fault.result;
        if (fault.count > 0 && --fault.count == 0) ar->faults.erase(ar->faults.begin() + i);
        return true;
    }
    return false;
}

// The path, or null when a fault fires (its result in *result) or the path is unknown (-1).
Path* TakePath(audio_route* ar, const char* name, PathOp op, int* result) {
    if (TakeFault(ar, name, op, result)) return nullptr;
    Path* path = FindPath(ar, name);
    if (path == nullptr) {
        ALOGE("unable to find path '%s'", name);
        *result = -1;
    }
    return path;
}

void ApplyLocked(Path* path, audio_route* ar) {
    for (const Setting& setting : path->settings) {
        Control& control = ar->controls[setting.control];
        for (size_t i = 0; i < setting.values.size(); ++i) {
            if (setting.set[i] != 0) control.target[i] = setting.values[i];
        }
        ++control.active;
    }
    path->applied = true;
}

void ResetLocked(Path* path, audio_route* ar) {
    for (auto setting = path->settings.rbegin(); setting != path->settings.rend(); ++setting) {
        Control& control = ar->controls[setting->control];
        if (control.active > 0) --control.active;
        // Another applied path still relies on this control: leave it as that path set it.
        if (control.active > 0) continue;
        control.target = control.reset;
    }
    path->applied = false;
}

void UpdatePathLocked(const Path& path, audio_route* ar, bool reverse) {
    size_t count = path.settings.size();
    for (size_t i = 0; i < count; ++i) {
        const Setting& setting = path.settings[reverse ? count - 1 - i : i];
        Control& control = ar->controls[setting.control];
        if (reverse && control.active > 0) {
            ALOGD("audio_route_update_path: skip to reset mixer control '%s' in path '%s' "
                  "because it is still needed by other paths",
                  control.name.c_str(), path.name.c_str());
            continue;
        }
        spk_route::UpdateControl(&control);
    }
}

void UpdateAllLocked(audio_route* ar) {
    for (Control& control : ar->controls) spk_route::UpdateControl(&control);
}

// The line every path call starts with, then whether it can go on: a null route or name cannot.
bool Usable(audio_route* ar, const char* name, PathOp op) {
    if (op == PathOp::Apply) {
        ALOGD("Apply path: %s", name != nullptr ? name : "none");
    } else {
        ALOGV("Reset path: %s", name != nullptr ? name : "none");
    }
    if (ar == nullptr) {
        ALOGE("invalid audio_route");
        return false;
    }
    return name != nullptr;
}

void TracePath(const char* ev, const char* name, int ret) {
    sim::trace::Emit(ev).Str("path", name != nullptr ? name : "").Int("ret", ret);
}

}  // namespace

extern "C" {

struct audio_route* audio_route_init(unsigned int card, const char* xml_path) {
    if (xml_path == nullptr) {
        spk_route::SetLoadError("", 0, 0, "no configuration file given");
        return nullptr;
    }
    audio_route* ar = new (std::nothrow) audio_route;
    if (ar == nullptr) return nullptr;
    ar->card = card;
    ar->mixer = mixer_open(card);
    if (ar->mixer == nullptr) {
        ALOGE("Unable to open the mixer, aborting.");
        spk_route::SetLoadError(xml_path, 0, 0,
                                "cannot open the mixer of card " + std::to_string(card));
        delete ar;
        return nullptr;
    }
    spk_route::ReadCard(ar);
    if (!spk_route::LoadConfig(ar, xml_path)) {
        // Nothing was written yet: the initial values wait for a complete, valid file.
        audio_route_free(ar);
        return nullptr;
    }
    UpdateAllLocked(ar);
    for (Control& control : ar->controls) control.reset = control.target;
    return ar;
}

void audio_route_free(struct audio_route* ar) {
    if (ar == nullptr) return;
    if (ar->mixer != nullptr) mixer_close(ar->mixer);
    delete ar;
}

int audio_route_apply_path(struct audio_route* ar, const char* name) {
    int ret = -1;
    if (Usable(ar, name, PathOp::Apply)) {
        std::lock_guard<std::mutex> guard(ar->lock);
        Path* path = TakePath(ar, name, PathOp::Apply, &ret);
        if (path != nullptr) {
            ApplyLocked(path, ar);
            ret = 0;
        }
    }
    TracePath("route.apply", name, ret);
    return ret;
}

int audio_route_reset_path(struct audio_route* ar, const char* name) {
    int ret = -1;
    if (Usable(ar, name, PathOp::Reset)) {
        std::lock_guard<std::mutex> guard(ar->lock);
        Path* path = TakePath(ar, name, PathOp::Reset, &ret);
        if (path != nullptr) {
            ResetLocked(path, ar);
            ret = 0;
        }
    }
    TracePath("route.reset", name, ret);
    return ret;
}

int audio_route_update_mixer(struct audio_route* ar) {
    if (ar == nullptr) {
        ALOGE("invalid audio_route");
        return -1;
    }
    std::lock_guard<std::mutex> guard(ar->lock);
    UpdateAllLocked(ar);
    return 0;
}

int audio_route_apply_and_update_path(struct audio_route* ar, const char* name) {
    int ret = -1;
    if (Usable(ar, name, PathOp::Apply)) {
        std::lock_guard<std::mutex> guard(ar->lock);
        Path* path = TakePath(ar, name, PathOp::Apply, &ret);
        if (path != nullptr) {
            ApplyLocked(path, ar);
            UpdatePathLocked(*path, ar, false);
            ret = 0;
        }
    }
    TracePath("route.apply", name, ret);
    return ret;
}

int audio_route_reset_and_update_path(struct audio_route* ar, const char* name) {
    int ret = -1;
    if (Usable(ar, name, PathOp::Reset)) {
        std::lock_guard<std::mutex> guard(ar->lock);
        Path* path = TakePath(ar, name, PathOp::Reset, &ret);
        if (path != nullptr) {
            ResetLocked(path, ar);
            UpdatePathLocked(*path, ar, true);
            ret = 0;
        }
    }
    TracePath("route.reset", name, ret);
    return ret;
}

void audio_route_reset(struct audio_route* ar) {
    if (ar == nullptr) return;
    std::lock_guard<std::mutex> guard(ar->lock);
    for (Control& control : ar->controls) {
        control.target = control.reset;
        control.active = 0;
    }
    for (Path& path : ar->paths) path.applied = false;
}

}  // extern "C"
