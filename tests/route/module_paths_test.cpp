// Our route configuration (data/mixer_paths.xml) on the simulated card: every path the module
// uses is there, applies and resets, and reaches the card; it loads on 1 to 4 amplifiers.
#include <set>

#include "route/route_fixture.h"

namespace route_test {
namespace {

// Drives the module's own route configuration against a simulated card and checks what arrives
// there. A test loads the file, applies or resets paths through the audio_route calls, then reads
// controls back with Ctl or compares the writes traced since a mark. The fixture provides a card
// of four amplifiers, and a test wanting another layout or starting state has to set it up before
// Load, because the route takes the card's values at that moment as its baseline. These prefixes
// begin the control names of the four amplifiers, in card order.
const char* const kPrefixes[] = {"", "R ", "L2 ", "R2 "};

class ModulePathsTest : public RouteTest {};

TEST_F(ModulePathsTest, LoadsWithoutWarningsOnFourAmplifiers) {
    ASSERT_NE(Load(ModulePathsXml()), nullptr);
    EXPECT_EQ(Warnings(), 0);
    for (const std::string& path : ModulePaths()) {
        EXPECT_TRUE(audio_route_sim::HasPath(route_.get(), path)) << path;
        EXPECT_TRUE(audio_route_sim::PathMissingControls(route_.get(), path).empty()) << path;
    }
}

// Takes the paths one at a time: note the card's values, apply, compare with what the path
// declares, reset, compare with the noted values. As each path is undone before the next begins,
// no two are applied together and a failure belongs to the path named in the trace.
TEST_F(ModulePathsTest, EveryModulePathAppliesAndResetsOnTheCard) {
    ASSERT_NE(Load(ModulePathsXml()), nullptr);
    for (const std::string& path : ModulePaths()) {
        SCOPED_TRACE(path);
        std::vector<audio_route_sim::PathControl> controls;
        ASSERT_TRUE(audio_route_sim::PathControls(route_.get(), path, &controls));
        // Without this an empty path would pass, as the loops below would have nothing to compare.
        ASSERT_FALSE(controls.empty());
        std::vector<std::string> before;
        // Has to be read before the apply; index i here pairs with controls[i] in the check after
        // the reset.
        for (const auto& control : controls) before.push_back(Ctl(control.name));

        ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), path.c_str()), 0);
        EXPECT_TRUE(audio_route_sim::PathApplied(route_.get(), path));
        for (const auto& control : controls) {
            // The next check compares the control's whole text, which fits only when the path sets
            // the control without picking single elements by id.
            EXPECT_TRUE(control.ids.empty()) << control.name;
            EXPECT_EQ(Ctl(control.name), control.value) << control.name;
        }

        ASSERT_EQ(audio_route_reset_and_update_path(route_.get(), path.c_str()), 0);
        EXPECT_FALSE(audio_route_sim::PathApplied(route_.get(), path));
        for (size_t i = 0; i < controls.size(); ++i) {
            EXPECT_EQ(Ctl(controls[i].name), before[i]) << controls[i].name;
        }
    }
}

TEST_F(ModulePathsTest, FirmwarePairBootsEveryAmplifier) {
    ASSERT_NE(Load(ModulePathsXml()), nullptr);
    // Shows that the boot seen below comes from the two paths and was not there from the start.
    ASSERT_FALSE(card_->FirmwareBooted());
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(),
                                                "cs35l41-load-protection-firmware-start"),
              0);
    ASSERT_EQ(
            audio_route_apply_and_update_path(route_.get(), "cs35l41-load-protection-firmware-end"),
            0);
    for (const char* prefix : kPrefixes) {
        EXPECT_EQ(Ctl(std::string(prefix) + "DSP Booted"), "1") << prefix;
        EXPECT_EQ(Ctl(std::string(prefix) + "DSP1 Firmware"), "Protection") << prefix;
    }
    // Amplifier indexes count from 0, so 3 is the fourth one.
    EXPECT_TRUE(card_->HasControl(sim::DspControlName(3, "cd", "CAL_SET_STATUS")));
}

