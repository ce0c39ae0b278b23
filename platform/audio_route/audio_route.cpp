// The route API over tinyalsa: paths are applied and reset into a pending mixer state that the
// update calls write. Applying a path writes each of its controls in file order; resetting one
// writes back the initial values in reverse order, except for controls that another applied path
// still sets.
#define LOG_TAG "audio_route"
#include <log/log.h>

#include <audio_route/audio_route.h>

#include <sim/trace.h>

#include <mutex>
#include <new>

#include "route_model.h"

namespace spk_route {

void QueueControl(audio_route* ar, int control) {
    if (ar->controls[control].dirty) return;
    ar->controls[control].dirty = true;
    ar->pending.push_back(control);
}

namespace {

int WriteControl(const Control& control) {
    const std::vector<long>& values = control.target;
    switch (control.type) {
        case MIXER_CTL_TYPE_ENUM: {
            long index = values[0];
            if (index < 0 || index >= static_cast<long>(control.items.size())) return -EINVAL;
            return mixer_ctl_set_enum_by_string(control.ctl, control.items[index].c_str());
        }
        case MIXER_CTL_TYPE_BYTE: {
            std::vector<unsigned char> bytes(values.begin(), values.end());
            return mixer_ctl_set_array(control.ctl, bytes.data(), bytes.size());
        }
        default:
            if (control.num_values == 1) {
                return mixer_ctl_set_value(control.ctl, 0, static_cast<int>(values[0]));
            }
            return mixer_ctl_set_array(control.ctl, values.data(), values.size());
    }
}

}  // namespace

int WritePending(audio_route* ar) {
    int result = 0;
    std::vector<int> pending;
    pending.swap(ar->pending);
    for (int index : pending) {
        Control& control = ar->controls[index];
        control.dirty = false;
        int ret = WriteControl(control);
        if (ret < 0) {
            ALOGE("failed to write '%s' = '%s': %d", control.name.c_str(),
                  FormatValues(control, control.target).c_str(), ret);
            if (result == 0) result = ret;
        }
    }
    return result;
}

}  // namespace spk_route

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

int ApplyLocked(audio_route* ar, const char* name) {
    int result = 0;
    if (TakeFault(ar, name, PathOp::Apply, &result)) return result;
    Path* path = FindPath(ar, name);
    if (path == nullptr) {
        ALOGE("unknown path '%s'", name);
        return -1;
    }
    for (const Setting& setting : path->settings) {
        Control& control = ar->controls[setting.control];
        for (size_t i = 0; i < setting.values.size(); ++i) {
            if (setting.set[i] != 0) control.target[i] = setting.values[i];
        }
        if (!path->applied) ++control.holders;
        spk_route::QueueControl(ar, setting.control);
    }
    path->applied = true;
    return 0;
}

int ResetLocked(audio_route* ar, const char* name) {
    int result = 0;
    if (TakeFault(ar, name, PathOp::Reset, &result)) return result;
    Path* path = FindPath(ar, name);
    if (path == nullptr) {
        ALOGE("unknown path '%s'", name);
        return -1;
    }
    for (auto setting = path->settings.rbegin(); setting != path->settings.rend(); ++setting) {
        Control& control = ar->controls[setting->control];
        if (path->applied && control.holders > 0) --control.holders;
        // Another applied path still relies on this control: leave it as that path set it.
        if (control.holders > 0) continue;
        control.target = control.reset;
        spk_route::QueueControl(ar, setting->control);
    }
    path->applied = false;
    return 0;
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
        ALOGE("cannot open the mixer of card %u", card);
        spk_route::SetLoadError(xml_path, 0, 0,
                                "cannot open the mixer of card " + std::to_string(card));
        delete ar;
        return nullptr;
    }
    if (!spk_route::LoadConfig(ar, xml_path)) {
        // Nothing was written yet: the initial values wait for a complete, valid file.
        audio_route_free(ar);
        return nullptr;
    }
    spk_route::WritePending(ar);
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
    if (ar != nullptr && name != nullptr) {
        std::lock_guard<std::mutex> guard(ar->lock);
        ret = ApplyLocked(ar, name);
    }
    TracePath("route.apply", name, ret);
    return ret;
}

int audio_route_reset_path(struct audio_route* ar, const char* name) {
    int ret = -1;
    if (ar != nullptr && name != nullptr) {
        std::lock_guard<std::mutex> guard(ar->lock);
        ret = ResetLocked(ar, name);
    }
    TracePath("route.reset", name, ret);
    return ret;
}

int audio_route_update_mixer(struct audio_route* ar) {
    if (ar == nullptr) return -1;
    std::lock_guard<std::mutex> guard(ar->lock);
    return spk_route::WritePending(ar);
}

int audio_route_apply_and_update_path(struct audio_route* ar, const char* name) {
    int ret = -1;
    if (ar != nullptr && name != nullptr) {
        std::lock_guard<std::mutex> guard(ar->lock);
        ret = ApplyLocked(ar, name);
        if (ret == 0) ret = spk_route::WritePending(ar);
    }
    TracePath("route.apply", name, ret);
    return ret;
}

int audio_route_reset_and_update_path(struct audio_route* ar, const char* name) {
    int ret = -1;
    if (ar != nullptr && name != nullptr) {
        std::lock_guard<std::mutex> guard(ar->lock);
        ret = ResetLocked(ar, name);
        if (ret == 0) ret = spk_route::WritePending(ar);
    }
    TracePath("route.reset", name, ret);
    return ret;
}

void audio_route_reset(struct audio_route* ar) {
    if (ar == nullptr) return;
    std::lock_guard<std::mutex> guard(ar->lock);
    for (size_t i = 0; i < ar->controls.size(); ++i) {
        ar->controls[i].target = ar->controls[i].reset;
        ar->controls[i].holders = 0;
        spk_route::QueueControl(ar, static_cast<int>(i));
    }
    for (Path& path : ar->paths) path.applied = false;
}

}  // extern "C"
