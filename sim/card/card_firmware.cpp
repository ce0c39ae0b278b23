// The amplifiers' protection firmware as the module sees it through the controls: boot, the
// calibration check, the real-time logger, maxima, heartbeat and output power. The rules are
// written down in sim/card.h.
#include "card_impl.h"

namespace sim {

namespace {

// Models each amplifier's protection firmware as one AmpModel per amplifier in amps_, all guarded
// by mu_. The store calls AfterWriteLocked once a write is in place, and that turns the new value
// into model state. On a read, ModelReadLocked lays the model state over the value already copied
// from the store. Public setters change the same state directly. Booting creates an amplifier's
// DSP controls and stopping erases them, so a Control pointer must not be kept across a stop.
constexpr uint32_t kCalStatusApplied = 2;
constexpr uint32_t kCalStatusRejected = 1;

}  // namespace

// Amplifiers already in the wanted state are skipped by BootLocked and StopLocked, so a repeated
// call leaves their counters and controls alone.
void CardImpl::SetFirmwareBooted(bool booted) {
    std::lock_guard<std::mutex> guard(mu_);
    for (int amp = 0; amp < layout_.amps; ++amp) {
        if (booted) {
            BootLocked(amp);
        } else {
            StopLocked(amp);
        }
    }
}

bool CardImpl::FirmwareBooted() const {
    std::lock_guard<std::mutex> guard(mu_);
    for (int amp = 0; amp < layout_.amps; ++amp) {
        if (!amps_[amp].booted) return false;
    }
    return true;
}

void CardImpl::BootLocked(int amp) {
    AmpModel& model = amps_[amp];
    // Without this early return, a second boot would run CreateDspControlsLocked over controls
    // that already exist.
    if (model.booted) return;
    model.booted = true;
    Control* booted = FindLocked(AmpControlName(amp, "DSP Booted"));
    if (booted != nullptr) booted->ints[0] = 1;
    CreateDspControlsLocked(amp);
}

// Only the logger's trigger state and an unforced calibration status are reset. Logger words,
// readiness, maxima, heartbeat and power carry over to the next boot.
void CardImpl::StopLocked(int amp) {
    AmpModel& model = amps_[amp];
    if (!model.booted) return;
    model.booted = false;
    model.rtlog_triggered = false;
    model.rtlog_ever_triggered = false;
    model.rtlog_reads = 0;
    if (!model.cal_forced) model.cal_status = 0;
    Control* booted = FindLocked(AmpControlName(amp, "DSP Booted"));
    if (booted != nullptr) booted->ints[0] = 0;
    // Names are collected first because EraseLocked removes elements from controls_, which would
    // break the loop over it. They are copies, since the control that owns the text is destroyed.
    std::vector<std::string> names;
    for (const auto& c : controls_) {
        if (c->amp == amp && c->type == CtlType::Bytes && c->role != CtlRole::Plain) {
            names.push_back(c->name);
        }
    }
    for (const std::string& name : names) EraseLocked(name);
}

// An empty value goes back to the computed check, but the last status stays readable until a
// counted poll replaces it.
void CardImpl::SetCalStatus(int amp, std::optional<uint32_t> value, int delay_polls) {
    std::lock_guard<std::mutex> guard(mu_);
    if (!ValidAmp(amp)) return;
    AmpModel& model = amps_[amp];
    model.cal_forced = value;
    model.cal_delay = delay_polls > 0 ? delay_polls : 0;
    // Without a delay the forced status shows at once, even with no playback. With delay_polls 2,
    // two counted polls still return the old status and the third returns the forced one.
    if (value && model.cal_delay == 0) model.cal_status = *value;
}

void CardImpl::SetRtlogWords(int amp, uint32_t w1, uint32_t w3, uint32_t w5) {
    std::lock_guard<std::mutex> guard(mu_);
    if (!ValidAmp(amp)) return;
    amps_[amp].rtlog_words = {w1, w3, w5};
}

void CardImpl::SetImpedanceOhms(int amp, double ohms) {
    // Takes no lock here: SetRtlogWords locks mu_, which is not recursive.
    SetRtlogWords(amp, ImpedanceCode(ohms), 0, 0);
}

void CardImpl::SetRtlogReadiness(int amp, const RtlogReadiness& readiness) {
    std::lock_guard<std::mutex> guard(mu_);
    if (!ValidAmp(amp)) return;
    amps_[amp].readiness = readiness;
}

void CardImpl::SetBdlog(int amp, uint32_t max_temp, uint32_t max_exc) {
    std::lock_guard<std::mutex> guard(mu_);
    if (!ValidAmp(amp)) return;
    amps_[amp].max_temp = max_temp;
    amps_[amp].max_exc = max_exc;
}

// While a fixed value is set, heartbeat_next stands still; clearing the fixed value resumes
// counting from there.
void CardImpl::SetHeartbeat(int amp, std::optional<uint32_t> fixed) {
    std::lock_guard<std::mutex> guard(mu_);
    if (!ValidAmp(amp)) return;
    amps_[amp].heartbeat_fixed = fixed;
}

void CardImpl::SetPower(int amp, uint32_t raw) {
    std::lock_guard<std::mutex> guard(mu_);
    if (!ValidAmp(amp)) return;
    amps_[amp].power = raw;
}

// Looks at the stored bytes, not at what ModelReadLocked would report. A missing control gives 0,
// the same as a stored zero.
uint32_t CardImpl::WordOfLocked(int amp, const char* alg, const char* name) const {
    Control* control = FindLocked(DspControlName(amp, alg, name));
    return control == nullptr ? 0 : GetWordBe(control->bytes, 0);
}

long CardImpl::IntOfLocked(int amp, const char* name) const {
    Control* control = FindLocked(AmpControlName(amp, name));
    return control == nullptr || control->ints.empty() ? 0 : control->ints[0];
}

void CardImpl::AfterWriteLocked(Control* control) {
    int amp = control->amp;
    // Card-level controls carry amp -1 and leave here, before amps_ is indexed.
    if (!ValidAmp(amp)) return;
    AmpModel& model = amps_[amp];
    // The word comes from the whole stored value, so a partial write is judged together with the
    // bytes it left unchanged.
    uint32_t word = control->type == CtlType::Bytes ? GetWordBe(control->bytes, 0) : 0;
    switch (control->role) {
        case CtlRole::PreloadSwitch:
            // Setting the switch with "Protection" selected loads that firmware.
            if (control->ints[0] == 1 && IntOfLocked(amp, "DSP1 Firmware") == 0) BootLocked(amp);
            return;
        case CtlRole::RtlogState:
            // Writing 0 arms the logger only if RTLOG_ENABLE already holds 1, so the enable word
            // must be written first. Any other write disarms it, and state reads then return the
            // stored word.
            model.rtlog_triggered = word == 0 && WordOfLocked(amp, "cd", "RTLOG_ENABLE") == 1;
            model.rtlog_reads = 0;
            if (model.rtlog_triggered) {
                model.rtlog_ever_triggered = true;
                model.rtlog_trigger_time = std::chrono::steady_clock::now();
            }
            return;
        case CtlRole::BdlogMaxTemp:
            model.max_temp = word;
            return;
        case CtlRole::BdlogMaxExc:
            model.max_exc = word;
            return;
        case CtlRole::Heartbeat:
            // A write replaces a fixed heartbeat but keeps it fixed; otherwise counting goes on
            // from the written word.
            if (model.heartbeat_fixed) {
                model.heartbeat_fixed = word;
            } else {
                model.heartbeat_next = word;
            }
            return;
        case CtlRole::OutputPower:
            model.power = word;
            return;
        default:
            return;
    }
}

void CardImpl::ModelReadLocked(const Control& control, bool consume, CtlValue* value) {
    int amp = control.amp;
    if (!ValidAmp(amp)) return;
    AmpModel& model = amps_[amp];
    switch (control.role) {
        case CtlRole::CalSetStatus: {
            // The playback count is for the whole card, while PCM Source is looked up for this
            // amplifier. If either condition fails, the last status is returned and the delay does
            // not count down.
            bool checking = running_playbacks_ > 0 && IntOfLocked(amp, "PCM Source") == 1;
            if (consume && checking) {
                if (model.cal_delay > 0) {
                    --model.cal_delay;
                } else if (model.cal_forced) {
                    model.cal_status = *model.cal_forced;
                } else {
                    uint32_t cal_r = WordOfLocked(amp, "cd", "CAL_R");
                    uint32_t status = WordOfLocked(amp, "cd", "CAL_STATUS");
                    uint32_t checksum = WordOfLocked(amp, "cd", "CAL_CHECKSUM");
                    // CAL_R 0x2000 with status 1 needs checksum 0x2001. A zero CAL_R is rejected
                    // even if the sum matches.
                    bool plausible = cal_r != 0 && checksum == cal_r + status;
                    model.cal_status = plausible ? kCalStatusApplied : kCalStatusRejected;
                }
            }
            PutWordBe(&value->bytes, 0, model.cal_status);
            return;
        }
        case CtlRole::RtlogState: {
            if (!model.rtlog_triggered) return;  // reads as written
            // The count includes this read: with reads_until_ready 3, reads one and two give 0 and
            // the third gives 1 if enough time has passed. A look computes the same number without
            // storing it.
            int read = model.rtlog_reads + 1;
            if (consume) model.rtlog_reads = read;
            uint32_t state = 0;
            switch (model.readiness.mode) {
                case RtlogReadiness::Mode::Ready: {
                    // The capture takes time: a read too soon after the trigger finds it
                    // running, however many reads came before.
                    const bool captured =
                            std::chrono::steady_clock::now() - model.rtlog_trigger_time >=
                            std::chrono::microseconds(model.readiness.ready_after_us);
                    state = captured && read >= model.readiness.reads_until_ready ? 1 : 0;
                    break;
                }
                case RtlogReadiness::Mode::Never:
                    state = 0;
                    break;
                case RtlogReadiness::Mode::Value:
                    state = model.readiness.value;
                    break;
            }
            PutWordBe(&value->bytes, 0, state);
            return;
        }
        case CtlRole::RtlogData:
            // This tests the "ever" flag, so captured words stay readable after the state control
            // is written again. Before the first trigger the stored bytes are returned.
            if (!model.rtlog_ever_triggered) return;
            PutWordBe(&value->bytes, 4, model.rtlog_words[0]);
            PutWordBe(&value->bytes, 12, model.rtlog_words[1]);
            PutWordBe(&value->bytes, 20, model.rtlog_words[2]);
            return;
        case CtlRole::BdlogMaxTemp:
            PutWordBe(&value->bytes, 0, model.max_temp);
            return;
        case CtlRole::BdlogMaxExc:
            PutWordBe(&value->bytes, 0, model.max_exc);
            return;
        case CtlRole::Heartbeat:
            if (model.heartbeat_fixed) {
                PutWordBe(&value->bytes, 0, *model.heartbeat_fixed);
                return;
            }
            PutWordBe(&value->bytes, 0, model.heartbeat_next);
            // Counting happens after the value is filled in, so the first read gives 1000, the
            // next 1001. Looks repeat the same value.
            if (consume) ++model.heartbeat_next;
            return;
        case CtlRole::OutputPower:
            PutWordBe(&value->bytes, 0, model.power);
            return;
        default:
            return;
    }
}

}  // namespace sim
