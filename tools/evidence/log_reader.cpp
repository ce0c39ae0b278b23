#include "log_reader.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "line_reader.h"
#include "module_formats.h"

namespace evidence {
namespace {

constexpr uint64_t kProgressStep = 4 << 20;

bool StartsWith(std::string_view s, std::string_view p) {
    return s.compare(0, p.size(), p) == 0;
}
bool EndsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// True when every byte is ASCII, eight at a time: most lines are, and need no UTF-8 walk.
bool IsAscii(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    uint64_t any = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        any |= word;
    }
    for (; n > 0; ++p, --n) any |= static_cast<unsigned char>(*p);
    return (any & UINT64_C(0x8080808080808080)) == 0;
}

bool Contains(std::string_view s, std::string_view needle) {
    return memmem(s.data(), s.size(), needle.data(), needle.size()) != nullptr;
}

// The bytes a line can hold that the reader acts on: the module's tags all begin with
// "audio_hw_", and logd names what it suppressed under "chatty". A line with neither is only
// counted.
constexpr std::string_view kNeedles[] = {"audio_hw_", "chatty"};
bool MayConcernTheModule(std::string_view line) {
    for (std::string_view n : kNeedles) {
        if (Contains(line, n)) return true;
    }
    return false;
}

// Where the next candidate line begins in the read buffer: each stretch of the buffer is
// searched once for every needle (grep's way), not each line again.
class CandidateFinder {
  public:
    // True when `line` (a view into the reader's buffer, `ahead` the bytes after it) may
    // hold a needle.
    bool May(std::string_view line, std::string_view ahead, uint64_t fills) {
        const char* begin = line.data();
        const char* end = line.data() + line.size();
        if (fills != fills_ || next_ == nullptr || next_ < begin || until_ < end) {
            fills_ = fills;
            Search(begin, std::max(end, ahead.data() + ahead.size()));
        }
        return next_ < end;
    }

  private:
    void Search(const char* from, const char* to) {
        next_ = to;
        until_ = to;
        for (size_t k = 0; k < std::size(kNeedles); ++k) {
            const char* at = Find(from, next_, kNeedles[k], kRareAt[k]);
            if (at != nullptr) next_ = at;
        }
    }
    // The needle's first place in [from, to), found by memchr on its byte at `rare` (one that
    // other processes' text seldom holds, so that memchr runs over long stretches) and checked
    // around it.
    static const char* Find(const char* from, const char* to, std::string_view needle,
                            size_t rare) {
        if (to - from < static_cast<ptrdiff_t>(needle.size())) return nullptr;
        const char* p = from + rare;
        const char* last = to - needle.size() + rare;  // the rare byte's last possible place
        while (p <= last) {
            p = static_cast<const char*>(
                    std::memchr(p, needle[rare], static_cast<size_t>(last - p) + 1));
            if (p == nullptr) return nullptr;
            if (std::memcmp(p - rare, needle.data(), needle.size()) == 0) return p - rare;
            ++p;
        }
        return nullptr;
    }
    static constexpr size_t kRareAt[] = {5, 5};  // '_' of "audio_hw_", 'y' of "chatty"
    const char* next_ = nullptr;                 // the first needle at or after the search's start
    const char* until_ = nullptr;                // the end of the bytes searched
    uint64_t fills_ = 0;                         // the reader's refills when they were searched
};

// The shape of a line's first bytes: digits are one class, letters one, any other byte itself.
// A line of the same shape as one that parsed has the same layout (the stamp, the fraction's
// length, the pid's and the uid's place all show in it).
struct ShapeTable {
    char of[256];
    ShapeTable() {
        for (int c = 0; c < 256; ++c) {
            char ch = static_cast<char>(c);
            of[c] = (ch >= '0' && ch <= '9')                                 ? '0'
                    : ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) ? 'a'
                                                                             : ch;
        }
    }
};
const ShapeTable kShape;

void ShapeOf(std::string_view line, char* shape) {
    for (size_t i = 0; i < LogTextReader::kShapeBytes; ++i) {
        shape[i] = kShape.of[static_cast<unsigned char>(line[i])];
    }
}

}  // namespace

bool IsLogSectionName(std::string_view name) {
    return name == "SYSTEM LOG" || name == "MAIN LOG" || name == "EVENT LOG" || name == "CRASH LOG";
}

