// The built library's face to its host: exactly the exported symbols its host and peers use, and
// the descriptor's layout and contents.
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/platform_ext_aud_module.h"
#include "module/module.h"

namespace {

// Defined dynamic symbols of the library, as the dynamic linker sees them.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    // Runs nm through the shell and collects the third word of each output line. The result is a
    // set, so the order nm prints in doesn't matter.
    std::set<std::string> names;
    std::string command = "nm -D --defined-only '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // The empty set makes the export comparison fail, because the expected list is not empty.
    if (!pipe) return names;
    char line[512];
    while (fgets(line, sizeof(line), pipe)) {
        std::istringstream words(line);
        std::string address, kind, name;
        // A line such as "0000000000001a20 T AcousticShockDump" yields the name AcousticShockDump;
        // a line with fewer than three words is skipped.
        if (words >> address >> kind >> name) names.insert(name);
    }
    pclose(pipe);
    return names;
}

// Compares whole sets, so a newly exported symbol fails the test just as a missing one does.
TEST(Exports, LibraryExportsExactlyTheHostsSymbols) {
    const std::set<std::string> expected = {"HAL_PLATFORM_EXT_AUD_MODULE",
                                            "cs35l41_update_to_amcs",
                                            "cs35l41_set_healthe_data_to_property",
                                            "AcousticShockInitialize",
                                            "AcousticShockDeinitialize",
                                            "AcousticShockAddBackendConfig",
                                            "AcousticShockRemoveBackendConfig",
                                            "AcousticShockUpdatePhoneMode",
                                            "AcousticShockDump",
                                            "BatteryControlInitialize",
                                            "BatteryControlDeinitialize",
                                            "PowerMonitorInitialize",
                                            "PowerMonitorDeinitialize"};
    EXPECT_EQ(DefinedDynamicSymbols(SPK_MODULE_PATH), expected);
}

TEST(Exports, DescriptorLayoutIsTagVersionAndThreePointers) {
    // With 8-byte pointers the offsets are 0, 4, 8, 16 and 24 and the size is 32; with 4-byte
    // pointers they are 0, 4, 8, 12 and 16 and the size is 20.
    EXPECT_EQ(offsetof(PlatformExtAudModule, tag), 0u);
    EXPECT_EQ(offsetof(PlatformExtAudModule, version), 4u);
    EXPECT_EQ(offsetof(PlatformExtAudModule, init), 8u);
    EXPECT_EQ(offsetof(PlatformExtAudModule, deinit), 8u + sizeof(void*));
    EXPECT_EQ(offsetof(PlatformExtAudModule, dump), 8u + 2 * sizeof(void*));
    EXPECT_EQ(sizeof(PlatformExtAudModule), 8u + 3 * sizeof(void*));
}

TEST(Exports, DescriptorStartsWithTagAndVersionBytes) {
    // Read as little-endian 32-bit words, these are tag 0x4A784E75 and version 0x42.
    const unsigned char expected[8] = {0x75, 0x4E, 0x78, 0x4A, 0x42, 0x00, 0x00, 0x00};
    unsigned char actual[8];
    // Copying the raw bytes checks the byte order in memory too, which comparing the fields would
    // not.
    memcpy(actual, &HAL_PLATFORM_EXT_AUD_MODULE, sizeof(actual));
    EXPECT_EQ(0, memcmp(expected, actual, sizeof(expected)));
    EXPECT_EQ(HAL_PLATFORM_EXT_AUD_MODULE.init, &cs35l41_amp_init);
    EXPECT_EQ(HAL_PLATFORM_EXT_AUD_MODULE.deinit, &cs35l41_amp_deinit);
    EXPECT_EQ(HAL_PLATFORM_EXT_AUD_MODULE.dump, &cs35l41_amp_dump);
}

// What the host does: open the built library and find the record by its name.
TEST(Exports, BuiltLibraryDescriptorFoundByName) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are looked up
    // through this handle.
    void* library = dlopen(SPK_MODULE_PATH, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* module =
            static_cast<const PlatformExtAudModule*>(dlsym(library, PLATFORM_EXT_AUD_MODULE_SYM));
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_EQ(module->tag, PLATFORM_EXT_AUD_MODULE_TAG);
    EXPECT_EQ(module->version, PLATFORM_EXT_AUD_MODULE_VERSION);
    // The library hides these functions, so there is no exported address to compare with, only
    // null to rule out.
    EXPECT_NE(module->init, nullptr);
    EXPECT_NE(module->deinit, nullptr);
    EXPECT_NE(module->dump, nullptr);
    // Internal functions stay hidden.
    EXPECT_EQ(dlsym(library, "cs35l41_amp_init"), nullptr);
    EXPECT_EQ(dlsym(library, "g_handle"), nullptr);
    // The descriptor lies inside the library, so module must not be used after this.
    dlclose(library);
}

}  // namespace
