/*
 * The table of the amplifiers' mixer controls: composed names, lazy lookup with bounded retries,
 * release, and access to the values behind the handles.
 *
 * The table, g_handle.mixer and retry_mixer_count are guarded by a lock of the table's own (taken
 * after g_handle.lock, never before it). Every use of a handle happens inside the functions below
 * while they hold it, so a release or a lookup retry on another thread can never leave a caller
 * with a handle of a closed mixer. Nothing sleeps while holding it.
 */
#ifndef SPK_CONTROLS_CONTROLS_H
#define SPK_CONTROLS_CONTROLS_H

#include <stddef.h>
#include <stdint.h>

enum ControlIndex {
    CTL_CAL_R = 0,
    CTL_CAL_STATUS = 1,
    CTL_CAL_CHECKSUM = 2,
    CTL_CAL_AMBIENT = 3,
    CTL_CAL_SET_STATUS = 4,
    CTL_MAIN_AMP_ENABLE_SWITCH = 5,
    CTL_DSP_BOOTED = 6,
    CTL_PCM_SOURCE = 7,
    CTL_HIBERNATE_FORCE_WAKE = 8,
    CTL_RTLOG_VARIABLE = 9,
    CTL_RTLOG_ENABLE = 10,
    CTL_RTLOG_COUNT = 11,
    CTL_RTLOG_STATE = 12,
    CTL_RTLOG_DATA = 13,
    CTL_BDLOG_MAX_TEMP = 14,
    CTL_BDLOG_MAX_EXC = 15,
    CTL_BDLOG_OVER_TEMP_COUNT = 16,
    CTL_BDLOG_OVER_EXC_COUNT = 17,
    CTL_BDLOG_ABNORMAL_MUTE = 18,
    CTL_HALO_HEARTBEAT = 19,
    CTL_CSPL_STATE = 20,
    CTL_CSPL_ERRORNO = 21,
    CTL_CSPL_COMMAND = 22,
    CTL_ENABLE_FULL_US_BYPASS = 23,
    CTL_CH_BAL = 24,
    CONTROL_COUNT = 25,
};

/* Size of a composed-name buffer; a composed DSP name is at most 43 characters. */
#define CS35L41_CTL_NAME_LEN 50

/* Table names by index ("CAL_R" ... "CH_BAL"). */
extern const char* const cs35l41_control_names[CONTROL_COUNT];
/* Lookup retries made so far in this process (at most 3 are ever made). */
extern int32_t retry_mixer_count;

/* Writes the card's full name of control ctl_index of amplifier amp_index into buf (len bytes).
 * Returns the name's length, or -EINVAL for a bad index or, for a DSP control, amp_type 1. */
int cs35l41_compose_control_name(uint32_t ctl_index, uint32_t amp_index, uint32_t amp_type,
                                 char* buf, size_t len);

/* Makes sure the handles of indices [first, end) are in the table for each of speaker_number
 * amplifiers, opening g_handle.mixer on card if needed. 0, -EINVAL (bad count, no mixer, a failed
 * lookup while retries remain: table emptied, mixer closed, after a 100 ms sleep) or -ENOMEM. */
int cs35l41_load_controls(unsigned int card, uint32_t speaker_number, uint32_t first, uint32_t end);
/* Empties the table (DEBUG line per entry). Does not close the mixer. */
void cs35l41_release_controls_memory(void);
/* Empties the table and closes g_handle.mixer: module release. */
void cs35l41_release_controls_and_mixer(void);

/* The control's first 32-bit word, big-endian; 0 after a read error; (uint32_t)-22 for a bad
 * amplifier index or a missing handle. */
uint32_t cs35l41_get_mixer_array_value(uint32_t ctl_index, uint32_t amp_index);
/* qsort comparator over uint32_t, ascending, unsigned. */
int sort_compare_function(const void* a, const void* b);

/* Forgets every entry and g_handle.mixer without freeing or closing: init's clearing of the state,
 * which follows the previous release (that freed and closed them). */
void cs35l41_reset_controls_table(void);

/* True when the table entry of ctl_index holds its per-amplifier array. */
bool cs35l41_controls_entry_loaded(uint32_t ctl_index);

/* Access through the handle of (ctl_index, amp_index), with tinyalsa's results. A missing handle
 * (entry not loaded, control not found, bad index) is passed on as a null control, so the result
 * is tinyalsa's -EINVAL. */
int cs35l41_ctl_get_value(uint32_t ctl_index, uint32_t amp_index, unsigned int id);
int cs35l41_ctl_set_value(uint32_t ctl_index, uint32_t amp_index, unsigned int id, int value);
int cs35l41_ctl_set_array(uint32_t ctl_index, uint32_t amp_index, const void* array, size_t count);
/* Reads min(number of values, max_count) elements into array; *count (if not null) gets that
 * number. Result of mixer_ctl_get_array. */
int cs35l41_ctl_get_array(uint32_t ctl_index, uint32_t amp_index, void* array, size_t max_count,
                          unsigned int* count);
/* Copies the mixer's name of the handle into buf ("" for a missing handle). */
void cs35l41_ctl_get_name(uint32_t ctl_index, uint32_t amp_index, char* buf, size_t len);

/* Reads element id of a control looked up by name in g_handle.mixer (not cached).
 * 0 with *value set; -ENODEV when the mixer is not open; -ENOENT when the card has no such control;
 * else the read's error. */
int cs35l41_mixer_get_value_by_name(const char* name, unsigned int id, int* value);
/* True while g_handle.mixer is open. */
bool cs35l41_mixer_is_open(void);
/* Looks name up in g_handle.mixer (not cached) and reads element id. True when the control was
 * found, with *value the read's result: the element's value or the read's negative error, whatever
 * error that is. False (and *value untouched) when the mixer is not open or has no such control.
 */
bool cs35l41_mixer_find_value(const char* name, unsigned int id, int* value);

#endif /* SPK_CONTROLS_CONTROLS_H */
