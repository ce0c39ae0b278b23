// The route layer on small configurations: value forms, nesting, reset order, shared controls,
// the pending calls, errors and what gets logged and traced.
#include <thread>

#include "route/route_fixture.h"

namespace route_test {
namespace {

// Adds seven plain controls to the simulated card and exercises the route layer on them with small
// configurations written inline. A test loads its XML, applies or resets paths, and checks three
// kinds of evidence: control values on the card, writes in the trace and lines in the log. Tables
// of cases feed the parameterized tests for accepted values, rejected values and broken files. A
// trace mark must be taken just before the calls whose writes are counted. Log priorities follow
// Android's numbering: 3 is debug, 5 a warning and 6 an error.
class RouteLayerTest : public RouteTest {
  protected:
    void SetUp() override {
        // Must come first, because it creates the card that the controls below are added to.
        RouteTest::SetUp();
        ASSERT_EQ(card_->AddControl("T A", sim::CtlType::Int, 1), 0);
        ASSERT_EQ(card_->AddControl("T B", sim::CtlType::Int, 1), 0);
        ASSERT_EQ(card_->AddControl("T C", sim::CtlType::Int, 1), 0);
        // Four elements, addressed by ids 0 to 3 in the configurations below.
        ASSERT_EQ(card_->AddControl("T Multi", sim::CtlType::Int, 4), 0);
        ASSERT_EQ(card_->AddControl("T Bytes", sim::CtlType::Bytes, 8), 0);
        ASSERT_EQ(card_->AddControl("T Bool", sim::CtlType::Bool, 1), 0);
        // The item order fixes the indexes: Off is 0, On is 1 and Auto is 2, so 3 is the first
        // index out of range.
        ASSERT_EQ(card_->AddControl("T Enum", sim::CtlType::Enum, 1, {"Off", "On", "Auto"}), 0);
    }
};

struct ValueCase {
    const char* ctl;  // the <ctl> element inside the path
    const char* control;
    // In the form Ctl returns: elements separated by blanks, bytes as hex digits run together, an
    // enum by its item name.
    const char* expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.ctl;
}

class RouteValueTest : public RouteLayerTest, public ::testing::WithParamInterface<ValueCase> {};

// Wraps the element in a path "p", applies it and reads the control back. The warning count also
// has to stay 0, so a value that arrives but draws a warning fails as well.
TEST_P(RouteValueTest, ValueReachesTheCard) {
    ASSERT_NE(LoadMixer(std::string("<path name=\"p\">") + GetParam().ctl + "</path>\n"), nullptr);
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    EXPECT_EQ(Ctl(GetParam().control), GetParam().expected);
    EXPECT_EQ(Warnings(), 0);
}

// A single number fills each element of a control, so "5" on four elements gives "5 5 5 5". An id
// picks one element and leaves the rest, so id 2 with -9 gives "0 0 -9 0". Bytes may come as one
// hex string or as separate 0x values; four values on eight bytes leave the last four at 0. An
// enum takes an item name or an index, so "1" selects On.
INSTANTIATE_TEST_SUITE_P(
        Forms, RouteValueTest,
        ::testing::Values(
                ValueCase{"<ctl name=\"T A\" value=\"42\"/>", "T A", "42"},
                ValueCase{"<ctl name=\"T A\" value=\"-7\"/>", "T A", "-7"},
                ValueCase{"<ctl name=\"T A\" value=\"0x20\"/>", "T A", "32"},
                ValueCase{"<ctl name=\"T Multi\" value=\"5\"/>", "T Multi", "5 5 5 5"},
                ValueCase{"<ctl name=\"T Multi\" value=\"1 -2 3 4\"/>", "T Multi", "1 -2 3 4"},
                ValueCase{"<ctl name=\"T Multi\" id=\"2\" value=\"-9\"/>", "T Multi", "0 0 -9 0"},
                ValueCase{"<ctl name=\"T Multi\" id=\"0\" value=\"1\"/>"
                          "<ctl name=\"T Multi\" id=\"3\" value=\"4\"/>",
                          "T Multi", "1 0 0 4"},
                ValueCase{"<ctl name=\"T Bytes\" value=\"0011223344556677\"/>", "T Bytes",
                          "0011223344556677"},
                ValueCase{"<ctl name=\"T Bytes\" value=\"0x00 0x40 0x0A 0xff\"/>", "T Bytes",
                          "00400aff00000000"},
                ValueCase{"<ctl name=\"T Bytes\" id=\"4\" value=\"0x7f\"/>", "T Bytes",
                          "000000007f000000"},
                ValueCase{"<ctl name=\"T Bool\" value=\"1\"/>", "T Bool", "1"},
                ValueCase{"<ctl name=\"T Enum\" value=\"Auto\"/>", "T Enum", "Auto"},
                ValueCase{"<ctl name=\"T Enum\" value=\"1\"/>", "T Enum", "On"}));

struct BadValueCase {
    const char* ctl;
    int prio;          // of the one line it gives; 0: none, as the platform library says nothing
    const char* text;  // that line's whole text
};

void PrintTo(const BadValueCase& c, std::ostream* os) {
    *os << c.ctl;
}

class RouteBadValueTest : public RouteLayerTest,
                          public ::testing::WithParamInterface<BadValueCase> {};

// A value that does not fit its control is skipped with the platform library's line for it (or
// none where that library says nothing); the rest of the path stays.
TEST_P(RouteBadValueTest, SkippedWithThePlatformLine) {
    // The good "T C" element stands after the bad one, so it shows that reading goes on past a
    // rejected value.
    ASSERT_NE(LoadMixer(std::string("<path name=\"p\">") + GetParam().ctl +
                        "<ctl name=\"T C\" value=\"3\"/></path>\n"),
              nullptr);
    // Stays empty for priority 0, so the comparison below then demands that nothing at all was
    // logged under the route's tag.
    std::vector<std::string> expected;
    if (GetParam().prio != 0) {
        expected.push_back(std::to_string(GetParam().prio) + " " + GetParam().text);
    }
    EXPECT_EQ(RouteLines(), expected);
    std::vector<audio_route_sim::PathControl> controls;
    ASSERT_TRUE(audio_route_sim::PathControls(route_.get(), "p", &controls));
    // Exactly one control may remain: the rejected one must leave no entry behind in the path.
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].name, "T C");
    EXPECT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    EXPECT_EQ(Ctl("T C"), "3");
}

