// The card model behind sim::Card: the control store, the firmware model and the faults, all
// under one mutex. Internal to sim/card.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/card.h"

namespace sim {

// What a control means to the firmware model.
enum class CtlRole {
    Plain,
    DspBooted,
    PcmSource,
    PreloadSwitch,
    FirmwareSelect,
    CalR,
    CalStatus,
    CalChecksum,
    CalSetStatus,
    RtlogEnable,
    RtlogState,
    RtlogData,
    BdlogMaxTemp,
    BdlogMaxExc,
    Heartbeat,
    OutputPower,
    OtherDsp,
};

struct Control {
    uint32_t id = 0;
    std::string name;
    CtlType type = CtlType::Int;
    unsigned int num_values = 1;
    long min = 0, max = 0;
    std::vector<std::string> items;
    std::vector<long> ints;  // Bool / Int elements, or the Enum's selected index
    std::vector<uint8_t> bytes;
    int amp = -1;  // owning amplifier, -1 for card-level controls
    CtlRole role = CtlRole::Plain;
};

struct AmpModel {
    bool booted = false;
    // Calibration check.
    uint32_t cal_status = 0;
    std::optional<uint32_t> cal_forced;
    int cal_delay = 0;
    // Logger.
    bool rtlog_triggered = false;
    bool rtlog_ever_triggered = false;
    int rtlog_reads = 0;
    std::chrono::steady_clock::time_point rtlog_trigger_time;  // of the last trigger
    RtlogReadiness readiness;
    std::array<uint32_t, 3> rtlog_words{};  // W1, W3, W5
    // Maxima, heartbeat, power.
    uint32_t max_temp = 0x000A0000;  // 40 C at 2^-14 C per unit
    uint32_t max_exc = 0x00010000;
    std::optional<uint32_t> heartbeat_fixed;
    uint32_t heartbeat_next = 1000;
    uint32_t power = 0x00800000;
};

struct Fault {
    int err = 0;
    int count = -1;  // < 0: every time
};

struct PcmFaultState {
    PcmFault fault = PcmFault::None;
    int count = 0;
};

class CardImpl : public Card {
  public:
    CardImpl(unsigned int number, const CardLayout& layout);

    unsigned int number() const override { return number_; }
    CardLayout layout() const override;

    void SetFirmwareBooted(bool booted) override;
    bool FirmwareBooted() const override;
    void SetCalStatus(int amp, std::optional<uint32_t> value, int delay_polls) override;
    void SetRtlogWords(int amp, uint32_t w1, uint32_t w3, uint32_t w5) override;
    void SetImpedanceOhms(int amp, double ohms) override;
    void SetRtlogReadiness(int amp, const RtlogReadiness& readiness) override;
    void SetBdlog(int amp, uint32_t max_temp, uint32_t max_exc) override;
    void SetHeartbeat(int amp, std::optional<uint32_t> fixed) override;
    void SetPower(int amp, uint32_t raw) override;

    int SetControl(const std::string& name, const std::vector<std::string>& words) override;
    std::optional<CtlValue> GetControl(const std::string& name) const override;
    bool HasControl(const std::string& name) const override;
    std::vector<std::string> ControlNames() const override;
    int AddControl(const std::string& name, CtlType type, unsigned int num_values,
                   const std::vector<std::string>& enum_items) override;

    int RemoveControl(const std::string& name) override;
    void SetLate(const std::string& name, int opens) override;
    void SetFail(const std::string& name, Op op, int err, int count) override;
    void SetMixerOpenFail(int count) override;
    void SetPcmFault(unsigned int device, PcmFault fault, int count) override;
    void AddEBoost() override;

    uint64_t mixer_opens() const override;
    int running_playbacks() const override;

    int OpenMixer(std::vector<CtlInfo>* controls) override;
    int ReadControl(uint32_t id, CtlValue* value) override;
    int WriteInts(uint32_t id, unsigned int first, const std::vector<long>& values) override;
    int WriteBytes(uint32_t id, unsigned int first, const std::vector<uint8_t>& bytes) override;

