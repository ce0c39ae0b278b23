// The device-log reader: a file, standard input or a bugreport zip, in any logcat layout or as a
// bugreport text, read streaming in bounded memory, into the run model.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "logcat_line.h"
#include "model_builder.h"
#include "run_model.h"

namespace evidence {

// Called now and then with the bytes read so far and the total (0 when unknown).
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Turns text lines into the module's records. In a bugreport only the log sections (SYSTEM,
// MAIN, EVENT and CRASH LOG) are read; a plain logcat capture is read whole.
class LogTextReader {
  public:
    LogTextReader(ModelBuilder* builder, SourceInfo* info) : builder_(builder), info_(info) {}
    // `may_concern` false: the line holds neither a module tag's beginning nor "chatty" (the
    // caller searched the read buffer for them), so a line of a known layout is only counted.
    void Line(std::string_view line, uint64_t number, bool may_concern = true);
    void Finish();
    bool is_bugreport() const { return bugreport_; }
    static constexpr size_t kShapeBytes = 24;

  private:
    struct Pending {
        ModuleRecord record;
        std::string text;  // the message so far: the record takes it once it is whole
        int format = -1;
        int lines_expected = 0;
        int lines = 0;
    };
    bool Section(std::string_view line);
    void ModuleLine(const LogcatLine& l, uint64_t number);
    bool Chatty(const LogcatLine& l, uint64_t number);  // log_reader_chatty.cpp
    void Flush();

    ModelBuilder* builder_;
    SourceInfo* info_;
    bool bugreport_ = false;
    bool in_log_section_ = false;
    ModuleRecord scratch_;  // the record each module line is read into (ModuleLine)
    LogText last_stamp_;    // the last module line's
    LogText last_tag_;
    bool have_pending_ = false;
    Pending pending_;
    int last_layout_ = -1;
    // The shapes of the first bytes of lines that parsed (a few: pids of other widths), for
    // the lines that are only counted.
    bool KnownShape(std::string_view line);
    static constexpr size_t kMaxShapes = 16;
    std::vector<std::array<char, kShapeBytes>> shapes_;
    size_t last_shape_ = 0;
    // -v long: the entry's header, whose fields the message lines after it take.
    YearlessClock clock_;
    bool in_long_entry_ = false;
    LogcatLine long_header_;
    std::string long_tag_, long_stamp_;
    // The last logcat line read: chatty's "identical" repeats it when pid and tid agree.
    int prev_pid_ = -1;
    int prev_tid_ = -1;
    bool prev_module_ = false;
};

// The most decompressed text read from one zip archive (all its entries together): far beyond any
// bugreport (a few hundred MB), so that an entry that inflates without end (a zip bomb) stops in
// bounded time.
constexpr uint64_t kDefaultMaxInflatedBytes = UINT64_C(8) << 30;

// Reads one input ("-" is standard input) into *run. False with *error when it cannot be read.
// The kind of input is recognised from its content. A zip's entries are read up to
// `max_inflated` bytes in all; past them the read stops with an error that says so. Entries
// whose bytes overlap another entry's are refused.
bool ReadDeviceLog(const std::string& path, Run* run, ModelBuilder* builder, std::string* error,
                   const ProgressFn& progress = nullptr,
                   uint64_t max_inflated = kDefaultMaxInflatedBytes);

// Reads text from a source through LogTextReader; the building block of ReadDeviceLog. An
// inflating source is read up to `max_inflated` bytes, every byte counted (inside an over-long
// line too); the error then names `bound_named` (the whole archive's bound, of which this
// entry had what the earlier ones left), or `max_inflated` when it is 0.
bool ReadLogSource(ByteSource* source, ModelBuilder* builder, SourceInfo* info, std::string* error,
                   const ProgressFn& progress = nullptr,
                   uint64_t max_inflated = kDefaultMaxInflatedBytes, uint64_t bound_named = 0);

// The name of a bugreport zip's main text: main_entry.txt's content, else the first
// "bugreport*.txt" entry; empty when there is none.
std::string BugreportMainEntry(ZipArchive* zip);

// Log sections a bugreport names, as read: "SYSTEM LOG", "MAIN LOG", "EVENT LOG", "CRASH LOG".
bool IsLogSectionName(std::string_view name);

}  // namespace evidence
