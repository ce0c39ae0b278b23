// Placeholder so that the module links while this part is being written; replaced by the real one.
#include <errno.h>

#include "controls/controls.h"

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
int32_t retry_mixer_count = 0;

int cs35l41_compose_control_name(uint32_t, uint32_t, uint32_t, char*, size_t) {
    return -EINVAL;
}
int cs35l41_load_controls(unsigned int, uint32_t, uint32_t, uint32_t) {
    return -EINVAL;
}
void cs35l41_release_controls_memory(void) {}
void cs35l41_release_controls_and_mixer(void) {}
uint32_t cs35l41_get_mixer_array_value(uint32_t, uint32_t) {
    return static_cast<uint32_t>(-EINVAL);
}
int sort_compare_function(const void*, const void*) {
    return 0;
}
bool cs35l41_controls_entry_loaded(uint32_t) {
    return false;
}
int cs35l41_ctl_get_value(uint32_t, uint32_t, unsigned int) {
    return -EINVAL;
}
int cs35l41_ctl_set_value(uint32_t, uint32_t, unsigned int, int) {
    return -EINVAL;
}
int cs35l41_ctl_set_array(uint32_t, uint32_t, const void*, size_t) {
    return -EINVAL;
}
int cs35l41_ctl_get_array(uint32_t, uint32_t, void*, size_t, unsigned int*) {
    return -EINVAL;
}
void cs35l41_ctl_get_name(uint32_t, uint32_t, char* buf, size_t len) {
    if (buf && len) buf[0] = '\0';
}
int cs35l41_mixer_get_value_by_name(const char*, unsigned int, int*) {
    return -ENODEV;
}
