// Test fixture for module tests (the test executables link the module's objects directly).
//
//   class MyTest : public spk::ModuleTest {};
//   TEST_F(MyTest, Works) {
//       MakeCard({.amps = 2});            // sim::CardLayout
//       MakeHost();                       // on data/mixer_paths.xml
//       PlaceCalFile({rec0, rec1});       // or PlaceCalBytes / NoCalFile
//       ASSERT_EQ(Init("SpeakerNum=2"), 0);
//       ASSERT_TRUE(WaitReady());
//       size_t mark = Mark();
//       EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_BACKEND_START, 1), 0);
//       ASSERT_TRUE(WaitPass(mark));
//       EXPECT_TRUE(HasLog("...", ANDROID_LOG_WARN, "audio_hw_35l41"));
//   }
//
// SetUp starts a LogCapture and resets the trace. TearDown deinits the module if Init succeeded
// and Deinit was not called, then destroys the host, unregisters the card, removes the temporary
// vendor root and unsets AUDIO_SPK_VENDOR_ROOT. Waits take a timeout only to bound a hang; no
// test result may depend on how long they took.
#pragma once

// The log helpers take Android priorities (ANDROID_LOG_DEBUG 3 ... ANDROID_LOG_ERROR 6).
#include <android/log.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/amp_handle.h"
#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"
#include "support/test_util.h"

namespace spk {

// True when a thread is inside its wait on g_handle.cond with g_handle.lock released, so that a
// signal sent now under the lock reaches it (see support/cond_wait_probe.h). Takes the lock.
bool MonitorInWait();
// The deadline of that wait and whether it is on the monotonic clock; false when no thread is in
// a timed wait there.
bool MonitorWaitDeadline(bool* monotonic, struct timespec* deadline);

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Creates and registers card number kCard with that layout (replacing an earlier one).
    sim::Card& MakeCard(const sim::CardLayout& layout = {});
    // Creates the host on the card (MakeCard first) with that route configuration ("" for none).
    sim::Host& MakeHost(const std::string& paths_xml = DefaultPathsXml());
    // MakeCard then MakeHost.
    void MakeRig(const sim::CardLayout& layout = {});

    // Writes the records (24 bytes each, little-endian) as the calibration file under a fresh
    // temporary root and points AUDIO_SPK_VENDOR_ROOT at it.
    void PlaceCalFile(const std::vector<SpeakerCalData>& records);
    // The same with the file's exact bytes (for malformed files).
    void PlaceCalBytes(const std::string& bytes);
    // Points AUDIO_SPK_VENDOR_ROOT at a fresh empty root: the module finds no calibration file.
    void NoCalFile();
    // The temporary root ("" before any of the three above).
    const std::string& vendor_root() const { return root_.path(); }

    // cs35l41_amp_init(host's adev, host's notifier, null, args) and its result. args may be
    // null. The log mark at the call is kept for WaitReady.
    int Init(const char* args = "");
    // cs35l41_amp_init with a null adev (nothing else changes).
    int InitWithoutAdev(const char* args = "");
    // cs35l41_amp_deinit(host's adev) and its result.
    int Deinit();

    // Waits until the calibration thread of the last Init logged its final line (WARN, tag
    // "audio_hw_35l41", "cs35l41_apply_calibration_thread: ret: ...") and, when a CS35L41
    // monitor thread runs, until that thread waits for playback (WaitMonitorWaiting), so that a
    // backend start delivered next is not lost. False after timeout_ms.
    bool WaitReady(int timeout_ms = 10000);
    // Waits until the monitor thread waits on g_handle.cond (it only starts a pass on a signal
    // that comes while it waits: one sent while it is busy is lost). Use it between two passes.
    // False after timeout_ms, or at once when no CS35L41 monitor thread runs.
    bool WaitMonitorWaiting(int timeout_ms = 10000);
    // g_handle.state read under g_handle.lock.
    int32_t HandleState();
    // Waits until a trace "prop.set" of the heartbeats property appears at or after trace index
    // `mark` (a health pass has published). False after timeout_ms.
    bool WaitPass(size_t mark, int timeout_ms = 10000);

    // Trace position (the next event's index), for the counters below.
    size_t Mark() const { return sim::trace::Count(); }
    // Trace events of kind `ev` from index `since` on.
    std::vector<sim::trace::Event> EventsSince(const std::string& ev, size_t since) const;
    int CountEvents(const std::string& ev, size_t since) const;
    // Log position, for the since-variants of the log helpers.
    size_t LogMark() const { return log().Count(); }

    // Log lines whose whole message equals msg (prio -1 / tag "" match any).
    bool HasLog(const std::string& msg, int prio = -1, const std::string& tag = "") const;
    int CountLog(const std::string& msg, int prio = -1, const std::string& tag = "",
                 size_t since = 0) const;
    // Messages of the lines with that tag (all lines for ""), from index `since` on, in order.
    std::vector<std::string> LogMessages(const std::string& tag = "", size_t since = 0) const;

    // A control's current value as text (sim::CtlValue::ToString), or "<missing>".
    std::string CtlText(const std::string& name) const;
    std::optional<sim::CtlValue> Ctl(const std::string& name) const;

    sim::Card& card() const;
    sim::Host& host() const;
    sim::LogCapture& log() const { return *log_; }
    bool initialized() const { return initialized_; }

    static constexpr unsigned int kCard = 0;

  private:
    bool MonitorRuns() const;

    std::unique_ptr<sim::LogCapture> log_;
    std::shared_ptr<sim::Card> card_;
    std::unique_ptr<sim::Host> host_;
    TempDir root_;
    bool initialized_ = false;
    size_t init_log_mark_ = 0;
};

}  // namespace spk
