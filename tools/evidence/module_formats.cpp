/*
 * Recognises a logged line by its tag, priority and text, and cuts out the text of each printf
 * conversion. The table of formats is compiled once, on first use, into the printed form of each
 * format and the fixed text its lines begin with, and is then filed by tag and by four bytes of
 * that text. A lookup takes the short list for its line, drops candidates by priority and prefix,
 * and runs the full match on what is left; the first entry in table order that fits wins. An
 * entry's position in the table is its identity throughout: the compiled data, the lists and the
 * results handed out all use it.
 */
#include "module_formats.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>

namespace evidence {
namespace {

// The tags share the beginning "audio_hw_", which IsModuleTag tests before anything else. A new
// tag has to begin that way and has to be added to kTags as well: entries whose tag is not in that
// list are filed nowhere and match no line.
constexpr char kCore[] = "audio_hw_35l41";
constexpr char kShock[] = "audio_hw_acoustic_shock";
constexpr char kShockApi[] = "audio_hw_acoustic_shock_api";
constexpr char kShockDevice[] = "audio_hw_acoustic_shock_device";
constexpr char kBatteryApi[] = "audio_hw_cirrus_battery_throttle_api";
constexpr char kBattery[] = "audio_hw_cirrus_battery_control";
constexpr char kPowerApi[] = "audio_hw_cs35l41_power_monitor_api";
constexpr char kPower[] = "audio_hw_cs35l41_power_monitor";

// Entries whose text is shared by several callers come with the caller's fixed name. The more
// specific entries stand before the generic ones that would also match their lines.
const std::vector<ModuleFormat> kFormats = {
        // module/arguments.cpp
        {Fmt::kArgBadSpeakerNumber, 'E', kCore, "module/arguments.cpp",
         "%s: cannot parse speaker number", "parse_arguments", "step"},
        {Fmt::kArgAmpFound, 'I', kCore, "module/arguments.cpp", "Found", nullptr, ""},
        {Fmt::kArgAmpName, 'I', kCore, "module/arguments.cpp", "Cirrus amp name = %s, index = %d",
         nullptr, "amp_type index"},
        {Fmt::kArgInvalidAmpName, 'E', kCore, "module/arguments.cpp", "Invalid amp name, %s",
         nullptr, "name"},
        {Fmt::kArgRotation, 'I', kCore, "module/arguments.cpp", "Enable Rotation", nullptr, ""},
        {Fmt::kArgForceLrSwap, 'I', kCore, "module/arguments.cpp",
         "Enable Force LR Swap in cirrus amp", nullptr, ""},
        // module/init.cpp
        {Fmt::kInitUcEventFail, 'E', kCore, "module/init.cpp", "%s: %d fail to allocate UC event",
         nullptr, "step result"},
        {Fmt::kInitCommEventFail, 'E', kCore, "module/init.cpp",
         "%s: %d fail to allocate comm event", nullptr, "step result"},
        {Fmt::kReleaseFail, 'E', kCore, "module/init.cpp", "%s: ret: %d(%s), %s",
         "cs35l41_amp_release_resources", "step ret error what"},
        {Fmt::kOther, 'E', kCore, "module/init.cpp", "%s: adev is NULL", nullptr, "step"},
        // A refused second init: the running start goes on.
        {Fmt::kOther, 'E', kCore, "module/init.cpp", "%s: already initialized, deinit first",
         "cs35l41_amp_init", "step"},
        {Fmt::kInitTooManyAmps, 'E', kCore, "module/init.cpp", "%s: Do not support %d cs35l41 amp",
         "cs35l41_amp_init", "step speakers"},
        {Fmt::kInitThreadFail, 'E', kCore, "module/init.cpp",
         "%s: ret: %d, failed to create apply calibration thread", "cs35l41_amp_init", "step ret"},
        {Fmt::kInitThreadFail, 'E', kCore, "module/init.cpp",
         "%s: ret: %d, failed to create monitor thread", "cs35l41_amp_init", "step ret"},
        {Fmt::kEventFreeFail, 'E', kCore, "module/init.cpp", "%s: Failed to free usecase event",
         nullptr, "step"},
        {Fmt::kEventFreeFail, 'E', kCore, "module/init.cpp", "%s: Failed to free common event",
         nullptr, "step"},
        {Fmt::kReleaseCompleted, 'D', kCore, "module/init.cpp", "%s: release resources completed",
         "cs35l41_amp_release_resources", "step"},
        // module/events.cpp
        {Fmt::kUsecasePreActive, 'D', kCore, "module/events.cpp", "usecase %s pre active %d",
         nullptr, "usecase active"},
        {Fmt::kUsecasePostDeactive, 'D', kCore, "module/events.cpp", "usecase %s post deactive %d",
         nullptr, "usecase active"},
        {Fmt::kRotationUpdate, 'D', kCore, "module/events.cpp", "update rotation %d, enabled %d",
         nullptr, "rotation enabled"},
        {Fmt::kCommonEvent, 'W', kCore, "module/events.cpp",
         "%s: ret: %d, event: %d, state: %d, device: %d", "cs35l41_amp_common_event",
         "step ret event state device"},
        {Fmt::kInvalidEvent, 'E', kCore, "module/events.cpp", "invalid event %d", nullptr, "event"},
        {Fmt::kCfgNull, 'E', kCore, "module/events.cpp", "%s: cfg is NULL",
         "cs35l41_amp_common_event", "step"},
        {Fmt::kUsConfigApplyFail, 'E', kCore, "module/events.cpp", "%s, failed to apply %s",
         "cs35l41_apply_us_config", "step path"},
        {Fmt::kUsConfigResetFail, 'E', kCore, "module/events.cpp", "%s, failed to reset %s",
         "cs35l41_apply_us_config", "step path"},
        // controls/
        {Fmt::kControlReadFail, 'E', kCore, "controls/control_access.cpp",
         "%s: ret: %d, count: %d, failed to get a value %lx(hex) from %s",
         "cs35l41_get_mixer_array_value", "step ret count value control"},
        {Fmt::kOther, 'E', kCore, "controls/control_access.cpp",
         "%s: out-of-bound index, ctl_index: %u, amp_index: %u", nullptr, "step control_index amp"},
        {Fmt::kOther, 'E', kCore, "controls/control_access.cpp",
         "%s: NULL pointer, ctl_index: %u, amp_index: %u", nullptr, "step control_index amp"},
        {Fmt::kControlsNoMemory, 'E', kCore, "controls/control_table.cpp",
         "%s: Failed to alloc memory \\n", "cs35l41_load_controls", "step"},
        {Fmt::kControlName, 'D', kCore, "controls/control_table.cpp", "control name = [%s]",
         nullptr, "control"},
        {Fmt::kControlLookupFail, 'W', kCore, "controls/control_table.cpp",
         "%s: Failed to get ctl from %s, retry_mixer_count:%d", "cs35l41_load_controls",
         "step control retry"},
        {Fmt::kOther, 'E', kCore, "controls/control_table.cpp",
         "%s: speaker number: %u is over limit", "cs35l41_load_controls", "step speakers"},
        {Fmt::kControlsMixerNull, 'E', kCore, "controls/control_table.cpp",
         "%s: g_handle.mixer is NULL", "cs35l41_load_controls", "step"},
        {Fmt::kControlFree, 'D', kCore, "controls/control_table.cpp",
         "%s: free memory for name: %s, index: %d", "cs35l41_release_controls_memory",
         "step control index"},
        {Fmt::kControlLoadFail, 'E', kCore, "calibration/calibration_thread.cpp",
         "Failed to get %s mixer contorls", nullptr, "control"},
        // calibration/
        {Fmt::kCalPcmOpenFail, 'E', kCore, "calibration/cal_check.cpp",
         "%s: %s - Failed to open PCM (card: %d, device: %d)", "cs35l41_apply_calibration_data",
         "step error card device"},
        {Fmt::kCalStatusDefault, 'E', kCore, "calibration/cal_check.cpp",
         "%s: %s speaker amp --> Use default calibration data", "cs35l41_apply_calibration_data",
         "step position"},
        {Fmt::kCalStatusApplied, 'W', kCore, "calibration/cal_check.cpp",
         "%s: %s speaker amp --> Apply calibration successfully", "cs35l41_apply_calibration_data",
         "step position"},
        {Fmt::kCalStatusInvalid, 'E', kCore, "calibration/cal_check.cpp",
         "%s: %s speaker amp --> Invalid CAL_SET_STATUS: %u", "cs35l41_apply_calibration_data",
         "step position status"},
        {Fmt::kOther, 'E', kCore, "calibration/cal_check.cpp",
         "%s: speaker_number: %d is over limit", "cs35l41_apply_calibration_data", "step speakers"},
        {Fmt::kCalRouteNull, 'E', kCore, "calibration/cal_check.cpp", "%s: kiv audio route is NULL",
         "cs35l41_apply_calibration_data", "step"},
        {Fmt::kCalNoUsecase, 'E', kCore, "calibration/cal_check.cpp",
         "%s: failed to get UC_DEEP_BUFFER_PLAYBACK", "cs35l41_apply_calibration_data", "step"},
        {Fmt::kCalBadPcmDevice, 'E', kCore, "calibration/cal_check.cpp",
         "%s: Invalid pcm device: %d for usecase: %d", "cs35l41_apply_calibration_data",
         "step device usecase"},
        {Fmt::kCalPathApplyFail, 'E', kCore, "calibration/cal_check.cpp", "%s, failed to apply %s",
         "cs35l41_apply_calibration_data", "step path"},
        {Fmt::kCalPcmStartFail, 'E', kCore, "calibration/cal_check.cpp",
         "%s: Failed to start pcm RX device: %d, error = %s", "cs35l41_apply_calibration_data",
         "step device error"},
        {Fmt::kCalPcmStopFail, 'E', kCore, "calibration/cal_check.cpp",
         "%s: ret: %d, failed to execute pcm_stop()", "cs35l41_apply_calibration_data", "step ret"},
        {Fmt::kCalPathResetFail, 'E', kCore, "calibration/cal_check.cpp", "%s, failed to reset %s",
         "cs35l41_apply_calibration_data", "step path"},
        {Fmt::kCalRet, 'W', kCore, "calibration/cal_check.cpp", "%s: ret: %d",
         "cs35l41_apply_calibration_data", "step ret"},
        {Fmt::kCalFileSize, 'E', kCore, "calibration/cal_file.cpp",
         "%s: file size %u is not divided by %u", "cs35l41_get_speaker_cal_data_from_file_path",
         "step size record_size"},
        {Fmt::kCalFileOpenFail, 'E', kCore, "calibration/cal_file.cpp",
         "%s: Failed to open file path: %s, errno: %s",
         "cs35l41_get_speaker_cal_data_from_file_path", "step path error"},
        {Fmt::kCalFileSeekEnd, 'E', kCore, "calibration/cal_file.cpp",
         "%s: Failed to seek to the end of file, errno: %s",
         "cs35l41_get_speaker_cal_data_from_file_path", "step error"},
        {Fmt::kCalFileSeekBegin, 'E', kCore, "calibration/cal_file.cpp",
         "%s: Failed to seek to the beginning of file, errno: %s",
         "cs35l41_get_speaker_cal_data_from_file_path", "step error"},
        {Fmt::kCalFileRead, 'E', kCore, "calibration/cal_file.cpp",
         "%s: Failed to read: %s, read size: %lu, file error: %d \\n",
         "cs35l41_get_speaker_cal_data_from_file_path", "step path size error"},
        {Fmt::kCalFileZeroCalR, 'E', kCore, "calibration/cal_file.cpp",
         "%s: amp_index: %d, cal_r = %x (hex) \\n", "cs35l41_get_speaker_cal_data_from_file_path",
         "step amp cal_r"},
        {Fmt::kOther, 'E', kCore, "calibration/cal_file.cpp",
         "%s: out-of-bound index, amp_index: %u", nullptr, "step amp"},
        {Fmt::kCalRecordDump, 'W', kCore, "calibration/cal_file.cpp",
         "%s: Dump calibration data ***(Hex)***:            \\n amp_index: '%x' = '%s cs35l41 "
         "amp'            \\n cal_r: '%x'(%f ohm) \\n cal_status: '%x'            \\n "
         "cal_checksum: '%x' \\n cal_ambient: '%x' \\n amp_pcm_gain: '%x'            \\n "
         "digital_pcm_gain: '%x'",
         "cs35l41_dump_calibration_data",
         "step amp position cal_r ohm status checksum ambient amp_gain digital_gain"},
        {Fmt::kCalWriteNullCtl, 'E', kCore, "calibration/cal_write.cpp",
         "%s: cs35l41_controls[%d] is NULL", "cs35l41_set_calibration_data_from_file",
         "step index"},
        {Fmt::kCalWriteFail, 'E', kCore, "calibration/cal_write.cpp",
         "%s: ret: %d, failed to set value %x(hex) to %s", "cs35l41_set_calibration_data_from_file",
         "step ret value control"},
        {Fmt::kAmpModeFail, 'E', kCore, "calibration/calibration_thread.cpp",
         "fail to set amp_mode ret = %d", nullptr, "ret"},
        {Fmt::kPcmRxClosed, 'D', kCore, "calibration/calibration_thread.cpp", "%s: pcm_rx closed",
         "cs35l41_apply_calibration_thread", "step"},
        {Fmt::kBringUpEnd, 'W', kCore, "calibration/calibration_thread.cpp",
         "%s: ret: %d, state: %d, speaker_number: %u, skip_load_firmware: %d",
         "cs35l41_apply_calibration_thread", "step ret state speakers skip_firmware"},
        {Fmt::kFirmwareRouteNull, 'E', kCore, "calibration/firmware_load.cpp",
         "%s: kiv audio route is NULL", "cs35l41_load_protection_firmware", "step"},
        {Fmt::kFirmwarePathFail, 'E', kCore, "calibration/firmware_load.cpp",
         "%s, failed to set %s", "cs35l41_load_protection_firmware", "step path"},
        {Fmt::kFirmwareRet, 'W', kCore, "calibration/firmware_load.cpp", "%s: ret: %d",
         "cs35l41_load_protection_firmware", "step ret"},
        // monitor/
        {Fmt::kHeartbeat, 'D', kCore, "monitor/bdlogger.cpp", "%s: %s dsp heartbeat = 0x%x",
         "cs35l41_bdlogger_data_analysis", "step position word"},
        {Fmt::kMaxTemp, 'D', kCore, "monitor/bdlogger.cpp", "%s: %s Max temp: 0x%x ==> %f C",
         "cs35l41_bdlogger_data_analysis", "step position word celsius"},
        {Fmt::kMaxExc, 'D', kCore, "monitor/bdlogger.cpp", "%s: %s Max exc: 0x%x ==> %f mm",
         "cs35l41_bdlogger_data_analysis", "step position word mm"},
        {Fmt::kCsplWord, 'W', kCore, "monitor/bdlogger.cpp", "%s: %s CSPL_STATE = %x",
         "cs35l41_dump_debug_info", "step position word"},
        {Fmt::kCsplWord, 'W', kCore, "monitor/bdlogger.cpp", "%s: %s CSPL_ERRORNO = %x",
         "cs35l41_dump_debug_info", "step position word"},
        {Fmt::kCsplWord, 'W', kCore, "monitor/bdlogger.cpp", "%s: %s CSPL_COMMAND = %x",
         "cs35l41_dump_debug_info", "step position word"},
        {Fmt::kAmpDisabled, 'D', kCore, "monitor/health_words.cpp",
         "%s: %s amp is disabled or doesn't exist", nullptr, "step position"},
        {Fmt::kMetricNoMemory, 'E', kCore, "monitor/metrics.cpp",
         "%s: Failed to allocate memory on notifier callback", "cs35l41_update_to_amcs", "step"},
        {Fmt::kMonitorExit, 'W', kCore, "monitor/monitor_thread.cpp", "%s: ret: %d, state: %d",
         "cs35l41_monitor_thread", "step ret state"},
        {Fmt::kRtlogRetry, 'D', kCore, "monitor/rtlogger.cpp", "%s: retry_count: %u",
         "cs35l41_rtlogger_data_analysis", "step retry"},
        {Fmt::kRtlogReadFail, 'E', kCore, "monitor/rtlogger.cpp",
         "%s: ret: %d, count: %d, failed to get values from %s", "cs35l41_rtlogger_data_analysis",
         "step ret count control"},
        {Fmt::kImpedance, 'D', kCore, "monitor/rtlogger.cpp", "%s: %s impedance: %d",
         "cs35l41_rtlogger_data_analysis", "step position impedance"},
        // features/
        {Fmt::kOther, 'D', kCore, "features/hibernate.cpp", "%s: skip for cs35l43",
         "cs35l41_set_hibernate", "step"},
        {Fmt::kHibernateSetFail, 'E', kCore, "features/hibernate.cpp", "%s: failed to set %s",
         "cs35l41_set_hibernate", "step control"},
        {Fmt::kRotationApplyFail, 'E', kCore, "features/rotation.cpp",
         "%s, failed to apply %s path", "cs35l41_set_rotation", "step path"},
        {Fmt::kRotationResetFail, 'E', kCore, "features/rotation.cpp",
         "%s, failed to reset %s path", "cs35l41_set_rotation", "step path"},
        {Fmt::kOther, 'E', kCore, "features/rotation.cpp", "%s: kiv audio route is NULL", nullptr,
         "step"},
        {Fmt::kOther, 'D', kCore, "features/rotation.cpp", "%s: force lr swap is enabled",
         "cs35l41_check_lr_swap_in_waves", "step"},
        {Fmt::kOther, 'D', kCore, "features/rotation.cpp", "%s: value = %d",
         "cs35l41_check_lr_swap_in_waves", "step value"},
        {Fmt::kOther, 'D', kCore, "features/rotation.cpp", "%d == %d", nullptr, "rotation current"},
        {Fmt::kFirmwareNotLoaded, 'E', kCore, "features/rotation.cpp", "firmware not loaded",
         nullptr, ""},
        {Fmt::kOther, 'E', kCore, "features/rotation.cpp", "%s: invalid rotation value %d",
         "cs35l41_set_rotation", "step rotation"},
        {Fmt::kOther, 'D', kCore, "features/rotation.cpp", "apply ch_bal value[%d][%d] = %x",
         nullptr, "index channel word"},
        {Fmt::kRotationWriteFail, 'E', kCore, "features/rotation.cpp",
         "%s: ret: %d, failed to set value %x(hex) to %s", "cs35l41_set_rotation",
         "step ret value control"},
        {Fmt::kViResetFail, 'E', kCore, "features/speaker_vi.cpp", "%s, failed to reset %s",
         "cs35l41_speaker_vi", "step path"},
        {Fmt::kVi, 'W', kCore, "features/speaker_vi.cpp", "%s: g_handle.pcm_tx is NULL",
         "cs35l41_speaker_vi", "step"},
        {Fmt::kVi, 'E', kCore, "features/speaker_vi.cpp", "%s: failed to get UC_HOSTLESS_UL",
         "cs35l41_speaker_vi", "step"},
        {Fmt::kVi, 'E', kCore, "features/speaker_vi.cpp",
         "%s: Invalid pcm device: %d for usecase: %d", "cs35l41_speaker_vi", "step device usecase"},
        {Fmt::kViApplyFail, 'E', kCore, "features/speaker_vi.cpp", "%s, failed to apply %s",
         "cs35l41_speaker_vi", "step path"},
        {Fmt::kViPcmOpenFail, 'E', kCore, "features/speaker_vi.cpp",
         "%s: %s - Failed to open PCM (card: %d, device: %d)", "cs35l41_speaker_vi",
         "step error card device"},
        {Fmt::kViPcmStartFail, 'E', kCore, "features/speaker_vi.cpp",
         "%s: Failed to start pcm TX device: %d, error = %s", "cs35l41_speaker_vi",
         "step device error"},
        {Fmt::kUsBypassWriteFail, 'E', kCore, "features/us_bypass.cpp",
         "%s: ret: %d, failed to set value %x(hex) to %s", "cs35l41_enable_us_bypass",
         "step ret value control"},
        {Fmt::kUsBypass, 'D', kCore, "features/us_bypass.cpp", "%s: %d", "cs35l41_enable_us_bypass",
         "step value"},
        // extensions/
        {Fmt::kShockCreated, 'D', kShockApi, "extensions/acoustic_shock.cpp", "%s", "AcousticShock",
         "step"},
        {Fmt::kShockDualOn, 'D', kShock, "extensions/acoustic_shock.cpp",
         "%s: Enable Dual Speakers Control, route_state", "UpdateState", "step"},
        {Fmt::kShockDualOff, 'D', kShock, "extensions/acoustic_shock.cpp",
         "%s: Disable Dual Speakers Control", "UpdateState", "step"},
        {Fmt::kShockAmcsStop, 'D', kShock, "extensions/acoustic_shock.cpp", "%s: amcs stop",
         nullptr, "step"},
        {Fmt::kShockFar, 'D', kShock, "extensions/acoustic_shock.cpp", "%s: p value is far!",
         "UpdateTopSpeakerSetting", "step"},
        {Fmt::kShockClose, 'D', kShock, "extensions/acoustic_shock.cpp", "%s: p value is close!",
         "UpdateTopSpeakerSetting", "step"},
        {Fmt::kShockAmcsStart, 'D', kShock, "extensions/acoustic_shock.cpp", "%s: amcs start",
         "UpdateTopSpeakerSetting", "step"},
        {Fmt::kShockInitialize, 'D', kShock, "extensions/acoustic_shock.cpp", "%s", "Initialize",
         "step"},
        {Fmt::kShockDestroyed, 'D', kShock, "extensions/acoustic_shock.cpp", "%s", "~AcousticShock",
         "step"},
        {Fmt::kOther, 'D', kShock, "extensions/acoustic_shock.cpp", "%s", nullptr, "step"},
        {Fmt::kShockSetFail, 'W', kShockDevice, "extensions/acoustic_shock_device.cpp",
         "%s: Failed to set value for %s: %d", nullptr, "step control value"},
        {Fmt::kShockRampFail, 'W', kShockDevice, "extensions/acoustic_shock_device.cpp",
         "%s: Failed to set value for %s: %s", nullptr, "step control value"},
        {Fmt::kShockControlMissing, 'W', kShockDevice, "extensions/acoustic_shock_device.cpp",
         "%s: mixer control not found: %s", nullptr, "step control"},
        {Fmt::kShockEnabledGain, 'D', kShockDevice, "extensions/acoustic_shock_device.cpp",
         "%s: Enabled with digital gain %d", "EnableTopSpeaker", "step gain"},
        {Fmt::kBatteryInitFail, 'W', kBatteryApi, "extensions/battery_control_api.cpp",
         "%s: unable to initialize battery control", nullptr, "step"},
        {Fmt::kBatteryNoDevice, 'W', kBattery, "extensions/cirrus_battery_control.cpp",
         "%s: audio device is nullptr", nullptr, "step"},
        {Fmt::kBatterySetFail, 'W', kBattery, "extensions/cirrus_battery_control.cpp",
         "%s: Failed to set value for %s: %d", nullptr, "step control value"},
        {Fmt::kBatteryGetFail, 'W', kBattery, "extensions/cirrus_battery_control.cpp",
         "%s: Failed to get ctl value", nullptr, "step"},
        {Fmt::kCurrentLimit, 'D', kBattery, "extensions/cirrus_battery_control.cpp",
         "%s: current limit value %0.2f", nullptr, "step amps"},
        {Fmt::kPowerNoDevice, 'W', kPower, "extensions/cs35l41_power_monitor.cpp",
         "%s: audio device is nullptr", nullptr, "step"},
        {Fmt::kPowerConverted, 'I', kPower, "extensions/cs35l41_power_monitor.cpp", "%s: %x -> %f",
         nullptr, "step raw watts"},
        {Fmt::kPowerBadSpeakers, 'E', kPower, "extensions/cs35l41_power_monitor.cpp",
         "Invalid speaker number %d!", nullptr, "speakers"},
        {Fmt::kPowerBadDevice, 'E', kPower, "extensions/cs35l41_power_monitor.cpp",
         "Invalid audio device", nullptr, ""},
        {Fmt::kPowerBadMixer, 'E', kPower, "extensions/cs35l41_power_monitor.cpp", "Invalid mixer",
         nullptr, ""},
        {Fmt::kPowerNullControl, 'E', kPower, "extensions/cs35l41_power_monitor.cpp",
         "%s: error mixer_control is null", nullptr, "step"},
        {Fmt::kPowerRaw, 'I', kPower, "extensions/cs35l41_power_monitor.cpp", "%s: %s value = %x",
         nullptr, "step control raw"},
        {Fmt::kPowerInitFail, 'W', kPowerApi, "extensions/power_monitor_api.cpp",
         "%s: unable to initialize cs35l41 power monitor", nullptr, "step"},
};

// FormatsOfTag keeps one set of lists per tag, at the tag's position here. The order has no other
// meaning.
const std::vector<std::string> kTags = {kCore,       kShock,   kShockApi, kShockDevice,
                                        kBatteryApi, kBattery, kPowerApi, kPower};

// The format as the log prints it: C escapes resolved, blanks at each line's end dropped.
std::string Printed(const char* format) {
    // In the table a line break is written as two characters, a backslash and an 'n'. "%s: Failed
    // to alloc memory \\n" comes out as "%s: Failed to alloc memory": the blank before the break
    // goes first, then the break, because it ends the text.
    std::string out;
    for (const char* p = format; *p; ++p) {
        // Reading p[1] stays inside the string, since p[0] is not the terminator. A backslash
        // before any other character is copied as it stands.
        if (p[0] == '\\' && p[1] == 'n') {
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
            out += '\n';
            ++p;
            continue;
        }
        out += *p;
    }
    // A format that ends in a break must not demand one of the text, and TrimLineEnds drops the
    // same characters from a logged message. The two have to keep the same rule, or formats and
    // messages would stop agreeing.
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n')) {
        out.pop_back();
    }
    return out;
}

// Brings a logged message to the form Printed gives a format: blanks and tabs before each break
// go, and so do blanks, tabs and breaks at the very end. Blanks at the beginning of a line stay,
// as they do in the formats (" cal_r: ..." in the calibration dump).
std::string TrimLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        }
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n')) {
        out.pop_back();
    }
    return out;
}