// "------ SYSTEM LOG (logcat ...) ------" opens a section; "------ 0.5s was the duration of
// 'SYSTEM LOG' ------" closes it. True when the line was a section line.
bool LogTextReader::Section(std::string_view line) {
    if (StartsWith(line, "== dumpstate:")) {
        bugreport_ = true;
        ReadBugreportHeaderLine(line, &info_->header);
        return true;
    }
    if (!StartsWith(line, "------ ") || !EndsWith(line, " ------")) return false;
    bugreport_ = true;
    std::string_view inner = line.substr(7, line.size() - 14);
    if (inner.find("was the duration of") != std::string_view::npos) {
        in_log_section_ = false;
        return true;
    }
    size_t paren = inner.find(" (");
    std::string_view name = paren == std::string_view::npos ? inner : inner.substr(0, paren);
    in_log_section_ = IsLogSectionName(name);
    return true;
}

void LogTextReader::Flush() {
    if (!have_pending_) return;
    have_pending_ = false;
    pending_.record.message = pending_.text;
    builder_->Add(std::move(pending_.record));
}

void LogTextReader::ModuleLine(const LogcatLine& l, uint64_t number) {
    if (have_pending_) {
        const ModuleRecord& p = pending_.record;
        // A layout without thread ids (a capture that changed layout inside the message) shows
        // the pid in the tid's place: the other fields still tie the line to the message.
        bool no_tid = l.layout == Layout::kTime || l.layout == Layout::kBrief ||
                      l.layout == Layout::kProcess;
        if (pending_.lines < pending_.lines_expected && p.pid == l.pid &&
            (p.tid == l.tid || no_tid) && p.prio == l.prio && p.tag == l.tag &&
            p.stamp == l.stamp) {
            pending_.text += '\n';
            pending_.text.append(l.message.data(), l.message.size());
            if (++pending_.lines == pending_.lines_expected) Flush();
            return;
        }
        Flush();
    }
    ModuleRecord& r = scratch_;
    r.t_ms = clock_.Time(l);
    // Lines in a row share their stamp and tag mostly: the last line's are taken again.
    if (last_stamp_ != l.stamp) last_stamp_ = l.stamp;
    r.stamp = last_stamp_;
    r.pid = l.pid;
    r.tid = l.tid;
    r.tid_known = l.layout == Layout::kThreadtime || l.layout == Layout::kLong;
    r.prio = l.prio == 'A' ? 'F' : l.prio;
    if (last_tag_ != l.tag) last_tag_ = l.tag;
    r.tag = last_tag_;
    r.message.assign(l.message.data(), l.message.size());
    r.source_line = number;
    r.format = -1;
    r.repeats = 0;
    r.restored = false;
    int multi = MatchFirstLine(r.tag, r.prio, r.message);
    if (multi >= 0) {
        have_pending_ = true;
        pending_.text = r.message;
        pending_.record = std::move(r);
        pending_.format = multi;
        pending_.lines_expected = FormatLineCount(multi);
        pending_.lines = 1;
        return;
    }
    builder_->Add(std::move(r));
}

