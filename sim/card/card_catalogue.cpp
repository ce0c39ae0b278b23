// The controls a card of the layout carries: fillers, each amplifier's own controls, the
// card-level controls, and the DSP controls that a firmware boot creates.
#include <cstdio>

#include "card_impl.h"

namespace sim {

namespace {

// One row of the DSP table. size is in bytes and becomes the control's element count; alg and name
// are combined with an amplifier index to form the full control name.
struct DspControlDef {
    const char* alg;
    const char* name;
    unsigned int size;
    CtlRole role;
};

// Applied once per amplifier, so the 22 rows give 44 controls on a two-amplifier CS35L41 card.
// IsDspNameLocked matches against the same rows, so a new row is picked up by both.
const DspControlDef kDspControls[] = {
        {"cd", "CAL_R", 4, CtlRole::CalR},
        {"cd", "CAL_STATUS", 4, CtlRole::CalStatus},
        {"cd", "CAL_CHECKSUM", 4, CtlRole::CalChecksum},
        {"cd", "CAL_AMBIENT", 4, CtlRole::OtherDsp},
        {"cd", "CAL_SET_STATUS", 4, CtlRole::CalSetStatus},
        {"cd", "RTLOG_VARIABLE", 12, CtlRole::OtherDsp},
        {"cd", "RTLOG_ENABLE", 4, CtlRole::RtlogEnable},
        {"cd", "RTLOG_COUNT", 4, CtlRole::OtherDsp},
        {"cd", "RTLOG_STATE", 4, CtlRole::RtlogState},
        {"cd", "RTLOG_DATA", 128, CtlRole::RtlogData},
        {"cd", "BDLOG_MAX_TEMP", 4, CtlRole::BdlogMaxTemp},
        {"cd", "BDLOG_MAX_EXC", 4, CtlRole::BdlogMaxExc},
        {"cd", "BDLOG_OVER_TEMP_COUNT", 4, CtlRole::OtherDsp},
        {"cd", "BDLOG_OVER_EXC_COUNT", 4, CtlRole::OtherDsp},
        {"cd", "BDLOG_ABNORMAL_MUTE", 4, CtlRole::OtherDsp},
        {"cd", "CSPL_STATE", 4, CtlRole::OtherDsp},
        {"cd", "CSPL_ERRORNO", 4, CtlRole::OtherDsp},
        {"cd", "CSPL_COMMAND", 4, CtlRole::OtherDsp},
        {"cd", "CH_BAL", 4, CtlRole::OtherDsp},
        {"cd", "SPK_OUTPUT_POWER", 4, CtlRole::OutputPower},
        {"400a4", "HALO_HEARTBEAT", 4, CtlRole::Heartbeat},
        {"400a4", "ENABLE_FULL_US_BYPASS", 4, CtlRole::OtherDsp},
};

// Indexed by amplifier. BuildLocked reads all four entries whatever the layout's amplifier count,
// so the array must keep four.
const double kDefaultImpedanceOhms[4] = {7.20, 7.40, 7.60, 7.80};

// "1.00A" to "5.00A" in steps of 0.05A, built from whole hundredths so that no float rounding
// can change an item's text.
std::vector<std::string> CurrentLimitItems() {
    std::vector<std::string> items;
    // Gives 81 items. The index is (cents - 100) / 5, so "4.50A" is item 70; %02d keeps the zero
    // in "1.05A".
    for (int cents = 100; cents <= 500; cents += 5) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d.%02dA", cents / 100, cents % 100);
        items.push_back(text);
    }
    return items;
}

// Makes a control with one value. The default is stored as given, without a check against min and
// max.
Control MakeInt(const std::string& name, long min, long max, long value) {
    Control c;
    c.name = name;
    c.type = CtlType::Int;
    c.min = min;
    c.max = max;
    c.ints = {value};
    return c;
}

Control MakeBool(const std::string& name, long value) {
    Control c = MakeInt(name, 0, 1, value);
    c.type = CtlType::Bool;
    return c;
}

// Selects the item equal to dflt and stores its index: "Calibration" in the firmware list gives 1,
// with a range of 0 to 2. A dflt that matches nothing silently selects item 0, so a misspelt
// default does not show up as an error.
Control MakeEnum(const std::string& name, std::vector<std::string> items, const std::string& dflt) {
    Control c;
    c.name = name;
    c.type = CtlType::Enum;
    c.items = std::move(items);
    c.min = 0;
    c.max = static_cast<long>(c.items.size()) - 1;
    long selected = 0;
    for (size_t i = 0; i < c.items.size(); ++i) {
        if (c.items[i] == dflt) selected = static_cast<long>(i);
    }
    c.ints = {selected};
    return c;
}

// Takes the control by value and returns it tagged with its amplifier and role, so it can wrap a
// Make call directly inside AddLocked.
Control ForAmp(Control c, int amp, CtlRole role = CtlRole::Plain) {
    c.amp = amp;
    c.role = role;
    return c;
}

}  // namespace

