// The simulated sound card: one ALSA card of 1 to 4 CS35L41 or CS35L43 amplifiers with their own
// controls, the protection firmware's DSP controls (present once the firmware runs), the host's
// card-level controls, PCM devices, a firmware model (boot, calibration check, real-time logger,
// maxima, heartbeat, output power) and fault injection. Thread-safe; every method may be called
// from any thread. The platform layers (tinyalsa, audio_route) reach it by card number.
//
// Card order: the `extra_controls` filler controls ("Filler Control 00000", ... INT 0..255, 0)
// come first, so that a linear lookup of an amplifier control grows with the card's size; then
// each amplifier's own controls (amplifier 0 first), then the card-level controls, then the
// "E Boost Peak Current Limit" when asked for; DSP controls are appended when the firmware boots.
//
// Firmware model (what scenarios, tests and the calibration-file tool may rely on):
// - Boot: an amplifier's protection firmware starts when its "DSP1 Preload Switch" is written 1
//   while its "DSP1 Firmware" reads "Protection" (or at creation with `firmware_booted`, or by
//   SetFirmwareBooted(true)). Booting sets "DSP Booted" to 1 and, for CS35L41 only, creates that
//   amplifier's DSP controls with fresh identities: a mixer opened earlier does not see them.
//   Writing the switch 0, or 1 again, leaves a running firmware alone (its controls, and every
//   handle to them, stay valid across the firmware-load paths applied again by a retry); only
//   SetFirmwareBooted(false) stops it ("DSP Booted" 0, DSP controls removed, their values lost,
//   the logger untriggered, CAL_SET_STATUS back to 0 unless forced). The settings made with the
//   Set* calls below are the amplifier's and survive a stop.
// - Calibration check, per amplifier: while a playback PCM (opened without PCM_IN) has been
//   started and not stopped or closed, and the amplifier's "PCM Source" is 1, each read of
//   CAL_SET_STATUS settles it to 2 when the written record is plausible, else to 1. Plausible:
//   CAL_R != 0 and CAL_CHECKSUM == CAL_R + CAL_STATUS modulo 2^32 (words big-endian). Before any
//   such read it reads 0; outside a playback it keeps its last value. SetCalStatus forces the
//   value to settle to instead (a forced value without delay also becomes the current value at
//   once); with `delay_polls` N the next N reads during a playback keep the previous value.
// - Logger: writing RTLOG_STATE 00000000 while RTLOG_ENABLE reads 00000001 is a trigger (any other
//   RTLOG_STATE write cancels it). After a trigger, RTLOG_STATE reads 00000001 once the capture
//   has had `ready_after_us` (2 ms by default) since the trigger and from read number
//   `reads_until_ready` on (1: the first read), 00000000 before (Ready); or always 00000000
//   (Never), or always `value` (Value). From the first trigger on, RTLOG_DATA holds W1, W3 and W5
//   as big-endian words at byte offsets 4, 12 and 20 (the other bytes as written, 0 by default).
//   SetImpedanceOhms(ohms) sets W1 = round(ohms / (5.857143 * 2^-13)), W3 = W5 = 0.
// - Defaults per amplifier: impedance 7.20, 7.40, 7.60, 7.80 ohm; BDLOG_MAX_TEMP 0x000A0000
//   (40 C at 2^-14 C per unit); BDLOG_MAX_EXC 0x00010000 (0.125 mm at 2^-19 mm per unit);
//   HALO_HEARTBEAT a counter that reads 1000, 1001, ... (one step per read) unless fixed;
//   SPK_OUTPUT_POWER 00 80 00 00. Writes to these DSP controls replace the model's value (a write
//   to a counting heartbeat sets the next value read). Every other DSP control reads as written
//   (zeros after the boot). No sleeps anywhere in the card; the logger's capture time is its one
//   latency.
// - Writes check the value: an INT element outside its range or an ENUM index outside its items
//   is -EINVAL; a BOOL element is stored as 0 or 1.
// Faults are kept by control name, so they also apply to DSP controls created by a later boot.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class AmpType { CS35L41, CS35L43 };
enum class CtlType { Bool, Int, Enum, Bytes };

