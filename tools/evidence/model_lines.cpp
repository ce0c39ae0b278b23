// The module's lines by what they tell about a start, and the fields of a matched line.
#include "model_lines.h"

#include <cstdio>
#include <cstdlib>

namespace evidence {
namespace model {

// Reads a matched line's fields by name, turns their text into numbers, and sorts formats by what
// they tell about a start. StartFor uses the init, bring-up and tear-down groups to choose between
// the open start and a new one, and Add uses BeginsBringUp to find where bring-up begins. A field
// without a value reads as empty text, but a name the format does not have stops the program, so
// callers must check the format before asking.
const std::string& Fields::operator[](std::string_view name) const {
    static const std::string none;
    if (match_.format < 0) return none;
    int at = FieldIndex(match_.format, name);
    if (at < 0) {
        std::fprintf(stderr, "model builder: the format \"%s\" has no field \"%.*s\"\n",
                     ModuleFormats()[static_cast<size_t>(match_.format)].format,
                     static_cast<int>(name.size()), name.data());
        std::abort();
    }
    return static_cast<size_t>(at) < match_.fields.size() ? match_.fields[static_cast<size_t>(at)]
                                                          : none;
}

// Text that does not begin with a number gives 0, which a caller cannot tell from a real 0;
// anything after the digits is ignored.
long Dec(const std::string& s) {
    return std::strtol(s.c_str(), nullptr, 10);
}
// The 0x prefix is optional: "0x1F" and "1f" both give 31.
uint32_t Hex(const std::string& s) {
    return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
}

int SpeakerNumber(const std::string& s) {
    char* end = nullptr;
    long long n = std::strtoll(s.c_str(), &end, 10);
    // No digits, a negative number or one above 4 gives -1, so "4" is taken and "5" is not. A
    // number too large for long long is clamped to its limit and rejected here too.
    if (end == s.c_str() || n < 0 || n > 4) return -1;
    return static_cast<int>(n);
}
double Real(const std::string& s) {
    return std::strtod(s.c_str(), nullptr);
}

// Such a line begins a new start only if the open one is closed or already has bring-up, events or
// passes, so a run of init lines stays in one start.
bool IsInitLine(Fmt id) {
    switch (id) {
        case Fmt::kArgAmpFound:
        case Fmt::kArgAmpName:
        case Fmt::kArgInvalidAmpName:
        case Fmt::kArgRotation:
        case Fmt::kArgForceLrSwap:
        case Fmt::kArgBadSpeakerNumber:
        case Fmt::kInitUcEventFail:
        case Fmt::kInitCommEventFail:
        case Fmt::kInitTooManyAmps:
        case Fmt::kShockCreated:
            return true;
        default:
            return false;
    }
}

// One of these after a finished bring-up or a tear-down begins a new start, so a format that also
// occurs in normal running must not be added.
bool IsBringUpLine(Fmt id) {
    switch (id) {
        case Fmt::kCalFileOpenFail:
        case Fmt::kCalFileSize:
        case Fmt::kCalFileSeekEnd:
        case Fmt::kCalFileSeekBegin:
        case Fmt::kCalFileRead:
        case Fmt::kCalFileZeroCalR:
        case Fmt::kCalRecordDump:
        case Fmt::kCalWriteFail:
        case Fmt::kCalWriteNullCtl:
        case Fmt::kFirmwarePathFail:
        case Fmt::kFirmwareRet:
        case Fmt::kFirmwareRouteNull:
        case Fmt::kCalStatusDefault:
        case Fmt::kCalStatusApplied:
        case Fmt::kCalStatusInvalid:
        case Fmt::kCalPcmOpenFail:
        case Fmt::kCalPcmStartFail:
        case Fmt::kCalPcmStopFail:
        case Fmt::kCalPathApplyFail:
        case Fmt::kCalPathResetFail:
        case Fmt::kCalNoUsecase:
        case Fmt::kCalBadPcmDevice:
        case Fmt::kCalRouteNull:
        case Fmt::kCalRet:
        case Fmt::kPcmRxClosed:
        case Fmt::kAmpModeFail:
        case Fmt::kBringUpEnd:
            return true;
        default:
            return false;
    }
}

bool BeginsBringUp(Fmt id, const Fields& f) {
    switch (id) {
        case Fmt::kControlName:
        case Fmt::kControlLoadFail:
            // Other controls are looked up outside bring-up too, so only these two names count.
            return f["control"] == "DSP Booted" || f["control"] == "PCM Source";
        case Fmt::kCalFileOpenFail:
        case Fmt::kCalFileSize:
        case Fmt::kCalFileSeekEnd:
        case Fmt::kCalFileSeekBegin:
        case Fmt::kCalFileRead:
            return true;
        case Fmt::kCalRecordDump:
            // Only the first amplifier's dump marks a beginning; a dump for amp 1 does not.
            return Hex(f["amp"]) == 0;
        default:
            return false;
    }
}

// These stay with a closed start even after its release, so trailing tear-down lines do not open
// an empty one.
bool IsTearDownLine(Fmt id) {
    switch (id) {
        case Fmt::kMonitorExit:
        case Fmt::kControlFree:
        case Fmt::kReleaseCompleted:
        case Fmt::kReleaseFail:
        case Fmt::kEventFreeFail:
        case Fmt::kShockDestroyed:
            return true;
        default:
            return false;
    }
}

// Not the same set as Service's failures: kBatteryGetFail is here though Service files it as a
// reading, and kPowerBadMixer is a failure there but absent here.
bool IsWarningFailure(Fmt id) {
    switch (id) {
        case Fmt::kControlLookupFail:
        case Fmt::kShockSetFail:
        case Fmt::kShockRampFail:
        case Fmt::kShockControlMissing:
        case Fmt::kBatteryInitFail:
        case Fmt::kBatteryNoDevice:
        case Fmt::kBatterySetFail:
        case Fmt::kBatteryGetFail:
        case Fmt::kPowerNoDevice:
        case Fmt::kPowerInitFail:
        case Fmt::kVi:
            return true;
        default:
            return false;
    }
}

}  // namespace model
}  // namespace evidence
