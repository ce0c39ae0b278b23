// The host's audio route: loaded from the route configuration, lent to the module through adev,
// changed by the host itself, and made to fail per path.
#include <audio_route/audio_route.h>
#include <gtest/gtest.h>

#include <fstream>

#include "host/host_rig.h"
#include "sim/card.h"
#include "sim/host.h"
#include "sim/trace.h"
#include "support/test_util.h"

namespace {

// Checks the route that the host builds from an XML file and hands to the module through adev.
// Each test first calls RemakeHost with a configuration, then uses the route either as the module
// does, through ModuleRoute() and the audio_route calls, or as the host does, through ApplyPath
// and ResetPath. Both ways meet the same injected path faults.
class HostRouteTest : public host_test::HostRig {
  protected:
    // The route the module would get.
    audio_route* ModuleRoute() { return host_->adev()->get_audio_route(host_->adev()); }
};

TEST_F(HostRouteTest, RouteIsLentToTheModuleUntilMadeUnavailable) {
    RemakeHost(spk::DefaultPathsXml());
    ASSERT_TRUE(host_->route_ok()) << host_->route_error();
    EXPECT_EQ(ModuleRoute(), host_->route());
    EXPECT_EQ(audio_route_apply_and_update_path(ModuleRoute(), "speaker"), 0);
    host_->SetRouteAvailable(false);
    EXPECT_EQ(ModuleRoute(), nullptr);
    host_->SetRouteAvailable(true);
    EXPECT_EQ(ModuleRoute(), host_->route());
}

TEST_F(HostRouteTest, HostAppliesAndResetsItsOwnPaths) {
    RemakeHost(spk::DefaultPathsXml());
    // Taken after RemakeHost, so events from building the host are left out.
    size_t mark = sim::trace::Count();
    EXPECT_EQ(host_->ApplyPath("speaker"), 0);
    EXPECT_EQ(host_->ResetPath("speaker"), 0);
    EXPECT_EQ(host_->ApplyPath("no such path"), -1);
    // Two, because the attempt on the unknown path is traced as well, although it returned -1.
    EXPECT_EQ(static_cast<int>(Events("route.apply", mark).size()), 2);
    EXPECT_EQ(static_cast<int>(Events("route.reset", mark).size()), 1);
}

TEST_F(HostRouteTest, PathFaultReachesTheModulesCallsCountTimes) {
    RemakeHost(spk::DefaultPathsXml());
    // The count is shared by apply and reset: one of each uses up the two failures, and the third
    // call succeeds.
    host_->SetRouteFail("speaker", -5, 2);
    EXPECT_EQ(audio_route_apply_and_update_path(ModuleRoute(), "speaker"), -5);
    EXPECT_EQ(audio_route_reset_and_update_path(ModuleRoute(), "speaker"), -5);
    EXPECT_EQ(audio_route_apply_and_update_path(ModuleRoute(), "speaker"), 0);
    // Without a count the fault stays until it is cleared with 0. A positive result is passed
    // through unchanged too.
    host_->SetRouteFail("speaker", 3);
    EXPECT_EQ(host_->ApplyPath("speaker"), 3);
    EXPECT_EQ(host_->ApplyPath("speaker"), 3);
    host_->SetRouteFail("speaker", 0);
    EXPECT_EQ(host_->ApplyPath("speaker"), 0);
}

TEST_F(HostRouteTest, MalformedConfigurationLeavesNoRouteAndSaysWhere) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    ASSERT_TRUE(dir.WriteFile("bad.xml", "<mixer>\n  <path name=\"x\">\n</mixer>\n"));
    RemakeHost(dir.path() + "/bad.xml");
    EXPECT_FALSE(host_->route_ok());
    EXPECT_EQ(ModuleRoute(), nullptr);
    EXPECT_EQ(host_->route_error().rfind(dir.path() + "/bad.xml:3:", 0), 0u)
            << host_->route_error();
    host_->SetRouteFail("speaker", -5);  // nothing to fail: ignored
    EXPECT_EQ(host_->ApplyPath("speaker"), -1);
}

TEST_F(HostRouteTest, MissingConfigurationLeavesNoRoute) {
    RemakeHost("/nonexistent/mixer_paths.xml");
    EXPECT_FALSE(host_->route_ok());
    EXPECT_NE(host_->route_error().find("/nonexistent/mixer_paths.xml"), std::string::npos);
}

}  // namespace
