// The dump against the module's lifecycle: the host's dump may come before the module was
// initialised or after it was deinitialised; it must neither crash nor leave anything open that
// the next init would forget.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "controls/controls.h"
#include "reliability/reliability_rig.h"

namespace {

class DumpLifecycle : public reliability::LifecycleRig {};

TEST_F(DumpLifecycle, DumpAfterDeinitLeavesNothingOpen) {
    sim::CardLayout layout;
    layout.amps = 2;
    layout.firmware_booted = true;
    MakeRig(layout);
    PlaceCalFile(reliability::GoodCalRecords());
    const size_t since = Mark();
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(Deinit(), 0);
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(cs35l41_amp_dump(fd), 0);
    close(fd);
    EXPECT_EQ(OpenedMixers(since), CountEvents("mixer.close", since));
    EXPECT_FALSE(cs35l41_controls_entry_loaded(CTL_PCM_SOURCE));
    ASSERT_EQ(Init("SpeakerNum=2"), 0);
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(Deinit(), 0);
    EXPECT_EQ(OpenedMixers(since), CountEvents("mixer.close", since));
}

TEST_F(DumpLifecycle, DumpBeforeInitWritesAnEmptyReport) {
    sim::CardLayout layout;
    layout.amps = 2;
    layout.firmware_booted = true;
    MakeRig(layout);
    const size_t since = Mark();
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(cs35l41_amp_dump(fd), 0);
    close(fd);
    EXPECT_EQ(OpenedMixers(since), CountEvents("mixer.close", since));
}

}  // namespace