    int OpenPcm(unsigned int device, unsigned int flags, std::string* error) override;
    int StartPcm(int handle) override;
    int StopPcm(int handle) override;
    int ClosePcm(int handle) override;

  private:
    // --- store (card_store.cpp); callers hold mu_ ---
    Control* AddLocked(Control control);
    Control* FindLocked(const std::string& name) const;
    Control* FindIdLocked(uint32_t id) const;
    void EraseLocked(const std::string& name);
    // The stored value; `describe` adds the enum's items and text (set-up reads only: the
    // platform layers' reads skip that copying).
    static CtlValue ValueOf(const Control& control, bool describe);
    // Consumes one occurrence of a fault; the error (> 0) when it fires, else 0.
    static int TakeFault(std::map<std::string, Fault>* faults, const std::string& name);
    // The control `id` for a platform-layer access: 0, -ENODEV when it is gone, or the -err of
    // an injected fault of `faults` (consumed).
    int AccessLocked(uint32_t id, std::map<std::string, Fault>* faults, Control** control);
    // Validates and stores a write, then lets the firmware model react.
    int StoreIntsLocked(Control* control, unsigned int first, const std::vector<long>& values);
    int StoreBytesLocked(Control* control, unsigned int first, const std::vector<uint8_t>& bytes);

    // --- catalogue (card_catalogue.cpp) ---
    void BuildLocked();
    void AddAmpControlsLocked(int amp);
    void AddCardControlsLocked();
    void AddEBoostLocked();
    void CreateDspControlsLocked(int amp);
    // True for a DSP control name this card's firmware would create.
    bool IsDspNameLocked(const std::string& name) const;

    // --- firmware model (card_firmware.cpp) ---
    bool ValidAmp(int amp) const { return amp >= 0 && amp < layout_.amps; }
    void BootLocked(int amp);
    void StopLocked(int amp);
    void AfterWriteLocked(Control* control);
    // Fills `value` for a read; `consume` is false for a look that must not move the model on.
    void ModelReadLocked(const Control& control, bool consume, CtlValue* value);
    uint32_t WordOfLocked(int amp, const char* alg, const char* name) const;
    long IntOfLocked(int amp, const char* name) const;

    struct Pcm {
        unsigned int device = 0;
        bool playback = false;
        bool running = false;
    };
    // Marks a stream stopped, ending its playback if it was one.
    void HaltLocked(Pcm* pcm);

    const unsigned int number_;
    mutable std::mutex mu_;
    CardLayout layout_;
    std::vector<std::unique_ptr<Control>> controls_;  // card order
    std::unordered_map<std::string, Control*> by_name_;
    std::unordered_map<uint32_t, Control*> by_id_;
    uint32_t next_id_ = 1;
    std::array<AmpModel, 4> amps_;
    std::set<std::string> removed_;  // names kept away from later boots
    std::map<std::string, int> late_;
    std::map<std::string, Fault> read_faults_;
    std::map<std::string, Fault> write_faults_;
    Fault mixer_open_fault_{0, 0};
    uint64_t mixer_opens_ = 0;
    std::map<unsigned int, PcmFaultState> pcm_faults_;
    std::map<int, Pcm> pcms_;
    int next_pcm_ = 1;
    int running_playbacks_ = 0;
};

// Impedance in ohms to the logger's W1 code: round(ohms / (5.857143 * 2^-13)).
uint32_t ImpedanceCode(double ohms);

// Hex text of bytes, lower case.
std::string HexBytes(const std::vector<uint8_t>& bytes);
// Parses hex text ("00400000", blanks allowed between bytes); false on a bad digit or odd length.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes);
// Parses a decimal or 0x hex integer, possibly negative.
bool ParseLong(const std::string& text, long* value);

void PutWordBe(std::vector<uint8_t>* bytes, size_t offset, uint32_t word);
uint32_t GetWordBe(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace sim