// Several cases sit just past a limit: 4294967296 is 2 to the power 32, id 4 follows the last
// element 3, nine bytes on an eight-byte control make index 8 the first one out of range, and enum
// index 3 follows Auto at 2. "1 2" gives neither one value for the whole control nor the four it
// holds.
INSTANTIATE_TEST_SUITE_P(
        Forms, RouteBadValueTest,
        ::testing::Values(BadValueCase{"<ctl name=\"T A\" value=\"12abc\"/>", 0, ""},
                          BadValueCase{"<ctl name=\"T A\" value=\"\"/>", 0, ""},
                          BadValueCase{"<ctl name=\"T A\" value=\"4294967296\"/>", 0, ""},
                          BadValueCase{"<ctl name=\"T Multi\" value=\"1 2\"/>", 6,
                                       "expect 4 values but only 2 specified for ctl T Multi"},
                          BadValueCase{"<ctl name=\"T Multi\" id=\"4\" value=\"1\"/>", 5,
                                       "value id out of range for mixer ctl 'T Multi'"},
                          BadValueCase{"<ctl name=\"T Multi\" id=\"x\" value=\"1\"/>", 5,
                                       "value id out of range for mixer ctl 'T Multi'"},
                          BadValueCase{"<ctl name=\"T Bytes\" value=\"0xzz\"/>", 0, ""},
                          BadValueCase{"<ctl name=\"T Bytes\" value=\"001122334455667788\"/>", 6,
                                       "mixer index 8 is out of range for 'T Bytes'"},
                          BadValueCase{"<ctl name=\"T Enum\" value=\"Loud\"/>", 5,
                                       "unknown enum value string Loud for ctl T Enum"},
                          BadValueCase{"<ctl name=\"T Enum\" value=\"3\"/>", 5,
                                       "unknown enum value string 3 for ctl T Enum"},
                          BadValueCase{"<ctl name=\"T A\"/>", 6, "No value specified for ctl T A"},
                          BadValueCase{"<ctl value=\"1\"/>", 0, ""}));

