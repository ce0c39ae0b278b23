// Init's argument string: comma-separated tokens matched against each key's leading characters.
#define LOG_TAG "audio_hw_35l41"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <log/log.h>

#include "core/amp_handle.h"
#include "module/module.h"

namespace {

bool has_prefix(const char* token, const char* key) {
    return strncmp(token, key, strlen(key)) == 0;
}

// The leading decimal digits as atoi reads them, except that a value out of int's range is
// clamped instead of being undefined: a huge count stays huge and is refused by init.
int parse_leading_int(const char* text) {
    errno = 0;
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void parse_speaker_number(const char* value) {
    int number = parse_leading_int(value);
    if (number < 1) {
        ALOGE("%s: cannot parse speaker number", "parse_arguments");
        return;
    }
    g_handle.speaker_number = static_cast<uint32_t>(number);
}

void parse_amp_name(const char* value) {
    for (uint32_t type = 0; type < AMP_TYPE_COUNT; type++) {
        if (strcmp(value, cs35l41_amp_type_names[type]) != 0) continue;
        ALOGI("Found");
        g_handle.amp_type = type;
        ALOGI("Cirrus amp name = %s, index = %d", cs35l41_amp_type_names[type], type);
        return;
    }
    ALOGE("Invalid amp name, %s", value);
}

void parse_token(const char* token) {
    static const char kSpeakerNum[] = "SpeakerNum=";
    static const char kAmpName[] = "AmpName=";
    if (has_prefix(token, kSpeakerNum)) {
        parse_speaker_number(token + strlen(kSpeakerNum));
    } else if (has_prefix(token, "AcousticShockProtection")) {
        g_handle.acoustic_shock_enabled = true;
    } else if (has_prefix(token, "Rotation")) {
        ALOGI("Enable Rotation");
        g_handle.rotation_enabled = true;
    } else if (has_prefix(token, "ForceLRSwap")) {
        ALOGI("Enable Force LR Swap in cirrus amp");
        g_handle.force_lr_swap = true;
    } else if (has_prefix(token, kAmpName)) {
        parse_amp_name(token + strlen(kAmpName));
    }
}

}  // namespace

void cs35l41_parse_arguments(const char* args) {
    if (!args) return;
    // The host's string is not ours to modify; without a copy it counts as empty.
    char* copy = strdup(args);
    if (!copy) return;
    char* save = nullptr;
    for (char* token = strtok_r(copy, ",", &save); token; token = strtok_r(nullptr, ",", &save)) {
        parse_token(token);
    }
    free(copy);
}
