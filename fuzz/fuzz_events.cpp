// Host events are outside input: any sequence of registered or unregistered ids with any payload
// (or none) must end in the module's own behaviour, never in a crash, a hang or a leak.
// Input: one byte of set-up (amplifier count, acoustic shock protection), then 6-byte records
// [flags][id][value, 4 bytes little-endian]; flags bit 0 selects a use-case event, bit 1 a null
// payload; an id below 128 picks one of the registered ids, others are used as they are. After
// the event, flags bit 2 takes a dump, bit 3 sends the value's low bit as a proximity reading,
// bit 4 asks the battery service for a current limit (value / 100 amperes) and bit 5 the
// thermal service for the speakers' power.
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/amp_handle.h"
#include "extensions/acoustic_shock_device.h"
#include "fuzz_support.h"
#include "module/module.h"
#include "sim/card.h"
#include "sim/host.h"

namespace {

constexpr unsigned int kCard = 7;
const int32_t kCommonIds[] = {12, 1, 2, 3, 4, 15, 7, 8};
const int32_t kUsecaseIds[] = {14, 17};

std::shared_ptr<sim::Card> g_card;
std::unique_ptr<sim::Host> g_host;
int g_null_fd = -1;

// The top speaker's mute waits for its ramp to settle (tens of milliseconds a reading in a call);
// the fuzzer skips the wait so that its time goes to inputs.
int NoSettle(useconds_t) {
    return 0;
}

// What the host asks of the module besides events, as the record's flags select it.
void HostRequests(uint8_t flags, int32_t value) {
    if (flags & 4) cs35l41_amp_dump(g_null_fd);
    if (flags & 8) g_host->Proximity(value & 1);
    if (flags & 16) {
        if (auto* battery = g_host->battery_control()) {
            battery->SetCurrentLimit(static_cast<float>(value) / 100.0f);
            battery->GetCurrentLimit();
        }
    }
    if (flags & 32) {
        if (auto* power = g_host->power_wrapper()) power->GetSpeakerPower();
    }
}

void WaitForBringUp() {
    for (;;) {
        pthread_mutex_lock(&g_handle.lock);
        int32_t state = g_handle.state;
        pthread_mutex_unlock(&g_handle.lock);
        if (state != STATE_IDLE) return;
        sched_yield();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spkfuzz::Quiet();
    orvane::kiv::audio::cs35l41::acoustic_shock_device_usleep = NoSettle;
    sim::CardLayout layout;
    layout.amps = 4;
    layout.firmware_booted = true;
    g_card = sim::Card::Create(kCard, layout);
    g_host = std::make_unique<sim::Host>(kCard, SPK_SOURCE_DIR "/data/mixer_paths.xml");
    g_null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint32_t speakers = 1 + (data[0] & 3);
    std::string args = "SpeakerNum=" + std::to_string(speakers) + ",Rotation";
    if (data[0] & 4) args += ",AcousticShockProtection";
    g_card->SetControl("PCM Source", {"1"});
    if (cs35l41_amp_init(g_host->adev(), g_host->notifier(), nullptr, args.c_str()) != 0) return 0;
    WaitForBringUp();
    // A playback start would begin a health pass, which sleeps for a second: keep the monitor's
    // gate closed so that the events themselves are what is exercised.
    g_card->SetControl("PCM Source", {"0"});
    for (size_t at = 1; at + 6 <= size; at += 6) {
        uint8_t flags = data[at];
        uint8_t raw_id = data[at + 1];
        int32_t value;
        memcpy(&value, data + at + 2, sizeof(value));
        void* payload = (flags & 2) ? nullptr : &value;
        if (flags & 1) {
            int32_t id = raw_id < 128 ? kUsecaseIds[raw_id % 2] : raw_id;
            audio_usecase uc{UC_ULTRASOUND, "audio-ultrasound-playback", 0};
            cs35l41_amp_uc_event(id, &uc);
        } else {
            int32_t id = raw_id < 128 ? kCommonIds[raw_id % 8] : raw_id;
            cs35l41_amp_common_event(id, payload);
        }
        HostRequests(flags, value);
    }
    cs35l41_amp_deinit(g_host->adev());
    return 0;
}
