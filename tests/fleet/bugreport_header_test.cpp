// Which phone a bugreport is: read from dumpstate's header and the properties section, never
// from a log line that quotes the same words, the first value kept.
#include <gtest/gtest.h>

#include <string>

#include "evidence/bugreport_header.h"
#include "evidence/log_reader.h"

namespace {

// Runs the text through the whole log reader, since the header is filled as a by-product in
// SourceInfo; the run and builder are only needed to receive the parsed lines and are dropped. A
// failed read is reported but still returns whatever header was gathered.
evidence::BugreportHeader Read(const std::string& text) {
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    evidence::SourceInfo info;
    auto src = evidence::OpenStringSource(text, "t");
    std::string error;
    EXPECT_TRUE(evidence::ReadLogSource(src.get(), &builder, &info, &error)) << error;
    return info.header;
}

// Its values differ from the real ones below, so one taken from a log message shows up in the
// comparison.
const char kLogLine[] =
        "01-02 10:00:00.000  1000  1001 I Tag: Build fingerprint: 'fake/fake:1/X/1:user/k'\n";

TEST(BugreportHeader, HeaderAndPropertiesNameThePhone) {
    // The order matters: the log section quotes a serial before the properties give one, so with
    // the first value kept, a reader that accepted log lines would return FAKE.
    std::string text =
            "========================================================\n"
            "== dumpstate: 2026-11-03 14:02:17\n"
            "========================================================\n\n"
            "Build: AB1C.261005.004\n"
            "Build fingerprint: 'maker/product/device:16/AB1C.261005.004/1:user/release-keys'\n"
            "------ SYSTEM LOG (logcat -v threadtime -d *:v) ------\n" +
            std::string(kLogLine) +
            "01-02 10:00:00.000  1000  1001 I Tag: [ro.serialno]: [FAKE]\n"
            "------ 0.5s was the duration of 'SYSTEM LOG' ------\n"
            "------ SYSTEM PROPERTIES (getprop) ------\n"
            "[ro.product.model]: [Pixel <X>]\r\n"
            "[ro.serialno]: [0A1B2C3D4E]\n"
            "[ro.serialno]: [LATER]\n"
            "[ro.build.fingerprint]: [other/other:1/Y/2:user/k]\n"
            "------ 0.01s was the duration of 'SYSTEM PROPERTIES' ------\n";
    evidence::BugreportHeader h = Read(text);
    EXPECT_EQ(h.dumpstate_time, "2026-11-03 14:02:17");
    EXPECT_EQ(h.build, "AB1C.261005.004");
    // Comes without its quotes, and the later ro.build.fingerprint does not replace it.
    EXPECT_EQ(h.fingerprint, "maker/product/device:16/AB1C.261005.004/1:user/release-keys");
    EXPECT_EQ(h.serial, "0A1B2C3D4E");
    // The property line ends in \r\n, so this also checks that no carriage return stays in the
    // value.
    EXPECT_EQ(h.model, "Pixel <X>");
}

TEST(BugreportHeader, APlainLogcatNamesNoPhone) {
    evidence::BugreportHeader h = Read(
            std::string(kLogLine) + "01-02 10:00:00.000  1000  1001 I Tag: [ro.serialno]: [X]\n");
    EXPECT_EQ(h.fingerprint, "");
    EXPECT_EQ(h.serial, "");
    EXPECT_EQ(h.build, "");
}

TEST(BugreportHeader, LinesThatAreNoFieldLeaveItEmpty) {
    // In turn: no closing bracket, an empty value, no colon between key and value, and a label
    // with nothing after it.
    const char* const lines[] = {
            "[ro.serialno]: [unterminated",
            "[ro.serialno]: []",
            "[ro.serialno] [X]",
            "Build:",
    };
    for (const char* line : lines) {
        // A fresh header for each line, so that one line's result cannot hide another's.
        evidence::BugreportHeader h;
        evidence::ReadBugreportHeaderLine(line, &h);
        EXPECT_EQ(h.serial, "") << line;
        EXPECT_EQ(h.build, "") << line;
    }
    evidence::BugreportHeader h;
    // The brackets are well formed here, so only the length can be the reason for refusing it.
    evidence::ReadBugreportHeaderLine(std::string("[ro.serialno]: [") + std::string(300, 'x') + "]",
                                      &h);
    EXPECT_EQ(h.serial, "") << "a 300-byte serial is no serial";
}

}  // namespace
