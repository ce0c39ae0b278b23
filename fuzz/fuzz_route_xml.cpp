// A route configuration is the device maker's file: whatever it holds, loading it must either give
// a usable route or fail cleanly, and every path it defines must apply and reset.
#include <audio_route/audio_route.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "fuzz_support.h"
#include "sim/card.h"

namespace {

constexpr unsigned int kCard = 8;
std::shared_ptr<sim::Card> g_card;
const char* const kPaths[] = {
        "speaker", "cs35l41-load-protection-firmware-start", "cs35l41-rotation-90", "a", "p", ""};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spkfuzz::Quiet();
    sim::CardLayout layout;
    layout.amps = 4;
    layout.firmware_booted = true;
    g_card = sim::Card::Create(kCard, layout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = spkfuzz::ScratchDir() + "/mixer_paths.xml";
    if (!spkfuzz::WriteFile(path, data, size)) return 0;
    struct audio_route* route = audio_route_init(kCard, path.c_str());
    if (route == nullptr) return 0;
    for (const char* name : kPaths) {
        audio_route_apply_and_update_path(route, name);
        audio_route_reset_and_update_path(route, name);
        audio_route_apply_path(route, name);
    }
    audio_route_update_mixer(route);
    audio_route_reset(route);
    audio_route_free(route);
    return 0;
}
