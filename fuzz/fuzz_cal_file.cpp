// The calibration file comes from the persist partition: any size and content must end in a log
// line and a usable record array, never a read past cal_data.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "calibration/calibration.h"
#include "core/amp_handle.h"
#include "core/vendor_path.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spkfuzz::Quiet();
    std::string dir = spkfuzz::ScratchDir() + "/mnt/vendor/persist/audio";
    std::string cmd = "mkdir -p " + dir;
    if (system(cmd.c_str()) != 0) abort();
    setenv(CS35L41_VENDOR_ROOT_ENV, spkfuzz::ScratchDir().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the amplifier count, the rest is the file.
    uint32_t speakers = 1 + data[0] % MAX_SPEAKERS;
    std::string path = spkfuzz::ScratchDir() + CS35L41_CAL_FILE_PATH;
    if (!spkfuzz::WriteFile(path, data + 1, size - 1)) return 0;
    memset(static_cast<void*>(&g_handle), 0, sizeof(g_handle));
    memset(cal_data, 0, sizeof(cal_data));
    g_handle.speaker_number = speakers;
    cs35l41_get_speaker_cal_data_from_file_path();
    for (uint32_t i = 0; i < MAX_SPEAKERS + 1; ++i)
        cs35l41_dump_calibration_data(i, &cal_data[i % MAX_SPEAKERS]);
    return 0;
}