// Impedance in ohms to the logger's W1 code (5.857143 * 2^-13 ohm per unit).
uint32_t ImpedanceCode(double ohms) {
    // Adding 0.5 before the truncating cast rounds to the nearest unit: 7.20 ohms is about
    // 10070.17 units and gives 10070. The two checks below keep the cast within uint32_t, where an
    // out-of-range double would be undefined.
    double code = ohms / (5.857143 / 8192.0) + 0.5;
    if (code <= 0) return 0;
    if (code >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(code);
}

CardImpl::CardImpl(unsigned int number, const CardLayout& layout)
    : number_(number), layout_(layout) {
    // Clamped before the build, which loops up to these counts. With amps between 1 and 4, each
    // amplifier index stays within the four-entry arrays.
    if (layout_.amps < 1) layout_.amps = 1;
    if (layout_.amps > 4) layout_.amps = 4;
    if (layout_.extra_controls < 0) layout_.extra_controls = 0;
    std::lock_guard<std::mutex> guard(mu_);
    BuildLocked();
}

// Builds in dependency order: the plain controls first, then, if the layout starts booted, a boot
// of each amplifier, which needs the selector and preload controls to exist already.
void CardImpl::BuildLocked() {
    for (int i = 0; i < 4; ++i) {
        // The first word holds the impedance code and the other two start at 0. All four
        // amplifiers are filled in, even those the layout does not use.
        amps_[i].rtlog_words = {ImpedanceCode(kDefaultImpedanceOhms[i]), 0, 0};
    }
    for (int i = 0; i < layout_.extra_controls; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "Filler Control %05d", i);
        AddLocked(MakeInt(name, 0, 255, 0));
    }
    for (int amp = 0; amp < layout_.amps; ++amp) AddAmpControlsLocked(amp);
    AddCardControlsLocked();
    if (layout_.e_boost) AddEBoostLocked();
    if (!layout_.firmware_booted) return;
    for (int amp = 0; amp < layout_.amps; ++amp) {
        Control* select = FindLocked(AmpControlName(amp, "DSP1 Firmware"));
        Control* preload = FindLocked(AmpControlName(amp, "DSP1 Preload Switch"));
        // Replaces the "Calibration" default set in AddAmpControlsLocked. The selector and the
        // preload switch are both set before BootLocked runs, so the boot sees the finished
        // selection.
        if (select != nullptr) select->ints[0] = 0;  // "Protection"
        if (preload != nullptr) preload->ints[0] = 1;
        BootLocked(amp);
    }
}