void LogTextReader::Line(std::string_view line, uint64_t number, bool may_concern) {
    info_->lines++;
    if (line.empty() && !have_pending_) return;
    // Most lines of a phone's log are other processes' lines in a layout already seen: they
    // are counted, checked for UTF-8, and left without parsing (a substring search rules them
    // out, the way grep-class tools find candidate lines). A -v long entry's message lines carry
    // no prefix of their own, so inside an entry every line is read.
    if (!have_pending_ && !in_long_entry_ && !shapes_.empty() && line.size() >= kShapeBytes &&
        line[0] != '-' && line[0] != '=' && (!bugreport_ || in_log_section_) &&
        !(may_concern && MayConcernTheModule(line)) && KnownShape(line)) {
        if (!IsAscii(line) && !IsValidUtf8(line)) info_->invalid_utf8_lines++;
        info_->log_lines++;
        // Another process's line: what chatty says next repeats it, not the module's last one,
        // whether or not its shape was known.
        prev_module_ = false;
        return;
    }
    // A zip can only be read in place from a file; through a pipe it is bytes without a log.
    if (number == 1 && line.compare(0, 4, std::string_view("PK\3\4", 4)) == 0) {
        info_->kind = "zip";
    }
    if (!IsAscii(line) && !IsValidUtf8(line)) info_->invalid_utf8_lines++;
    // Section headers and buffer separators begin with '=' or '-': other lines skip the checks.
    bool marker = !line.empty() && (line[0] == '-' || line[0] == '=');
    if (marker && Section(line)) {
        Flush();
        return;
    }
    if (bugreport_ && !in_log_section_) {
        // Outside the logs, the header and the properties say which phone this is.
        ReadBugreportHeaderLine(line, &info_->header);
        return;
    }
    if (marker && IsBufferSeparator(line)) {
        Flush();
        return;
    }
    LogcatLine l;
    bool long_message = in_long_entry_ && !line.empty() && line[0] != '[';
    if (long_message) {
        // A message line of a -v long entry, under its header's fields.
        l = long_header_;
        l.message = line;
    } else if (in_long_entry_ && line.empty()) {
        in_long_entry_ = false;
        return;
    } else if (!ParseLogcatLine(line, &l)) {
        if (info_->refused_layout.empty() && info_->log_lines == 0) {
            const char* why = RefusedLayout(line);
            if (why) info_->refused_layout = why;
        }
        // A message's later lines without their prefix (an older capture, a tool's copy).
        if (have_pending_ && pending_.lines < pending_.lines_expected) {
            pending_.text += '\n';
            pending_.text.append(line.data(), line.size());
            if (++pending_.lines == pending_.lines_expected) Flush();
        }
        return;
    }
    if (l.layout == Layout::kLong && !long_message) {
        // No flush: each line of a multi-line message is an entry of its own, with its own
        // header, and the message line under it decides whether it continues the pending one.
        in_long_entry_ = true;
        long_tag_ = std::string(l.tag);
        long_stamp_ = std::string(l.stamp);
        long_header_ = l;
        long_header_.tag = long_tag_;
        long_header_.stamp = long_stamp_;
        return;
    }
    info_->log_lines++;
    // The layout's name is built only when the layout changes: most lines share one.
    int key = LayoutKey(l);
    if (key != last_layout_) {
        last_layout_ = key;
        std::string layout = LayoutName(l);
        if (std::find(info_->layouts.begin(), info_->layouts.end(), layout) ==
            info_->layouts.end()) {
            info_->layouts.push_back(layout);
        }
    }
    if (Chatty(l, number)) return;
    bool module = IsModuleTag(l.tag);
    prev_pid_ = l.pid;
    prev_tid_ = l.tid;
    prev_module_ = module;
    if (!module) {
        // Only other processes' lines teach shapes: the module's own lines are always read, so
        // learning from them would cost a search per line of a module-heavy log for nothing.
        if (line.size() >= kShapeBytes && shapes_.size() < kMaxShapes && !KnownShape(line)) {
            shapes_.emplace_back();
            ShapeOf(line, shapes_.back().data());
        }
        Flush();
        return;
    }
    info_->module_lines++;
    ModuleLine(l, number);
}

// Compared as 64-bit words: this runs for nearly every line of a bugreport, and a call of
// memcmp per shape was a good part of a line's cost.
bool LogTextReader::KnownShape(std::string_view line) {
    static_assert(kShapeBytes % 8 == 0, "shapes are compared in words");
    constexpr size_t kWords = kShapeBytes / 8;
    char shape[kShapeBytes];
    ShapeOf(line, shape);
    uint64_t mine[kWords];
    std::memcpy(mine, shape, kShapeBytes);
    size_t n = shapes_.size();
    for (size_t k = 0, i = last_shape_; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
        uint64_t known[kWords];
        std::memcpy(known, shapes_[i].data(), kShapeBytes);
        uint64_t differ = 0;
        for (size_t w = 0; w < kWords; ++w) differ |= mine[w] ^ known[w];
        if (differ == 0) {
            last_shape_ = i;
            return true;
        }
    }
    return false;
}

void LogTextReader::Finish() {
    Flush();
}

bool ReadLogSource(ByteSource* source, ModelBuilder* builder, SourceInfo* info, std::string* error,
                   const ProgressFn& progress, uint64_t max_inflated, uint64_t bound_named) {
    if (bound_named == 0) bound_named = max_inflated;
    LineReader lines(source);
    if (source->Inflates()) lines.set_limit(max_inflated);
    LogTextReader reader(builder, info);
    std::string_view line;
    uint64_t next_tick = kProgressStep;
    bool too_much = false;
    CandidateFinder candidates;
    while (lines.Next(&line)) {
        if (source->Inflates() && lines.bytes_read() > max_inflated) {
            too_much = true;
            break;
        }
        reader.Line(line, lines.line_number(), candidates.May(line, lines.ahead(), lines.fills()));
        if (progress && lines.bytes_read() >= next_tick) {
            progress(lines.bytes_read(), source->Size());
            next_tick = lines.bytes_read() + kProgressStep;
        }
    }
    if (lines.over_limit()) too_much = true;
    reader.Finish();
    info->bytes += lines.bytes_read();
    info->cut_lines += lines.cut_lines();
    if (reader.is_bugreport() && (info->kind.empty() || info->kind == "logcat")) {
        info->kind = "bugreport";
    }
    if (progress) progress(lines.bytes_read(), source->Size());
    if (too_much) {
        if (error) {
            *error = source->name() + ": stopped after " + std::to_string(bound_named) +
                     " bytes of decompressed text, more than any bugreport holds (--max-bytes N "
                     "reads further)";
        }
        return false;
    }
    if (lines.read_error()) {
        if (error) *error = source->name() + ": " + source->error();
        return false;
    }
    return true;
}

