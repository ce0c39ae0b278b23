/*
 * Workstation stand-in for Android's tinyalsa 1.x: the mixer and PCM calls this project uses,
 * with the device library's names, signatures, record layout and flag values, over the simulated
 * sound card. Errors are negative errno values; null arguments give -EINVAL (or null).
 */
#ifndef SPK_TINYALSA_ASOUNDLIB_H
#define SPK_TINYALSA_ASOUNDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCM_OUT 0x00000000
#define PCM_IN 0x10000000
#define PCM_MMAP 0x00000001
#define PCM_NOIRQ 0x00000002
#define PCM_NORESTART 0x00000004
#define PCM_MONOTONIC 0x00000008

struct pcm;

enum pcm_format {
    PCM_FORMAT_INVALID = -1,
    PCM_FORMAT_S16_LE = 0,
    PCM_FORMAT_S32_LE,
    PCM_FORMAT_S8,
    PCM_FORMAT_S24_LE,
    PCM_FORMAT_S24_3LE,
    PCM_FORMAT_MAX,
};

/* Field order is the 1.x order; callers initialise it positionally. */
struct pcm_config {
    unsigned int channels;
    unsigned int rate;
    unsigned int period_size;
    unsigned int period_count;
    enum pcm_format format;
    unsigned int start_threshold;
    unsigned int stop_threshold;
    unsigned int silence_threshold;
    unsigned int silence_size;
    int avail_min;
};

struct mixer;
struct mixer_ctl;

enum mixer_ctl_type {
    MIXER_CTL_TYPE_BOOL,
    MIXER_CTL_TYPE_INT,
    MIXER_CTL_TYPE_ENUM,
    MIXER_CTL_TYPE_BYTE,
    MIXER_CTL_TYPE_IEC958,
    MIXER_CTL_TYPE_INT64,
    MIXER_CTL_TYPE_UNKNOWN,
    MIXER_CTL_TYPE_MAX,
};

/* Never returns null: a failed open gives a handle that is not ready, with its error text, and
 * that must still be closed. */
struct pcm* pcm_open(unsigned int card, unsigned int device, unsigned int flags,
                     struct pcm_config* config);
int pcm_close(struct pcm* pcm);
int pcm_is_ready(struct pcm* pcm);
int pcm_start(struct pcm* pcm);
int pcm_stop(struct pcm* pcm);
const char* pcm_get_error(struct pcm* pcm);

/* The mixer sees the controls that existed when it was opened. Null when the card is absent. */
struct mixer* mixer_open(unsigned int card);
void mixer_close(struct mixer* mixer);
const char* mixer_get_name(struct mixer* mixer);
unsigned int mixer_get_num_ctls(struct mixer* mixer);
struct mixer_ctl* mixer_get_ctl(struct mixer* mixer, unsigned int id);
/* Linear scan, exact name match; null when absent. */
struct mixer_ctl* mixer_get_ctl_by_name(struct mixer* mixer, const char* name);

const char* mixer_ctl_get_name(struct mixer_ctl* ctl);
enum mixer_ctl_type mixer_ctl_get_type(struct mixer_ctl* ctl);
const char* mixer_ctl_get_type_string(struct mixer_ctl* ctl);
unsigned int mixer_ctl_get_num_values(struct mixer_ctl* ctl);
unsigned int mixer_ctl_get_num_enums(struct mixer_ctl* ctl);
const char* mixer_ctl_get_enum_string(struct mixer_ctl* ctl, unsigned int enum_id);

/* Element access. Boolean and integer elements: a boolean reads 0 or 1. */
int mixer_ctl_get_value(struct mixer_ctl* ctl, unsigned int id);
int mixer_ctl_set_value(struct mixer_ctl* ctl, unsigned int id, int value);
/* count is in elements: long for boolean and integer controls, unsigned char for bytes.
 * A count above the number of values is -EINVAL; enumerated controls are not array-accessed. */
int mixer_ctl_get_array(struct mixer_ctl* ctl, void* array, size_t count);
int mixer_ctl_set_array(struct mixer_ctl* ctl, const void* array, size_t count);
int mixer_ctl_set_enum_by_string(struct mixer_ctl* ctl, const char* string);
int mixer_ctl_get_range_min(struct mixer_ctl* ctl);
int mixer_ctl_get_range_max(struct mixer_ctl* ctl);

#ifdef __cplusplus
}
#endif

#endif /* SPK_TINYALSA_ASOUNDLIB_H */
