/*
 * The record a platform extension module exports for the host audio HAL, which finds it by the
 * symbol name HAL_PLATFORM_EXT_AUD_MODULE and checks its tag before calling its entry points.
 */
#ifndef SPK_HOST_PLATFORM_EXT_AUD_MODULE_H
#define SPK_HOST_PLATFORM_EXT_AUD_MODULE_H

#include <stdint.h>

#include "host/audio_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 'J','x','N','u' packed first character most significant: bytes 75 4E 78 4A in memory. */
#define PLATFORM_EXT_AUD_MODULE_TAG 0x4A784E75u
#define PLATFORM_EXT_AUD_MODULE_VERSION 0x42u
#define PLATFORM_EXT_AUD_MODULE_SYM "HAL_PLATFORM_EXT_AUD_MODULE"

/* 8 bytes of tag and version, then three function pointers (20 bytes on a 32-bit device). */
typedef struct PlatformExtAudModule {
    uint32_t tag;
    uint32_t version;
    /* 0 on success, a negative errno or the host's error value on failure. */
    int (*init)(struct audio_device* adev, metric_notifier_t notifier, void* reserved,
                const char* args);
    /* Always 0. */
    int (*deinit)(struct audio_device* adev);
    /* Writes the diagnostic report to fd; always 0. */
    int (*dump)(int fd);
} PlatformExtAudModule;

#ifdef __cplusplus
}
#endif

#endif /* SPK_HOST_PLATFORM_EXT_AUD_MODULE_H */