TEST_F(RouteLayerTest, InitialValuesAreWrittenAtInitAndBecomeTheResetState) {
    // Set before the load, because a control without an initial value in the file resets to what
    // the card held at init.
    ASSERT_EQ(card_->SetControl("T B", {"9"}), 0);
    size_t mark = sim::trace::Count();
    ASSERT_NE(LoadMixer("<ctl name=\"T A\" value=\"5\"/>\n"
                        "<ctl name=\"T Multi\" id=\"1\" value=\"-3\"/>\n"
                        "<path name=\"p\"><ctl name=\"T A\" value=\"6\"/><ctl name=\"T B\" "
                        "value=\"1\"/><ctl name=\"T Multi\" value=\"8\"/></path>\n"),
              nullptr);
    // "T B" is missing here although the path uses it: init writes initial values only, not what a
    // path would set.
    EXPECT_EQ(NamesOf(WritesSince(mark)), (std::vector<std::string>{"T A", "T Multi"}));
    EXPECT_EQ(Ctl("T A"), "5");
    // The initial value names only element 1, so the other three keep the card's 0.
    EXPECT_EQ(Ctl("T Multi"), "0 -3 0 0");
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    EXPECT_EQ(Ctl("T Multi"), "8 8 8 8");
    ASSERT_EQ(audio_route_reset_and_update_path(route_.get(), "p"), 0);
    EXPECT_EQ(Ctl("T A"), "5");
    EXPECT_EQ(Ctl("T B"), "9");  // no initial value: the card's value at init
    // The reset brings back the mixed state of init, element by element, not one value for the
    // whole control.
    EXPECT_EQ(Ctl("T Multi"), "0 -3 0 0");
}

TEST_F(RouteLayerTest, ApplyWritesInFileOrderAndResetInReverse) {
    ASSERT_NE(LoadMixer("<path name=\"p\"><ctl name=\"T B\" value=\"2\"/><ctl name=\"T A\" "
                        "value=\"1\"/><ctl name=\"T C\" value=\"3\"/></path>\n"),
              nullptr);
    size_t mark = sim::trace::Count();
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    EXPECT_EQ(NamesOf(WritesSince(mark)), (std::vector<std::string>{"T B", "T A", "T C"}));
    mark = sim::trace::Count();
    ASSERT_EQ(audio_route_reset_and_update_path(route_.get(), "p"), 0);
    // The reset walks the path backwards, so the control set last is released first.
    EXPECT_EQ(NamesOf(WritesSince(mark)), (std::vector<std::string>{"T C", "T A", "T B"}));
    // Joins the three values into one text, so "000" means that each of them is back at 0.
    EXPECT_EQ(Ctl("T A") + Ctl("T B") + Ctl("T C"), "000");
}

// Both paths set "T B": p to 2, then q to 7. Resetting p must pass over it while q is applied, and
// it returns to its init value only when q is reset too.
TEST_F(RouteLayerTest, ResetLeavesAControlAnotherAppliedPathSets) {
    ASSERT_NE(LoadMixer("<path name=\"p\"><ctl name=\"T A\" value=\"1\"/><ctl name=\"T B\" "
                        "value=\"2\"/><ctl name=\"T C\" value=\"3\"/></path>\n"
                        "<path name=\"q\"><ctl name=\"T B\" value=\"7\"/></path>\n"),
              nullptr);
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "q"), 0);
    size_t mark = sim::trace::Count();
    ASSERT_EQ(audio_route_reset_and_update_path(route_.get(), "p"), 0);
    // Still the reverse of the file order, with only the shared control left out.
    EXPECT_EQ(NamesOf(WritesSince(mark)), (std::vector<std::string>{"T C", "T A"}));
    EXPECT_EQ(Ctl("T B"), "7");
    ASSERT_EQ(audio_route_reset_and_update_path(route_.get(), "q"), 0);
    // Back to the value from init, not to the 2 that p had set before q.
    EXPECT_EQ(Ctl("T B"), "0");
}