void CardImpl::AddAmpControlsLocked(int amp) {
    auto name = [amp](const char* base) { return AmpControlName(amp, base); };
    const std::vector<std::string> ramp = {"Off", "0.5ms", "1ms",  "2ms",
                                           "4ms", "8ms",   "15ms", "30ms"};
    const std::vector<std::string> tx = {"Zero",  "ASPRX1", "VMON",  "IMON",
                                         "VPMON", "DSPTX1", "DSPTX2"};
    AddLocked(ForAmp(MakeBool(name("Main AMP Enable Switch"), 1), amp));
    AddLocked(ForAmp(MakeInt(name("DSP Booted"), 0, 1, 0), amp, CtlRole::DspBooted));
    AddLocked(ForAmp(MakeInt(name("PCM Source"), 0, 1, 1), amp, CtlRole::PcmSource));
    AddLocked(ForAmp(MakeInt(name("Hibernate Force Wake"), 0, 1, 0), amp));
    AddLocked(ForAmp(MakeBool(name("DSP1 Preload Switch"), 0), amp, CtlRole::PreloadSwitch));
    AddLocked(ForAmp(MakeEnum(name("DSP1 Firmware"), {"Protection", "Calibration", "Diagnostic"},
                              "Calibration"),
                     amp, CtlRole::FirmwareSelect));
    AddLocked(
            ForAmp(MakeEnum(name("Boost Peak Current Limit"), CurrentLimitItems(), "4.50A"), amp));
    AddLocked(ForAmp(MakeInt(name("Digital PCM Volume"), 0, 1000, 817), amp));
    AddLocked(ForAmp(MakeEnum(name("PCM Soft Ramp"), ramp, "Off"), amp));
    AddLocked(ForAmp(MakeInt(name("AMP PCM Gain"), 0, 20, 10), amp));
    AddLocked(ForAmp(MakeEnum(name("ASP TX1 Source"), tx, "Zero"), amp));
    AddLocked(ForAmp(MakeEnum(name("ASP TX2 Source"), tx, "Zero"), amp));
    AddLocked(ForAmp(MakeInt(name("ASP RX1 Slot"), 0, 7, 0), amp));
    AddLocked(ForAmp(MakeInt(name("ASP RX2 Slot"), 0, 7, 1), amp));
}

void CardImpl::AddCardControlsLocked() {
    // A mode selector, not a switch: like a real mixer's mode control it takes more than two
    // values, so a mode other than 1 (swapped) can be told from it.
    AddLocked(MakeInt("KiV Speaker Mixer ASP Mode", 0, 255, 0));
    AddLocked(MakeBool("KiV DL Deep Buffer Switch", 0));
    AddLocked(MakeBool("KiV UL Speaker VI Switch", 0));
    AddLocked(MakeBool("KiV Ultrasound Switch", 0));
}

// Can be called again without harm: an existing control is kept along with its current selection.
// Setting the layout flag records that the card now has the control.
void CardImpl::AddEBoostLocked() {
    const std::string name = "E Boost Peak Current Limit";
    if (FindLocked(name) != nullptr) return;
    AddLocked(MakeEnum(name, CurrentLimitItems(), "4.50A"));
    layout_.e_boost = true;
}

// Adds the table's controls for one amplifier; other amplifier types get none.
void CardImpl::CreateDspControlsLocked(int amp) {
    if (layout_.type != AmpType::CS35L41) return;
    for (const DspControlDef& def : kDspControls) {
        std::string name = DspControlName(amp, def.alg, def.name);
        // A name in removed_ is not created again, and a control that already exists keeps its
        // bytes, so repeating the call only fills gaps.
        if (removed_.count(name) != 0 || FindLocked(name) != nullptr) continue;
        Control c;
        c.name = std::move(name);
        c.type = CtlType::Bytes;
        c.num_values = def.size;
        c.min = 0;
        c.max = 255;
        c.bytes.assign(def.size, 0);
        c.amp = amp;
        c.role = def.role;
        AddLocked(std::move(c));
    }
}

// Tells whether a name could belong to a DSP control of this card, by rebuilding each possible
// name. The control need not exist: names not yet created, or since removed, also match.
bool CardImpl::IsDspNameLocked(const std::string& name) const {
    if (layout_.type != AmpType::CS35L41) return false;
    for (int amp = 0; amp < layout_.amps; ++amp) {
        for (const DspControlDef& def : kDspControls) {
            if (DspControlName(amp, def.alg, def.name) == name) return true;
        }
    }
    return false;
}

}  // namespace sim
