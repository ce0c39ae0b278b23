/*
 * The host's shared mixer of the card, borrowed: callers never close it.
 */
#ifndef SPK_EXTENSIONS_HOST_MIXER_H
#define SPK_EXTENSIONS_HOST_MIXER_H

#include "host/audio_hal.h"

namespace orvane::kiv::audio::cs35l41 {

/* Null when there is no device, no lookup or no mixer. */
inline struct mixer* HostSharedMixer(struct audio_device* adev) {
    if (adev == nullptr || adev->get_mixer == nullptr) return nullptr;
    return adev->get_mixer(adev);
}

}  // namespace orvane::kiv::audio::cs35l41

#endif  // SPK_EXTENSIONS_HOST_MIXER_H
