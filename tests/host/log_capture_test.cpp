// sim::LogCapture: liblog and libbase lines with their priority, tag and text, DEBUG included,
// the trace "log" events and the echo.
#define LOG_TAG "spk_log_test"
#include <android-base/logging.h>
#include <gtest/gtest.h>
#include <log/log.h>

#include <thread>

#include "sim/host.h"
#include "sim/trace.h"

namespace {

TEST(LogCaptureTest, LiblogLinesArriveWithPriorityTagAndText) {
    // Lines are kept while a capture exists, so it is created before the first log call.
    sim::LogCapture capture;
    ALOGD("%s: debug %d", "Fn", 1);
    ALOGI("info");
    ALOGW("warn %u", 3u);
    ALOGE("error");
    // Names its tag in the call, in place of the LOG_TAG that the ALOG macros above take.
    __android_log_print(ANDROID_LOG_INFO, "other_tag", "tagged %s", "text");
    std::vector<sim::LogLine> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 5u);
    // Expected lines in the order written. msg is the text after formatting, so "%s: debug %d"
    // with "Fn" and 1 becomes "Fn: debug 1".
    const struct {
        int prio;
        const char* tag;
        const char* msg;
    } expected[] = {{3, "spk_log_test", "Fn: debug 1"},
                    {4, "spk_log_test", "info"},
                    {5, "spk_log_test", "warn 3"},
                    {6, "spk_log_test", "error"},
                    {4, "other_tag", "tagged text"}};
    for (size_t n = 0; n < lines.size(); ++n) {
        EXPECT_EQ(lines[n].prio, expected[n].prio) << n;
        EXPECT_EQ(lines[n].tag, expected[n].tag) << n;
        EXPECT_EQ(lines[n].msg, expected[n].msg) << n;
        // The lines were written on this thread, and the capture numbers threads in the same way
        // as the trace.
        EXPECT_EQ(lines[n].tid, sim::trace::CurrentTid()) << n;
    }
}

TEST(LogCaptureTest, LibbaseLinesArriveOnceEach) {
    sim::LogCapture capture;
    LOG(ERROR) << "base error " << 4;
    LOG(DEBUG) << "base debug";
    // A newline inside one libbase message splits it into two lines, so these three statements
    // give four.
    LOG(INFO) << "first\nsecond";
    std::vector<sim::LogLine> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].prio, 6);
    EXPECT_EQ(lines[0].msg, "base error 4");
    EXPECT_EQ(lines[1].prio, 3);
    EXPECT_EQ(lines[1].msg, "base debug");
    EXPECT_EQ(lines[2].msg, "first");
    EXPECT_EQ(lines[3].msg, "second");
    EXPECT_EQ(capture.CountOf("base error 4", 6), 1);
}

TEST(LogCaptureTest, FindsLinesByExactTextPriorityAndTag) {
    sim::LogCapture capture;
    // Gives the same text as the plain line below but at another priority, so matching works on
    // the formatted result. Without a priority both count, giving 2; asking for warnings gives 1.
    ALOGW("%s: ret: %d", "step", -22);
    ALOGI("step: ret: -22");
    EXPECT_EQ(capture.CountOf("step: ret: -22"), 2);
    EXPECT_EQ(capture.CountOf("step: ret: -22", ANDROID_LOG_WARN), 1);
    EXPECT_EQ(capture.CountOf("step: ret: -22", ANDROID_LOG_WARN, "spk_log_test"), 1);
    EXPECT_EQ(capture.CountOf("step: ret: -22", ANDROID_LOG_WARN, "other"), 0);
    EXPECT_FALSE(capture.Contains("step: ret:"));  // whole text only
    // A mark is the number of lines so far. CountSince from here finds just the next line,
    // although the same text now stands three times in the capture.
    size_t mark = capture.Count();
    ALOGI("step: ret: -22");
    EXPECT_EQ(capture.CountSince(mark, "step: ret: -22"), 1);
    capture.Clear();
    EXPECT_EQ(capture.Count(), 0u);
}

TEST(LogCaptureTest, EachLineIsTracedAndEchoed) {
    sim::LogCapture capture;
    std::vector<std::string> echoed;
    // Builds one string for each line: the priority's letter, the tag and the text, so a debug
    // line starts with D.
    capture.SetEcho([&](const sim::LogLine& line) {
        echoed.push_back(std::string(sim::LogPrioLetter(line.prio)) + " " + line.tag + ": " +
                         line.msg);
    });
    size_t mark = sim::trace::Count();
    ALOGD("traced \"quoted\"");
    // Turns off the echo alone. The next line is still captured and traced, which is why one line
    // is echoed and two are in the trace.
    capture.SetEcho(nullptr);
    ALOGI("not echoed");
    EXPECT_EQ(echoed, (std::vector<std::string>{"D spk_log_test: traced \"quoted\""}));
    std::vector<sim::trace::Event> logs;
    for (auto& e : sim::trace::Snapshot(mark)) {
        if (e.ev == "log") logs.push_back(e);
    }
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].Int("prio"), 3);
    EXPECT_EQ(logs[0].Str("tag"), "spk_log_test");
    // Str gives back the text with plain quotes, not the escaped form used in JSON.
    EXPECT_EQ(logs[0].Str("msg"), "traced \"quoted\"");
}

TEST(LogCaptureTest, WaitsForALineFromAnotherThread) {
    sim::LogCapture capture;
    size_t mark = capture.Count();
    std::thread writer([] { ALOGW("%s: ret: %d", "worker", 0); });
    // The mark was taken before the thread started, so the line is found even if it was written
    // before this wait began.
    EXPECT_TRUE(capture.WaitForLine("worker: ret: 0", 10000, ANDROID_LOG_WARN, "", mark));
    writer.join();
    EXPECT_FALSE(capture.WaitForLine("never written", 1, -1, "", mark));
    std::vector<sim::LogLine> lines = capture.Lines(mark);
    ASSERT_EQ(lines.size(), 1u);
    // The line carries the id of the thread that wrote it, not of the one that waited for it.
    EXPECT_NE(lines[0].tid, sim::trace::CurrentTid());
}

TEST(LogCaptureTest, DestructionRestoresTheDefaults) {
    {
        sim::LogCapture capture;
        ALOGI("captured");
        EXPECT_EQ(capture.Count(), 1u);
    }
    // Taken after the first capture is gone, so its own "captured" line is not among the events
    // examined.
    size_t mark = sim::trace::Count();
    ALOGD("after the capture");  // below the default minimum again: neither kept nor traced
    for (auto& e : sim::trace::Snapshot(mark)) EXPECT_NE(e.ev, "log");
    // A new capture can be set up after an earlier one has ended, and it starts empty: it counts
    // 1, not the line kept by the first.
    sim::LogCapture second;
    ALOGI("second capture");
    EXPECT_EQ(second.Count(), 1u);
}

}  // namespace
