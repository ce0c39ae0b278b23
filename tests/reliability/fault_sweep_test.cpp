// Every fault the card and the host can inject, one per case, each through a full lifecycle of the
// module: it must neither crash nor hang, log the failure where it logs one, and release every
// resource it took. Each case is its own process (ctest runs every test alone), so the lookup
// retries and the other process-lifetime state start afresh.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/reliability_rig.h"

namespace {

using reliability::LifecycleResult;

constexpr const char* kArgs = "SpeakerNum=2,Rotation,AcousticShockProtection";

struct Fault {
    std::string name;
    std::function<void(sim::Card&, sim::Host&)> inject;
    // The module's failure lines: each must be contained in a WARN or ERROR line (none when the
    // module logs nothing of its own for the fault).
    std::vector<std::string> logs;
    int init = 0;      // init's expected result
    bool cold = true;  // firmware not yet running: bring-up loads and calibrates it
    bool pass = true;  // the health pass still publishes
    // A device whose configuration does not match its card: init's arguments and the card's
    // amplifiers ("" and 0: the usual ones).
    std::string args = "";
    int amps = 0;
    sim::AmpType type = sim::AmpType::CS35L41;
};

// gtest prints a case by its name instead of its bytes.
void PrintTo(const Fault& fault, std::ostream* os) {
    *os << fault.name;
}

std::string TestName(const std::string& text) {
    std::string out;
    for (char c : text) out += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

// dsp: a control of the protection firmware, which exists only once the firmware runs, so that
// its removal is made on a card whose firmware already runs.
// looked_up: the module looks the control up in every lifecycle (the calibration record's
// controls are only written when bring-up loads the firmware, which a running one skips), so its
// absence shows as the failed lookup.
void AddControlFaults(std::vector<Fault>* faults, const std::string& label,
                      const std::string& card_name, bool dsp, bool looked_up) {
    std::vector<std::string> lookup;
    if (looked_up) {
        lookup.push_back("cs35l41_load_controls: Failed to get ctl from " + card_name +
                         ", retry_mixer_count:");
    }
    faults->push_back({"missing_" + label,
                       [card_name](sim::Card& card, sim::Host&) {
                           ASSERT_EQ(card.RemoveControl(card_name), 0);
                       },
                       lookup, 0, !dsp});
    faults->push_back({"late_" + label,
                       [card_name](sim::Card& card, sim::Host&) { card.SetLate(card_name, 1); },
                       {}});
    faults->push_back({"read_error_" + label,
                       [card_name](sim::Card& card, sim::Host&) {
                           card.SetFail(card_name, sim::Card::Op::Read, EIO);
                       },
                       {}});
    faults->push_back({"write_error_" + label,
                       [card_name](sim::Card& card, sim::Host&) {
                           card.SetFail(card_name, sim::Card::Op::Write, EIO);
                       },
                       {}});
}

const char* const kRoutePaths[] = {
        "cs35l41-load-protection-firmware-start",
        "cs35l41-load-protection-firmware-end",
        "speaker",
        "deep-buffer-playbackP",
        "hostless-ulC spk-vi",
        "cs35l41-us-config",
        "cs35l41-rotation-0",
        "cs35l41-rotation-90",
        "cs35l41-rotation-180",
        "cs35l41-rotation-270",
        "cs35l41-vi-feedback",
};

// The module's own line for each fault it reports, by case name.
const std::map<std::string, std::string>& ExpectedLines() {
    static const std::map<std::string, std::string> lines = {
            {"missing_DSP Booted", "Failed to get DSP Booted mixer contorls"},
            {"late_DSP Booted", "Failed to get DSP Booted mixer contorls"},
            {"missing_PCM Source", "Failed to get PCM Source mixer contorls"},
            {"late_PCM Source", "Failed to get PCM Source mixer contorls"},
            {"missing_CH_BAL", "Failed to get CH_BAL mixer contorls"},
            {"missing_ENABLE_FULL_US_BYPASS", "Failed to get ENABLE_FULL_US_BYPASS mixer contorls"},
            {"missing_Hibernate Force Wake",
             "cs35l41_set_hibernate: failed to set Hibernate Force Wake"},
            {"missing_CAL_SET_STATUS", "NULL pointer, ctl_index: 4, amp_index: 0"},
            {"missing_Main AMP Enable Switch", "NULL pointer, ctl_index: 5, amp_index: 0"},
            {"missing_Boost Peak Current Limit",
             "SetCurrentLimit: Failed to set value for Boost Peak Current Limit: -19"},
            {"missing_DSP1 Protection cd SPK_OUTPUT_POWER",
             "GetSpeakerPower: error mixer_control is null"},
            {"read_error_BDLOG_MAX_EXC",
             "failed to get a value 0(hex) from DSP1 Protection cd "
             "BDLOG_MAX_EXC"},
            {"read_error_BDLOG_MAX_TEMP",
             "failed to get a value 0(hex) from DSP1 Protection cd "
             "BDLOG_MAX_TEMP"},
            {"read_error_CAL_SET_STATUS",
             "failed to get a value 0(hex) from DSP1 Protection cd "
             "CAL_SET_STATUS"},
            {"read_error_HALO_HEARTBEAT",
             "failed to get a value 0(hex) from DSP1 Protection 400a4 "
             "HALO_HEARTBEAT"},
            {"read_error_Main AMP Enable Switch",
             "failed to get a value 0(hex) from Main AMP Enable Switch"},
            {"read_error_RTLOG_DATA", "failed to get values from DSP1 Protection cd RTLOG_DATA"},
            {"read_error_RTLOG_STATE",
             "failed to get a value 0(hex) from DSP1 Protection cd "
             "RTLOG_STATE"},
            {"read_error_Boost Peak Current Limit", "GetCurrentLimit: Failed to get ctl value"},
            {"write_error_CAL_R", "to DSP1 Protection cd CAL_R"},
            {"write_error_CAL_STATUS", "to DSP1 Protection cd CAL_STATUS"},
            {"write_error_CAL_CHECKSUM", "to DSP1 Protection cd CAL_CHECKSUM"},
            {"write_error_CAL_AMBIENT", "to DSP1 Protection cd CAL_AMBIENT"},
            {"write_error_CH_BAL",
             "cs35l41_set_rotation: ret: -5, failed to set value 0(hex) to "
             "CH_BAL"},
            {"write_error_ENABLE_FULL_US_BYPASS",
             "cs35l41_enable_us_bypass: ret: -5, failed to set value 1000000(hex) to "
             "ENABLE_FULL_US_BYPASS"},
            {"write_error_Hibernate Force Wake",
             "cs35l41_set_hibernate: failed to set Hibernate Force Wake"},
            {"write_error_Boost Peak Current Limit",
             "SetCurrentLimit: Failed to set value for Boost Peak Current Limit: -5"},
            {"route_fail_cs35l41-load-protection-firmware-start",
             "cs35l41_load_protection_firmware, failed to set "
             "cs35l41-load-protection-firmware-start"},
            {"route_fail_cs35l41-load-protection-firmware-end",
             "cs35l41_load_protection_firmware, failed to set "
             "cs35l41-load-protection-firmware-end"},
            {"route_fail_speaker", "cs35l41_apply_calibration_data, failed to apply speaker"},
            {"route_fail_deep-buffer-playbackP",
             "cs35l41_apply_calibration_data, failed to apply deep-buffer-playbackP"},
            {"route_fail_hostless-ulC spk-vi",
             "cs35l41_speaker_vi, failed to apply hostless-ulC spk-vi"},
            {"route_fail_cs35l41-us-config",
             "cs35l41_apply_us_config, failed to apply cs35l41-us-config"},
            {"route_fail_cs35l41-rotation-0",
             "cs35l41_set_rotation, failed to reset cs35l41-rotation-0 path"},
            {"route_fail_cs35l41-rotation-90",
             "cs35l41_set_rotation, failed to apply cs35l41-rotation-90 path"},
            {"route_fail_cs35l41-rotation-180",
             "cs35l41_set_rotation, failed to apply cs35l41-rotation-180 path"},
            {"route_fail_cs35l41-rotation-270",
             "cs35l41_set_rotation, failed to apply cs35l41-rotation-270 path"},
            {"pcm0_open_fail",
             "cs35l41_apply_calibration_data: cannot open device "
             "'/dev/snd/pcmC0D0p': No such device - Failed to open PCM (card: "
             "0, device: 0)"},
            {"pcm0_not_ready",
             "cs35l41_apply_calibration_data: cannot set hw params: Invalid "
             "argument - Failed to open PCM (card: 0, device: 0)"},
            {"pcm0_start_fail", "cs35l41_apply_calibration_data: Failed to start pcm RX device: 0"},
            {"pcm1_open_fail",
             "cs35l41_speaker_vi: cannot open device '/dev/snd/pcmC0D1c': No "
             "such device - Failed to open PCM (card: 0, device: 1)"},
            {"pcm1_not_ready",
             "cs35l41_speaker_vi: cannot set hw params: Invalid argument - "
             "Failed to open PCM (card: 0, device: 1)"},
            {"pcm1_start_fail", "cs35l41_speaker_vi: Failed to start pcm TX device: 1"},
            {"mixer_open_fail_1", "cs35l41_load_controls: g_handle.mixer is NULL"},
            {"mixer_open_fail_2", "cs35l41_load_controls: g_handle.mixer is NULL"},
            {"mixer_open_fail_always", "cs35l41_load_controls: g_handle.mixer is NULL"},
            {"usecase_2_missing",
             "cs35l41_apply_calibration_data: failed to get "
             "UC_DEEP_BUFFER_PLAYBACK"},
            {"usecase_26_missing", "cs35l41_speaker_vi: failed to get UC_HOSTLESS_UL"},
            {"battery_throttle_refused",
             "BatteryControlInitialize: unable to initialize battery control"},
            {"host_route_none", "cs35l41_load_protection_firmware: kiv audio route is NULL"},
    };
    return lines;
}

// Faults after which the one health pass of the lifecycle publishes nothing: the firmware never
// ran, or a control the pass reads is gone (its lookup spends one of the process's retries).
bool StopsThePass(const std::string& name) {
    static const char* const kPrefixes[] = {
            "missing_RTLOG_",
            "missing_BDLOG_",
            "missing_HALO_HEARTBEAT",
            "missing_CSPL_",
            "route_fail_cs35l41-load-protection-firmware-",
            "host_route_none",
            "mixer_open_fail_always",
    };
    for (const char* prefix : kPrefixes) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

void ExpectLines(std::vector<Fault>* faults) {
    for (Fault& fault : *faults) {
        auto line = ExpectedLines().find(fault.name);
        if (line != ExpectedLines().end()) fault.logs.push_back(line->second);
        if (StopsThePass(fault.name)) fault.pass = false;
    }
}

std::vector<Fault> AllFaults() {
    std::vector<Fault> faults;
    faults.push_back({"none", [](sim::Card&, sim::Host&) {}, {}});
    faults.push_back({"none_booted", [](sim::Card&, sim::Host&) {}, {}, 0, false});
    for (const reliability::TableControl& control : reliability::TableControls()) {
        const std::string name = control.name;
        const bool record = name == "CAL_R" || name == "CAL_STATUS" || name == "CAL_CHECKSUM" ||
                            name == "CAL_AMBIENT";
        AddControlFaults(&faults, name, reliability::CardName(control, 0), control.alg != nullptr,
                         !record);
    }
    for (const std::string& name : reliability::OtherControlNames()) {
        AddControlFaults(&faults, name, name, name.find("DSP1 Protection") == 0, false);
    }
    // A path call fails only by an injected fault of the path itself: a control write failing
    // inside a path is logged by the route and the call returns 0, as on a device. The firmware
    // load's write is the one that matters: the amplifier's firmware stays off, the module sees
    // the paths succeed and its attempts miss the DSP controls.
    faults.push_back({"route_write_error_DSP1 Preload Switch",
                      [](sim::Card& card, sim::Host&) {
                          card.SetFail("DSP1 Preload Switch", sim::Card::Op::Write, EIO);
                      },
                      {"cs35l41_load_controls: Failed to get ctl from DSP1 Protection cd CAL_R, "
                       "retry_mixer_count:3"}});
    for (const char* path : kRoutePaths) {
        std::string p = path;
        faults.push_back({std::string("route_fail_") + path,
                          [p](sim::Card&, sim::Host& host) { host.SetRouteFail(p, -EIO); },
                          {}});
    }
    const std::pair<const char*, sim::PcmFault> kPcmFaults[] = {
            {"open_fail", sim::PcmFault::OpenFail},
            {"not_ready", sim::PcmFault::NotReady},
            {"start_fail", sim::PcmFault::StartFail},
    };
    for (unsigned int device : {0u, 1u}) {
        for (const auto& [label, fault] : kPcmFaults) {
            sim::PcmFault f = fault;
            faults.push_back(
                    {"pcm" + std::to_string(device) + "_" + label,
                     [device, f](sim::Card& card, sim::Host&) { card.SetPcmFault(device, f); },
                     {}});
        }
    }
    for (int count : {1, 2, -1}) {
        faults.push_back(
                {"mixer_open_fail_" + (count < 0 ? std::string("always") : std::to_string(count)),
                 [count](sim::Card& card, sim::Host&) { card.SetMixerOpenFail(count); },
                 {}});
    }
    for (int32_t usecase : {UC_DEEP_BUFFER_PLAYBACK, UC_HOSTLESS_UL}) {
        faults.push_back(
                {"usecase_" + std::to_string(usecase) + "_missing",
                 [usecase](sim::Card&, sim::Host& host) { host.SetUsecase(usecase, std::nullopt); },
                 {}});
    }
    faults.push_back({"usecase_client_refused",
                      [](sim::Card&, sim::Host& host) {
                          host.SetEventClientFail(sim::Host::ClientKind::Usecase, -ENOMEM);
                      },
                      {"cs35l41_amp_init: -12 fail to allocate UC event"},
                      -ENOMEM});
    faults.push_back({"common_client_refused",
                      [](sim::Card&, sim::Host& host) {
                          host.SetEventClientFail(sim::Host::ClientKind::Common, -ENOSPC);
                      },
                      {"cs35l41_amp_init: -28 fail to allocate comm event"},
                      -ENOSPC});
    faults.push_back({"battery_throttle_refused",
                      [](sim::Card&, sim::Host& host) { host.SetThrottleRefuse(true); },
                      {}});
    faults.push_back({"thermal_refused",
                      [](sim::Card&, sim::Host& host) { host.SetThermalRefuse(true); },
                      {}});
    faults.push_back({"proximity_register_refused",
                      [](sim::Card&, sim::Host& host) { host.SetProximityRegisterFail(-EBUSY); },
                      {}});
    faults.push_back({"proximity_deregister_refused",
                      [](sim::Card&, sim::Host& host) { host.SetProximityDeregisterFail(-EBUSY); },
                      {}});
    faults.push_back({"host_route_none",
                      [](sim::Card&, sim::Host& host) { host.SetRouteAvailable(false); },
                      {}});
    faults.push_back({"host_mixer_none",
                      [](sim::Card&, sim::Host& host) { host.SetMixerAvailable(false); },
                      {}});
    faults.push_back({"host_notifier_none",
                      [](sim::Card&, sim::Host& host) { host.SetNotifierAvailable(false); },
                      {}});
    // Configurations that do not match the card.
    const auto none = [](sim::Card&, sim::Host&) {};
    Fault more_speakers{"four_speakers_on_two_amps", none, {}};
    more_speakers.args = "SpeakerNum=4,Rotation,AcousticShockProtection";
    more_speakers.logs = {"Failed to get ctl from L2 DSP Booted, retry_mixer_count:"};
    faults.push_back(more_speakers);
    Fault fewer_speakers{"one_speaker_on_two_amps", none, {}};
    fewer_speakers.args = "SpeakerNum=1,Rotation,AcousticShockProtection";
    faults.push_back(fewer_speakers);
    Fault four{"four_speakers_on_four_amps", none, {}};
    four.args = "SpeakerNum=4,Rotation,AcousticShockProtection";
    four.amps = 4;
    faults.push_back(four);
    Fault cs35l43_card{"cs35l41_arguments_on_cs35l43_card", none, {}};
    cs35l43_card.type = sim::AmpType::CS35L43;
    // No DSP controls at all: the process's retries are spent, then the passes run on what
    // there is.
    cs35l43_card.logs = {"Failed to get ctl from DSP1 Protection cd CAL_R, retry_mixer_count:3"};
    faults.push_back(cs35l43_card);
    Fault cs35l43{"cs35l43_arguments_on_cs35l43_card", none, {}};
    cs35l43.type = sim::AmpType::CS35L43;
    cs35l43.args = "SpeakerNum=2,Rotation,AcousticShockProtection,AmpName=cs35l43";
    cs35l43.pass = false;
    faults.push_back(cs35l43);
    ExpectLines(&faults);
    return faults;
}

class FaultSweep : public reliability::LifecycleRig, public ::testing::WithParamInterface<Fault> {};

TEST_P(FaultSweep, LifecycleSurvivesAndReleasesEverything) {
    const Fault& fault = GetParam();
    sim::CardLayout layout;
    layout.amps = fault.amps != 0 ? fault.amps : 2;
    layout.type = fault.type;
    layout.firmware_booted = !fault.cold;
    MakeRig(layout);
    PlaceCalFile(reliability::GoodCalRecords());
    fault.inject(card(), host());
    const int threads = reliability::ThreadCount();
    const size_t since = Mark();

    LifecycleResult result = RunLifecycle(fault.args.empty() ? kArgs : fault.args.c_str(), 10000);

    EXPECT_EQ(result.init, fault.init);
    if (result.init == 0) {
        EXPECT_TRUE(result.ready) << "bring-up did not end";
        EXPECT_EQ(result.passed, fault.pass);
        EXPECT_GT(result.dump_bytes, 0);
        EXPECT_EQ(result.deinit, 0);
    }
    for (const std::string& line : fault.logs) EXPECT_TRUE(LoggedProblem(line)) << line;
    ExpectAllReleased(since, threads);

    if (getenv("SPK_SWEEP_VERBOSE") != nullptr) {
        printf("CASE %s passed=%d\n", fault.name.c_str(), result.passed);
        for (const sim::LogLine& line : log().Lines()) {
            if (line.prio >= ANDROID_LOG_WARN) {
                printf("  %d %s: %s\n", line.prio, line.tag.c_str(), line.msg.c_str());
            }
        }
    }
}

// A misspelt entry in the table of expected lines would silently check nothing.
TEST(FaultSweepTable, EveryExpectedLineBelongsToACase) {
    std::vector<Fault> faults = AllFaults();
    for (const auto& [name, line] : ExpectedLines()) {
        bool found = false;
        for (const Fault& fault : faults) found = found || fault.name == name;
        EXPECT_TRUE(found) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSweep, ::testing::ValuesIn(AllFaults()),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return TestName(info.param.name);
                         });

}  // namespace
