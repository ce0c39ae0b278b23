// Shared pieces of the reliability tests: the process's resource counts, the card names of the
// controls the module touches, and one full lifecycle of the module on the fixture's rig.
// Header-only: each test file is its own executable.
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/amp_handle.h"
#include "host/audio_hal.h"
#include "host/battery_throttle.h"
#include "host/playback_thermal.h"
#include "module/module.h"
#include "sim/card.h"
#include "support/module_test.h"

namespace reliability {

inline int CountDirEntries(const char* path) {
    DIR* dir = opendir(path);
    if (dir == nullptr) return -1;
    int count = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') count++;
    }
    closedir(dir);
    return count - 1;  // the directory stream's own descriptor, for /proc/self/fd
}

// Entries of /proc/self/fd (without the one used to list them) and of /proc/self/task.
inline int OpenFdCount() {
    return CountDirEntries("/proc/self/fd");
}
inline int ThreadCount() {
    return CountDirEntries("/proc/self/task") + 1;
}

// Resident pages (/proc/self/statm, second field); -1 when unreadable.
inline long ResidentPages() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    long size = 0, resident = -1;
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
    fclose(f);
    return resident;
}

// The table's short names in the module's order, with the DSP algorithm of each (null for the
// amplifier's own controls).
struct TableControl {
    const char* name;
    const char* alg;
};
inline const std::vector<TableControl>& TableControls() {
    static const std::vector<TableControl> controls = {
            {"CAL_R", "cd"},
            {"CAL_STATUS", "cd"},
            {"CAL_CHECKSUM", "cd"},
            {"CAL_AMBIENT", "cd"},
            {"CAL_SET_STATUS", "cd"},
            {"Main AMP Enable Switch", nullptr},
            {"DSP Booted", nullptr},
            {"PCM Source", nullptr},
            {"Hibernate Force Wake", nullptr},
            {"RTLOG_VARIABLE", "cd"},
            {"RTLOG_ENABLE", "cd"},
            {"RTLOG_COUNT", "cd"},
            {"RTLOG_STATE", "cd"},
            {"RTLOG_DATA", "cd"},
            {"BDLOG_MAX_TEMP", "cd"},
            {"BDLOG_MAX_EXC", "cd"},
            {"BDLOG_OVER_TEMP_COUNT", "cd"},
            {"BDLOG_OVER_EXC_COUNT", "cd"},
            {"BDLOG_ABNORMAL_MUTE", "cd"},
            {"HALO_HEARTBEAT", "400a4"},
            {"CSPL_STATE", "cd"},
            {"CSPL_ERRORNO", "cd"},
            {"CSPL_COMMAND", "cd"},
            {"ENABLE_FULL_US_BYPASS", "400a4"},
            {"CH_BAL", "cd"},
    };
    return controls;
}

// The card's name of a table control of amplifier amp, composed with the card's own helpers.
inline std::string CardName(const TableControl& control, int amp) {
    if (control.alg == nullptr) return sim::AmpControlName(amp, control.name);
    return sim::DspControlName(amp, control.alg, control.name);
}

// The other controls the module uses: the services' ones on amplifier 0 and the card-level one.
inline const std::vector<std::string>& OtherControlNames() {
    static const std::vector<std::string> names = {
            "KiV Speaker Mixer ASP Mode",
            "Boost Peak Current Limit",
            "Digital PCM Volume",
            "PCM Soft Ramp",
            sim::DspControlName(0, "cd", "SPK_OUTPUT_POWER"),
    };
    return names;
}

// Two good calibration records (CAL_R non-zero, checksum CAL_R + CAL_STATUS).
inline std::vector<SpeakerCalData> GoodCalRecords() {
    return {{0x286e, 1, 0x286f, 0x19, 0xa, 0x331}, {0x2900, 1, 0x2901, 0x19, 0xa, 0x331}};
}

// What one lifecycle saw.
struct LifecycleResult {
    int init = 0;           // init's result
    bool ready = false;     // bring-up ended within its bound
    bool passed = false;    // both playback starts were followed by a published health pass
    off_t dump_bytes = -1;  // length of the dump
    int deinit = -1;        // deinit's result (-1: not reached)
};

