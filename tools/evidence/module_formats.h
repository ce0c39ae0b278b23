// The module's log lines, as the module formats them: one table of (priority, tag, format) taken
// from the module's sources, so that the reader recognises a line by the very text the module
// prints. A test reads each entry's source file and fails when the text there changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace evidence {

// The lines the run model is built from; every other entry is kOther (counted, grouped as an
// error when its priority is W or above).
enum class Fmt {
    kOther,
    // init and its arguments
    kArgAmpFound,
    kArgAmpName,
    kArgInvalidAmpName,
    kArgRotation,
    kArgForceLrSwap,
    kArgBadSpeakerNumber,
    kInitUcEventFail,
    kInitCommEventFail,
    kInitTooManyAmps,
    kInitThreadFail,
    // tear-down
    kReleaseFail,
    kEventFreeFail,
    kReleaseCompleted,
    kMonitorExit,
    // control table
    kControlName,
    kControlLookupFail,
    kControlsMixerNull,
    kControlsNoMemory,
    kControlFree,
    kControlLoadFail,  // "Failed to get %s mixer contorls"
    kControlReadFail,
    // bring-up
    kCalFileOpenFail,
    kCalFileSize,
    kCalFileSeekEnd,
    kCalFileSeekBegin,
    kCalFileRead,
    kCalFileZeroCalR,
    kCalRecordDump,
    kCalWriteFail,
    kCalWriteNullCtl,
    kFirmwarePathFail,
    kFirmwareRet,
    kFirmwareRouteNull,
    kCalStatusDefault,
    kCalStatusApplied,
    kCalStatusInvalid,
    kCalPcmOpenFail,
    kCalPcmStartFail,
    kCalPcmStopFail,
    kCalPathApplyFail,
    kCalPathResetFail,
    kCalNoUsecase,
    kCalBadPcmDevice,
    kCalRouteNull,
    kCalRet,
    kPcmRxClosed,
    kAmpModeFail,
    kBringUpEnd,
    // events and features
    kUsecasePreActive,
    kUsecasePostDeactive,
    kRotationUpdate,
    kCommonEvent,
    kInvalidEvent,
    kCfgNull,
    kUsConfigApplyFail,
    kUsConfigResetFail,
    kRotationApplyFail,
    kRotationResetFail,
    kRotationWriteFail,
    kFirmwareNotLoaded,
    kVi,  // speaker V/I failures
    kViApplyFail,
    kViResetFail,
    kViPcmOpenFail,
    kViPcmStartFail,
    kUsBypass,
    kUsBypassWriteFail,
    kHibernateSetFail,
    // health pass
    kRtlogRetry,
    kRtlogReadFail,
    kImpedance,
    kMaxTemp,
    kMaxExc,
    kHeartbeat,
    kCsplWord,
    kAmpDisabled,
    kMetricNoMemory,
    // services
    kShockCreated,
    kShockInitialize,
    kShockDestroyed,
    kShockDualOn,
    kShockDualOff,
    kShockAmcsStart,
    kShockAmcsStop,
    kShockFar,
    kShockClose,
    kShockSetFail,
    kShockRampFail,
    kShockControlMissing,
    kShockEnabledGain,
    kBatteryInitFail,
    kBatteryNoDevice,
    kBatterySetFail,
    kBatteryGetFail,
    kCurrentLimit,
    kPowerNoDevice,
    kPowerConverted,
    kPowerBadSpeakers,
    kPowerBadDevice,
    kPowerBadMixer,
    kPowerNullControl,
    kPowerRaw,
    kPowerInitFail,
};

struct ModuleFormat {
    Fmt id;
    char prio;           // V D I W E F
    const char* tag;     // the LOG_TAG it is logged under
    const char* file;    // the source file that logs it, relative to the repository
    const char* format;  // the printf format as it stands in that file
    // The value of the format's first "%s" where the call passes a fixed name (its function or
    // step), so that formats shared by several callers tell them apart; null when it varies.
    const char* step;
    // The name of each conversion, in order, blank-separated: what the call passes there ("step"
    // for the function or step a leading "%s" names; "position", "ret", "control" ...). The
    // model builder reads a line's fields by these names, never by their place (model_lines.h).
    const char* fields;
};

// The whole table, in a fixed order (ModuleRecord::format indexes it).
const std::vector<ModuleFormat>& ModuleFormats();

// The module's tags ("audio_hw_35l41", the services' tags); exact names, no prefixes.
bool IsModuleTag(std::string_view tag);
const std::vector<std::string>& ModuleTags();

// The fields a message gives for one format, as text (a multi-line message is one text with
// '\n'; trailing blanks at each line's end are ignored on both sides).
struct FormatMatch {
    int format = -1;
    std::vector<std::string> fields;  // one per conversion, the fixed step included
};

// Finds the table entry that formats `message` under `tag` (the priority must agree when it is
// known, i.e. not '?'). False when none does.
bool MatchModuleFormat(const std::string& tag, char prio, const std::string& message,
                       FormatMatch* match);

// Matches one printf format (with %s, %d, %u, %x, %lx, %lu, %f and %0.Nf) against a text.
bool MatchFormat(const std::string& format, const std::string& text,
                 std::vector<std::string>* fields);

// The multi-line format whose first line `line` is (tag and priority agreeing), -1 when none:
// the reader then joins the lines that follow with the same prefix.
int MatchFirstLine(const std::string& tag, char prio, const std::string& line);

// The place among the format's conversions of the field named `name`, -1 when it names none so
// (or there is no such format).
int FieldIndex(int format, std::string_view name);

// The number of lines a format's message spans ('\n' count + 1).
int FormatLineCount(int format);

}  // namespace evidence
