// PCM devices: open, start, stop, close, with injected faults. The calibration model needs to
// know whether a playback is running.
#include <cerrno>

#include "card_impl.h"

namespace sim {

namespace {

// tinyalsa's PCM_IN flag: a capture stream.
constexpr unsigned int kPcmIn = 0x10000000;

}  // namespace

// A device holds one fault at a time, and a new one replaces the old. A negative count never runs
// out.
void CardImpl::SetPcmFault(unsigned int device, PcmFault fault, int count) {
    std::lock_guard<std::mutex> guard(mu_);
    if (fault == PcmFault::None || count == 0) {
        pcm_faults_.erase(device);
        return;
    }
    pcm_faults_[device] = PcmFaultState{fault, count};
}

int CardImpl::running_playbacks() const {
    std::lock_guard<std::mutex> guard(mu_);
    return running_playbacks_;
}

// Fires the device's fault when it is of kind `kind`: true once per occurrence.
static bool TakePcmFault(std::map<unsigned int, PcmFaultState>* faults, unsigned int device,
                         PcmFault kind) {
    auto it = faults->find(device);
    if (it == faults->end() || it->second.fault != kind) return false;
    // A count of 1 drops to 0 and the entry goes, so the next call succeeds. Negative counts skip
    // the decrement.
    if (it->second.count > 0 && --it->second.count == 0) faults->erase(it);
    return true;
}

int CardImpl::OpenPcm(unsigned int device, unsigned int flags, std::string* error) {
    std::lock_guard<std::mutex> guard(mu_);
    const char dir = (flags & kPcmIn) != 0 ? 'c' : 'p';
    std::string node =
            "/dev/snd/pcmC" + std::to_string(number_) + "D" + std::to_string(device) + dir;
    // Both faults are tested before a handle is taken, so a failed open leaves no entry in pcms_.
    if (TakePcmFault(&pcm_faults_, device, PcmFault::OpenFail)) {
        if (error != nullptr) *error = "cannot open device '" + node + "': No such device";
        return -ENODEV;
    }
    if (TakePcmFault(&pcm_faults_, device, PcmFault::NotReady)) {
        if (error != nullptr) *error = "cannot set hw params: Invalid argument";
        return -EINVAL;
    }
    // Numbers are not reused after a close, so a stale handle gives -EBADF instead of reaching a
    // newer stream.
    int handle = next_pcm_++;
    pcms_[handle] = Pcm{device, (flags & kPcmIn) == 0, false};
    return handle;
}

int CardImpl::StartPcm(int handle) {
    std::lock_guard<std::mutex> guard(mu_);
    auto it = pcms_.find(handle);
    if (it == pcms_.end()) return -EBADF;
    if (TakePcmFault(&pcm_faults_, it->second.device, PcmFault::StartFail)) return -EIO;
    // Starting a running stream again must not count it twice, because HaltLocked subtracts it
    // once. Capture streams are not counted.
    if (!it->second.running && it->second.playback) ++running_playbacks_;
    it->second.running = true;
    return 0;
}

void CardImpl::HaltLocked(Pcm* pcm) {
    // The running test lets StopPcm be followed by ClosePcm without taking the playback off twice.
    if (pcm->running && pcm->playback) --running_playbacks_;
    pcm->running = false;
}

int CardImpl::StopPcm(int handle) {
    std::lock_guard<std::mutex> guard(mu_);
    auto it = pcms_.find(handle);
    if (it == pcms_.end()) return -EBADF;
    HaltLocked(&it->second);
    return 0;
}

int CardImpl::ClosePcm(int handle) {
    std::lock_guard<std::mutex> guard(mu_);
    auto it = pcms_.find(handle);
    if (it == pcms_.end()) return -EBADF;
    // Closing a running stream has to halt it first, or the calibration check would go on seeing a
    // playback.
    HaltLocked(&it->second);
    pcms_.erase(it);
    return 0;
}

}  // namespace sim
