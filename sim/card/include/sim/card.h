// The simulated sound card: one ALSA card of 1 to 4 CS35L41 or CS35L43 amplifiers with their own
// controls, the protection firmware's DSP controls (present once the firmware runs), the host's
// card-level controls, PCM devices, a firmware model (boot, calibration check, real-time logger,
// maxima, heartbeat, output power) and fault injection. Thread-safe; every method may be called
// from any thread. The platform layers (tinyalsa, audio_route) reach it by card number.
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
    int reads_until_ready =
            1;  // Mode::Ready: RTLOG_STATE reads 1 from this read on after a trigger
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
    virtual void SetPcmFault(unsigned int device, PcmFault fault, int count = -1) = 0;
    virtual void AddEBoost() = 0;

    // --- statistics -----------------------------------------------------------------------
    virtual uint64_t mixer_opens() const = 0;
};

}  // namespace sim
