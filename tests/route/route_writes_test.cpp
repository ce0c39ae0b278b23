// What the route writes to the card, write by write, as a phone's card would see it: the card read
// once at init and only differing initial values written, in the card's order; a path writing
// only the controls that change against the route's own copy of their values; a copy that goes
// stale when someone else writes the card; the count of applied paths that keeps a shared control
// on reset; path results that ignore failed writes; enums written by item index.
#include <tinyalsa/asoundlib.h>

#include <ostream>

#include "route/route_fixture.h"

namespace route_test {
namespace {

class RouteWritesTest : public RouteTest {
  protected:
    void SetUp() override {
        RouteTest::SetUp();
        ASSERT_EQ(card_->AddControl("T A", sim::CtlType::Int, 1), 0);
        ASSERT_EQ(card_->AddControl("T B", sim::CtlType::Int, 1), 0);
        ASSERT_EQ(card_->AddControl("T C", sim::CtlType::Int, 1), 0);
        ASSERT_EQ(card_->AddControl("T Multi", sim::CtlType::Int, 4), 0);
        ASSERT_EQ(card_->AddControl("T Bytes", sim::CtlType::Bytes, 4), 0);
        ASSERT_EQ(card_->AddControl("T Bool", sim::CtlType::Bool, 1), 0);
        ASSERT_EQ(card_->AddControl("T Enum", sim::CtlType::Enum, 1, {"Off", "On", "Auto"}), 0);
    }

    // The route's writes since `from`, leaving out other mixers' (the outside writer's).
    std::vector<std::string> RouteWritesSince(size_t from) const {
        std::vector<Write> writes;
        for (const Write& write : WritesSince(from)) {
            if (write.mixer == RouteMixer()) writes.push_back(write);
        }
        return TextOf(writes);
    }

