/*
 * Runs the module against a simulated card and times it by watching what it emits. Logger and
 * OnTrace turn one log line and one property write into growing counters under g_mu. Each wait
 * notes a counter first, sets the module going, then sleeps on g_cv until the counter passes the
 * noted value. The counters and the card number are shared by the whole process, so rigs must
 * follow one another, and InitAndWaitReady has to come before a pass.
 */
#include "bench_rig.h"

#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/amp_handle.h"
#include "core/vendor_path.h"
#include "module/module.h"

namespace spkbench {
namespace {

constexpr unsigned int kCard = 3;
const char kReady[] = "cs35l41_apply_calibration_thread: ret:";
const char kHeartbeats[] = "persist.vendor.app.audio.metric.speaker.heartbeats";

// Guards the two counters below and g_pass_mark. The counters are never reset, since a waiter only
// compares them with an earlier reading.
std::mutex g_mu;
std::condition_variable g_cv;
uint64_t g_ready_count = 0;
uint64_t g_pass_count = 0;

// Takes the place of the normal log output, so text is dropped after the check. The length leaves
// out the terminating NUL, which makes this a prefix match whatever value follows "ret:".
void Logger(const struct __android_logger_data*, const char* message) {
    if (strncmp(message, kReady, sizeof(kReady) - 1) == 0) {
        std::lock_guard<std::mutex> lock(g_mu);
        ++g_ready_count;
        g_cv.notify_all();
    }
}

void OnTrace(const sim::trace::Event& e) {
    if (e.ev == "prop.set" && e.Str("name") == kHeartbeats) {
        std::lock_guard<std::mutex> lock(g_mu);
        ++g_pass_count;
        g_cv.notify_all();
    }
}

// Writes the low byte first on any host: 0x2840 becomes 40 28 00 00.
void PutWord(FILE* f, uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    fwrite(b, 1, 4, f);
}

// With amps 0 the directory is made but speaker.cal is not, which is how a rig without a
// calibration file is set up.
std::string MakeCalRoot(int amps) {
    char tmpl[] = "/tmp/spk-bench-XXXXXX";
    std::string root = mkdtemp(tmpl) ? tmpl : "/tmp";
    std::string dir = root + "/mnt/vendor/persist/audio";
    std::string cmd = "mkdir -p " + dir;
    if (system(cmd.c_str()) != 0 || amps == 0) return root;
    FILE* f = fopen((dir + "/speaker.cal").c_str(), "wb");
    if (f == nullptr) return root;
    for (int i = 0; i < amps; ++i) {
        uint32_t cal_r = 0x2800 + 0x40 * i, status = 1;
        // The third word is the sum of the first two: for i = 1, 0x2840 + 1 = 0x2841.
        for (uint32_t w : {cal_r, status, cal_r + status, 0x1234u, 0x10u, 0x20u}) PutWord(f, w);
    }
    fclose(f);
    return root;
}

}  // namespace

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

int CountEvents(const std::string& ev, size_t since) {
    int n = 0;
    for (const sim::trace::Event& e : sim::trace::Snapshot(since)) n += e.ev == ev;
    return n;
}

Rig::Rig(const RigOptions& options) : options_(options) {
    __android_log_set_logger(Logger);
    __android_log_set_minimum_priority(ANDROID_LOG_WARN);
    sim::trace::Reset();
    sim::trace::SetListener(OnTrace);
    if (options_.args.empty()) {
        options_.args = "SpeakerNum=" + std::to_string(options_.amps) + ",Rotation";
        if (options_.type == sim::AmpType::CS35L43) options_.args += ",AmpName=cs35l43";
    }
    root_ = MakeCalRoot(options_.cal_file ? options_.amps : 0);
    setenv(CS35L41_VENDOR_ROOT_ENV, root_.c_str(), 1);
    sim::CardLayout layout;
    layout.amps = options_.amps;
    layout.type = options_.type;
    layout.firmware_booted = options_.firmware_booted;
    layout.extra_controls = options_.extra_controls;
    card_ = sim::Card::Create(kCard, layout);
    host_ = std::make_unique<sim::Host>(kCard, SPK_SOURCE_DIR "/data/mixer_paths.xml");
}

// The module is shut down first because it was given the host's device and notifier; the host and
// then the card go after it.
Rig::~Rig() {
    Deinit();
    host_.reset();
    sim::Card::Unregister(kCard);
    sim::trace::SetListener(nullptr);
    std::string cmd = "rm -rf " + root_;
    if (system(cmd.c_str()) != 0) fprintf(stderr, "bench: cannot remove %s\n", root_.c_str());
}

int Rig::InitAndWaitReady() {
    uint64_t before;
    {
        // Read before init, so a ready line logged before the wait begins still counts.
        std::lock_guard<std::mutex> lock(g_mu);
        before = g_ready_count;
    }
    double start = Now();
    int ret = cs35l41_amp_init(host_->adev(), host_->notifier(), nullptr, options_.args.c_str());
    if (ret != 0) return ret;
    initialized_ = true;
    std::unique_lock<std::mutex> lock(g_mu);
    g_cv.wait_for(lock, std::chrono::seconds(30), [&] { return g_ready_count > before; });
    lock.unlock();
    // Taken before the pause below, which therefore stays out of the figure.
    bring_up_seconds_ = Now() - start;
    // A playback start that comes before the monitor thread has first reached its wait starts no
    // pass (the signal is not remembered); give it the moment it needs after bring-up. Not usleep:
    // the module's usleep calls are the ones counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

// May be called early; the destructor's second call then does nothing, as after a failed init.
void Rig::Deinit() {
    if (!initialized_) return;
    cs35l41_amp_deinit(host_->adev());
    initialized_ = false;
}

static uint64_t g_pass_mark = 0;

void Rig::StartPass() {
    {
        // The lock ends before the delivery because OnTrace takes the same mutex.
        std::lock_guard<std::mutex> lock(g_mu);
        g_pass_mark = g_pass_count;
    }
    host_->DeliverCommon(COMMON_EVENT_BACKEND_START, 1);
}

void Rig::WaitPassEnd() {
    std::unique_lock<std::mutex> lock(g_mu);
    g_cv.wait_for(lock, std::chrono::seconds(30), [] { return g_pass_count > g_pass_mark; });
}

// Compares counters only, so it is also true before the first pass has been started.
bool Rig::PassRunning() const {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_pass_count == g_pass_mark;
}

double Rig::Pass() {
    double start = Now();
    StartPass();
    WaitPassEnd();
    double seconds = Now() - start;
    host_->DeliverCommon(COMMON_EVENT_BACKEND_STOP, 1);
    return seconds;
}

}  // namespace spkbench