const char* AmpTypeName(AmpType type);  // "cs35l41" / "cs35l43"
// Parses "cs35l41" / "cs35l43"; false for anything else.
bool ParseAmpType(const std::string& text, AmpType* type);

struct CardLayout {
    int amps = 2;  // 1 to 4
    AmpType type = AmpType::CS35L41;
    bool firmware_booted = false;  // protection firmware already running at creation
    bool e_boost = false;          // the "E Boost Peak Current Limit" of an extra amplifier
    int extra_controls = 0;        // unrelated filler controls, for scaling measurements
};

// The amplifier prefixes of control names, by amplifier index: "", "R", "L2", "R2".
const char* AmpPrefix(int amp);
// "<prefix> <name>" (or the name alone for amplifier 0).
std::string AmpControlName(int amp, const std::string& name);
// The card's name of a DSP control of the protection firmware: "[<prefix> ]DSP1 Protection <alg>
// <name>", cut to ALSA's 43 characters by keeping the tail of the name.
std::string DspControlName(int amp, const std::string& alg_id, const std::string& name);

// A control's current value as scenarios and tests read it.
struct CtlValue {
    CtlType type = CtlType::Int;
    std::vector<long> ints;          // Bool / Int: one per element; Enum: the selected index
    std::vector<uint8_t> bytes;      // Bytes
    std::string enum_text;           // Enum: the selected item's text
    std::vector<std::string> items;  // Enum: every item
    // Text form: integers blank-separated, enum item text, or lower-case hex bytes.
    std::string ToString() const;
};

enum class PcmFault { None, OpenFail, NotReady, StartFail };

// What the RTLOG logger answers when triggered.
struct RtlogReadiness {
    enum class Mode { Ready, Never, Value } mode = Mode::Ready;
    uint32_t value = 1;  // Mode::Value: the word RTLOG_STATE reads
    // Mode::Ready: RTLOG_STATE reads 1 once this long has passed since the trigger...
    int ready_after_us = 2000;
    // ... and from this read after the trigger on.
    int reads_until_ready = 1;
};

class Card {
  public:
    // Creates a card and registers it under card_number (replacing an earlier one).
    static std::shared_ptr<Card> Create(unsigned int card_number, const CardLayout& layout);
    // The card registered under card_number, or null.
    static std::shared_ptr<Card> Find(unsigned int card_number);
    static void Unregister(unsigned int card_number);

    virtual ~Card() = default;

    virtual unsigned int number() const = 0;
    virtual CardLayout layout() const = 0;

    // --- firmware model -------------------------------------------------------------------
    // Boots (creating the DSP controls, "DSP Booted" 1) or stops the protection firmware.
    virtual void SetFirmwareBooted(bool booted) = 0;
    virtual bool FirmwareBooted() const = 0;
    // Forces CAL_SET_STATUS of amp to value (nullopt: the model's own rule again); the status
    // settles only after `delay_polls` reads during a calibration playback.
    virtual void SetCalStatus(int amp, std::optional<uint32_t> value, int delay_polls = 0) = 0;
    // RTLOG data words W1, W3, W5 of amp (each later pass sees them).
    virtual void SetRtlogWords(int amp, uint32_t w1, uint32_t w3, uint32_t w5) = 0;
    // Impedance as ohms: W1 becomes ohms / (5.857143 * 2^-13); W3 and W5 become 0.
    virtual void SetImpedanceOhms(int amp, double ohms) = 0;
    virtual void SetRtlogReadiness(int amp, const RtlogReadiness& readiness) = 0;
    // BDLOG_MAX_TEMP and BDLOG_MAX_EXC raw words.
    virtual void SetBdlog(int amp, uint32_t max_temp, uint32_t max_exc) = 0;
    // Heartbeat: a fixed word, or nullopt for a counter that goes up by one at each read.
    virtual void SetHeartbeat(int amp, std::optional<uint32_t> fixed) = 0;
    // SPK_OUTPUT_POWER raw word (stored big-endian).
    virtual void SetPower(int amp, uint32_t raw) = 0;

