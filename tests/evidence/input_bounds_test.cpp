// The reader's bound on decompressed text holds however the bytes come: inside one endless line,
// over many entries of one zip, and against entries that share one compressed stream.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "evidence/log_reader.h"
#include "support/test_util.h"

namespace {

// An inflating source: one log line, then zero bytes without a line end, up to `total` bytes;
// it counts what was drawn from it.
class EndlessLine : public evidence::ByteSource {
  public:
    explicit EndlessLine(uint64_t total) : ByteSource("bomb.zip:logcat"), total_(total) {}
    long Read(char* buffer, size_t size) override {
        const std::string head = "12-23 10:00:00.000   700   703 I Zygote: hello\n";
        uint64_t left = total_ - drawn_;
        size_t n = static_cast<size_t>(std::min<uint64_t>(size, left));
        std::memset(buffer, 0, n);
        for (size_t i = 0; i < n && drawn_ + i < head.size(); ++i) buffer[i] = head[drawn_ + i];
        drawn_ += n;
        return static_cast<long>(n);
    }
    bool Inflates() const override { return true; }
    uint64_t drawn() const { return drawn_; }

  private:
    uint64_t total_;
    uint64_t drawn_ = 0;
};

TEST(InputBounds, TheBoundHoldsInsideALineWithoutEnd) {
    constexpr uint64_t kMax = 4 << 20;
    EndlessLine source(64 << 20);
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    evidence::SourceInfo info;
    std::string error;
    EXPECT_FALSE(evidence::ReadLogSource(&source, &builder, &info, &error, nullptr, kMax));
    EXPECT_NE(error.find("bomb.zip:logcat: stopped after 4194304 bytes of decompressed text"),
              std::string::npos)
            << error;
    // One byte past the bound tells a source that ends there from one that goes on.
    EXPECT_LE(source.drawn(), kMax + 1);
    EXPECT_EQ(info.lines, 2u);  // the line, and the first 64 KiB of the zeros
}

uint32_t Crc(const std::string& bytes) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                       static_cast<uInt>(bytes.size())));
}

void Put(std::string* out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A stored (uncompressed) zip whose central directory lists `names`, every one of them at the
// local entry given by `at` (the index of the local entry written for it: entries with the same
// index share its bytes).
std::string Zip(const std::vector<std::string>& names, const std::vector<std::string>& texts,
                const std::vector<size_t>& at) {
    std::string out;
    std::vector<uint64_t> offsets;
    for (size_t i = 0; i < texts.size(); ++i) {
        offsets.push_back(out.size());
        out += "PK\3\4";
        Put(&out, 20, 2);  // version needed
        Put(&out, 0, 2);   // flags
        Put(&out, 0, 2);   // stored
        Put(&out, 0, 4);   // time, date
        Put(&out, Crc(texts[i]), 4);
        Put(&out, texts[i].size(), 4);
        Put(&out, texts[i].size(), 4);
        Put(&out, names[i].size(), 2);
        Put(&out, 0, 2);
        out += names[i];
        out += texts[i];
    }
    uint64_t cd_at = out.size();
    for (size_t n = 0; n < names.size(); ++n) {
        const std::string& text = texts[at[n]];
        out += "PK\1\2";
        Put(&out, 20, 2);
        Put(&out, 20, 2);
        Put(&out, 0, 2);
        Put(&out, 0, 2);
        Put(&out, 0, 4);
        Put(&out, Crc(text), 4);
        Put(&out, text.size(), 4);
        Put(&out, text.size(), 4);
        Put(&out, names[n].size(), 2);
        Put(&out, 0, 2);  // extra
        Put(&out, 0, 2);  // comment
        Put(&out, 0, 2);  // disk
        Put(&out, 0, 2);  // internal attributes
        Put(&out, 0, 4);  // external attributes
        Put(&out, offsets[at[n]], 4);
        out += names[n];
    }
    uint64_t cd_size = out.size() - cd_at;
    out += "PK\5\6";
    Put(&out, 0, 4);
    Put(&out, names.size(), 2);
    Put(&out, names.size(), 2);
    Put(&out, cd_size, 4);
    Put(&out, cd_at, 4);
    Put(&out, 0, 2);
    return out;
}

std::string Lines(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += "12-23 10:00:00.000   700   703 W audio_hw_35l41: "
                "cs35l41_load_protection_firmware: ret: 0\n";
    }
    return text;
}

spk::CommandResult Logcat(const std::string& args) {
    return spk::RunCommand(std::string(SPKHOST_PATH) + " logcat " + args);
}

TEST(InputBounds, EntriesThatShareOneStreamAreRefused) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("FS/data/misc/logd/logcat." + std::to_string(i));
    // Twenty names over one entry's bytes.
    ASSERT_TRUE(dir.WriteFile("shared.zip",
                              Zip(names, {Lines(100)}, std::vector<size_t>(names.size(), 0))));
    spk::CommandResult r = Logcat(dir.path() + "/shared.zip");
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("shares its bytes with another entry"), std::string::npos) << r.output;
    // Each of its own: read, every line of every entry.
    std::vector<std::string> texts(names.size(), Lines(100));
    std::vector<size_t> own;
    for (size_t i = 0; i < names.size(); ++i) own.push_back(i);
    ASSERT_TRUE(dir.WriteFile("apart.zip", Zip(names, texts, own)));
    r = Logcat(dir.path() + "/apart.zip --json");
    EXPECT_EQ(r.exit_code, 0) << r.output.substr(0, 2000);
    EXPECT_NE(r.output.find("\"module_lines\":100"), std::string::npos) << r.output.substr(0, 2000);
}

TEST(InputBounds, TheBoundIsTheWholeArchives) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    std::vector<std::string> names = {"FS/data/misc/logd/logcat.1", "FS/data/misc/logd/logcat"};
    std::string text = Lines(100);
    ASSERT_TRUE(dir.WriteFile("two.zip", Zip(names, {text, text}, {0, 1})));
    // Either entry fits the bound, the two together do not.
    std::string bound = std::to_string(text.size() + text.size() / 2);
    spk::CommandResult r = Logcat(dir.path() + "/two.zip --max-bytes " + bound);
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("stopped after " + bound + " bytes of decompressed text"),
              std::string::npos)
            << r.output;
    r = Logcat(dir.path() + "/two.zip --max-bytes " + std::to_string(2 * text.size()));
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
