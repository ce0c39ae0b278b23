// The host's event callbacks: the ultrasound use case and the common events.
#define LOG_TAG "audio_hw_35l41"

#include <audio_route/audio_route.h>
#include <log/log.h>

#include "core/amp_handle.h"
#include "core/config_gate.h"
#include "extensions/extensions.h"
#include "features/features.h"
#include "module/module.h"

namespace {

#define CS35L41_US_CONFIG_PATH "cs35l41-us-config"
// Ultrasound needs the amplifiers at this rotation while it runs.
constexpr int32_t kUltrasoundRotation = 270;
// Backend ids above this are not followed; backend 3 is not a speaker playback.
constexpr uint32_t kMaxSpeakerDevice = 7;
constexpr int32_t kIgnoredDevice = 3;

const char* usecase_name(const struct audio_usecase* usecase) {
    return usecase && usecase->name ? usecase->name : "(null)";
}

void usecase_pre_active(const struct audio_usecase* usecase) {
    ALOGD("usecase %s pre active %d", usecase_name(usecase), amp_load(&g_handle.us_active));
    pthread_mutex_lock(&g_handle.lock);
    if (amp_load(&g_handle.us_active)) {
        pthread_mutex_unlock(&g_handle.lock);
        return;
    }
    amp_store(&g_handle.us_active, true);
    if (g_handle.amp_type == AMP_TYPE_CS35L41) cs35l41_apply_us_config(true);
    cs35l41_enable_us_bypass(g_handle.adev, g_handle.speaker_number, 1);
    // g_handle.rotation keeps the device's rotation, to be restored when ultrasound ends.
    if (g_handle.rotation_enabled && g_handle.rotation != kUltrasoundRotation) {
        cs35l41_set_rotation(g_handle.adev, g_handle.speaker_number, kUltrasoundRotation);
    }
    pthread_mutex_unlock(&g_handle.lock);
}

void usecase_post_deactive(const struct audio_usecase* usecase) {
    ALOGD("usecase %s post deactive %d", usecase_name(usecase), amp_load(&g_handle.us_active));
    pthread_mutex_lock(&g_handle.lock);
    if (!amp_load(&g_handle.us_active)) {
        pthread_mutex_unlock(&g_handle.lock);
        return;
    }
    amp_store(&g_handle.us_active, false);
    if (g_handle.amp_type == AMP_TYPE_CS35L41) cs35l41_apply_us_config(false);
    cs35l41_enable_us_bypass(g_handle.adev, g_handle.speaker_number, 0);
    int32_t device_rotation = g_handle.rotation;
    if (g_handle.rotation_enabled && device_rotation != kUltrasoundRotation) {
        // The rotation call skips a request equal to the recorded one, so record what the
        // amplifiers hold now to make it re-apply the device's rotation.
        g_handle.rotation = kUltrasoundRotation;
        cs35l41_set_rotation(g_handle.adev, g_handle.speaker_number, device_rotation);
        g_handle.rotation = device_rotation;
    }
    pthread_mutex_unlock(&g_handle.lock);
}

int hibernate_event(int32_t value) {
    cs35l41_config_gate_pass();
    // In a call the protection service needs the amplifiers awake.
    audio_mode_t mode = amp_load(&g_handle.audio_mode);
    bool in_call = mode == AUDIO_MODE_IN_CALL || mode == AUDIO_MODE_IN_COMMUNICATION;
    if (g_handle.acoustic_shock_enabled && in_call) value = 1;
    cs35l41_set_hibernate(g_handle.adev, g_handle.speaker_number, value);
    return 0;
}

int rotation_event(int32_t value) {
    pthread_mutex_lock(&g_handle.lock);
    ALOGD("update rotation %d, enabled %d", value, g_handle.rotation_enabled);
    if (g_handle.rotation_enabled) {
        // While ultrasound runs the rotation is only recorded; its end applies it.
        if (!amp_load(&g_handle.us_active)) {
            cs35l41_set_rotation(g_handle.adev, g_handle.speaker_number, value);
        }
        g_handle.rotation = value;
    }
    pthread_mutex_unlock(&g_handle.lock);
    return 0;
}

void acoustic_shock_input(int32_t event, int32_t value) {
    cs35l41_config_gate_pass();
    if (!g_handle.acoustic_shock_enabled) return;
    switch (event) {
        case COMMON_EVENT_PHONE_MODE:
            amp_store(&g_handle.audio_mode, value);
            AcousticShockUpdatePhoneMode(g_handle.acoustic_shock, value);
            break;
        case COMMON_EVENT_BACKEND_START:
            AcousticShockAddBackendConfig(g_handle.acoustic_shock, value);
            break;
        case COMMON_EVENT_BACKEND_REMOVE:
            AcousticShockRemoveBackendConfig(g_handle.acoustic_shock, value);
            break;
        default:
            break;
    }
}

// STATE_EXIT is final: a backend event still in flight after release announced it must not take
// it back, or the monitor thread waits again and deinit never returns (docs/decisions.md).
void set_playback_state(int32_t state) {
    if (g_handle.state != STATE_EXIT) g_handle.state = state;
}

void playback_step(int32_t event, int32_t device) {
    if (static_cast<uint32_t>(device) > kMaxSpeakerDevice || device == kIgnoredDevice) {
        return;
    }
    pthread_mutex_lock(&g_handle.lock);
    int ret = 0;
    if (event == COMMON_EVENT_BACKEND_START) {
        set_playback_state(STATE_PLAYING);
        pthread_cond_signal(&g_handle.cond);
        ret = cs35l41_speaker_vi(1);
    } else if (event == COMMON_EVENT_BACKEND_STOP) {
        ret = cs35l41_speaker_vi(0);
        set_playback_state(STATE_STOPPED);
    }
    ALOGW("%s: ret: %d, event: %d, state: %d, device: %d", "cs35l41_amp_common_event", ret, event,
          g_handle.state, device);
    pthread_mutex_unlock(&g_handle.lock);
}

}  // namespace

