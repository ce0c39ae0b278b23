// PCM streams over the simulated card. pcm_open never returns null: a failed open gives a handle
// that is not ready and carries its error text; it must still be closed.
#include <cerrno>
#include <new>

#include "sim/trace.h"
#include "tinyalsa_internal.h"

namespace {

// Returned when not even the failure object can be allocated; pcm_close knows not to free it.
struct pcm g_bad_pcm;

// Gives the text of a JSON value, so a null config becomes the literal null and the pcm.open event
// stays well formed. A stereo 48 kHz config starts {"channels":2,"rate":48000.
std::string ConfigJson(const struct pcm_config* config) {
    if (config == nullptr) return "null";
    std::string json = "{";
    // long long holds both the unsigned fields and the signed avail_min without changing a value.
    auto add = [&json](const char* key, long long value) {
        if (json.size() > 1) json += ',';
        json += '"';
        json += key;
        json += "\":";
        json += std::to_string(value);
    };
    add("channels", config->channels);
    add("rate", config->rate);
    add("period_size", config->period_size);
    add("period_count", config->period_count);
    add("format", config->format);
    add("start_threshold", config->start_threshold);
    add("stop_threshold", config->stop_threshold);
    add("silence_threshold", config->silence_threshold);
    add("silence_size", config->silence_size);
    add("avail_min", config->avail_min);
    return json + "}";
}

void TraceResult(const char* ev, const struct pcm* pcm, int ret) {
    if (!sim::trace::Enabled()) return;
    sim::trace::Emit(ev)
            .Int("card", pcm->card_number)
            .Int("device", pcm->device)
            .Int("ret", ret)
            .Emit();
}

}  // namespace

extern "C" {

struct pcm* pcm_open(unsigned int card, unsigned int device, unsigned int flags,
                     struct pcm_config* config) {
    struct pcm* result = new (std::nothrow) pcm();
    // Leaves before the trace call, so this failure has no pcm.open event.
    if (result == nullptr) return &g_bad_pcm;
    result->card_number = card;
    result->device = device;
    result->flags = flags;
    result->card = sim::Card::Find(card);
    // The config is checked before the card, so a null config on an absent card reports the
    // config. Either failure leaves handle at -1.
    if (config == nullptr) {
        result->error = "no pcm config";
    } else if (!result->card) {
        result->error = "cannot open device: no sound card " + std::to_string(card);
    } else {
        int handle = result->card->OpenPcm(device, flags, &result->error);
        // A negative result is an error code and is not stored; handle keeps its -1, which the
        // other calls test for.
        if (handle >= 0) result->handle = handle;
    }
    if (sim::trace::Enabled()) {
        sim::trace::Emit("pcm.open")
                .Int("card", card)
                .Int("device", device)
                .Int("flags", flags)
                .Raw("config", ConfigJson(config))
                .Bool("ready", result->handle >= 0)
                .Emit();
    }
    return result;
}

int pcm_close(struct pcm* pcm) {
    if (pcm == nullptr) return -EINVAL;
    // A static object, so it must never reach the delete below.
    if (pcm == &g_bad_pcm) return 0;
    int ret = 0;
    // The handle test also guards the card pointer, which is null when the card was not found.
    // Closing a failed open skips the card and returns 0.
    if (pcm->handle >= 0) ret = pcm->card->ClosePcm(pcm->handle);
    // Must come before the delete, as it reads the card and device numbers from pcm.
    TraceResult("pcm.close", pcm, ret);
    delete pcm;
    return ret;
}

int pcm_is_ready(struct pcm* pcm) {
    return pcm != nullptr && pcm->handle >= 0 ? 1 : 0;
}

int pcm_start(struct pcm* pcm) {
    if (pcm == nullptr) return -EINVAL;
    if (pcm == &g_bad_pcm) return -EBADF;  // shared by every thread: never written
    // Stays -EBADF for a stream that never opened, which then gets the "PCM not open" text below.
    // Results other than -EIO and -EBADF leave the earlier error text in place.
    int ret = -EBADF;
    if (pcm->handle >= 0) ret = pcm->card->StartPcm(pcm->handle);
    if (ret == -EIO) pcm->error = "cannot start channel: Input/output error";
    if (ret == -EBADF) pcm->error = "cannot start channel: PCM not open";
    TraceResult("pcm.start", pcm, ret);
    return ret;
}

// Unlike pcm_start, a failure here does not change the text that pcm_get_error returns.
int pcm_stop(struct pcm* pcm) {
    if (pcm == nullptr) return -EINVAL;
    if (pcm == &g_bad_pcm) return -EBADF;
    int ret = -EBADF;
    if (pcm->handle >= 0) ret = pcm->card->StopPcm(pcm->handle);
    TraceResult("pcm.stop", pcm, ret);
    return ret;
}

// The text belongs to the handle: copy it before pcm_close, or before a pcm_start that may replace
// it.
const char* pcm_get_error(struct pcm* pcm) {
    if (pcm == nullptr) return "";
    if (pcm == &g_bad_pcm) return "out of memory";
    return pcm->error.c_str();
}

}  // extern "C"