// What is worked out once for an entry of kFormats. The compiled list runs parallel to the table,
// so one index serves both.
struct Compiled {
    std::string printed;
    std::string first_line;  // printed up to its first '\n'
    // One more than the breaks in `printed`. The calibration dump has seven breaks and so counts
    // eight lines; a format whose single break stands at its end counts one.
    int lines = 1;
    // The text every match begins with: the fixed step in place of a leading "%s", then the
    // literal up to the next conversion. Comparing it first rules most formats out at once.
    std::string prefix;
    std::string first_line_prefix;   // its part on the first line
    // names[k] belongs to the k-th conversion, and so to the k-th matched field. This rests on the
    // table giving as many names as the format has conversions, in the same order; nothing here
    // checks it.
    std::vector<std::string> names;  // ModuleFormat::fields, one per conversion
};

// The literal text at the start of `format` (after `skip` bytes), up to its first conversion.
std::string LiteralPrefix(const std::string& format, size_t skip) {
    // For "%s: ret: %d" with the first two bytes skipped, this yields ": ret: ".
    std::string out;
    for (size_t i = skip; i < format.size(); ++i) {
        if (format[i] == '%') {
            // "%%" is no conversion: the log shows it as a single '%', which belongs to the
            // literal text, so the prefix goes on past it.
            if (i + 1 < format.size() && format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            break;
        }
        out += format[i];
    }
    return out;
}

// Built on the first call and constant afterwards, so references into it hold for the rest of the
// run.
const std::vector<Compiled>& CompiledFormats() {
    static const std::vector<Compiled> compiled = [] {
        std::vector<Compiled> out;
        for (const ModuleFormat& f : kFormats) {
            Compiled c;
            c.printed = Printed(f.format);
            // Without a break, find gives npos and substr then takes the whole text, so a one-line
            // format is its own first line. The prefix below is cut in the same way.
            c.first_line = c.printed.substr(0, c.printed.find('\n'));
            for (char ch : c.printed) c.lines += ch == '\n';
            // With the step known, the prefix reaches over the first conversion: "%s: ret: %d"
            // with "cs35l41_monitor_thread" would give "cs35l41_monitor_thread: ret: ". The step
            // itself is still checked after the match, in MatchModuleFormat.
            if (f.step != nullptr && c.printed.compare(0, 2, "%s") == 0) {
                c.prefix = f.step + LiteralPrefix(c.printed, 2);
            } else {
                // A format that opens with "%s" and has no fixed step gets an empty prefix here.
                // Each line of its tag passes the prefix test for it, and the full match has to
                // decide.
                c.prefix = LiteralPrefix(c.printed, 0);
            }
            c.first_line_prefix = c.prefix.substr(0, c.prefix.find('\n'));
            // Cuts the names at their blanks. An empty list gives no names, and a doubled blank
            // gives no empty one, which would shift the names after it against their conversions.
            for (const char* p = f.fields; *p;) {
                const char* end = std::strchr(p, ' ');
                if (end == nullptr) end = p + std::strlen(p);
                if (end > p) c.names.emplace_back(p, end);
                // At the last name p stops on the terminator and not behind it, which is what ends
                // the loop.
                p = *end ? end + 1 : end;
            }
            out.push_back(c);
        }
        return out;
    }();
    return compiled;
}

// The formats of each tag, in the table's order: a line is matched against its tag's only.
// Formats whose fixed prefix reaches past kKeyAt + 4 bytes are filed under those four bytes
// (after the common "cs35l41_" they name the step); the others are tried for every line.
constexpr size_t kKeyAt = 8;
// Reads bytes 8 to 11, so the text must have at least 12; both callers test that first.
// "cs35l41_apply_us_config" has the key "appl". The number depends on the machine's byte order,
// which does no harm, as it is compared only with keys made by this function.
uint32_t KeyOf(std::string_view text) {
    uint32_t key = 0;
    std::memcpy(&key, text.data() + kKeyAt, 4);
    return key;
}
// The lists hold positions in kFormats, in rising order. A by_key list is complete in itself, with
// the unkeyed formats merged in at their places, so a lookup walks one list and still meets the
// entries in the table's order.
struct TagFormats {
    std::vector<size_t> all;
    std::vector<size_t> multi_line;
    std::map<uint32_t, std::vector<size_t>> by_key;  // keyed formats with every unkeyed one
    std::vector<size_t> unkeyed;
    const std::vector<size_t>& For(std::string_view text) const {
        // A text of fewer than 12 bytes cannot begin with a prefix of 12 or more, so no keyed
        // format can match it.
        if (text.size() < kKeyAt + 4) return unkeyed;
        auto it = by_key.find(KeyOf(text));
        // An unknown key rules out the keyed formats in the same way, since a text that began with
        // one of their prefixes would share its bytes 8 to 11.
        return it == by_key.end() ? unkeyed : it->second;
    }
};
const TagFormats* FormatsOfTag(std::string_view tag);

// An empty prefix fits any text, the empty one included.
bool HasPrefix(std::string_view text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The cast is needed because a char may be negative for bytes from 0x80 up, such as those of UTF-8
// text in a log, and the <cctype> functions are undefined for such values.
bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Length of the number of kind `conv` at text[t], 0 when there is none.
size_t NumberLength(char conv, const std::string& text, size_t t) {
    // Takes as many digits as there are and never gives one back. A literal after a number must
    // therefore not begin with a character the number could take: after "%x", a literal 'a' would
    // already be swallowed. t may equal the text's size, where the result is 0, but must not
    // exceed it.
    size_t i = t;
    if ((conv == 'd' || conv == 'i' || conv == 'f') && i < text.size() && text[i] == '-') ++i;
    // Marks where the digits have to begin, after the sign, so that a lone "-" is seen as no
    // number.
    size_t digits = i;
    if (conv == 'x' || conv == 'X') {
        while (i < text.size() && IsHex(text[i])) ++i;
    } else {
        while (i < text.size() && IsDigit(text[i])) ++i;
    }
    if (conv == 'f') {
        if (i == digits) {
            for (const char* word : {"inf", "nan"}) {
                // printf writes these words for a value that is not finite. The sign is counted
                // too: "-inf" has length 4. When fewer than three characters are left, the
                // comparison simply fails.
                if (text.compare(i, 3, word) == 0) return i + 3 - t;
            }
            return 0;
        }
        // The fraction is optional and may be empty, but digits must stand before the point: "3.50
        // C" gives 4, "3." gives 2 and ".5" gives 0.
        if (i < text.size() && text[i] == '.') {
            ++i;
            while (i < text.size() && IsDigit(text[i])) ++i;
        }
    }
    return i == digits ? 0 : i - t;
}

constexpr size_t kNone = static_cast<size_t>(-1);

// A field as a stretch of the text being matched. Holding offsets makes it cheap to try a place
// and drop it again.
struct Span {
    size_t at;
    size_t len;
};

// The end of the conversion that begins at f[fi] == '%' (the index of its letter), kNone when
// the format ends inside it.
size_t ConversionLetter(const std::string& f, size_t fi) {
    // Steps over width, precision and length modifiers: in "%0.2f" the letter is at offset 4 from
    // the '%', in "%lx" at offset 2.
    size_t c = fi + 1;
    while (c < f.size() && (IsDigit(f[c]) || f[c] == '.' || f[c] == '-' || f[c] == 'l' ||
                            f[c] == 'z' || f[c] == 'h')) {
        ++c;
    }
    return c < f.size() ? c : kNone;
}

// The index of the next "%s" conversion at or after fi, f.size() when there is none.
size_t NextString(const std::string& f, size_t fi) {
    while (fi < f.size()) {
        if (f[fi] != '%') {
            ++fi;
            continue;
        }
        // Both characters are skipped together. Otherwise the second '%' of "%%s" would be taken
        // for the start of a "%s".
        if (fi + 1 < f.size() && f[fi + 1] == '%') {
            fi += 2;
            continue;
        }
        size_t c = ConversionLetter(f, fi);
        // A format that breaks off inside a conversion has no further "%s". MatchFixed meets the
        // same broken conversion and refuses the match.
        if (c == kNone) return f.size();
        if (f[c] == 's') return fi;
        fi = c + 1;
    }
    return f.size();
}

// Matches f[fi, stop), which holds no "%s", at text[ti]: literals compare, a number takes all
// its digits, so there is one way to match or none. The end in the text, kNone when it fails.
size_t MatchFixed(const std::string& f, size_t fi, size_t stop, const std::string& text, size_t ti,
                  std::vector<Span>* spans) {
    while (fi < stop) {
        if (f[fi] != '%') {
            if (ti >= text.size() || text[ti] != f[fi]) return kNone;
            ++fi;
            ++ti;
            continue;
        }
        // The format's two characters stand for one in the text, so the two positions advance by
        // different amounts.
        if (fi + 1 < stop && f[fi + 1] == '%') {
            if (ti >= text.size() || text[ti] != '%') return kNone;
            fi += 2;
            ++ti;
            continue;
        }
        size_t c = ConversionLetter(f, fi);
        // A conversion must lie wholly inside the piece; one that is cut off by its end or by the
        // format's end matches nothing.
        if (c == kNone || c >= stop) return kNone;
        size_t len = NumberLength(f[c], text, ti);
        if (len == 0) return kNone;
        // The span stays in the list even when a later part of the piece fails. The caller has to
        // cut the list back before it tries another place.
        spans->push_back({ti, len});
        fi = c + 1;
        ti += len;
    }
    return ti;
}

// A "%s" takes the shortest text after which the rest of the format matches. The format is
// cut at its "%s" conversions into pieces that match in one way only; each piece after a
// "%s" is placed at its first place in the text, which leaves the most text to the pieces
// after it (they begin with a "%s" that takes any text), and the last one must end the text.
// Each piece is tried at each place at most once, and nothing is copied until the whole format
// matched: linear in the text for a given format, however the text repeats the literals.
bool Match(const std::string& f, const std::string& text, std::vector<std::string>* fields) {
    std::vector<Span> spans;
    // What stands before the first "%s" is tied to the start of the text and is tried there once.
    // A format without "%s" is matched completely by this step.
    size_t stop = NextString(f, 0);
    size_t ti = MatchFixed(f, 0, stop, text, 0, &spans);
    if (ti == kNone) return false;
    size_t fi = stop;
    // Each round handles one "%s" and the piece after it. "%s: ret: %d(%s), %s" against "f: ret:
    // -5(io), stop" goes so: ": ret: %d(" fits at 1, which gives "f" and "-5"; "), " fits at 13,
    // which gives "io"; the last "%s" takes "stop" to the end.
    while (fi < f.size()) {
        size_t piece = ConversionLetter(f, fi) + 1;  // fi is a "%s": its letter exists
        size_t next = NextString(f, piece);
        bool last = next == f.size();
        // With nothing after it to search for, a "%s" at the end takes all that is left, possibly
        // nothing, and one before another "%s" takes the empty text and leaves the rest to its
        // neighbour.
        if (piece == next) {  // "%s" at the end, or right before another "%s"
            size_t end = last ? text.size() : ti;
            spans.push_back({ti, end - ti});
            ti = end;
            fi = next;
            continue;
        }
        // For a piece that begins with "%%" the byte to look for is '%', which is just what
        // f[piece] holds. A piece that begins with a number has no fixed first byte and is tried
        // place by place.
        const bool literal_first = f[piece] != '%' || f[piece + 1] == '%';
        const char first = f[piece];
        size_t mark = spans.size();
        size_t found = kNone;
        size_t p = ti;
        while (p <= text.size()) {
            if (literal_first) {
                // Jumps straight to the next place where the piece's first byte stands; when there
                // is none, no later place can fit either.
                const void* at = p < text.size()
                                         ? std::memchr(text.data() + p, first, text.size() - p)
                                         : nullptr;
                if (at == nullptr) break;
                p = static_cast<size_t>(static_cast<const char*>(at) - text.data());
            }
            // The text between the last piece and this place becomes the field of the "%s". It
            // goes in before the piece's own numbers, so that the spans keep the order of the
            // conversions.
            spans.push_back({ti, p - ti});
            size_t end = MatchFixed(f, piece, next, text, p, &spans);
            // The last piece must also reach the end of the text, so its first fit may be passed
            // over. With "%s, failed to reset %s path" and "x, failed to reset a path b path", the
            // " path" after "a" leaves text behind; the search goes on and the field is "a path
            // b".
            if (end != kNone && (!last || end == text.size())) {
                found = end;
                break;
            }
            // Drops the trial field and whatever numbers MatchFixed added before it failed.
            spans.resize(mark);
            if (!literal_first) {
                // A number ends where its digits end, wherever in them it begins: starting
                // inside the same digits cannot end otherwise.
                size_t letter = ConversionLetter(f, piece);
                if (letter == kNone) return false;
                size_t len = NumberLength(f[letter], text, p);
                // Where no number begins, the search moves one byte on. "%s%d" against "a1b22"
                // passes 'a', skips the whole "1" because it does not end the text, passes 'b' and
                // ends with "a1b" and "22".
                p += len > 0 ? len : 1;
            } else {
                ++p;
            }
        }
        if (found == kNone) return false;
        ti = found;
        fi = next;
    }
    // Decides for a format without "%s", whose single piece may have matched no more than the
    // beginning of the text.
    if (ti != text.size()) return false;
    if (fields) {
        // The caller's list is touched only after a full match, so a failed one leaves in it
        // whatever was there. Both callers that pass a list clear it themselves.
        fields->clear();
        fields->reserve(spans.size());
        for (const Span& s : spans) fields->push_back(text.substr(s.at, s.len));
    }
    return true;
}

}  // namespace

// The position in this list is the number that FormatMatch::format, FieldIndex and FormatLineCount
// use. Reordering the table renumbers the formats, so a stored number is good only for the table
// it came from.
const std::vector<ModuleFormat>& ModuleFormats() {
    return kFormats;
}

const std::vector<std::string>& ModuleTags() {
    return kTags;
}

bool IsModuleTag(std::string_view tag) {
    // One comparison turns away tags of other origin before the list is walked. A tag shorter than
    // nine characters, or an empty one, compares unequal here.
    if (tag.compare(0, 9, "audio_hw_") != 0) return false;
    for (const std::string& t : kTags) {
        if (t == tag) return true;
    }
    return false;
}

bool MatchFormat(const std::string& format, const std::string& text,
                 std::vector<std::string>* fields) {
    // Clearing first means that a failed match leaves an empty list and not the fields of an
    // earlier one. The format and text are compared as given: escapes are not resolved and line
    // ends are not trimmed here. A null `fields` asks for the answer alone.
    if (fields) fields->clear();
    return Match(format, text, fields);
}

namespace {

// Sorts the table into the lists of each tag on the first call; after that it is a walk over the
// eight tags. The result points into a list that no longer changes, so it may be kept, and it is
// null for a tag that is not in kTags.
const TagFormats* FormatsOfTag(std::string_view tag) {
    static const std::vector<TagFormats> by_tag = [] {
        std::vector<TagFormats> out(kTags.size());
        const std::vector<Compiled>& compiled = CompiledFormats();
        for (size_t i = 0; i < kFormats.size(); ++i) {
            for (size_t t = 0; t < kTags.size(); ++t) {
                if (kTags[t] != kFormats[i].tag) continue;
                out[t].all.push_back(i);
                // Formats of one line are left out, as MatchFirstLine serves messages that are
                // spread over several.
                if (compiled[i].lines >= 2) out[t].multi_line.push_back(i);
            }
        }
        for (TagFormats& tf : out) {
            for (size_t i : tf.all) {
                const std::string& prefix = compiled[i].prefix;
                // Creates the empty list of each key before any is filled. The next loop adds an
                // unkeyed format to all lists that exist, so a key first met later in the table
                // would otherwise miss the unkeyed formats before it.
                if (prefix.size() >= kKeyAt + 4) tf.by_key[KeyOf(prefix)];
            }
            for (size_t i : tf.all) {
                const std::string& prefix = compiled[i].prefix;
                if (prefix.size() >= kKeyAt + 4) {
                    // Different steps may share a key: "cs35l41_amp_init" and
                    // "cs35l41_amp_release_resources" both give "amp_". The prefix test tells them
                    // apart later.
                    tf.by_key[KeyOf(prefix)].push_back(i);
                } else {
                    tf.unkeyed.push_back(i);
                    // "Found" is too short for a key and so goes into each list of its tag. Adding
                    // it in this same pass keeps every list in table order, on which the rule of
                    // specific entries before generic ones depends.
                    for (auto& [key, list] : tf.by_key) list.push_back(i);
                }
            }
        }
        return out;
    }();
    for (size_t t = 0; t < kTags.size(); ++t) {
        if (kTags[t] == tag) return &by_tag[t];
    }
    return nullptr;
}

}  // namespace

// Tries the candidates from the cheapest test to the dearest: priority, prefix, full match, step.
// It returns false for an unknown tag as well as for an unknown text, and in both cases leaves
// *match as it was, so a caller that reuses one has to reset it.
bool MatchModuleFormat(const std::string& tag, char prio, const std::string& message,
                       FormatMatch* match) {
    const std::vector<Compiled>& compiled = CompiledFormats();
    const TagFormats* formats = FormatsOfTag(tag);
    if (formats == nullptr) return false;
    std::string trimmed;
    // A message without a break that does not end in a space is matched where it lies, which saves
    // a copy for the common single line.
    const bool plain =
            message.find('\n') == std::string::npos && (message.empty() || message.back() != ' ');
    if (!plain) trimmed = TrimLineEnds(message);
    const std::string& text = plain ? message : trimmed;
    std::vector<std::string> fields;
    for (size_t i : formats->For(text)) {
        const ModuleFormat& f = kFormats[i];
        // A priority of '?' fits any entry; otherwise the same text under another priority is not
        // this format's line.
        if (prio != '?' && prio != f.prio) continue;
        if (!HasPrefix(text, compiled[i].prefix)) continue;
        if (!Match(compiled[i].printed, text, &fields)) {
            fields.clear();
            continue;
        }
        // The prefix alone does not prove the step when the format is just "%s". "InitializeFoo"
        // begins with the step "Initialize", but its field is the whole text, so the entry is
        // refused and the line goes on to the generic "%s" further down the table.
        if (f.step != nullptr && (fields.empty() || fields[0] != f.step)) {
            fields.clear();
            continue;
        }
        // A null `match` asks only whether the line is known.
        if (match) {
            match->format = static_cast<int>(i);
            match->fields = std::move(fields);
        }
        return true;
    }
    return false;
}

// Recognises the first line of a message that spans several, before the others have been read. The
// result is the format's index, with which FormatLineCount tells how many lines belong to it, or
// -1. No fields are returned, since the first line holds just some of them.
int MatchFirstLine(const std::string& tag, char prio, const std::string& line) {
    const std::vector<Compiled>& compiled = CompiledFormats();
    const TagFormats* formats = FormatsOfTag(tag);
    if (formats == nullptr) return -1;
    for (size_t i : formats->multi_line) {
        if (prio != '?' && prio != kFormats[i].prio) continue;
        // Works on the untrimmed line, because the prefix is compared with the beginning only and
        // blanks at the line's end do not disturb it. The full comparison after it does need them
        // gone.
        if (!HasPrefix(line, compiled[i].first_line_prefix)) continue;
        if (Match(compiled[i].first_line, TrimLineEnds(line), nullptr)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The position of a named field in FormatMatch::fields: "retry" of "step control retry" is 2. A
// name the format does not have and an index outside the table both give -1, so the caller must
// test before it uses the result.
int FieldIndex(int format, std::string_view name) {
    if (format < 0 || static_cast<size_t>(format) >= kFormats.size()) return -1;
    const std::vector<std::string>& names = CompiledFormats()[static_cast<size_t>(format)].names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

// An unmatched line, whose format is negative, counts as one line, so a caller can add up lines
// without treating it apart.
int FormatLineCount(int format) {
    if (format < 0 || static_cast<size_t>(format) >= kFormats.size()) return 1;
    return CompiledFormats()[static_cast<size_t>(format)].lines;
}

}  // namespace evidence