// A firmware selection the card already shows when the route starts is not written by the start
// path: it switches only the preload off, where the card has it on, and the end path on again.
TEST_F(ModulePathsTest, FirmwareTheCardAlreadySelectsIsNotWrittenAgain) {
    // These settings come before Load on purpose: the route compares against the card's state at
    // init, so the same values set afterwards would go unnoticed.
    for (const char* prefix : kPrefixes) {
        ASSERT_EQ(card_->SetControl(std::string(prefix) + "DSP1 Firmware", {"Protection"}), 0);
    }
    ASSERT_EQ(card_->SetControl("R DSP1 Preload Switch", {"1"}), 0);
    ASSERT_NE(Load(ModulePathsXml()), nullptr);
    size_t mark = sim::trace::Count();
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(),
                                                "cs35l41-load-protection-firmware-start"),
              0);
    // Of the controls the start path sets, only the "R " preload differs from its target: the
    // firmware selections already match and the other preloads are already 0.
    EXPECT_EQ(TextOf(WritesSince(mark)), std::vector<std::string>{"R DSP1 Preload Switch=0"});
    // A fresh mark keeps the start path's single write out of the next comparison.
    mark = sim::trace::Count();
    ASSERT_EQ(
            audio_route_apply_and_update_path(route_.get(), "cs35l41-load-protection-firmware-end"),
            0);
    EXPECT_EQ(TextOf(WritesSince(mark)),
              (std::vector<std::string>{"DSP1 Preload Switch=1", "R DSP1 Preload Switch=1",
                                        "L2 DSP1 Preload Switch=1", "R2 DSP1 Preload Switch=1"}));
    EXPECT_TRUE(card_->FirmwareBooted());
}

// The file's initial values are the card's power-on values: a fresh card gets no write at all,
// and a card left in another state gets back just what differs, in the card's order.
TEST_F(ModulePathsTest, InitWritesOnlyTheInitialValuesTheCardDiffersFrom) {
    ASSERT_NE(Load(ModulePathsXml()), nullptr);
    EXPECT_TRUE(WritesSince(load_mark_).empty());
    // Load creates the new route before it frees the old one, so without this the first route
    // would still be open while the second starts.
    route_.reset();
    ASSERT_EQ(card_->SetControl("KiV DL Deep Buffer Switch", {"1"}), 0);
    ASSERT_EQ(card_->SetControl("R2 ASP RX2 Slot", {"3"}), 0);
    ASSERT_EQ(card_->SetControl("L2 ASP TX1 Source", {"VMON"}), 0);
    ASSERT_EQ(card_->SetControl("DSP1 Firmware", {"Diagnostic"}), 0);
    ASSERT_NE(Load(ModulePathsXml()), nullptr);
    // The three writes follow the card's order, not the order in which the values were disturbed
    // above. The trace shows an enum by index, so the source appears as 0 here and as "Zero"
    // through Ctl.
    EXPECT_EQ(TextOf(WritesSince(load_mark_)),
              (std::vector<std::string>{"L2 ASP TX1 Source=0", "R2 ASP RX2 Slot=1",
                                        "KiV DL Deep Buffer Switch=0"}));
    EXPECT_EQ(Ctl("R2 ASP RX2 Slot"), "1");
    EXPECT_EQ(Ctl("L2 ASP TX1 Source"), "Zero");
    EXPECT_EQ(Ctl("DSP1 Firmware"), "Diagnostic");  // not an initial value of the file
}

TEST_F(ModulePathsTest, SpeakerViTakesTheFeedbackPathAlong) {
    ASSERT_NE(Load(ModulePathsXml()), nullptr);
    // One call has to switch both the sources on the four amplifiers and the speaker VI control,
    // and one reset has to bring them back.
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "hostless-ulC spk-vi"), 0);
    for (const char* prefix : kPrefixes) {
        EXPECT_EQ(Ctl(std::string(prefix) + "ASP TX1 Source"), "VMON");
        EXPECT_EQ(Ctl(std::string(prefix) + "ASP TX2 Source"), "IMON");
    }
    EXPECT_EQ(Ctl("KiV UL Speaker VI Switch"), "1");
    ASSERT_EQ(audio_route_reset_and_update_path(route_.get(), "hostless-ulC spk-vi"), 0);
    EXPECT_EQ(Ctl("R ASP TX1 Source"), "Zero");
    EXPECT_EQ(Ctl("KiV UL Speaker VI Switch"), "0");
}

