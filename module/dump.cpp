// The diagnostic dump: the amplifiers' mode, each speaker's calibration record and status, the
// feature switches, the acoustic shock service's own report and the last health values. It runs
// on a host thread without g_handle.lock and changes nothing; the health words and the calibration
// records are read with amp_load because the monitor and calibration threads may be writing them
// at the same time. It holds init_lock, which keeps a deinit from freeing the services and the
// record under it, and writes into memory meanwhile (core/concurrency.h).
#define LOG_TAG "audio_hw_35l41"

#include <errno.h>
#include <stdio.h>

#include <log/log.h>

#include "controls/controls.h"
#include "core/amp_handle.h"
#include "extensions/extensions.h"
#include "module/dump_buffer.h"
#include "module/module.h"

namespace {

const char* enable_text(bool enabled) {
    return enabled ? "Enable" : "Disable";
}

void dump_amp_modes(int fd, uint32_t speakers) {
    for (uint32_t i = 0; i < speakers; ++i) {
        // Only a read of 0 means bypass; an unreadable control is shown as the normal mode.
        int source = cs35l41_ctl_get_value(CTL_PCM_SOURCE, i, 0);
        dprintf(fd, "\n %s speaker amp : %s", cs35l41_position_name(i),
                source == 0 ? "ASP(bypass)" : "DSP(protection)");
    }
}

// The calibration thread publishes the records word by word while a dump may run.
struct SpeakerCalData load_cal_data(uint32_t amp_index) {
    const struct SpeakerCalData& from = cal_data[amp_index];
    struct SpeakerCalData cal;
    cal.cal_r = amp_load(&from.cal_r);
    cal.cal_status = amp_load(&from.cal_status);
    cal.cal_checksum = amp_load(&from.cal_checksum);
    cal.cal_ambient = amp_load(&from.cal_ambient);
    cal.amp_pcm_gain = amp_load(&from.amp_pcm_gain);
    cal.digital_pcm_gain = amp_load(&from.digital_pcm_gain);
    return cal;
}

void dump_calibration(int fd, uint32_t amp_index) {
    const struct SpeakerCalData cal = load_cal_data(amp_index);
    dprintf(fd,
            "\n Dump calibration data ***(Hex)***:                      "
            "\n amp_index: '%x' = '%s cs35l41 amp'                      "
            "\n cal_r: '%x'(%f ohm) "
            "\n cal_status: '%x'                      "
            "\n cal_checksum: '%x' "
            "\n cal_ambient: '%x'                      "
            "\n amp_pcm_gain: '%x' "
            "\n digital_pcm_gain: '%x'",
            amp_index, cs35l41_position_name(amp_index), cal.cal_r,
            static_cast<double>(cs35l41_cal_r_to_ohms(cal.cal_r)), cal.cal_status, cal.cal_checksum,
            cal.cal_ambient, cal.amp_pcm_gain, cal.digital_pcm_gain);

    uint32_t status = cs35l41_get_mixer_array_value(CTL_CAL_SET_STATUS, amp_index);
    if (status == 1) {
        dprintf(fd, "\n Use default calibration data: '%x'", status);
    } else if (status == 2) {
        dprintf(fd, "\n Apply calibration successfully: '%x'", status);
    } else {
        dprintf(fd, "\n Invalid CAL_SET_STATUS: '%x'", status);
    }
}

void dump_flags(int fd) {
    dprintf(fd, "\n Dump Flag:\n");
    dprintf(fd, "\n  Enable Channel Balance Rotation = %s\n",
            enable_text(g_handle.rotation_enabled));
    dprintf(fd, "\n  Acoustic Shock = %s\n", enable_text(g_handle.acoustic_shock_enabled));
    if (g_handle.acoustic_shock_enabled) AcousticShockDump(g_handle.acoustic_shock, fd);
    dprintf(fd, "\n  Battery Control = %s\n", enable_text(g_handle.battery_control != nullptr));
    dprintf(fd, "\n  Power Monitor = %s\n", enable_text(g_handle.power_monitor != nullptr));
}

// Health values are in 1/100000 units; the division is single precision, as the properties show.
double health_units(const uint32_t* word) {
    return static_cast<double>(static_cast<float>(amp_load(word)) / 100000.0f);
}

void dump_health(int fd, uint32_t speakers) {
    dprintf(fd, "\n Dump Last Speaker Health Data:\n");
    for (uint32_t i = 0; i < speakers; ++i) {
        dprintf(fd, "  Speaker index %d\n", static_cast<int>(i));
        dprintf(fd, "    Impedance = %f\n", health_units(&g_handle.impedances[i]));
        dprintf(fd, "    Temperature = %f C\n", health_units(&g_handle.temperatures[i]));
        dprintf(fd, "    Excursion = %f mm\n", health_units(&g_handle.excursions[i]));
        dprintf(fd, "    Heartbeat = %d\n",
                static_cast<int32_t>(amp_load(&g_handle.heartbeats[i])));
    }
}

// The report itself, written to fd; init_lock held.
void write_report(int fd) {
    // Outside a running module there is nothing to report and no device to reach: only the
    // closing line is written.
    if (!amp_load(&cs35l41_running)) {
        dprintf(fd, "\n");
        return;
    }
    if (g_handle.amp_type == AMP_TYPE_CS35L43) {
        dprintf(fd, "Not support amp %s in hidl\n", cs35l41_amp_type_names[AMP_TYPE_CS35L43]);
        dprintf(fd, "\n");
        return;
    }

    const uint32_t speakers = g_handle.speaker_number;
    if (cs35l41_load_controls(g_handle.adev->card, speakers, CTL_PCM_SOURCE, CTL_PCM_SOURCE + 1) !=
        0) {
        ALOGE("Failed to get %s mixer contorls", "PCM Source");
        dprintf(fd, "\n");
        return;
    }
    dump_amp_modes(fd, speakers);

    if (amp_load(&g_handle.cal_file_missing)) {
        dprintf(fd, "\n NO speaker.cal FILE");
        dprintf(fd, "\n");
        return;
    }
    for (uint32_t i = 0; i < speakers; ++i) dump_calibration(fd, i);

    dump_flags(fd);
    dump_health(fd, speakers);
    dprintf(fd, "\n");
}

}  // namespace

int cs35l41_amp_dump(int fd) {
    // Nothing in the host orders a dump against deinit, which frees the services the report
    // reads: init_lock keeps the module as it is until the report is written. The report goes
    // into memory and reaches fd only after the lock is released, so that a reader that takes
    // its time (a full pipe) never holds up a deinit.
    struct cs35l41_dump_buffer buffer;
    const bool buffered = cs35l41_dump_buffer_open(&buffer) == 0;
    if (!buffered) ALOGE("%s: no buffer for the dump, writing it directly", "cs35l41_amp_dump");
    pthread_mutex_lock(&init_lock);
    write_report(buffered ? buffer.write_fd : fd);
    pthread_mutex_unlock(&init_lock);
    if (buffered) cs35l41_dump_buffer_send(&buffer, fd);
    return 0;
}
