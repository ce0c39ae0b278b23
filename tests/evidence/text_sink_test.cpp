// Long outputs leave in pieces as they are produced: a log with thousands of starts or passes must
// not hold its whole JSON document or report in memory before writing it.
#include "evidence/text_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "evidence/html_report.h"
#include "evidence/run_json.h"

namespace {

// Many starts, the last with `passes` health passes and as many events.
evidence::Run BusyRun(int passes) {
    // The 399 other starts carry only a number and a pid, so nearly all the output comes from a
    // single start. A writer that handed text on merely between starts would fail the piece-size
    // checks.
    evidence::Run run;
    run.starts.resize(400);
    for (size_t i = 0; i < run.starts.size(); ++i) {
        run.starts[i].number = static_cast<int>(i) + 1;
        run.starts[i].pid = 2000 + static_cast<int>(i);
    }
    // This reference into the vector stays valid because no start is added after it is taken.
    evidence::ModuleStart& s = run.starts.back();
    for (int p = 0; p < passes; ++p) {
        evidence::HealthPass pass;
        pass.number = p + 1;
        pass.t_begin = 1000.0 * p;
        evidence::SpeakerHealth h;
        h.amp = 0;
        h.position = "Left/Top";
        h.impedance = 719988;
        pass.speakers.push_back(h);
        s.passes.push_back(pass);
        evidence::Event e;
        e.kind = "common";
        e.id = 2;
        e.t_ms = 1000.0 * p;
        s.events.push_back(e);
    }
    return run;
}

// What the sink's writer was given: the size of each call in order, and the text of all calls
// joined.
struct Pieces {
    std::vector<size_t> sizes;
    std::string text;
};

// Pairs the streaming form of one output with the function that returns the same output as one
// string, so the two can be compared byte for byte.
struct Output {
    const char* name;
    std::function<void(const evidence::Run&, evidence::TextSink*)> write;
    std::function<std::string(const evidence::Run&)> whole;
};

TEST(TextSink, LongOutputsLeaveInPiecesThatMakeTheWholeText) {
    const Output outputs[] = {
            {"json",
             [](const evidence::Run& r, evidence::TextSink* s) { WriteRunJson(r, true, s); },
             [](const evidence::Run& r) { return evidence::RunJson(r, true); }},
            {"report",
             [](const evidence::Run& r, evidence::TextSink* s) {
                 evidence::ReportInput in;
                 in.run = &r;
                 evidence::WriteHtmlReport(in, s);
             },
             [](const evidence::Run& r) {
                 evidence::ReportInput in;
                 in.run = &r;
                 return evidence::HtmlReport(in);
             }},
    };
    evidence::Run run = BusyRun(6000);
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.name);
        Pieces got;
        evidence::TextSink sink([&](const char* data, size_t size) {
            got.sizes.push_back(size);
            got.text.append(data, size);
            return true;
        });
        o.write(run, &sink);
        // Counted before Flush, so that the remainder pushed out at the end cannot pass for text
        // delivered during production.
        size_t before_flush = got.sizes.size();
        EXPECT_TRUE(sink.Flush());
        std::string whole = o.whole(run);
        // Keeps the piece count below meaningful: with more than 128 KiB the quotient is at least
        // 1, and a text of 1 MiB, for example, needs at least 8 pieces before the flush.
        ASSERT_GT(whole.size(), size_t{128} << 10);
        EXPECT_EQ(got.text, whole);
        // Handed on while produced, in pieces far smaller than the whole (one start alone is
        // most of it).
        EXPECT_GE(before_flush, whole.size() / (128u << 10));
        EXPECT_LE(*std::max_element(got.sizes.begin(), got.sizes.end()), whole.size() / 2);
    }
}

TEST(TextSink, AFailedWriteIsKeptAndLaterTextIsDropped) {
    int calls = 0;
    // Accepts the first call and refuses the second; the counter also shows whether the sink calls
    // again after a refusal.
    evidence::TextSink sink([&](const char*, size_t) { return ++calls < 2; });
    const std::string piece(100 << 10, 'x');
    sink.Put(piece);
    EXPECT_TRUE(sink.ok());
    sink.Put(piece);
    EXPECT_FALSE(sink.ok());
    // From here on the writer must not be called: this Put and the Flush leave the count at 2, and
    // Flush still reports the earlier failure.
    sink.Put(piece);
    EXPECT_FALSE(sink.Flush());
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(sink.Take().empty());
}

TEST(TextSink, WithoutAWriterItKeepsEverything) {
    // With no writer the sink acts as a string buffer: Flush succeeds without removing anything,
    // and Take returns the text in the order it was put.
    evidence::TextSink sink;
    const std::string piece(100 << 10, 'y');
    sink.Put(piece);
    sink.Put("z");
    EXPECT_TRUE(sink.Flush());
    EXPECT_EQ(sink.Take(), piece + "z");
}

}  // namespace
