// Reads and writes through the table's handles. Each function holds the table's lock for the
// whole use of a handle, so a concurrent retry or release cannot close the mixer under it.
#define LOG_TAG "audio_hw_35l41"

#include <errno.h>
#include <string.h>

#include <log/log.h>
#include <tinyalsa/asoundlib.h>

#include "controls/control_table_state.h"
#include "controls/controls.h"
#include "core/amp_handle.h"

namespace {

// Bytes of one element as tinyalsa stores it in an array read; 0 for types not read as arrays.
size_t element_size(enum mixer_ctl_type type) {
    switch (type) {
        case MIXER_CTL_TYPE_BYTE:
            return sizeof(unsigned char);
        case MIXER_CTL_TYPE_BOOL:
        case MIXER_CTL_TYPE_INT:
            return sizeof(long);
        case MIXER_CTL_TYPE_INT64:
            return sizeof(long long);
        // Zero, as for an enumerated control, makes cs35l41_get_mixer_array_value report -EINVAL
        // without calling tinyalsa. That caller tests only for zero and does not use the width
        // itself.
        default:
            return 0;
    }
}

}  // namespace

// Errors share the return value with data: a bad index or missing handle gives 0xFFFFFFEA and a
// failed read gives 0, so a caller cannot tell a failed read from a word that really is zero.
uint32_t cs35l41_get_mixer_array_value(uint32_t ctl_index, uint32_t amp_index) {
    static const char* const kFunc = "cs35l41_get_mixer_array_value";
    if (amp_index >= MAX_SPEAKERS || amp_index >= g_handle.speaker_number) {
        ALOGE("%s: out-of-bound index, ctl_index: %u, amp_index: %u", kFunc, ctl_index, amp_index);
        return static_cast<uint32_t>(-EINVAL);
    }
    pthread_mutex_lock(&controls_lock);
    struct mixer_ctl* ctl = cs35l41_controls_handle_locked(ctl_index, amp_index);
    if (!ctl) {
        pthread_mutex_unlock(&controls_lock);
        ALOGE("%s: NULL pointer, ctl_index: %u, amp_index: %u", kFunc, ctl_index, amp_index);
        return static_cast<uint32_t>(-EINVAL);
    }
    unsigned int count = mixer_ctl_get_num_values(ctl);
    // Four byte elements make one DSP word, and elements has four slots, so a longer control is
    // read only at its start.
    unsigned int n = count < 4 ? count : 4;
    // tinyalsa writes one element of the control's own type per value (a long for a switch),
    // so the destination is sized for four of the widest; the word is its first four bytes.
    long long elements[4] = {0, 0, 0, 0};
    size_t size = element_size(mixer_ctl_get_type(ctl));
    int ret = size ? mixer_ctl_get_array(ctl, elements, n) : -EINVAL;
    uint32_t word = 0;
    // The slots start at zero, so a short control leaves the rest of the word zero: two bytes 12
    // 34 load as 0x00003412 on a little-endian host and are returned as 0x12340000.
    memcpy(&word, elements, sizeof(word));
    if (ret < 0) {
        ALOGE("%s: ret: %d, count: %d, failed to get a value %lx(hex) from %s", kFunc, ret, n,
              static_cast<unsigned long>(word), mixer_ctl_get_name(ctl));
        // Unlock only after the log line: the name it prints belongs to the mixer, which another
        // thread could close once the lock is free.
        pthread_mutex_unlock(&controls_lock);
        return 0;
    }
    pthread_mutex_unlock(&controls_lock);
    // DSP words are big-endian: the control's first byte is the most significant.
    return __builtin_bswap32(word);
}

// Compares instead of subtracting, because an unsigned difference wraps: 1 - 0xFFFFFFFF gives 2,
// which would sort 1 after the largest value.
int sort_compare_function(const void* a, const void* b) {
    uint32_t x = *static_cast<const uint32_t*>(a);
    uint32_t y = *static_cast<const uint32_t*>(b);
    if (x < y) return -1;
    if (x > y) return 1;
    return 0;
}

// The element's value and tinyalsa's negative error come back through the same int, so 0 is a
// reading here, not a success code.
int cs35l41_ctl_get_value(uint32_t ctl_index, uint32_t amp_index, unsigned int id) {
    pthread_mutex_lock(&controls_lock);
    int ret = mixer_ctl_get_value(cs35l41_controls_handle_locked(ctl_index, amp_index), id);
    pthread_mutex_unlock(&controls_lock);
    return ret;
}