    // Another user of the card (the HAL's or the module's own mixer) writes a control.
    static void WriteOutside(const char* name, int value) {
        struct mixer* mixer = mixer_open(kCard);
        ASSERT_NE(mixer, nullptr);
        ASSERT_EQ(mixer_ctl_set_value(mixer_get_ctl_by_name(mixer, name), 0, value), 0);
        mixer_close(mixer);
    }
};

using Writes = std::vector<std::string>;

TEST_F(RouteWritesTest, InitReadsEveryControlThenWritesDifferingInitialValuesInCardOrder) {
    ASSERT_EQ(card_->SetControl("T B", {"7"}), 0);
    ASSERT_NE(LoadMixer("<ctl name=\"T Enum\" value=\"Auto\"/>\n"
                        "<ctl name=\"T C\" value=\"3\"/>\n"
                        "<ctl name=\"T B\" value=\"7\"/>\n"
                        "<ctl name=\"T A\" value=\"0\"/>\n"
                        "<ctl name=\"T Multi\" id=\"2\" value=\"5\"/>\n"),
              nullptr);
    EXPECT_EQ(RouteWritesSince(load_mark_), (Writes{"T C=3", "T Multi=0 0 5 0", "T Enum=2"}));
    // Each control of the card read once, all of them before the first write.
    std::vector<std::string> reads;
    bool wrote = false;
    for (const sim::trace::Event& event : sim::trace::Snapshot(load_mark_)) {
        if (event.ev == "ctl.set") wrote = true;
        if (event.ev != "ctl.get") continue;
        EXPECT_FALSE(wrote) << event.Str("name");
        reads.push_back(event.Str("name"));
    }
    EXPECT_EQ(reads, card_->ControlNames());
    EXPECT_EQ(Ctl("T Multi"), "0 0 5 0");
    EXPECT_EQ(Ctl("T Enum"), "Auto");
}

enum class Op { ApplyUpdate, ResetUpdate, Apply, Reset, Update, ResetAll, Outside };

struct Step {
    Op op;
    const char* what;  // the path, or the control an outside write sets
    Writes writes;     // what the route writes in this step, in order
    int value = 0;     // the outside write's value
};

struct WriteCase {
    const char* name;
    const char* body;  // inside <mixer>
    std::vector<Step> steps;
    const char* card;  // "T A" "T B" "T C" at the end, blank-separated
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class RouteWriteStreamTest : public RouteWritesTest,
                             public ::testing::WithParamInterface<WriteCase> {};

TEST_P(RouteWriteStreamTest, CardSeesOnlyTheChanges) {
    ASSERT_NE(LoadMixer(GetParam().body), nullptr);
    int number = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(++number) + " (" + step.what + ")");
        size_t mark = sim::trace::Count();
        int ret = 0;
        switch (step.op) {
            case Op::ApplyUpdate:
                ret = audio_route_apply_and_update_path(route_.get(), step.what);
                break;
            case Op::ResetUpdate:
                ret = audio_route_reset_and_update_path(route_.get(), step.what);
                break;
            case Op::Apply:
                ret = audio_route_apply_path(route_.get(), step.what);
                break;
            case Op::Reset:
                ret = audio_route_reset_path(route_.get(), step.what);
                break;
            case Op::Update:
                ret = audio_route_update_mixer(route_.get());
                break;
            case Op::ResetAll:
                audio_route_reset(route_.get());
                break;
            case Op::Outside:
                WriteOutside(step.what, step.value);
                break;
        }
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(RouteWritesSince(mark), step.writes);
    }
    EXPECT_EQ(Ctl("T A") + " " + Ctl("T B") + " " + Ctl("T C"), GetParam().card);
}

constexpr const char* kTwoPaths =
        "<path name=\"p\"><ctl name=\"T A\" value=\"1\"/><ctl name=\"T B\" value=\"2\"/></path>\n"
        "<path name=\"q\"><ctl name=\"T B\" value=\"2\"/><ctl name=\"T C\" value=\"3\"/></path>\n";

INSTANTIATE_TEST_SUITE_P(
        Facts, RouteWriteStreamTest,
        ::testing::Values(
                WriteCase{"ApplyWritesChangedControlsInFileOrderResetInReverse",
                          "<path name=\"p\"><ctl name=\"T C\" value=\"3\"/><ctl name=\"T A\" "
                          "value=\"0\"/><ctl name=\"T B\" value=\"2\"/></path>\n",
                          {{Op::ApplyUpdate, "p", {"T C=3", "T B=2"}},
                           {Op::ResetUpdate, "p", {"T B=0", "T C=0"}}},
                          "0 0 0"},
                WriteCase{"AValueAlreadyWrittenIsNotWrittenAgain",
                          kTwoPaths,
                          {{Op::ApplyUpdate, "p", {"T A=1", "T B=2"}},
                           {Op::ApplyUpdate, "q", {"T C=3"}},
                           {Op::ApplyUpdate, "p", {}}},
                          "1 2 3"},
                WriteCase{"ResetWritesOnlyWhatDiffersFromTheInitialValue",
                          "<ctl name=\"T A\" value=\"5\"/>\n"
                          "<path name=\"p\"><ctl name=\"T A\" value=\"5\"/><ctl name=\"T B\" "
                          "value=\"1\"/><ctl name=\"T C\" value=\"0\"/></path>\n",
                          {{Op::ApplyUpdate, "p", {"T B=1"}},
                           {Op::ResetUpdate, "p", {"T B=0"}},
                           {Op::ResetUpdate, "p", {}}},
                          "5 0 0"},
                // The route does not see the outside write: its copy still holds what it wrote.
                WriteCase{"OutsideWriteLeavesTheCopyStale",
                          kTwoPaths,
                          {{Op::ApplyUpdate, "p", {"T A=1", "T B=2"}},
                           {Op::Outside, "T B", {}, 9},
                           {Op::Outside, "T C", {}, 3},
                           {Op::ApplyUpdate, "q", {"T C=3"}},
                           {Op::ResetUpdate, "p", {"T A=0"}}},
                          "0 9 3"},
                WriteCase{"OutsideWriteIsNotUndoneByAReset",
                          kTwoPaths,
                          {{Op::Outside, "T A", {}, 4}, {Op::ResetUpdate, "p", {}}},
                          "4 0 0"},
                // T B is set by both paths: the first reset leaves it, the second restores it.
                WriteCase{"ResetLeavesAControlAnotherAppliedPathSets",
                          kTwoPaths,
                          {{Op::ApplyUpdate, "p", {"T A=1", "T B=2"}},
                           {Op::ApplyUpdate, "q", {"T C=3"}},
                           {Op::ResetUpdate, "p", {"T A=0"}},
                           {Op::ResetUpdate, "q", {"T C=0", "T B=0"}}},
                          "0 0 0"},
                // Every apply counts, the same path's included.
                WriteCase{"APathAppliedTwiceNeedsTwoResets",
                          kTwoPaths,
                          {{Op::ApplyUpdate, "p", {"T A=1", "T B=2"}},
                           {Op::ApplyUpdate, "p", {}},
                           {Op::ResetUpdate, "p", {}},
                           {Op::ResetUpdate, "p", {"T B=0", "T A=0"}}},
                          "0 0 0"},
                // A reset of a path never applied counts nothing down below zero: a control two
                // applied paths set afterwards still needs both resets.
                WriteCase{"ResetOfAPathNotAppliedLeavesTheCountAtZero",
                          kTwoPaths,
                          {{Op::ResetUpdate, "p", {}},
                           {Op::ApplyUpdate, "p", {"T A=1", "T B=2"}},
                           {Op::ApplyUpdate, "q", {"T C=3"}},
                           {Op::ResetUpdate, "q", {"T C=0"}},
                           {Op::ResetUpdate, "p", {"T B=0", "T A=0"}}},
                          "0 0 0"},
                // The non-update calls change the copy only at the update, in the card's order.
                WriteCase{"UpdateWritesEveryPendingChangeInCardOrder",
                          "<ctl name=\"T A\" value=\"5\"/>\n"
                          "<path name=\"p\"><ctl name=\"T C\" value=\"3\"/><ctl name=\"T A\" "
                          "value=\"1\"/></path>\n"
                          "<path name=\"q\"><ctl name=\"T B\" value=\"2\"/></path>\n",
                          {{Op::Apply, "q", {}},
                           {Op::Apply, "p", {}},
                           {Op::Update, "", {"T A=1", "T B=2", "T C=3"}},
                           {Op::Update, "", {}},
                           {Op::Reset, "p", {}},
                           {Op::Update, "", {"T A=5", "T C=0"}},
                           {Op::ResetAll, "", {}},
                           {Op::Update, "", {"T B=0"}}},
                          "5 0 0"},
                // A reset that a second applied path holds back writes nothing of the control,
                // even when that path's own value for it is still pending.
                WriteCase{"ResetUpdateSkipsAControlStillCounted",
                          "<path name=\"p\"><ctl name=\"T A\" value=\"1\"/><ctl name=\"T B\" "
                          "value=\"2\"/></path>\n"
                          "<path name=\"r\"><ctl name=\"T B\" value=\"5\"/></path>\n",
                          {{Op::ApplyUpdate, "p", {"T A=1", "T B=2"}},
                           {Op::Apply, "r", {}},
                           {Op::ResetUpdate, "p", {"T A=0"}},
                           {Op::Update, "", {"T B=5"}}},
                          "0 5 0"}),
        [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// Each apply names its path at debug level (a reset only at verbose, compiled out); a reset
// and update that leaves a control to another applied path says so at debug level, a reset
// alone says nothing.
TEST_F(RouteWritesTest, ResetLeavingAControlLogsAtDebug) {
    ASSERT_NE(LoadMixer(kTwoPaths), nullptr);
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "q"), 0);
    ASSERT_EQ(audio_route_reset_path(route_.get(), "q"), 0);
    ASSERT_EQ(audio_route_apply_path(route_.get(), "q"), 0);
    ASSERT_EQ(audio_route_reset_and_update_path(route_.get(), "q"), 0);
    EXPECT_EQ(RouteLines(),
              (std::vector<std::string>{
                      "3 Apply path: p", "3 Apply path: q", "3 Apply path: q",
                      "3 audio_route_update_path: skip to reset mixer control 'T B' in path 'q' "
                      "because it is still needed by other paths"}));
    EXPECT_EQ(Ctl("T B"), "2");
}

// A failed write is neither checked nor logged: the path call succeeds, the card keeps its old
// value, the trace shows the write's result, and the copy holds the value that was meant, so the
// same value is not tried again.
TEST_F(RouteWritesTest, FailedWritesLeaveThePathResultAtZero) {
    ASSERT_NE(LoadMixer("<ctl name=\"T A\" value=\"4\"/>\n" + std::string(kTwoPaths)), nullptr);
    EXPECT_EQ(Ctl("T A"), "4");
    card_->SetFail("T A", sim::Card::Op::Write, EIO);
    size_t mark = sim::trace::Count();
    EXPECT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    std::vector<Write> writes = WritesSince(mark);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].name + " " + std::to_string(writes[0].ret), "T A -5");
    EXPECT_EQ(writes[1].name + " " + std::to_string(writes[1].ret), "T B 0");
    EXPECT_EQ(RouteLines(), std::vector<std::string>{"3 Apply path: p"});
    EXPECT_EQ(Ctl("T A"), "4");
    EXPECT_TRUE(audio_route_sim::PathApplied(route_.get(), "p"));

    mark = sim::trace::Count();
    EXPECT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);  // count 2
    EXPECT_EQ(audio_route_apply_path(route_.get(), "p"), 0);             // count 3
    EXPECT_EQ(audio_route_update_mixer(route_.get()), 0);
    EXPECT_TRUE(WritesSince(mark).empty());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(audio_route_reset_path(route_.get(), "p"), 0);
    // The last reset goes back to the initial value, which differs from the copy: tried once more.
    mark = sim::trace::Count();
    EXPECT_EQ(audio_route_reset_and_update_path(route_.get(), "p"), 0);
    std::vector<Write> retried = WritesSince(mark);
    EXPECT_EQ(TextOf(retried), (Writes{"T B=0", "T A=4"}));
    ASSERT_EQ(retried.size(), 2u);
    EXPECT_EQ(retried[1].ret, -EIO);
    EXPECT_EQ(LinesContaining("", 6) + LinesContaining("", 5), 0);
    // Writes that fail in an update alike.
    card_->SetFail("T C", sim::Card::Op::Write, EIO);
    EXPECT_EQ(audio_route_apply_path(route_.get(), "q"), 0);
    EXPECT_EQ(audio_route_update_mixer(route_.get()), 0);
    EXPECT_EQ(Ctl("T C"), "0");
}