    // --- controls -------------------------------------------------------------------------
    // Sets a control's value from text words: integers for Bool/Int (one per element, or one for
    // all), an item text or index for Enum, hex bytes ("00400000") for Bytes. Errors: -ENOENT for
    // a control the card lacks, -EINVAL for a value that does not fit.
    virtual int SetControl(const std::string& name, const std::vector<std::string>& words) = 0;
    // A look at the value that moves nothing on (no heartbeat step, no poll counted, no fault).
    virtual std::optional<CtlValue> GetControl(const std::string& name) const = 0;
    virtual bool HasControl(const std::string& name) const = 0;
    // Names of every control that exists now, in card order.
    virtual std::vector<std::string> ControlNames() const = 0;
    // Adds a control (for tests and for scenario set-up). -EEXIST if present.
    virtual int AddControl(const std::string& name, CtlType type, unsigned int num_values,
                           const std::vector<std::string>& enum_items = {}) = 0;

    // --- faults (count < 0: every time until cleared) --------------------------------------
    virtual int RemoveControl(const std::string& name) = 0;
    // The control is hidden from the next `opens` mixer opens (it exists for the later ones).
    virtual void SetLate(const std::string& name, int opens) = 0;
    enum class Op { Read, Write };
    // Reads or writes of the control fail with -err (err 0 clears the fault).
    virtual void SetFail(const std::string& name, Op op, int err, int count = -1) = 0;
    virtual void SetMixerOpenFail(int count = -1) = 0;  // count 0 clears
    // One fault per device: a new one replaces the earlier; PcmFault::None (or count 0) clears.
    // OpenFail and NotReady are spent by opens of the device, StartFail by its starts.
    virtual void SetPcmFault(unsigned int device, PcmFault fault, int count = -1) = 0;
    virtual void AddEBoost() = 0;

    // --- statistics -----------------------------------------------------------------------
    // Number of successful mixer opens (OpenMixer calls that were not failed by a fault).
    virtual uint64_t mixer_opens() const = 0;
    // Number of playback PCMs started and not yet stopped or closed.
    virtual int running_playbacks() const = 0;

    // --- access by the platform layers ------------------------------------------------------
    // A control as a mixer sees it when it opens. `id` identifies that instance of the control:
    // a control removed and created again (a firmware reboot) gets a new id.
    struct CtlInfo {
        uint32_t id = 0;
        std::string name;
        CtlType type = CtlType::Int;
        unsigned int num_values = 1;
        long min = 0, max = 0;           // Int range (Bool 0..1)
        std::vector<std::string> items;  // Enum items
    };
    // A mixer open: fills `controls` with every control that exists now and is not hidden as
    // late (in card order), and counts the open for the late controls. -ENODEV when an injected
    // open failure fires (nothing counted).
    virtual int OpenMixer(std::vector<CtlInfo>* controls) = 0;
    // Reads every element of control `id` (Bool/Int/Enum in `ints`, Bytes in `bytes`), running
    // the firmware model's read rules; an Enum's items and text are left empty. -ENODEV for a
    // control that no longer exists; -err for an injected read failure.
    virtual int ReadControl(uint32_t id, CtlValue* value) = 0;
    // Writes elements first .. first + size - 1 (Bool/Int values, or an Enum's item index; Bytes
    // from `bytes`), leaving the others. -ENODEV, injected -err, or -EINVAL for a value or range
    // that does not fit the control.
    virtual int WriteInts(uint32_t id, unsigned int first, const std::vector<long>& values) = 0;
    virtual int WriteBytes(uint32_t id, unsigned int first, const std::vector<uint8_t>& bytes) = 0;

    // PCM devices (any device number). OpenPcm returns a handle (>= 0) of a ready PCM, or a
    // negative errno with the error text in `error` when a fault makes the open fail (OpenFail:
    // -ENODEV; NotReady: -EINVAL). StartPcm: -EIO on an injected start failure, -EBADF for an
    // unknown handle. StopPcm and ClosePcm: 0, or -EBADF for an unknown handle.
    virtual int OpenPcm(unsigned int device, unsigned int flags, std::string* error) = 0;
    virtual int StartPcm(int handle) = 0;
    virtual int StopPcm(int handle) = 0;
    virtual int ClosePcm(int handle) = 0;
};

}  // namespace sim
