// The speakers' voltage/current capture: a hostless uplink held open while playback runs.
#define LOG_TAG "audio_hw_35l41"

#include <errno.h>

#include <audio_route/audio_route.h>
#include <log/log.h>
#include <tinyalsa/asoundlib.h>

#include "core/amp_handle.h"
#include "features/features.h"

namespace {

const char* const kFunc = "cs35l41_speaker_vi";

// One period is 480 / 48000 s = 10 ms, so the two periods buffer 20 ms. Nothing here reads the
// captured frames; the stop threshold lies far above the 960-frame buffer, so the unread backlog
// does not stop the stream.
struct pcm_config spk_vi_pcm_config = {
        2,                  // channels
        48000,              // rate
        480,                // period_size
        2,                  // period_count
        PCM_FORMAT_S16_LE,  // format
        0,                  // start_threshold
        0x7FFFFFFF,         // stop_threshold
        0,                  // silence_threshold
        0,                  // silence_size
        0,                  // avail_min
};

// Clearing the handle marks the capture as closed, so a later start or stop does not close it
// again.
void close_pcm_tx() {
    pcm_close(g_handle.pcm_tx);
    g_handle.pcm_tx = nullptr;
}

// A failed reset does not keep the PCM open: the capture is closed either way, and only the
// reset's result is returned.
int speaker_vi_stop(struct audio_route* route) {
    int ret = audio_route_reset_and_update_path(route, CS35L41_SPK_VI_PATH);
    if (ret != 0) ALOGE("%s, failed to reset %s", kFunc, CS35L41_SPK_VI_PATH);
    if (g_handle.pcm_tx) {
        close_pcm_tx();
    } else {
        ALOGW("%s: g_handle.pcm_tx is NULL", kFunc);
    }
    return ret;
}

// The use case and its device number are checked before the path is applied, so a failure there
// leaves the route and any running capture untouched.
int speaker_vi_start(struct audio_device* adev, struct audio_route* route) {
    struct audio_usecase* usecase = adev->get_usecase(adev, UC_HOSTLESS_UL);
    if (!usecase) {
        ALOGE("%s: failed to get UC_HOSTLESS_UL", kFunc);
        return -EINVAL;
    }
    int32_t device = usecase->pcm_device;
    if (device < 0) {
        ALOGE("%s: Invalid pcm device: %d for usecase: %d", kFunc, device, UC_HOSTLESS_UL);
        return -EINVAL;
    }
    int ret = audio_route_apply_and_update_path(route, CS35L41_SPK_VI_PATH);
    // Not fatal: the capture still starts and this result is returned at the end, so a nonzero
    // return can come with a running PCM.
    if (ret != 0) ALOGE("%s, failed to apply %s", kFunc, CS35L41_SPK_VI_PATH);
    // Two starts without a stop between them must not lose the first capture handle.
    if (g_handle.pcm_tx) close_pcm_tx();
    g_handle.pcm_tx =
            pcm_open(adev->card, static_cast<unsigned int>(device), PCM_IN, &spk_vi_pcm_config);
    // tinyalsa's pcm_open can return a non-null handle for a failed open, so readiness is tested
    // too.
    if (!g_handle.pcm_tx || !pcm_is_ready(g_handle.pcm_tx)) {
        // The handle stays: the next stop or the module's release closes it.
        ALOGE("%s: %s - Failed to open PCM (card: %d, device: %d)", kFunc,
              g_handle.pcm_tx ? pcm_get_error(g_handle.pcm_tx) : "", adev->card, device);
        return -EINVAL;
    }
    if (pcm_start(g_handle.pcm_tx) < 0) {
        ALOGE("%s: Failed to start pcm TX device: %d, error = %s", kFunc, device,
              pcm_get_error(g_handle.pcm_tx));
        return -EINVAL;
    }
    return ret;
}

}  // namespace

int cs35l41_speaker_vi(int32_t enable) {
    struct audio_device* adev = g_handle.adev;
    struct audio_route* route = adev ? adev->get_audio_route(adev) : nullptr;
    if (!route) {
        ALOGE("%s: kiv audio route is NULL", kFunc);
        return -EINVAL;
    }
    return enable ? speaker_vi_start(adev, route) : speaker_vi_stop(route);
}