// tinyalsa reads the control, replaces element id and writes the whole control back. Holding the
// lock across the call keeps two writers that use these functions from undoing each other's
// element.
int cs35l41_ctl_set_value(uint32_t ctl_index, uint32_t amp_index, unsigned int id, int value) {
    pthread_mutex_lock(&controls_lock);
    int ret = mixer_ctl_set_value(cs35l41_controls_handle_locked(ctl_index, amp_index), id, value);
    pthread_mutex_unlock(&controls_lock);
    return ret;
}

// count is in elements of the control's own type, not bytes. The two agree for a byte control,
// where one DSP word is 4.
int cs35l41_ctl_set_array(uint32_t ctl_index, uint32_t amp_index, const void* array, size_t count) {
    pthread_mutex_lock(&controls_lock);
    int ret =
            mixer_ctl_set_array(cs35l41_controls_handle_locked(ctl_index, amp_index), array, count);
    pthread_mutex_unlock(&controls_lock);
    return ret;
}

int cs35l41_ctl_get_array(uint32_t ctl_index, uint32_t amp_index, void* array, size_t max_count,
                          unsigned int* count) {
    pthread_mutex_lock(&controls_lock);
    struct mixer_ctl* ctl = cs35l41_controls_handle_locked(ctl_index, amp_index);
    unsigned int n = ctl ? mixer_ctl_get_num_values(ctl) : 0;
    if (n > max_count) n = static_cast<unsigned int>(max_count);
    // Set before the read, so it holds the number requested even if the read then fails; the
    // return value tells whether array was filled.
    if (count) *count = n;
    int ret = mixer_ctl_get_array(ctl, array, n);
    pthread_mutex_unlock(&controls_lock);
    return ret;
}

// Copies the text out because the mixer owns the string, and the pointer would dangle once the
// mixer is closed.
void cs35l41_ctl_get_name(uint32_t ctl_index, uint32_t amp_index, char* buf, size_t len) {
    if (!buf || len == 0) return;
    buf[0] = '\0';
    pthread_mutex_lock(&controls_lock);
    struct mixer_ctl* ctl = cs35l41_controls_handle_locked(ctl_index, amp_index);
    const char* name = ctl ? mixer_ctl_get_name(ctl) : nullptr;
    if (name) {
        strncpy(buf, name, len - 1);
        // strncpy adds no terminator when the name has len - 1 characters or more.
        buf[len - 1] = '\0';
    }
    pthread_mutex_unlock(&controls_lock);
}

// The answer is a snapshot: another thread may close the mixer as soon as the lock is released, so
// the lookups by name below test it again under their own lock.
bool cs35l41_mixer_is_open(void) {
    pthread_mutex_lock(&controls_lock);
    bool open = g_handle.mixer != nullptr;
    pthread_mutex_unlock(&controls_lock);
    return open;
}

bool cs35l41_mixer_find_value(const char* name, unsigned int id, int* value) {
    if (!name || !value) return false;
    pthread_mutex_lock(&controls_lock);
    struct mixer_ctl* ctl = g_handle.mixer ? mixer_get_ctl_by_name(g_handle.mixer, name) : nullptr;
    if (ctl) *value = mixer_ctl_get_value(ctl, id);
    pthread_mutex_unlock(&controls_lock);
    // Only compared with null here; the handle must not be used once the lock is released.
    return ctl != nullptr;
}

int cs35l41_mixer_get_value_by_name(const char* name, unsigned int id, int* value) {
    if (!name || !value) return -EINVAL;
    pthread_mutex_lock(&controls_lock);
    if (!g_handle.mixer) {
        pthread_mutex_unlock(&controls_lock);
        return -ENODEV;
    }
    struct mixer_ctl* ctl = mixer_get_ctl_by_name(g_handle.mixer, name);
    if (!ctl) {
        pthread_mutex_unlock(&controls_lock);
        return -ENOENT;
    }
    int ret = mixer_ctl_get_value(ctl, id);
    pthread_mutex_unlock(&controls_lock);
    // A negative element value is indistinguishable from an error and leaves *value untouched, so
    // this suits controls whose values are never negative.
    if (ret < 0) return ret;
    *value = ret;
    return 0;
}