// Flattening "top" goes in file order. It sets "T A" to 9 itself, so the 1 from "base" is ignored.
// "T B" arrives as 2 from "base" and is replaced by the 5 from "extra", keeping its place in the
// list. "T Multi" arrives as "4 4 4 4", and the parent's own element then turns it into "-1 4 4
// 4".
TEST_F(RouteLayerTest, NestedPathsAreFlattenedWithTheParentWinning) {
    ASSERT_NE(LoadMixer("<path name=\"base\"><ctl name=\"T A\" value=\"1\"/><ctl name=\"T B\" "
                        "value=\"2\"/><ctl name=\"T Multi\" value=\"4\"/></path>\n"
                        "<path name=\"extra\"><ctl name=\"T B\" value=\"5\"/></path>\n"
                        "<path name=\"top\"><ctl name=\"T A\" value=\"9\"/><path name=\"base\"/>"
                        "<path name=\"extra\"/><ctl name=\"T Multi\" id=\"0\" value=\"-1\"/>"
                        "<ctl name=\"T C\" value=\"3\"/></path>\n"
                        "<path name=\"outer\"><path name=\"top\"/></path>\n"),
              nullptr);
    std::vector<audio_route_sim::PathControl> controls;
    ASSERT_TRUE(audio_route_sim::PathControls(route_.get(), "top", &controls));
    // Four entries, though "top" and its references mention controls seven times: a control
    // appears once in a flattened path.
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[0].name + "=" + controls[0].value, "T A=9");
    EXPECT_EQ(controls[1].name + "=" + controls[1].value, "T B=5");  // the later reference
    EXPECT_EQ(controls[2].name + "=" + controls[2].value, "T Multi=-1 4 4 4");
    EXPECT_EQ(controls[3].name + "=" + controls[3].value, "T C=3");
    size_t mark = sim::trace::Count();
    // "outer" holds nothing but a reference to "top", so these writes show that nesting works over
    // two levels.
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "outer"), 0);
    EXPECT_EQ(NamesOf(WritesSince(mark)),
              (std::vector<std::string>{"T A", "T B", "T Multi", "T C"}));
    EXPECT_EQ(Ctl("T A"), "9");
    EXPECT_EQ(Ctl("T Multi"), "-1 4 4 4");
    // Only the control the parent sets itself is named: of two sub-paths the later one wins.
    EXPECT_EQ(LinesContaining("already exists in path", 5), 1);
    EXPECT_EQ(LinesContaining(
                      "Control 'T A' already exists in path 'top' - Ignore one in the new sub path",
                      5),
              1);
}

// References are looked up while the file is being read. "later" is defined after p and q, so both
// mentions in q and the one in p fail, just as "never" does, which is not defined at all.
TEST_F(RouteLayerTest, UndefinedReferenceIsWarnedAndTheRestApplies) {
    ASSERT_NE(LoadMixer("<path name=\"p\"><path name=\"later\"/><ctl name=\"T A\" "
                        "value=\"4\"/></path>\n"
                        "<path name=\"q\"><path name=\"later\"/><path name=\"later\"/>"
                        "<path name=\"never\"/></path>\n"
                        "<path name=\"later\"><ctl name=\"T B\" value=\"1\"/></path>\n"),
              nullptr);
    EXPECT_EQ(LinesContaining("unable to find sub path 'later'", 5), 3);  // at each mention
    EXPECT_EQ(audio_route_sim::PathMissingReferences(route_.get(), "p"),
              std::vector<std::string>{"later"});
    // Listed once per path, in the order first named.
    EXPECT_EQ(audio_route_sim::PathMissingReferences(route_.get(), "q"),
              (std::vector<std::string>{"later", "never"}));
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    EXPECT_EQ(Ctl("T A"), "4");
    // The definition that follows does not fill the gap in p afterwards; otherwise this would be
    // 1.
    EXPECT_EQ(Ctl("T B"), "0");
}

// The second definition is dropped as a whole and not merged: "T A" stays at 1, and "T B", which
// only the second one sets, stays at 0.
TEST_F(RouteLayerTest, DuplicatedPathKeepsItsFirstDefinition) {
    ASSERT_NE(LoadMixer("<path name=\"p\"><ctl name=\"T A\" value=\"1\"/></path>\n"
                        "<path name=\"p\"><ctl name=\"T A\" value=\"2\"/><ctl name=\"T B\" "
                        "value=\"2\"/></path>\n"),
              nullptr);
    EXPECT_EQ(LinesContaining("Path name 'p' already exists", 5), 1);
    EXPECT_EQ(LinesContaining("path creation failed, please check if the path exists", 5), 1);
    EXPECT_EQ(audio_route_sim::PathNames(route_.get()), std::vector<std::string>{"p"});
    // Counts the warnings of whatever text, so the two lines checked above must be the only ones.
    EXPECT_EQ(LinesContaining("", 5), 2);
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    EXPECT_EQ(Ctl("T A"), "1");
    EXPECT_EQ(Ctl("T B"), "0");
}