// The fixture with one full lifecycle: init with args, bring-up, a playback start and (bounded)
// pass, the playback stopped, ultrasound on and off, rotations, hibernate, a call with proximity
// readings, the battery and thermal services asked, a backend removal, the dump, deinit. Every
// wait is bounded only to catch a hang; no result depends on the time taken.
class LifecycleRig : public spk::ModuleTest {
  protected:
    LifecycleResult RunLifecycle(const char* args, int pass_wait_ms) {
        LifecycleResult result;
        result.init = Init(args);
        if (result.init != 0) return result;
        result.ready = WaitReady(20000);
        if (!result.ready) return result;

        size_t mark = Mark();
        host().DeliverCommon(COMMON_EVENT_BACKEND_START, 0);
        result.passed = WaitPass(mark, pass_wait_ms);
        // The pass publishes its last values after the property that ends WaitPass: the
        // lifecycle goes on once the monitor thread is back in its wait, so every run makes the
        // same calls.
        if (result.passed) WaitMonitorWaiting(pass_wait_ms);
        host().DeliverCommon(COMMON_EVENT_BACKEND_STOP, 0);

        host().DeliverUsecase(USECASE_EVENT_PRE_ACTIVE);
        host().DeliverCommon(COMMON_EVENT_ROTATION, 90);
        host().DeliverUsecase(USECASE_EVENT_POST_DEACTIVE);
        host().DeliverCommon(COMMON_EVENT_ROTATION, 180);
        host().DeliverCommon(COMMON_EVENT_HIBERNATE, 1);
        host().DeliverCommon(COMMON_EVENT_HIBERNATE, 0);

        host().DeliverCommon(COMMON_EVENT_PHONE_MODE, AUDIO_MODE_IN_CALL);
        mark = Mark();
        host().DeliverCommon(COMMON_EVENT_BACKEND_START, 1);
        // The call's playback makes a second pass; it is waited for like the first, so that
        // whether it runs does not depend on the timing of the events that follow.
        if (WaitPass(mark, pass_wait_ms)) {
            WaitMonitorWaiting(pass_wait_ms);
        } else {
            result.passed = false;
        }
        host().Proximity(1);
        host().Proximity(0);
        host().DeliverCommon(COMMON_EVENT_PHONE_MODE, 0);
        host().DeliverCommon(COMMON_EVENT_BACKEND_STOP, 1);
        host().DeliverCommon(COMMON_EVENT_BACKEND_REMOVE, 1);

        if (auto* battery = host().battery_control()) {
            battery->SetCurrentLimit(2.0f);
            battery->GetCurrentLimit();
        }
        if (auto* power = host().power_wrapper()) power->GetSpeakerPower();

        int fd = memfd_create("dump", 0);
        if (fd >= 0) {
            cs35l41_amp_dump(fd);
            struct stat st;
            if (fstat(fd, &st) == 0) result.dump_bytes = st.st_size;
            close(fd);
        }
        result.deinit = Deinit();
        return result;
    }

    // Nothing the module took is still held after deinit: event clients, services, proximity,
    // mixers and PCMs opened since trace index `since`, running playbacks, threads.
    void ExpectAllReleased(size_t since, int baseline_threads) {
        EXPECT_EQ(host().registered_event_clients(), 0);
        EXPECT_EQ(host().battery_control(), nullptr);
        EXPECT_EQ(host().power_wrapper(), nullptr);
        EXPECT_FALSE(host().proximity_registered());
        EXPECT_EQ(OpenedMixers(since), CountEvents("mixer.close", since));
        EXPECT_EQ(CountEvents("pcm.open", since), CountEvents("pcm.close", since));
        EXPECT_EQ(card().running_playbacks(), 0);
        EXPECT_EQ(g_handle.mixer, nullptr);
        EXPECT_EQ(g_handle.pcm_rx, nullptr);
        EXPECT_EQ(g_handle.pcm_tx, nullptr);
        EXPECT_TRUE(spk::WaitUntil([&] { return ThreadCount() == baseline_threads; }, 10000))
                << "threads: " << ThreadCount() << ", before init: " << baseline_threads;
    }

    // The last lines of the log, for the diagnosis of a hang.
    void PrintLastLines(size_t count) const {
        std::vector<sim::LogLine> lines = log().Lines();
        size_t from = lines.size() > count ? lines.size() - count : 0;
        for (size_t i = from; i < lines.size(); i++) {
            printf("  %d %d %s: %s\n", lines[i].tid, lines[i].prio, lines[i].tag.c_str(),
                   lines[i].msg.c_str());
        }
    }

    // Deinit on a helper thread. A release that has not returned after timeout_ms cannot be
    // recovered from inside the process: the failure is reported and the process ends at once
    // (the fixture's own tear-down would wait for the same locks). The bound only catches the
    // hang; nothing depends on the time deinit takes.
    int DeinitWithin(int timeout_ms) {
        std::atomic<bool> done{false};
        int ret = -1;
        std::thread deinit([&] {
            ret = Deinit();
            done = true;
        });
        if (!spk::WaitUntil([&] { return done.load(); }, timeout_ms)) {
            ADD_FAILURE() << "deinit has not returned: release hangs";
            PrintLastLines(40);
            fflush(stdout);
            fflush(stderr);
            _exit(1);
        }
        deinit.join();
        return ret;
    }

    // Mixer opens that succeeded (a failed open leaves nothing to close).
    int OpenedMixers(size_t since) const {
        int opened = 0;
        for (const sim::trace::Event& event : EventsSince("mixer.open", since)) {
            const sim::trace::Value* ok = event.Find("ok");
            if (ok == nullptr || ok->i != 0) opened++;
        }
        return opened;
    }

    // Whether a WARN or ERROR line of the module (any tag) contains text.
    bool LoggedProblem(const std::string& text) const {
        for (const sim::LogLine& line : log().Lines()) {
            if (line.prio >= ANDROID_LOG_WARN && line.msg.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace reliability