TEST_F(RouteWritesTest, FailedInitialWriteStillGivesARoute) {
    card_->SetFail("T B", sim::Card::Op::Write, EIO);
    ASSERT_NE(LoadMixer("<ctl name=\"T B\" value=\"1\"/>\n"
                        "<path name=\"p\"><ctl name=\"T B\" value=\"1\"/></path>\n"),
              nullptr);
    EXPECT_TRUE(RouteLines().empty());
    std::vector<Write> writes = WritesSince(load_mark_);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].name + " " + std::to_string(writes[0].ret), "T B -5");
    card_->SetFail("T B", sim::Card::Op::Write, 0);
    // The copy holds the initial value: a path setting it writes nothing.
    size_t mark = sim::trace::Count();
    EXPECT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    EXPECT_TRUE(WritesSince(mark).empty());
    EXPECT_EQ(Ctl("T B"), "0");
}

struct FormCase {
    const char* ctl;  // the path's <ctl>
    const char* via;  // how the control is written
    const char* value;
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.ctl;
}

class RouteWriteFormTest : public RouteWritesTest,
                           public ::testing::WithParamInterface<FormCase> {};

// Enumerated controls go by item index through mixer_ctl_set_value; every other kind as one
// array of all its elements.
TEST_P(RouteWriteFormTest, WrittenThroughTheCallOfItsKind) {
    ASSERT_NE(LoadMixer(std::string("<path name=\"p\">") + GetParam().ctl + "</path>\n"), nullptr);
    size_t mark = sim::trace::Count();
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    std::vector<Write> writes = WritesSince(mark);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].via, GetParam().via);
    EXPECT_EQ(writes[0].value, GetParam().value);
    EXPECT_EQ(writes[0].ret, 0);
}

