/*
 * Entry points of the module core: init, deinit and release, the host's event callbacks and the
 * diagnostic dump.
 */
#ifndef SPK_MODULE_MODULE_H
#define SPK_MODULE_MODULE_H

#include <pthread.h>
#include <stdint.h>

#include "host/audio_hal.h"
#include "host/platform_ext_aud_module.h"

extern "C" __attribute__((visibility("default"))) PlatformExtAudModule HAL_PLATFORM_EXT_AUD_MODULE;

/* 0, -EINVAL, the host's registration error, or -EBUSY while an earlier init has not been
 * deinitialized (which changes nothing); a failure leaves nothing behind. */
int cs35l41_amp_init(struct audio_device* adev, metric_notifier_t notifier, void* reserved,
                     const char* args);
/* Always 0. */
int cs35l41_amp_deinit(struct audio_device* adev);
/* Stops both threads and releases everything g_handle holds. */
void cs35l41_amp_release_resources(void);
/* Parses init's argument string into g_handle (not modified; parsed in a private copy). */
void cs35l41_parse_arguments(const char* args);

/* Host event callbacks. */
int cs35l41_amp_uc_event(int32_t event, struct audio_usecase* usecase);
int cs35l41_amp_common_event(int32_t event, void* payload);
/* One step of the use-case handler: applies (enable) or resets "cs35l41-us-config". */
void cs35l41_apply_us_config(bool enable);

/* Writes the diagnostic report to fd. Always 0. */
int cs35l41_amp_dump(int fd);

/* Thread creation goes through this pointer so that tests can make it fail. */
typedef int (*cs35l41_thread_create_fn)(pthread_t* thread, const pthread_attr_t* attr,
                                        void* (*start)(void*), void* arg);
extern cs35l41_thread_create_fn cs35l41_thread_create;

#endif /* SPK_MODULE_MODULE_H */
