/*
 * Vendor files are opened through cs35l41_vendor_path(). On a device it returns the device path
 * unchanged. On the workstation the host chooses a root directory (environment variable
 * AUDIO_SPK_VENDOR_ROOT) under which the device path is looked up; log lines keep showing the
 * device path.
 */
#ifndef SPK_CORE_VENDOR_PATH_H
#define SPK_CORE_VENDOR_PATH_H

#include <stddef.h>

#define CS35L41_VENDOR_ROOT_ENV "AUDIO_SPK_VENDOR_ROOT"

/* Returns device_path, or buf (len bytes) holding the path under the root. When the joined path
 * does not fit, buf holds the empty text, so that opening it fails instead of opening a cut path.
 */
const char* cs35l41_vendor_path(const char* device_path, char* buf, size_t len);

#endif /* SPK_CORE_VENDOR_PATH_H */