// The warning belongs to the control and not to the mention: each absent name occurs twice in this
// configuration, yet two warnings are expected in total.
TEST_F(RouteLayerTest, MissingControlsAreSkippedWithOneWarningEach) {
    ASSERT_NE(LoadMixer("<ctl name=\"Absent One\" value=\"0\"/>\n"
                        "<path name=\"p\"><ctl name=\"Absent One\" value=\"1\"/><ctl name=\"T A\" "
                        "value=\"1\"/><ctl name=\"Absent Two\" value=\"1\"/></path>\n"
                        "<path name=\"q\"><ctl name=\"Absent Two\" value=\"0\"/><path "
                        "name=\"p\"/></path>\n"),
              nullptr);
    EXPECT_EQ(Warnings(), 2);
    EXPECT_EQ(LinesContaining("Control 'Absent One' doesn't exist - skipping", 5), 1);
    EXPECT_EQ(LinesContaining("Control 'Absent Two' doesn't exist - skipping", 5), 1);
    // q names "Absent Two" itself, then takes "Absent One" over from p; the "Absent Two" that p
    // also brings is not listed again.
    EXPECT_EQ(audio_route_sim::PathMissingControls(route_.get(), "q"),
              (std::vector<std::string>{"Absent Two", "Absent One"}));
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "q"), 0);
    EXPECT_EQ(Ctl("T A"), "1");
}

TEST_F(RouteLayerTest, PendingCallsWriteOnlyOnUpdate) {
    ASSERT_NE(LoadMixer("<ctl name=\"T A\" value=\"3\"/>\n"
                        "<path name=\"p\"><ctl name=\"T A\" value=\"1\"/></path>\n"
                        "<path name=\"q\"><ctl name=\"T B\" value=\"2\"/></path>\n"),
              nullptr);
    ASSERT_EQ(audio_route_apply_path(route_.get(), "p"), 0);
    ASSERT_EQ(audio_route_apply_path(route_.get(), "q"), 0);
    // Still the initial value: the pending call changed the route's own state but not the card.
    EXPECT_EQ(Ctl("T A"), "3");
    // A path counts as applied from the pending call on, before its values reach the card.
    EXPECT_TRUE(audio_route_sim::PathApplied(route_.get(), "p"));
    ASSERT_EQ(audio_route_update_mixer(route_.get()), 0);
    // "12" is "T A" at 1 followed by "T B" at 2; one update carries out both pending paths.
    EXPECT_EQ(Ctl("T A") + Ctl("T B"), "12");
    ASSERT_EQ(audio_route_reset_path(route_.get(), "q"), 0);
    EXPECT_EQ(Ctl("T B"), "2");
    ASSERT_EQ(audio_route_update_mixer(route_.get()), 0);
    EXPECT_EQ(Ctl("T B"), "0");
    // Undoes whatever is still applied, here p, but like the other pending calls it needs an
    // update before the card changes.
    audio_route_reset(route_.get());
    EXPECT_FALSE(audio_route_sim::PathApplied(route_.get(), "p"));
    ASSERT_EQ(audio_route_update_mixer(route_.get()), 0);
    EXPECT_EQ(Ctl("T A"), "3");
}

TEST_F(RouteLayerTest, UnknownPathAndNullRouteGiveMinusOne) {
    ASSERT_NE(LoadMixer("<path name=\"p\"><ctl name=\"T A\" value=\"1\"/></path>\n"), nullptr);
    audio_route* ar = route_.get();
    // Each round has a single reason to fail: the valid route gets an unknown path name, and the
    // null route gets a name that exists.
    for (audio_route* route : {ar, static_cast<audio_route*>(nullptr)}) {
        const char* name = route == nullptr ? "p" : "nope";
        EXPECT_EQ(audio_route_apply_path(route, name), -1);
        EXPECT_EQ(audio_route_reset_path(route, name), -1);
        EXPECT_EQ(audio_route_apply_and_update_path(route, name), -1);
        EXPECT_EQ(audio_route_reset_and_update_path(route, name), -1);
    }
    EXPECT_EQ(audio_route_apply_and_update_path(ar, nullptr), -1);
    EXPECT_EQ(audio_route_update_mixer(nullptr), -1);
    // These two return nothing, so the check is that they accept null and, by the error count
    // below, log no error.
    audio_route_reset(nullptr);
    audio_route_free(nullptr);
    EXPECT_EQ(Ctl("T A"), "0");
    // One line for each of the four calls that named the unknown path.
    EXPECT_EQ(LinesContaining("unable to find path 'nope'", 6), 4);
    // Four path calls on the null route and the update on null make five.
    EXPECT_EQ(LinesContaining("invalid audio_route", 6), 5);
    EXPECT_EQ(LinesContaining("Apply path: none", 3), 1);
    // 4 for the unknown path and 5 for the null route make 9, so the null path name, the null
    // reset and the null free add no error line.
    EXPECT_EQ(LinesContaining("", 6), 9);
}

