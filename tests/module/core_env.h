// A simulated card and host for the module core's tests, with the log captured and the trace
// reset, and a small route configuration holding the paths the core applies.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controls/controls.h"
#include "module/amp_handle.h"
#include "module/module.h"
#include "module/vendor_path.h"
#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"

namespace core_test {

constexpr unsigned int kCard = 0;

// Paths the core and the calibration thread apply; each sets one harmless card control.
inline std::string DefaultPathsXml() {
    return R"(<mixer>
  <ctl name="Digital PCM Volume" value="0" />
  <path name="cs35l41-load-protection-firmware-start">
  </path>
  <path name="cs35l41-load-protection-firmware-end">
  </path>
  <path name="cs35l41-us-config">
  </path>
  <path name="hostless-ulC spk-vi">
  </path>
  <path name="speaker">
  </path>
  <path name="deep-buffer-playbackP">
  </path>
</mixer>
)";
}

inline int ThreadCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') count++;
    }
    closedir(dir);
    return count;
}

struct EnvOptions {
    int amps = 2;
    sim::AmpType type = sim::AmpType::CS35L41;
    bool firmware_booted = true;
    std::string paths_xml = DefaultPathsXml();
};

class CoreEnv {
  public:
    explicit CoreEnv(const EnvOptions& options = EnvOptions()) {
        sim::trace::Reset();
        sim::CardLayout layout;
        layout.amps = options.amps;
        layout.type = options.type;
        layout.firmware_booted = options.firmware_booted;
        card_ = sim::Card::Create(kCard, layout);
        char dir_template[] = "/tmp/core_env_XXXXXX";
        dir_ = mkdtemp(dir_template) ? dir_template : "/tmp";
        std::string xml = dir_ + "/mixer_paths.xml";
        std::ofstream(xml) << options.paths_xml;
        // No calibration file under this root: bring-up finds the running firmware and ends.
        setenv(CS35L41_VENDOR_ROOT_ENV, dir_.c_str(), 1);
        host_ = std::make_unique<sim::Host>(kCard, xml);
    }
    ~CoreEnv() {
        host_.reset();
        sim::Card::Unregister(kCard);
        std::string command = "rm -rf '" + dir_ + "'";
        if (system(command.c_str()) != 0) perror("rm");
    }

    sim::Card& card() { return *card_; }
    sim::Host& host() { return *host_; }
    sim::LogCapture& log() { return log_; }
    struct audio_device* adev() {
        return host_->adev();
    }
    const std::string& dir() const { return dir_; }

    int Init(const char* args) {
        return cs35l41_amp_init(adev(), host_->notifier(), nullptr, args);
    }
    int Deinit() { return cs35l41_amp_deinit(adev()); }

    // Until the calibration thread has ended (it sets STATE_READY and lets go of the lock).
    bool WaitReady(int timeout_ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            pthread_mutex_lock(&g_handle.lock);
            int32_t state = g_handle.state;
            pthread_mutex_unlock(&g_handle.lock);
            if (state != STATE_IDLE) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    int32_t State() {
        pthread_mutex_lock(&g_handle.lock);
        int32_t state = g_handle.state;
        pthread_mutex_unlock(&g_handle.lock);
        return state;
    }

    // Messages of the captured lines from index `from` on, optionally of one priority.
    std::vector<std::string> Messages(size_t from = 0, int prio = -1) const {
        std::vector<std::string> out;
        for (const sim::LogLine& line : log_.Lines(from)) {
            if (prio < 0 || line.prio == prio) out.push_back(line.msg);
        }
        return out;
    }

    // Trace events of one kind since `from`.
    static std::vector<sim::trace::Event> Events(const std::string& ev, size_t from = 0) {
        std::vector<sim::trace::Event> out;
        for (sim::trace::Event& event : sim::trace::Snapshot(from)) {
            if (event.ev == ev) out.push_back(std::move(event));
        }
        return out;
    }

  private:
    sim::LogCapture log_;
    std::shared_ptr<sim::Card> card_;
    std::unique_ptr<sim::Host> host_;
    std::string dir_;
};

inline bool AnyControlEntryLoaded() {
    for (uint32_t i = 0; i < CONTROL_COUNT; i++) {
        if (cs35l41_controls_entry_loaded(i)) return true;
    }
    return false;
}

}  // namespace core_test
