// The workstation's <cutils/trace.h>: markers reach the run's trace with the calling thread's
// name, ATRACE_TAG_NEVER records nothing, and a thread that renames itself or reuses an earlier
// thread's id is named afresh.
#define ATRACE_TAG ATRACE_TAG_AUDIO
#include <cutils/trace.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "sim/trace.h"

namespace {

class TraceMarkers : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::trace::SetEnabled(true);
        sim::trace::Reset();
    }
    // "ev name" per event since SetUp (name empty for events without one).
    static std::vector<std::string> Events() {
        std::vector<std::string> out;
        for (const sim::trace::Event& e : sim::trace::Snapshot()) {
            out.push_back(e.ev + " " + e.Str("name", "-"));
        }
        return out;
    }
};

TEST_F(TraceMarkers, BeginAndEndCarryTheNameAndTheThread) {
    std::thread worker([] {
        pthread_setname_np(pthread_self(), "marker-worker");
        ATRACE_BEGIN("outer");
        ATRACE_BEGIN("inner");
        ATRACE_END();
        ATRACE_END();
        atrace_begin(ATRACE_TAG_AUDIO, nullptr);
        atrace_end(ATRACE_TAG_AUDIO);
    });
    worker.join();
    const std::vector<std::string> expected = {"thread.name marker-worker",
                                               "atrace.begin outer",
                                               "atrace.begin inner",
                                               "atrace.end -",
                                               "atrace.end -",
                                               "atrace.begin ",
                                               "atrace.end -"};
    EXPECT_EQ(Events(), expected);
    int tid = sim::trace::Snapshot().front().tid;
    for (const sim::trace::Event& e : sim::trace::Snapshot()) EXPECT_EQ(e.tid, tid) << e.ev;
}

TEST_F(TraceMarkers, TagNeverRecordsNothing) {
    atrace_begin(ATRACE_TAG_NEVER, "hidden");
    atrace_end(ATRACE_TAG_NEVER);
    EXPECT_TRUE(Events().empty());
}

TEST_F(TraceMarkers, ARenamedThreadIsNamedAgainOnlyWhenItsNameChanged) {
    std::thread worker([] {
        pthread_setname_np(pthread_self(), "first-name");
        sim::trace::Emit("probe").Emit();
        ATRACE_BEGIN("a");
        ATRACE_END();
        pthread_setname_np(pthread_self(), "second-name");
        ATRACE_BEGIN("b");
        ATRACE_END();
    });
    worker.join();
    const std::vector<std::string> expected = {
            "thread.name first-name",  "probe -",        "atrace.begin a", "atrace.end -",
            "thread.name second-name", "atrace.begin b", "atrace.end -"};
    EXPECT_EQ(Events(), expected);
}

// The trace names a thread by the name SetThreadName gave it, in full; the kernel keeps only 15
// characters of it, which is no change of name.
TEST_F(TraceMarkers, ALongTraceNameIsNotTakenForARename) {
    std::thread worker([] {
        sim::trace::SetThreadName("host-event-thread-0");
        ATRACE_BEGIN("a");
        ATRACE_END();
    });
    worker.join();
    const std::vector<std::string> expected = {"thread.name host-event-thread-0", "atrace.begin a",
                                               "atrace.end -"};
    EXPECT_EQ(Events(), expected);
}

}  // namespace
