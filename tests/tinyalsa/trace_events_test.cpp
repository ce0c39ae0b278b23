// The trace events the tinyalsa layer emits, with their fields.
#include <gtest/gtest.h>

#include <cerrno>

#include <tinyalsa/asoundlib.h>

#include "card/card_env.h"
#include "sim/card.h"
#include "sim/trace.h"

namespace {

// Serves both as the number the card is registered under and as the value expected in the events'
// "card" field.
constexpr unsigned int kCard = 6;

// Gives each test a fresh simulated card and an empty recording, so events[0] is the first event
// of the test's own calls.
class TraceEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        card_ = card_test::MakeCard(kCard, 2);
        sim::trace::SetEnabled(true);
        // Comes after MakeCard, so that nothing recorded while the card was set up shifts the
        // indexes the tests use.
        sim::trace::Reset();
    }
    void TearDown() override {
        // One test switches tracing off. Switching it on here keeps that from reaching the next
        // test, even if the test ended early.
        sim::trace::SetEnabled(true);
        sim::Card::Unregister(kCard);
    }
    // The events recorded since SetUp, without thread names.
    std::vector<sim::trace::Event> Events() {
        std::vector<sim::trace::Event> events;
        for (auto& e : sim::trace::Snapshot()) {
            // The tests check events by position and by total count, so an extra thread.name event
            // would break both.
            if (e.ev != "thread.name") events.push_back(std::move(e));
        }
        return events;
    }
    // Gives the field as JSON text, so a recorded string keeps its quotes ("\"2ms\"") while a
    // number or boolean has none. A missing field gives the bare text <absent>, which no quoted
    // string can equal.
    std::string Field(const sim::trace::Event& e, const char* key) {
        const sim::trace::Value* v = e.Find(key);
        return v == nullptr ? "<absent>" : v->ToJson();
    }

    std::shared_ptr<sim::Card> card_;
};

TEST_F(TraceEvents, MixerOpenLookupAndClose) {
    struct mixer* mixer = mixer_open(kCard);
    ASSERT_NE(mixer, nullptr);
    mixer_get_ctl_by_name(mixer, "R PCM Source");
    // The card has no control of this name; the failed lookup must still leave an event, with
    // found false.
    mixer_get_ctl_by_name(mixer, "Q PCM Source");
    mixer_close(mixer);
    // Makes the next open fail, which must be traced as well.
    card_->SetMixerOpenFail(1);
    EXPECT_EQ(mixer_open(kCard), nullptr);

    auto events = Events();
    // Five events: open, two lookups, close, failed open. It is an ASSERT because the lines below
    // index up to events[4].
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].ev, "mixer.open");
    EXPECT_EQ(events[0].Int("card"), kCard);
    // The id given at open ties the later lookup and close events to this mixer.
    int64_t id = events[0].Int("mixer");
    EXPECT_GT(id, 0);
    EXPECT_EQ(Field(events[0], "ok"), "true");
    EXPECT_EQ(events[1].ev, "ctl.lookup");
    EXPECT_EQ(events[1].Int("mixer"), id);
    EXPECT_EQ(events[1].Str("name"), "R PCM Source");
    EXPECT_EQ(Field(events[1], "found"), "true");
    EXPECT_EQ(Field(events[2], "found"), "false");
    EXPECT_EQ(events[3].ev, "mixer.close");
    EXPECT_EQ(events[3].Int("mixer"), id);
    EXPECT_EQ(events[4].ev, "mixer.open");
    EXPECT_EQ(Field(events[4], "ok"), "false");
}

