// The one record the host looks up by name: tag, version and the three entry points.
#include "host/platform_ext_aud_module.h"
#include "module/module.h"

PlatformExtAudModule HAL_PLATFORM_EXT_AUD_MODULE = {
        PLATFORM_EXT_AUD_MODULE_TAG,
        PLATFORM_EXT_AUD_MODULE_VERSION,
        cs35l41_amp_init,
        cs35l41_amp_deinit,
        cs35l41_amp_dump,
};