namespace {

// The logd files a zip keeps, oldest first (logcat.NNN counts up into the past).
std::vector<std::string> PersistedLogs(const std::vector<std::string>& entries) {
    std::vector<std::pair<int, std::string>> found;
    const std::string dir = "FS/data/misc/logd/logcat";
    for (const std::string& e : entries) {
        if (e.compare(0, dir.size(), dir) != 0) continue;
        std::string rest = e.substr(dir.size());
        int age = 0;
        if (!rest.empty()) {
            if (rest[0] != '.' || rest.size() < 2) continue;
            age = std::atoi(rest.c_str() + 1);
        }
        found.emplace_back(age, e);
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

bool ReadZip(const std::string& path, Run* run, ModelBuilder* builder, std::string* error,
             const ProgressFn& progress, uint64_t max_inflated) {
    std::unique_ptr<ZipArchive> zip = ZipArchive::Open(path, error);
    if (!zip) return false;
    std::string main_entry = BugreportMainEntry(zip.get());
    bool any = false;
    // The bound is the whole archive's: many entries of one zip add up.
    uint64_t inflated = 0;
    if (!main_entry.empty()) {
        std::unique_ptr<ByteSource> src = zip->OpenEntry(main_entry, error);
        if (!src) return false;
        SourceInfo info;
        info.name = src->name();
        info.kind = "bugreport zip";
        if (!ReadLogSource(src.get(), builder, &info, error, progress, max_inflated)) return false;
        inflated += info.bytes;
        any = info.log_lines > 0;
        run->sources.push_back(info);
    }
    // The persisted logs repeat what the bugreport's log sections hold; they are read only when
    // the bugreport itself has no log.
    if (!any) {
        for (const std::string& e : PersistedLogs(zip->entries())) {
            std::unique_ptr<ByteSource> src = zip->OpenEntry(e, error);
            if (!src) return false;
            SourceInfo info;
            info.name = src->name();
            info.kind = "logcat";
            if (!ReadLogSource(src.get(), builder, &info, error, progress,
                               max_inflated - std::min(inflated, max_inflated), max_inflated)) {
                return false;
            }
            inflated += info.bytes;
            run->sources.push_back(info);
        }
    }
    if (run->sources.empty()) {
        SourceInfo info;
        info.name = path;
        info.kind = "bugreport zip";
        run->sources.push_back(info);
    }
    return true;
}

}  // namespace

std::string BugreportMainEntry(ZipArchive* zip) {
    std::string main_entry;
    if (zip->ReadSmall("main_entry.txt", 4096, &main_entry)) {
        while (!main_entry.empty() && (main_entry.back() == '\n' || main_entry.back() == '\r' ||
                                       main_entry.back() == ' ')) {
            main_entry.pop_back();
        }
        // Only a name the archive holds counts: the text names an entry, never a path to open.
        if (std::find(zip->entries().begin(), zip->entries().end(), main_entry) ==
            zip->entries().end()) {
            main_entry.clear();
        }
    }
    if (main_entry.empty()) {
        for (const std::string& e : zip->entries()) {
            if (e.compare(0, 9, "bugreport") == 0 && e.size() > 4 &&
                e.compare(e.size() - 4, 4, ".txt") == 0) {
                return e;
            }
        }
    }
    return main_entry;
}

bool ReadDeviceLog(const std::string& path, Run* run, ModelBuilder* builder, std::string* error,
                   const ProgressFn& progress, uint64_t max_inflated) {
    if (path != "-" && LooksLikeZip(path)) {
        return ReadZip(path, run, builder, error, progress, max_inflated);
    }
    std::unique_ptr<ByteSource> src = path == "-" ? OpenStdinSource() : OpenFileSource(path, error);
    if (!src) return false;
    SourceInfo info;
    info.name = src->name();
    info.kind = "logcat";
    bool ok = ReadLogSource(src.get(), builder, &info, error, progress);
    run->sources.push_back(info);
    return ok;
}

}  // namespace evidence