// The ultrasound path holds the 270 degree layout: a rotation change while it runs does not
// undo the slots it set.
TEST_F(ModulePathsTest, UltrasoundKeepsItsLayoutWhenTheOldRotationIsReset) {
    ASSERT_NE(Load(ModulePathsXml()), nullptr);
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "cs35l41-rotation-270"), 0);
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "cs35l41-us-config"), 0);
    ASSERT_EQ(audio_route_reset_and_update_path(route_.get(), "cs35l41-rotation-270"), 0);
    EXPECT_EQ(Ctl("L2 ASP RX2 Slot"), "1");
    // This slot's initial value is 1, as the last reset below shows, so 0 proves that the
    // ultrasound path still holds it after the rotation path let go.
    EXPECT_EQ(Ctl("R ASP RX2 Slot"), "0");
    EXPECT_EQ(Ctl("KiV Ultrasound Switch"), "1");
    ASSERT_EQ(audio_route_reset_and_update_path(route_.get(), "cs35l41-us-config"), 0);
    EXPECT_EQ(Ctl("R ASP RX2 Slot"), "1");
    EXPECT_EQ(Ctl("KiV Ultrasound Switch"), "0");
}

struct LayoutCase {
    int amps;
    sim::AmpType type;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.amps << " x " << sim::AmpTypeName(c.type);
}

class ModulePathsLayoutTest : public RouteTest, public ::testing::WithParamInterface<LayoutCase> {};

// On fewer amplifiers only the absent amplifiers' controls are skipped, each with one warning,
// and every path still applies.
TEST_P(ModulePathsLayoutTest, LoadsWithSkippedControlsOnly) {
    // Replaces the four-amplifier card from SetUp under the same card number, which has to happen
    // before the route opens it.
    MakeCard(GetParam().amps, GetParam().type);
    ASSERT_NE(Load(ModulePathsXml()), nullptr);
    std::set<std::string> absent;
    // Builds the expected set from seven control names per absent amplifier: 21 for one amplifier,
    // 14 for two, 7 for three and none for four. A further per-amplifier control in the
    // configuration must be added to the list, or the warning count no longer agrees.
    for (int amp = GetParam().amps; amp < 4; ++amp) {
        for (const char* name : {"AMP PCM Gain", "ASP RX1 Slot", "ASP RX2 Slot", "ASP TX1 Source",
                                 "ASP TX2 Source", "DSP1 Preload Switch", "DSP1 Firmware"}) {
            absent.insert(sim::AmpControlName(amp, name));
        }
    }
    EXPECT_EQ(Warnings(), static_cast<int>(absent.size()));
    for (const std::string& name : absent) {
        // The quotes belong to the search text; without them "DSP1 Firmware" style names could
        // also match inside longer, prefixed ones.
        EXPECT_EQ(LinesContaining("Control '" + name + "' doesn't exist - skipping", 5), 1) << name;
    }
    for (const std::string& path : ModulePaths()) {
        EXPECT_EQ(audio_route_apply_and_update_path(route_.get(), path.c_str()), 0) << path;
        EXPECT_EQ(audio_route_reset_and_update_path(route_.get(), path.c_str()), 0) << path;
    }
    // An empty text is found in any message, so this counts each priority 6 line and demands that
    // there are none.
    EXPECT_EQ(LinesContaining("", 6), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ModulePathsLayoutTest,
                         ::testing::Values(LayoutCase{1, sim::AmpType::CS35L41},
                                           LayoutCase{2, sim::AmpType::CS35L41},
                                           LayoutCase{3, sim::AmpType::CS35L41},
                                           LayoutCase{4, sim::AmpType::CS35L41},
                                           LayoutCase{1, sim::AmpType::CS35L43},
                                           LayoutCase{2, sim::AmpType::CS35L43},
                                           LayoutCase{4, sim::AmpType::CS35L43}));

}  // namespace
}  // namespace route_test
