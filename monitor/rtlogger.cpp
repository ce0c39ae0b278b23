// The impedance half of a health pass: the firmware's real-time logger is told to capture three
// variables, then sampled five times 200 ms apart; the middle sample of each speaker is kept.
#define LOG_TAG "audio_hw_35l41"
#define ATRACE_TAG ATRACE_TAG_AUDIO

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cutils/trace.h>
#include <log/log.h>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "monitor/health_math.h"
#include "monitor/health_words.h"
#include "monitor/metrics.h"
#include "monitor/monitor.h"

namespace {

const char* const kStep = "cs35l41_rtlogger_data_analysis";

constexpr int kCycles = 5;
constexpr useconds_t kCycleSleepUs = 200000;
constexpr int kReadyPolls = 3;
constexpr useconds_t kReadyPollUs = 3000;
constexpr size_t kDataLen = 128;

// The firmware variables the logger captures, as three big-endian words.
const uint8_t kRtlogVariables[12] = {0x00, 0x00, 0x03, 0x9D, 0x00, 0x00,
                                     0x03, 0xB3, 0x00, 0x00, 0x03, 0xB4};

// Byte offsets of the words W1, W3 and W5 in the captured data.
constexpr size_t kW1Offset = 4;
constexpr size_t kW3Offset = 12;
constexpr size_t kW5Offset = 20;

uint32_t big_endian_word(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

// Write results are not looked at: a logger that is not set up simply never gets ready.
void setup_logger(uint32_t amp_index) {
    cs35l41_monitor_write_word(CTL_RTLOG_ENABLE, amp_index, 0);
    cs35l41_ctl_set_array(CTL_RTLOG_VARIABLE, amp_index, kRtlogVariables, sizeof(kRtlogVariables));
    cs35l41_monitor_write_word(CTL_RTLOG_COUNT, amp_index, 3);
    cs35l41_monitor_write_word(CTL_RTLOG_ENABLE, amp_index, 1);
}

// Triggers a capture and polls for it. True when RTLOG_STATE read 1.
bool capture_ready(uint32_t amp_index) {
    cs35l41_monitor_write_word(CTL_RTLOG_STATE, amp_index, 0);
    unsigned int idle_polls = 0;
    for (int poll = 0; poll < kReadyPolls; ++poll) {
        usleep(kReadyPollUs);
        uint32_t state = cs35l41_get_mixer_array_value(CTL_RTLOG_STATE, amp_index);
        if (state == 1) return true;
        if (state != 0) break;  // anything but "not yet" means no data this time
        ++idle_polls;
    }
    ALOGD("%s: retry_count: %u", kStep, idle_polls);
    return false;
}

// Reads the captured data into data (kDataLen bytes) and stores the sample of cycle. The buffer
// is shared by all cycles of the pass, as a short read leaves the earlier bytes in place.
void take_sample(uint32_t amp_index, int cycle, uint8_t* data) {
    unsigned int count = 0;
    int ret = cs35l41_ctl_get_array(CTL_RTLOG_DATA, amp_index, data, kDataLen, &count);
    if (ret < 0) {
        char name[CS35L41_CTL_NAME_LEN] = {0};
        cs35l41_ctl_get_name(CTL_RTLOG_DATA, amp_index, name, sizeof(name));
        ALOGE("%s: ret: %d, count: %d, failed to get values from %s", kStep, ret,
              static_cast<int>(count), name);
        return;
    }
    impedance_samples[amp_index][cycle] = cs35l41_impedance_sample(
            big_endian_word(data + kW1Offset), big_endian_word(data + kW3Offset),
            big_endian_word(data + kW5Offset));
}

}  // namespace

void cs35l41_rtlogger_data_analysis(void) {
    const uint32_t speakers = g_handle.speaker_number;
    // Set in a cycle where the amplifier is on, cleared where it is off: after the last cycle it
    // says whether the amplifier was on at the end of the pass.
    bool amp_sampled[MAX_SPEAKERS] = {false, false, false, false};
    uint8_t data[kDataLen];
    memset(data, 0, sizeof(data));

    for (uint32_t a = 0; a < speakers; ++a) setup_logger(a);

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ATRACE_BEGIN("health cycle");
        usleep(kCycleSleepUs);
        for (uint32_t a = 0; a < speakers; ++a) {
            if (!cs35l41_monitor_amp_enabled(kStep, a)) {
                amp_sampled[a] = false;
                continue;
            }
            amp_sampled[a] = true;
            if (!capture_ready(a)) continue;
            take_sample(a, cycle, data);
        }
        ATRACE_END();
    }

    for (uint32_t a = 0; a < speakers; ++a) {
        if (!amp_sampled[a]) continue;
        qsort(impedance_samples[a], kCycles, sizeof(impedance_samples[a][0]),
              sort_compare_function);
    }
    for (uint32_t a = 0; a < speakers; ++a) {
        if (!amp_sampled[a]) continue;
        uint32_t value = cs35l41_pick_impedance(impedance_samples[a]);
        if (value == 0) continue;  // never measured: nothing to report
        amp_store(&g_handle.impedances[a], value);
        cs35l41_update_to_amcs(HEALTH_KIND_IMPEDANCE, a, value);
        ALOGD("%s: %s impedance: %d", kStep, cs35l41_position_name(a), static_cast<int>(value));
    }
    cs35l41_set_healthe_data_to_property(g_handle.impedances, static_cast<int32_t>(speakers),
                                         HEALTH_PROP_IMPEDANCES);
}
