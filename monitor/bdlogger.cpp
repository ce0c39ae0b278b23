// The second half of a health pass: the firmware's temperature and excursion maxima and its
// heartbeat, per speaker.
#define LOG_TAG "audio_hw_35l41"

#include <errno.h>

#include <log/log.h>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "monitor/health_math.h"
#include "monitor/health_words.h"
#include "monitor/metrics.h"
#include "monitor/monitor.h"

namespace {

const char* const kStep = "cs35l41_bdlogger_data_analysis";

// What cs35l41_get_mixer_array_value returns for a control that is not in the table.
constexpr uint32_t kMissingWord = static_cast<uint32_t>(-EINVAL);

// One BDLOG maximum: its control, how its word converts, how it is logged and reported.
struct Maximum {
    uint32_t ctl_index;
    float (*to_real)(uint32_t raw);  // degrees Celsius or millimetres
    const char* log_format;
    uint32_t kind;
};

const Maximum kTemperature = {CTL_BDLOG_MAX_TEMP, cs35l41_temperature_celsius,
                              "%s: %s Max temp: 0x%x ==> %f C", HEALTH_KIND_TEMPERATURE};
const Maximum kExcursion = {CTL_BDLOG_MAX_EXC, cs35l41_excursion_mm,
                            "%s: %s Max exc: 0x%x ==> %f mm", HEALTH_KIND_EXCURSION};

// Reads, logs, reports and stores (in stored[amp_index]) one maximum; a missing control gives
// nothing at all.
void sample_maximum(const Maximum& maximum, uint32_t amp_index, uint32_t* stored) {
    uint32_t raw = cs35l41_get_mixer_array_value(maximum.ctl_index, amp_index);
    if (raw == kMissingWord) return;
    float real = maximum.to_real(raw);
    ALOGD(maximum.log_format, kStep, cs35l41_position_name(amp_index), raw,
          static_cast<double>(real));
    uint32_t value = cs35l41_to_health_units(real);
    cs35l41_update_to_amcs(maximum.kind, amp_index, value);
    amp_store(&stored[amp_index], value);
}

void sample_heartbeat(uint32_t amp_index) {
    uint32_t beat = cs35l41_get_mixer_array_value(CTL_HALO_HEARTBEAT, amp_index);
    if (beat == kMissingWord) return;
    ALOGD("%s: %s dsp heartbeat = 0x%x", kStep, cs35l41_position_name(amp_index), beat);
    cs35l41_update_to_amcs(HEALTH_KIND_HEARTBEAT, amp_index, beat);
    // A stopped heartbeat means the DSP is stuck: leave its state in the log for diagnosis.
    if (beat == 0) cs35l41_dump_debug_info(amp_index);
    amp_store(&g_handle.heartbeats[amp_index], beat);
}

}  // namespace

void cs35l41_dump_debug_info(uint32_t amp_index) {
    static const char* const kFunc = "cs35l41_dump_debug_info";
    const char* position = cs35l41_position_name(amp_index);
    ALOGW("%s: %s CSPL_STATE = %x", kFunc, position,
          cs35l41_get_mixer_array_value(CTL_CSPL_STATE, amp_index));
    ALOGW("%s: %s CSPL_ERRORNO = %x", kFunc, position,
          cs35l41_get_mixer_array_value(CTL_CSPL_ERRORNO, amp_index));
    ALOGW("%s: %s CSPL_COMMAND = %x", kFunc, position,
          cs35l41_get_mixer_array_value(CTL_CSPL_COMMAND, amp_index));
}

void cs35l41_bdlogger_data_analysis(void) {
    const uint32_t speakers = g_handle.speaker_number;
    // The enable test is repeated: a speaker switched off after the impedance cycles gets no
    // maxima in this pass.
    for (uint32_t a = 0; a < speakers; ++a) {
        if (!cs35l41_monitor_amp_enabled(kStep, a)) continue;
        sample_maximum(kTemperature, a, g_handle.temperatures);
        sample_maximum(kExcursion, a, g_handle.excursions);
        sample_heartbeat(a);
    }
    const int32_t count = static_cast<int32_t>(speakers);
    cs35l41_set_healthe_data_to_property(g_handle.temperatures, count, HEALTH_PROP_TEMPERATURES);
    cs35l41_set_healthe_data_to_property(g_handle.excursions, count, HEALTH_PROP_EXCURSIONS);
    cs35l41_set_healthe_data_to_property(g_handle.heartbeats, count, HEALTH_PROP_HEARTBEATS);
}