TEST_F(RouteLayerTest, PathCallsAreTracedWithTheirResult) {
    ASSERT_NE(LoadMixer("<path name=\"p\"><ctl name=\"T A\" value=\"1\"/></path>\n"), nullptr);
    size_t mark = sim::trace::Count();
    audio_route_apply_and_update_path(route_.get(), "p");
    audio_route_reset_and_update_path(route_.get(), "nope");
    std::vector<std::string> seen;
    for (const sim::trace::Event& event : sim::trace::Snapshot(mark)) {
        // Keeps only events whose name starts with "route."; the apply also traces the control it
        // writes, which would otherwise end up in the list.
        if (event.ev.rfind("route.", 0) != 0) continue;
        seen.push_back(event.ev + " " + event.Str("path") + " " +
                       std::to_string(event.Int("ret", 99)));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"route.apply p 0", "route.reset nope -1"}));
}

TEST_F(RouteLayerTest, InjectedFailureReturnsItsResultWithoutWriting) {
    ASSERT_NE(LoadMixer("<path name=\"p\"><ctl name=\"T A\" value=\"1\"/></path>\n"), nullptr);
    // Fails the next two apply calls with -5. The updating and the pending form both count, so one
    // of each uses the failure up and the third call goes through.
    audio_route_sim::FailPath(route_.get(), "p", -5, 2, audio_route_sim::PathOp::Apply);
    size_t mark = sim::trace::Count();
    EXPECT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), -5);
    EXPECT_EQ(audio_route_apply_path(route_.get(), "p"), -5);
    EXPECT_TRUE(WritesSince(mark).empty());
    // A call that fails this way must not mark the path as applied either.
    EXPECT_FALSE(audio_route_sim::PathApplied(route_.get(), "p"));
    EXPECT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    EXPECT_EQ(Ctl("T A"), "1");

    audio_route_sim::FailPath(route_.get(), "p", 3);  // every call, both directions
    EXPECT_EQ(audio_route_reset_and_update_path(route_.get(), "p"), 3);
    EXPECT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 3);
    // The path was applied before the failures, so 1 shows that the failed reset left the card
    // alone.
    EXPECT_EQ(Ctl("T A"), "1");
    // A result of 0 lifts the failure; without this the reset below would go on returning 3.
    audio_route_sim::FailPath(route_.get(), "p", 0);
    EXPECT_EQ(audio_route_reset_and_update_path(route_.get(), "p"), 0);
    EXPECT_EQ(Ctl("T A"), "0");
}

struct BrokenCase {
    const char* text;
    int line;
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << "error on line " << c.line;
}

class RouteBrokenFileTest : public RouteLayerTest,
                            public ::testing::WithParamInterface<BrokenCase> {};

// A file expat rejects gives no route at all, writes nothing, and reports where it broke.
TEST_P(RouteBrokenFileTest, InitReturnsNullWithTheErrorLine) {
    std::string path = WriteFile(GetParam().text);
    // Marked before the load, because a route written value by value while parsing would show up
    // here: some of the texts hold a valid initial value ahead of the error.
    size_t mark = sim::trace::Count();
    EXPECT_EQ(Load(path), nullptr);
    EXPECT_TRUE(WritesSince(mark).empty());
    audio_route_sim::LoadError error = audio_route_sim::LastLoadError();
    EXPECT_EQ(error.file, path);
    EXPECT_EQ(error.line, GetParam().line);
    // The exact column is left open; it only has to be set.
    EXPECT_GT(error.column, 0);
    EXPECT_FALSE(error.message.empty());
    // The log names the platform library's default file, as a phone's does.
    EXPECT_EQ(RouteLines(),
              std::vector<std::string>{"6 Error in mixer xml (/system/etc/mixer_paths.xml)"});
}