INSTANTIATE_TEST_SUITE_P(
        Kinds, RouteWriteFormTest,
        ::testing::Values(
                FormCase{"<ctl name=\"T Enum\" value=\"Auto\"/>", "value", "2"},
                FormCase{"<ctl name=\"T Enum\" value=\"1\"/>", "value", "1"},
                FormCase{"<ctl name=\"T A\" value=\"42\"/>", "array", "[42]"},
                FormCase{"<ctl name=\"T Bool\" value=\"1\"/>", "array", "[1]"},
                FormCase{"<ctl name=\"T Multi\" id=\"1\" value=\"7\"/>", "array", "[0,7,0,0]"},
                FormCase{"<ctl name=\"T Bytes\" id=\"2\" value=\"0x7f\"/>", "array", "00007f00"}));

TEST_F(RouteWritesTest, EnumWriteGivesTheTraceTheIndexAtElementZero) {
    ASSERT_NE(LoadMixer("<path name=\"p\"><ctl name=\"T Enum\" value=\"On\"/></path>\n"), nullptr);
    size_t mark = sim::trace::Count();
    ASSERT_EQ(audio_route_apply_and_update_path(route_.get(), "p"), 0);
    for (const sim::trace::Event& event : sim::trace::Snapshot(mark)) {
        if (event.ev != "ctl.set") continue;
        EXPECT_EQ(event.Int("id", -1), 0);
    }
    EXPECT_EQ(Ctl("T Enum"), "On");
}

}  // namespace
}  // namespace route_test
