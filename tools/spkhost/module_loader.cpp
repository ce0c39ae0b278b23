/*
 * Loads a shared library and returns the descriptor it exports, or null with the reason. The
 * checks go from library to symbol, tag, version and entry points, and the first failure ends
 * them.
 */
#include "module_loader.h"

#include <dlfcn.h>

#include <cstdio>

namespace spkhost {

const PlatformExtAudModule* LoadModule(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at some later call
    // into the module.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Called once and kept, because dlerror clears its message when read.
        const char* why = dlerror();
        *error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
        return nullptr;
    }
    auto* module =
            static_cast<const PlatformExtAudModule*>(dlsym(library, PLATFORM_EXT_AUD_MODULE_SYM));
    if (module == nullptr) {
        *error = path + " has no " PLATFORM_EXT_AUD_MODULE_SYM;
        return nullptr;
    }
    char found[64];
    // The tag comes first: with a wrong one, the other fields cannot be taken to mean anything.
    if (module->tag != PLATFORM_EXT_AUD_MODULE_TAG) {
        std::snprintf(found, sizeof(found), "0x%08X", module->tag);
        *error = path + ": " PLATFORM_EXT_AUD_MODULE_SYM " has tag " + found +
                 ", expected 0x4A784E75";
        return nullptr;
    }
    if (module->version != PLATFORM_EXT_AUD_MODULE_VERSION) {
        std::snprintf(found, sizeof(found), "0x%X", module->version);
        *error =
                path + ": " PLATFORM_EXT_AUD_MODULE_SYM " has version " + found + ", expected 0x42";
        return nullptr;
    }
    if (module->init == nullptr || module->deinit == nullptr || module->dump == nullptr) {
        *error = path + ": " PLATFORM_EXT_AUD_MODULE_SYM " lacks an entry point";
        return nullptr;
    }
    return module;
}

}  // namespace spkhost