TEST_F(TraceEvents, ControlAccessNamesTheWayAndTheValue) {
    // A two-value integer control, to show that an array of integers is traced as a list, while
    // the byte control below is traced as hex.
    ASSERT_EQ(card_->AddControl("Test Slots", sim::CtlType::Int, 2), 0);
    struct mixer* mixer = mixer_open(kCard);
    struct mixer_ctl* source = mixer_get_ctl_by_name(mixer, "R PCM Source");
    struct mixer_ctl* cal = mixer_get_ctl_by_name(mixer, "DSP1 Protection cd CAL_R");
    struct mixer_ctl* ramp = mixer_get_ctl_by_name(mixer, "PCM Soft Ramp");
    struct mixer_ctl* slots = mixer_get_ctl_by_name(mixer, "Test Slots");
    // Drops the open and the four lookups. What remains is nine control accesses and the close,
    // the ten events counted below.
    sim::trace::Reset();

    mixer_ctl_set_value(source, 0, 0);
    mixer_ctl_get_value(source, 0);
    // Traced byte by byte in memory order, so these four bytes appear as "0000012c" whatever the
    // machine's byte order.
    const unsigned char word[4] = {0x00, 0x00, 0x01, 0x2c};
    mixer_ctl_set_array(cal, word, 4);
    unsigned char back[4];
    mixer_ctl_get_array(cal, back, 4);
    mixer_ctl_set_enum_by_string(ramp, "2ms");
    const long pair[2] = {3, -4};
    mixer_ctl_set_array(slots, pair, 2);
    // The next write fails once with EIO. Its event still carries the value asked for, 1, with ret
    // -EIO.
    card_->SetFail("R PCM Source", sim::Card::Op::Write, EIO, 1);
    mixer_ctl_set_value(source, 0, 1);
    // A failed read has no value to report, so its event must lack the field altogether.
    card_->SetFail("R PCM Source", sim::Card::Op::Read, EIO, 1);
    mixer_ctl_get_value(source, 0);
    // The control refuses this string with -EINVAL, and the event keeps the refused string.
    mixer_ctl_set_enum_by_string(ramp, "3ms");
    mixer_close(mixer);

    auto events = Events();
    ASSERT_EQ(events.size(), 10u);
    // One row for each access, in call order. The id and value columns hold JSON text as Field()
    // returns it, hence the inner quotes; name and via are plain strings.
    struct Expected {
        const char* ev;
        const char* name;
        const char* via;
        const char* id;
        const char* value;
        int ret;
    };
    const Expected expected[] = {
            {"ctl.set", "R PCM Source", "value", "0", "0", 0},
            {"ctl.get", "R PCM Source", "value", "0", "0", 0},
            {"ctl.set", "DSP1 Protection cd CAL_R", "array", "<absent>", "\"0000012c\"", 0},
            {"ctl.get", "DSP1 Protection cd CAL_R", "array", "<absent>", "\"0000012c\"", 0},
            {"ctl.set", "PCM Soft Ramp", "enum", "<absent>", "\"2ms\"", 0},
            {"ctl.set", "Test Slots", "array", "<absent>", "[3,-4]", 0},
            {"ctl.set", "R PCM Source", "value", "0", "1", -EIO},
            {"ctl.get", "R PCM Source", "value", "0", "<absent>", -EIO},
            {"ctl.set", "PCM Soft Ramp", "enum", "<absent>", "\"3ms\"", -EINVAL},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = events[i];
        const Expected& x = expected[i];
        EXPECT_EQ(e.ev, x.ev) << i;
        EXPECT_EQ(e.Str("name"), x.name) << i;
        EXPECT_EQ(e.Str("via"), x.via) << i;
        EXPECT_EQ(Field(e, "id"), x.id) << i;
        EXPECT_EQ(Field(e, "value"), x.value) << i;
        // The fallback 99 matches no row, so an event without ret cannot pass for a success.
        EXPECT_EQ(e.Int("ret", 99), x.ret) << i;
        EXPECT_GT(e.Int("mixer"), 0) << i;
    }
    EXPECT_EQ(events[9].ev, "mixer.close");
}

TEST_F(TraceEvents, PcmLifecycle) {
    struct pcm_config config = card_test::PlaybackConfig();
    struct pcm* stream = pcm_open(kCard, 12, PCM_OUT | PCM_MONOTONIC, &config);
    pcm_start(stream);
    pcm_stop(stream);
    pcm_close(stream);
    // The next open of device 13 gives a stream that is not ready. It is closed like a good one,
    // so it adds two events, open and close.
    card_->SetPcmFault(13, sim::PcmFault::NotReady, 1);
    struct pcm* failed = pcm_open(kCard, 13, PCM_IN, &config);
    pcm_close(failed);

    auto events = Events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].ev, "pcm.open");
    EXPECT_EQ(events[0].Int("card"), kCard);
    EXPECT_EQ(events[0].Int("device"), 12);
    // PCM_OUT is zero in tinyalsa, so PCM_OUT | PCM_MONOTONIC leaves just the monotonic bit, 8.
    EXPECT_EQ(events[0].Int("flags"), 8);
    // Compared as one string, so a renamed, added or reordered config field fails here.
    EXPECT_EQ(Field(events[0], "config"),
              "{\"channels\":2,\"rate\":48000,\"period_size\":480,\"period_count\":4,"
              "\"format\":0,\"start_threshold\":480,\"stop_threshold\":2147483647,"
              "\"silence_threshold\":0,\"silence_size\":0,\"avail_min\":480}");
    EXPECT_EQ(Field(events[0], "ready"), "true");
    const char* lifecycle[] = {"pcm.start", "pcm.stop", "pcm.close"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[1 + i].ev, lifecycle[i]);
        EXPECT_EQ(events[1 + i].Int("device"), 12);
        EXPECT_EQ(events[1 + i].Int("card"), kCard);
        EXPECT_EQ(events[1 + i].Int("ret", 99), 0);
    }
    EXPECT_EQ(events[4].ev, "pcm.open");
    EXPECT_EQ(events[4].Int("flags"), PCM_IN);
    EXPECT_EQ(Field(events[4], "ready"), "false");
    EXPECT_EQ(events[5].ev, "pcm.close");
}

TEST_F(TraceEvents, NothingIsRecordedWhileTracingIsOff) {
    sim::trace::SetEnabled(false);
    struct mixer* mixer = mixer_open(kCard);
    mixer_ctl_set_value(mixer_get_ctl_by_name(mixer, "PCM Source"), 0, 0);
    mixer_close(mixer);
    // Switched on before the check, to show that events made while tracing was off are dropped and
    // not held back until it resumes.
    sim::trace::SetEnabled(true);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(card_->GetControl("PCM Source")->ToString(), "0");  // the work was still done
}

}  // namespace
