// Init's argument string is the host's text: whatever it holds, parsing must neither overrun nor
// leave the record outside what init then checks.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "core/amp_handle.h"
#include "fuzz_support.h"
#include "module/module.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spkfuzz::Quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string args(reinterpret_cast<const char*>(data), size);
    memset(static_cast<void*>(&g_handle), 0, sizeof(g_handle));
    g_handle.speaker_number = 2;
    cs35l41_parse_arguments(args.c_str());
    if (g_handle.amp_type >= AMP_TYPE_COUNT) __builtin_trap();
    if (g_handle.speaker_number == 0) __builtin_trap();
    return 0;
}
