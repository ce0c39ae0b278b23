// Two published route configurations of reference platforms, which no one on this project wrote,
// load on the simulated card: nothing of theirs exists on it, yet every path must apply and
// reset. Skipped when the shared data folder is absent.
#include "route/route_fixture.h"

namespace route_test {
namespace {

struct Config {
    const char* file;
    const char* playback_mixer;  // the control its "deep-buffer-playback" path sets
};

const Config kConfigs[] = {
        {"qcom-kona-mixer_paths.xml", "WSA_CDC_DMA_RX_0 Audio Mixer MultiMedia1"},
        {"qcom-sdm710-tasha-mixer_paths.xml", "SLIMBUS_0_RX Audio Mixer MultiMedia1"},
};

void PrintTo(const Config& c, std::ostream* os) {
    *os << c.file;
}

class RealConfigTest : public RouteTest, public ::testing::WithParamInterface<Config> {
  protected:
    std::string ConfigOrSkip() {
        std::string path = RealConfig(GetParam().file);
        if (!FileExists(path)) return "";
        return path;
    }
};

TEST_P(RealConfigTest, LoadsAndEveryPathAppliesAndResets) {
    std::string path = ConfigOrSkip();
    if (path.empty()) GTEST_SKIP() << "no " << GetParam().file;
    ASSERT_NE(Load(path), nullptr);
    std::vector<std::string> names = audio_route_sim::PathNames(route_.get());
    EXPECT_GT(names.size(), 600u);
    EXPECT_GT(Warnings(), 300);
    EXPECT_EQ(LinesContaining("", 6), 0);
    for (const std::string& name : names) {
        EXPECT_EQ(audio_route_apply_and_update_path(route_.get(), name.c_str()), 0) << name;
        EXPECT_TRUE(audio_route_sim::PathApplied(route_.get(), name)) << name;
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        EXPECT_EQ(audio_route_reset_and_update_path(route_.get(), name->c_str()), 0) << *name;
    }
}

// Both files define two paths twice; the first definition stays, the second is reported.
TEST_P(RealConfigTest, DuplicatedPathsAreReported) {
    std::string path = ConfigOrSkip();
    if (path.empty()) GTEST_SKIP() << "no " << GetParam().file;
    ASSERT_NE(Load(path), nullptr);
    EXPECT_EQ(LinesContaining("Path name 'incall_music_uplink afe-proxy' already exists", 5), 1);
    EXPECT_EQ(LinesContaining("Path name '", 5), 2);
    EXPECT_EQ(LinesContaining("path creation failed, please check if the path exists", 5), 2);
}

// With some of the file's controls present, its initial values reach the card, a path writes
// them, and its reset brings the initial values back.
TEST_P(RealConfigTest, ControlsTheCardHasAreDriven) {
    std::string path = ConfigOrSkip();
    if (path.empty()) GTEST_SKIP() << "no " << GetParam().file;
    const std::string mixer = GetParam().playback_mixer;
    ASSERT_EQ(card_->AddControl(mixer, sim::CtlType::Bool, 1), 0);
    ASSERT_EQ(card_->SetControl(mixer, {"1"}), 0);
    ASSERT_NE(Load(path), nullptr);
    EXPECT_EQ(Ctl(mixer), "0");
    std::vector<audio_route_sim::PathControl> controls;
    ASSERT_TRUE(audio_route_sim::PathControls(route_.get(), "deep-buffer-playback", &controls));
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].name, mixer);
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "deep-buffer-playback"), 0);
    EXPECT_EQ(Ctl(mixer), "1");
    ASSERT_EQ(audio_route_reset_and_update_path(route_.get(), "deep-buffer-playback"), 0);
    EXPECT_EQ(Ctl(mixer), "0");
}

INSTANTIATE_TEST_SUITE_P(Files, RealConfigTest, ::testing::ValuesIn(kConfigs));

class RealConfigSdm710Test : public RouteTest {};

// "deep-buffer-playback speaker-and-hdmi" refers to "deep-buffer-playback hdmi", which the file
// never defines, and to "deep-buffer-playback", which it does: the path keeps what it can.
TEST_F(RealConfigSdm710Test, PathWithAnUndefinedSubPathStillApplies) {
    std::string path = RealConfig("qcom-sdm710-tasha-mixer_paths.xml");
    if (!FileExists(path)) GTEST_SKIP() << "no " << path;
    ASSERT_EQ(card_->AddControl("SLIMBUS_0_RX Audio Mixer MultiMedia1", sim::CtlType::Bool, 1), 0);
    ASSERT_NE(Load(path), nullptr);
    const char* name = "deep-buffer-playback speaker-and-hdmi";
    EXPECT_EQ(audio_route_sim::PathMissingReferences(route_.get(), name),
              std::vector<std::string>{"deep-buffer-playback hdmi"});
    // Warned about once per path that refers to it.
    EXPECT_EQ(LinesContaining("unable to find sub path 'deep-buffer-playback hdmi'", 5), 2);
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), name), 0);
    EXPECT_EQ(Ctl("SLIMBUS_0_RX Audio Mixer MultiMedia1"), "1");
    ASSERT_EQ(audio_route_reset_and_update_path(route_.get(), name), 0);
    EXPECT_EQ(Ctl("SLIMBUS_0_RX Audio Mixer MultiMedia1"), "0");
}

}  // namespace
}  // namespace route_test
