// Control names: the table names by index and the card's full name of each amplifier's control.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "controls/controls.h"
#include "core/amp_handle.h"

// The order must follow enum ControlIndex, and kAlgorithmIds must stay in step: entries 5 to 8,
// "Main AMP Enable Switch" to "Hibernate Force Wake", are the ones with a null id there. A missing
// entry would still compile and leave a null name at the end.
const char* const cs35l41_control_names[CONTROL_COUNT] = {"CAL_R",
                                                          "CAL_STATUS",
                                                          "CAL_CHECKSUM",
                                                          "CAL_AMBIENT",
                                                          "CAL_SET_STATUS",
                                                          "Main AMP Enable Switch",
                                                          "DSP Booted",
                                                          "PCM Source",
                                                          "Hibernate Force Wake",
                                                          "RTLOG_VARIABLE",
                                                          "RTLOG_ENABLE",
                                                          "RTLOG_COUNT",
                                                          "RTLOG_STATE",
                                                          "RTLOG_DATA",
                                                          "BDLOG_MAX_TEMP",
                                                          "BDLOG_MAX_EXC",
                                                          "BDLOG_OVER_TEMP_COUNT",
                                                          "BDLOG_OVER_EXC_COUNT",
                                                          "BDLOG_ABNORMAL_MUTE",
                                                          "HALO_HEARTBEAT",
                                                          "CSPL_STATE",
                                                          "CSPL_ERRORNO",
                                                          "CSPL_COMMAND",
                                                          "ENABLE_FULL_US_BYPASS",
                                                          "CH_BAL"};

namespace {

// DSP algorithm id per index; null for the amplifier's own controls, which have no DSP part.
const char* const kAlgorithmIds[CONTROL_COUNT] = {
        "cd", "cd", "cd", "cd", "cd", nullptr, nullptr, nullptr, nullptr, "cd", "cd",    "cd", "cd",
        "cd", "cd", "cd", "cd", "cd", "cd",    "400a4", "cd",    "cd",    "cd", "400a4", "cd"};

// Indexed by amp_index. The first amplifier has no prefix and gets a format of its own below,
// since an empty prefix would leave a leading space that matches no control.
const char* const kAmpPrefixes[MAX_SPEAKERS] = {"", "R", "L2", "R2"};

// ALSA keeps 44 bytes of a control name, terminator included.
constexpr int kAlsaNameSize = 44;

}  // namespace

int cs35l41_compose_control_name(uint32_t ctl_index, uint32_t amp_index, uint32_t amp_type,
                                 char* buf, size_t len) {
    if (!buf || len == 0 || ctl_index >= CONTROL_COUNT || amp_index >= MAX_SPEAKERS) {
        return -EINVAL;
    }
    const char* name = cs35l41_control_names[ctl_index];
    const char* alg = kAlgorithmIds[ctl_index];
    if (!alg) {
        int n = amp_index == 0 ? snprintf(buf, len, "%s", name)
                               : snprintf(buf, len, "%s %s", kAmpPrefixes[amp_index], name);
        // snprintf returns the length the full name needs, so n >= len means it was cut; a cut
        // name is refused rather than looked up. The signed comparison lets a negative n through
        // as an error.
        return n < static_cast<int>(len) ? n : -EINVAL;
    }
    // The DSP controls exist only on the CS35L41.
    if (amp_type != AMP_TYPE_CS35L41 || len < static_cast<size_t>(kAlsaNameSize)) return -EINVAL;
    // The part before the control's name, such as "DSP1 Protection cd" (18 characters) or "R2 DSP1
    // Protection 400a4" (24).
    int head = amp_index == 0 ? snprintf(buf, len, "DSP1 %s %s", "Protection", alg)
                              : snprintf(buf, len, "%s DSP1 %s %s", kAmpPrefixes[amp_index],
                                         "Protection", alg);
    // At 43 characters there would be no room left for the separating space and the terminator.
    if (head < 0 || head >= kAlsaNameSize - 1) return -EINVAL;
    // The card cuts long names to ALSA's limit by keeping their tail; do the same.
    int name_len = static_cast<int>(strlen(name));
    // The 2 covers the space and the terminator. For ENABLE_FULL_US_BYPASS (21 characters) on
    // "R2", head is 24, so 18 characters fit and skip is 3: the name ends in "BLE_FULL_US_BYPASS"
    // and is 43 long.
    int skip = name_len - (kAlsaNameSize - 2 - head);
    // Short names give a negative skip (CAL_R on the first amplifier: 5 - 24 = -19), which would
    // move the pointer before the string.
    if (skip < 0) skip = 0;
    // Bounded by kAlsaNameSize, not len, which is why a DSP name needs a buffer of at least 44
    // bytes.
    int tail = snprintf(buf + head, kAlsaNameSize - head, " %.*s", name_len - skip, name + skip);
    // After the cut above the tail fits, so the sum is the real length: 18 + 6 = 24 for "DSP1
    // Protection cd CAL_R".
    return tail < 0 ? -EINVAL : head + tail;
}