int cs35l41_amp_uc_event(int32_t event, struct audio_usecase* usecase) {
    // Before the firmware runs there is nothing to configure, and nothing is replayed later.
    if (!amp_load(&g_handle.firmware_loaded)) return 0;
    switch (event) {
        case USECASE_EVENT_PRE_ACTIVE:
            usecase_pre_active(usecase);
            break;
        case USECASE_EVENT_POST_DEACTIVE:
            usecase_post_deactive(usecase);
            break;
        default:
            ALOGE("invalid event %d", event);
            break;
    }
    return 0;
}

int cs35l41_amp_common_event(int32_t event, void* payload) {
    if (!payload) {
        // Every common event carries its value in the payload's first word.
        ALOGE("%s: cfg is NULL", "cs35l41_amp_common_event");
        return 0;
    }
    int32_t value = *static_cast<const int32_t*>(payload);
    if (event == COMMON_EVENT_HIBERNATE) return hibernate_event(value);
    if (event == COMMON_EVENT_ROTATION) return rotation_event(value);
    acoustic_shock_input(event, value);
    playback_step(event, value);
    return 0;
}

void cs35l41_apply_us_config(bool enable) {
    static const char* const kFunc = "cs35l41_apply_us_config";
    struct audio_device* adev = g_handle.adev;
    struct audio_route* route = adev ? adev->get_audio_route(adev) : nullptr;
    if (!route) {
        ALOGE("%s: kiv audio route is NULL", kFunc);
        return;
    }
    if (enable) {
        if (audio_route_apply_and_update_path(route, CS35L41_US_CONFIG_PATH) != 0) {
            ALOGE("%s, failed to apply %s", kFunc, CS35L41_US_CONFIG_PATH);
        }
        return;
    }
    if (audio_route_reset_and_update_path(route, CS35L41_US_CONFIG_PATH) != 0) {
        ALOGE("%s, failed to reset %s", kFunc, CS35L41_US_CONFIG_PATH);
    }
}
