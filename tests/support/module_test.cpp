/*
 * Runs the module against a simulated card and host, and lets a test wait for what the module's
 * threads do instead of for a fixed time. SetUp starts watching the handle's condition; a test
 * then builds the card, the host and the calibration file, calls Init, and waits on the captured
 * log, the condition probe or the trace. Log lines and events are looked up from a position taken
 * earlier, so older ones do not count. TearDown stops the module before it destroys what the
 * module was given.
 */
#include "support/module_test.h"

#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>

#include "core/vendor_path.h"
#include "module/module.h"
#include "support/cond_wait_probe.h"

namespace spk {
namespace {

constexpr char kCalFile[] = "mnt/vendor/persist/audio/speaker.cal";
constexpr char kReadyPrefix[] = "cs35l41_apply_calibration_thread: ret: ";
constexpr char kHeartbeats[] = "persist.vendor.app.audio.metric.speaker.heartbeats";

void PutWord(std::string* out, uint32_t word) {
    // Lowest byte first, whatever the byte order of the machine: 0x12345678 is written as 78 56 34
    // 12.
    for (int n = 0; n < 4; ++n) out->push_back(static_cast<char>((word >> (8 * n)) & 0xFF));
}

// A helper used before its set-up is a mistake in the test itself: stop at once.
[[noreturn]] void Abort(const char* what) {
    fprintf(stderr, "spk::ModuleTest: %s\n", what);
    abort();
}

}  // namespace

bool MonitorInWait() {
    // Not while nobody is counted: a busy monitor thread (bring-up, a pass's loads) holds the
    // lock for long, and the caller polls.
    if (WatchedConditionState().waiters == 0) return false;
    // The look above was made without the lock and may be out of date. With the lock held, a
    // counted thread must have released it inside the real wait.
    pthread_mutex_lock(&g_handle.lock);
    bool queued = WatchedConditionState().waiters > 0;
    pthread_mutex_unlock(&g_handle.lock);
    return queued;
}

bool MonitorWaitDeadline(bool* monotonic, struct timespec* deadline) {
    if (WatchedConditionState().waiters == 0) return false;
    pthread_mutex_lock(&g_handle.lock);
    CondWaitState state = WatchedConditionState();
    pthread_mutex_unlock(&g_handle.lock);
    // The waiter may have left between the first look and the locked copy, so the count is tested
    // again. On false the two outputs are left untouched.
    if (state.waiters == 0 || !state.timed) return false;
    *monotonic = state.clock == CLOCK_MONOTONIC;
    *deadline = state.deadline;
    return true;
}

void ModuleTest::SetUp() {
    WatchCondition(&g_handle.cond);
    sim::trace::Reset();
    log_ = std::make_unique<sim::LogCapture>();
}

void ModuleTest::TearDown() {
    // Deinit passes the host's adev, so it has to run while the host exists; without the host_
    // test, host() would abort the program.
    if (initialized_ && host_) Deinit();
    host_.reset();
    if (card_) sim::Card::Unregister(card_->number());
    card_.reset();
    unsetenv(CS35L41_VENDOR_ROOT_ENV);
    root_.Reset();
    log_.reset();
}

sim::Card& ModuleTest::MakeCard(const sim::CardLayout& layout) {
    card_ = sim::Card::Create(kCard, layout);
    return *card_;
}

sim::Host& ModuleTest::MakeHost(const std::string& paths_xml) {
    // Destroys the old host first. The assignment alone would build the second one while the first
    // still exists.
    host_.reset();
    host_ = std::make_unique<sim::Host>(kCard, paths_xml);
    return *host_;
}

void ModuleTest::MakeRig(const sim::CardLayout& layout) {
    MakeCard(layout);
    MakeHost();
}

void ModuleTest::PlaceCalFile(const std::vector<SpeakerCalData>& records) {
    std::string bytes;
    for (const SpeakerCalData& r : records) {
        // This list fixes the order of the fields in the file: six words of four bytes, so two
        // records give 48 bytes.
        for (uint32_t word : {r.cal_r, r.cal_status, r.cal_checksum, r.cal_ambient, r.amp_pcm_gain,
                              r.digital_pcm_gain}) {
            PutWord(&bytes, word);
        }
    }
    PlaceCalBytes(bytes);
}

void ModuleTest::PlaceCalBytes(const std::string& bytes) {
    // A calibration file needs the same fresh root and variable as its absence does; the file is
    // then written under that root.
    NoCalFile();
    ASSERT_TRUE(root_.WriteFile(kCalFile, bytes)) << "cannot write the calibration file";
}

void ModuleTest::NoCalFile() {
    // A failed ASSERT returns from the function it stands in, which is why the calibration helpers
    // return void.
    ASSERT_FALSE(root_.Create().empty()) << "cannot create a temporary root";
    setenv(CS35L41_VENDOR_ROOT_ENV, root_.path().c_str(), 1);
}

int ModuleTest::Init(const char* args) {
    // Taken before the call, because the calibration thread may log its final line before init
    // returns.
    init_log_mark_ = log_->Count();
    int ret = cs35l41_amp_init(host().adev(), host().notifier(), nullptr, args);
    initialized_ = ret == 0;
    return ret;
}

int ModuleTest::InitWithoutAdev(const char* args) {
    init_log_mark_ = log_->Count();
    int ret = cs35l41_amp_init(nullptr, host_ ? host_->notifier() : nullptr, nullptr, args);
    // A refused call must not clear the flag of an earlier successful Init, or TearDown would
    // leave the module running.
    initialized_ = initialized_ || ret == 0;
    return ret;
}

int ModuleTest::Deinit() {
    // Cleared before the call and whatever its result, so that TearDown does not deinit a second
    // time.
    initialized_ = false;
    return cs35l41_amp_deinit(host().adev());
}

bool ModuleTest::WaitReady(int timeout_ms) {
    // Only the start of the message is compared, so the wait ends whatever result the thread
    // reports after the prefix. The timeout is given to each of the two waits in turn: with the
    // default, 10000 ms for the log line and 10000 ms for the monitor.
    bool ended = log_->WaitFor(
            [](const sim::LogLine& line) {
                return line.prio == ANDROID_LOG_WARN && line.tag == CS35L41_LOG_TAG &&
                       line.msg.rfind(kReadyPrefix, 0) == 0;
            },
            timeout_ms, init_log_mark_);
    if (!ended || !MonitorRuns()) return ended;
    return WaitMonitorWaiting(timeout_ms);
}

bool ModuleTest::MonitorRuns() const {
    // Without such a thread nobody would come to wait on the condition, and a wait for it could
    // only run into its timeout.
    return initialized_ && g_handle.monitor_thread_started && g_handle.amp_type == AMP_TYPE_CS35L41;
}

bool ModuleTest::WaitMonitorWaiting(int timeout_ms) {
    if (!MonitorRuns()) return false;
    return WaitUntil(MonitorInWait, timeout_ms);
}

int32_t ModuleTest::HandleState() {
    pthread_mutex_lock(&g_handle.lock);
    int32_t state = g_handle.state;
    pthread_mutex_unlock(&g_handle.lock);
    return state;
}

bool ModuleTest::WaitPass(size_t mark, int timeout_ms) {
    return WaitUntil(
            [&] {
                for (const sim::trace::Event& e : EventsSince("prop.set", mark)) {
                    // Other properties are set through the same kind of event, so the name has to
                    // match too.
                    if (e.Str("name") == kHeartbeats) return true;
                }
                return false;
            },
            timeout_ms);
}

std::vector<sim::trace::Event> ModuleTest::EventsSince(const std::string& ev, size_t since) const {
    std::vector<sim::trace::Event> out;
    for (sim::trace::Event& e : sim::trace::Snapshot(since)) {
        if (e.ev == ev) out.push_back(std::move(e));
    }
    return out;
}

int ModuleTest::CountEvents(const std::string& ev, size_t since) const {
    return static_cast<int>(EventsSince(ev, since).size());
}

bool ModuleTest::HasLog(const std::string& msg, int prio, const std::string& tag) const {
    return log_->Contains(msg, prio, tag);
}

int ModuleTest::CountLog(const std::string& msg, int prio, const std::string& tag,
                         size_t since) const {
    return log_->CountSince(since, msg, prio, tag);
}

std::vector<std::string> ModuleTest::LogMessages(const std::string& tag, size_t since) const {
    std::vector<std::string> out;
    for (const sim::LogLine& line : log_->Lines(since)) {
        if (tag.empty() || line.tag == tag) out.push_back(line.msg);
    }
    return out;
}

std::optional<sim::CtlValue> ModuleTest::Ctl(const std::string& name) const {
    return card().GetControl(name);
}

std::string ModuleTest::CtlText(const std::string& name) const {
    std::optional<sim::CtlValue> value = Ctl(name);
    return value ? value->ToString() : "<missing>";
}

sim::Card& ModuleTest::card() const {
    if (!card_) Abort("MakeCard() first");
    return *card_;
}

sim::Host& ModuleTest::host() const {
    if (!host_) Abort("MakeHost() first");
    return *host_;
}

}  // namespace spk
