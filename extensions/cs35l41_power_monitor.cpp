// Speaker output power from the protection firmware, for the host's playback thermal service.
#define LOG_TAG "audio_hw_cs35l41_power_monitor"

#include "extensions/cs35l41_power_monitor.h"

#include <math.h>

#include <log/log.h>
#include <tinyalsa/asoundlib.h>

namespace orvane::kiv::audio::cs35l41 {

namespace {
constexpr int32_t kMaxSpeakers = 4;
// The firmware's power word is a fraction with 23 bits after the point, scaled by the
// amplifier's full-scale figure; the constants are kept bit for bit as the host expects them.
constexpr double kRawScale = 1.1920928955078125e-7; /* 2^-23 */
constexpr double kFullScale = 667.1889000000001;
constexpr double kReference = 1e-6;
}  // namespace

bool Cs35l41PowerMonitor::Initialize() {
    if (adev_ == nullptr) {
        ALOGW("%s: audio device is nullptr", __func__);
        return false;
    }
    return true;
}

void Cs35l41PowerMonitor::Deinitialize() {
    if (mixer_ == nullptr) return;
    mixer_close(mixer_);
    mixer_ = nullptr;
}

float Cs35l41PowerMonitor::ConvertRawToPower(unsigned long raw) {
    const uint32_t word = static_cast<uint32_t>(raw);
    double x = static_cast<double>(word) * kRawScale;
    x = x * kFullScale;
    x = x / kReference;
    const double power = 5.0 * log10(x);
    ALOGI("%s: %x -> %f", __func__, word, power);
    return static_cast<float>(power);
}

std::vector<float> Cs35l41PowerMonitor::GetSpeakerPower() {
    std::vector<float> powers;
    if (speaker_number_ < 1 || speaker_number_ > kMaxSpeakers) {
        ALOGE("Invalid speaker number %d!", speaker_number_);
        return powers;
    }
    if (adev_ == nullptr) {
        ALOGE("Invalid audio device");
        return powers;
    }
    if (mixer_ == nullptr) {
        // Opened once and kept; a failed open is tried again by the next request.
        mixer_ = mixer_open(adev_->card);
        if (mixer_ == nullptr) {
            ALOGE("Invalid mixer");
            return powers;
        }
    }
    for (int32_t amp = 0; amp < speaker_number_; amp++) {
        const char* name = kSpeakerPowerCtls[amp];
        uint32_t raw = 0;
        struct mixer_ctl* ctl = mixer_get_ctl_by_name(mixer_, name);
        if (ctl == nullptr) {
            ALOGE("%s: error mixer_control is null", __func__);
            continue;
        }
        // A read that fails leaves 0, which converts to -infinity. The word is four bytes of a
        // byte-array control; any other type would fill four whole elements (a long each) and
        // run past it, so such a control is not read and counts as a failed read.
        if (mixer_ctl_get_type(ctl) == MIXER_CTL_TYPE_BYTE) {
            mixer_ctl_get_array(ctl, &raw, sizeof(raw));
        }
        raw = __builtin_bswap32(raw);
        ALOGI("%s: %s value = %x", __func__, name, raw);
        powers.push_back(ConvertRawToPower(raw));
    }
    return powers;
}

}  // namespace orvane::kiv::audio::cs35l41