INSTANTIATE_TEST_SUITE_P(
        Files, RouteBrokenFileTest,
        ::testing::Values(BrokenCase{"<mixer>\n<ctl name=\"T A\" value=\"1\"/>\n<path name=\"p\">\n"
                                     "<ctl name=\"T A\" value=\"2\"/>\n",
                                     5},
                          BrokenCase{"<mixer>\n<ctl name=\"T A\" value=\"1\"/>\n<path name=\"p\">\n"
                                     "<ctl name=\"T A\" val",
                                     4},
                          BrokenCase{"<mixer>\n  <ctl name=\"T A\" value=\"1\">\n</mixer>\n", 3},
                          BrokenCase{
                                  "<mixer>\n<path name=\"p\"><ctl name=\"T A\" value=1/></path>\n"
                                  "</mixer>\n",
                                  2},
                          BrokenCase{"", 1}));

TEST_F(RouteLayerTest, MissingFileAndAbsentCardGiveNull) {
    EXPECT_EQ(Load("/nonexistent/mixer_paths.xml"), nullptr);
    EXPECT_EQ(audio_route_sim::LastLoadError().line, 0);
    // A null file name is refused too, and silently: the log compared at the end has no line for
    // it.
    EXPECT_EQ(audio_route_init(kCard, nullptr), nullptr);
    std::string path = WriteFile("<mixer></mixer>\n");
    // The file is valid and the card number has no card behind it, so only the mixer can be the
    // cause.
    EXPECT_EQ(audio_route_init(kCard + 1, path.c_str()), nullptr);
    // The last load error also covers this case, which has nothing to do with reading the file.
    EXPECT_NE(audio_route_sim::LastLoadError().message.find("mixer"), std::string::npos);
    EXPECT_EQ(RouteLines(), (std::vector<std::string>{
                                    "6 Failed to open /nonexistent/mixer_paths.xml: No such file "
                                    "or directory",
                                    "6 Unable to open the mixer, aborting."}));
}

}  // namespace
}  // namespace route_test

namespace route_test {
namespace {

// The host's threads, the module's threads and the simulated host's inspection share one route.
TEST_F(RouteLayerTest, ConcurrentCallersSeeAConsistentRoute) {
    ASSERT_NE(LoadMixer("<path name=\"p\"><ctl name=\"T A\" value=\"1\"/><ctl name=\"T B\" "
                        "value=\"2\"/></path>\n"
                        "<path name=\"q\"><ctl name=\"T B\" value=\"2\"/><ctl name=\"T C\" "
                        "value=\"3\"/></path>\n"),
              nullptr);
    // A constexpr, so the lambdas below can use it without capturing it.
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    // One thread per path. Both paths set "T B" to the same value, so the threads keep meeting on
    // a shared control while each applies and resets its own path.
    for (const char* name : {"p", "q"}) {
        // The name is copied, because the loop variable is gone or changed by the time the thread
        // reads it.
        threads.emplace_back([this, name] {
            for (int i = 0; i < kRounds; ++i) {
                EXPECT_EQ(audio_route_apply_and_update_path(route_.get(), name), 0);
                EXPECT_EQ(audio_route_reset_and_update_path(route_.get(), name), 0);
            }
        });
    }
    // Only looks at the route while the others change it. The answers depend on timing, so they
    // are not checked; the calls merely have to be able to run alongside.
    threads.emplace_back([this] {
        for (int i = 0; i < kRounds; ++i) {
            audio_route_sim::PathApplied(route_.get(), "p");
            std::vector<audio_route_sim::PathControl> controls;
            audio_route_sim::PathControls(route_.get(), "q", &controls);
            // Names a path this configuration does not have, so the failure cannot hit the calls
            // on p and q, which expect 0.
            audio_route_sim::FailPath(route_.get(), "none", -5, 1);
        }
    });
    // The threads use the fixture's route, so they have to end before the checks below and before
    // TearDown frees it.
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(audio_route_sim::PathApplied(route_.get(), "p"));
    EXPECT_FALSE(audio_route_sim::PathApplied(route_.get(), "q"));
    // Each thread ends on a reset, so whatever the interleaving, the last one to release "T B" has
    // to bring it back to 0.
    EXPECT_EQ(Ctl("T A") + Ctl("T B") + Ctl("T C"), "000");
}

}  // namespace
}  // namespace route_test
