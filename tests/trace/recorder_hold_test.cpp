// The recorder's claims: unbounded it keeps every event; bounded it lets go of the events before
// the lowest claim, while indices, the count and the threads seen stay those of the whole run.
#include <gtest/gtest.h>

#include <thread>

#include "sim/trace.h"

namespace {

class RecorderHold : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::trace::SetEnabled(true);
        sim::trace::SetBounded(false);
        sim::trace::Reset();
    }
    void TearDown() override {
        sim::trace::SetBounded(false);
        sim::trace::Reset();
    }
    static void EmitSteps(int from, int count) {
        for (int i = from; i < from + count; i++) sim::trace::Emit("step").Int("n", i).Emit();
    }
    // The step numbers held from index `from` on.
    static std::vector<int64_t> Steps(size_t from) {
        std::vector<int64_t> steps;
        for (const sim::trace::Event& e : sim::trace::Snapshot(from)) {
            if (e.ev == "step") steps.push_back(e.Int("n"));
        }
        return steps;
    }
};

TEST_F(RecorderHold, UnboundedKeepsEveryEventWithoutAClaim) {
    EmitSteps(0, 5);
    size_t count = sim::trace::Count();
    EXPECT_EQ(sim::trace::HeldCount(), count);
    EXPECT_EQ(sim::trace::FirstHeld(), 0u);
    EXPECT_EQ(Steps(0), (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

TEST_F(RecorderHold, BoundedLetsGoBeforeTheLowestClaimAndKeepsIndices) {
    EmitSteps(0, 3);
    size_t first = sim::trace::Count();
    sim::trace::Hold low(first);
    EmitSteps(3, 3);
    size_t second = sim::trace::Count();
    sim::trace::Hold high(second);
    EmitSteps(6, 3);
    sim::trace::SetBounded(true);
    // The lowest claim decides; indices stay those of the whole run.
    EXPECT_EQ(sim::trace::FirstHeld(), first);
    EXPECT_EQ(sim::trace::Count(), first + sim::trace::HeldCount());
    EXPECT_EQ(Steps(first), (std::vector<int64_t>{3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Steps(second), (std::vector<int64_t>{6, 7, 8}));
    for (const sim::trace::Event& e : sim::trace::Snapshot(second)) {
        EXPECT_GT(e.seq, second);  // seq is the index + 1
    }
    low.Release();
    EXPECT_EQ(sim::trace::FirstHeld(), second);
    EXPECT_EQ(Steps(0), (std::vector<int64_t>{6, 7, 8}));
    // A claim moved on lets go of what only it held.
    high.Set(sim::trace::Count() - 1);
    EXPECT_EQ(sim::trace::HeldCount(), 1u);
    EXPECT_EQ(Steps(0), (std::vector<int64_t>{8}));
}

TEST_F(RecorderHold, WithoutAClaimBoundedHoldsNothingButCountsOn) {
    sim::trace::SetBounded(true);
    EmitSteps(0, 4);
    EXPECT_EQ(sim::trace::HeldCount(), 0u);
    EXPECT_EQ(sim::trace::Count(), sim::trace::FirstHeld());
    EXPECT_GE(sim::trace::Count(), 4u);
    EXPECT_LE(sim::trace::PeakHeld(), 2u);  // an event and its thread's name at most
}

TEST_F(RecorderHold, AClaimAtTheCountKeepsTheNextEvents) {
    sim::trace::SetBounded(true);
    EmitSteps(0, 2);
    sim::trace::Hold since;
    size_t from = since.SetAtCount();
    EXPECT_EQ(from, sim::trace::Count());
    EmitSteps(2, 2);
    EXPECT_EQ(Steps(from), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(sim::trace::FirstHeld(), from);
}

TEST_F(RecorderHold, ThreadsLetGoAreStillCounted) {
    sim::trace::SetBounded(true);
    EmitSteps(0, 1);
    std::thread other([] { EmitSteps(1, 1); });
    other.join();
    EXPECT_EQ(sim::trace::HeldCount(), 0u);
    EXPECT_EQ(sim::trace::Threads().size(), 2u);
}

}  // namespace
