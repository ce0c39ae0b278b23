/*
 * Silences logging and tracing for the fuzz targets and gives them real files to feed to code that
 * takes a path.
 */
#include "fuzz_support.h"

#include <android-base/logging.h>
#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "sim/trace.h"

namespace spkfuzz {

void Quiet() {
    __android_log_set_logger([](const struct __android_logger_data*, const char*) {});
    android::base::SetLogger([](android::base::LogId, android::base::LogSeverity, const char*,
                                const char*, unsigned int, const char*) {});
    sim::trace::SetEnabled(false);
}

const std::string& ScratchDir() {
    // Built once per process; mkdtemp fills in the X's in place, and if it fails the shared /tmp
    // is used.
    static const std::string dir = [] {
        char tmpl[] = "/tmp/spk-fuzz-XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    // fclose runs first, so a short write still closes the file.
    return fclose(f) == 0 && ok;
}

}  // namespace spkfuzz
