#include "core/vendor_path.h"

#include <stdio.h>
#include <stdlib.h>

const char* cs35l41_vendor_path(const char* device_path, char* buf, size_t len) {
#ifdef __ANDROID__
    (void)buf;
    (void)len;
    return device_path;
#else
    const char* root = getenv(CS35L41_VENDOR_ROOT_ENV);
    if (root == nullptr || root[0] == '\0' || buf == nullptr || len == 0) return device_path;
    int n = snprintf(buf, len, "%s%s", root, device_path);
    // A path that does not fit must not be opened truncated: an empty name fails to open.
    if (n < 0 || static_cast<size_t>(n) >= len) buf[0] = '\0';
    return buf;
#endif
}
