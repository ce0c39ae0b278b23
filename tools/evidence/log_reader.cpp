#include "log_reader.h"

#include <algorithm>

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

}  // namespace

bool IsLogSectionName(std::string_view name) {
    return name == "SYSTEM LOG" || name == "MAIN LOG" || name == "EVENT LOG" || name == "CRASH LOG";
}

// "------ SYSTEM LOG (logcat ...) ------" opens a section; "------ 0.5s was the duration of
// 'SYSTEM LOG' ------" closes it. True when the line was a section line.
bool LogTextReader::Section(std::string_view line) {
    if (StartsWith(line, "== dumpstate:")) {
        bugreport_ = true;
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
    builder_->Add(std::move(pending_.record));
}

void LogTextReader::ModuleLine(const LogcatLine& l, uint64_t number) {
    std::string message(l.message);
    if (have_pending_) {
        const ModuleRecord& p = pending_.record;
        if (pending_.lines < pending_.lines_expected && p.pid == l.pid && p.tid == l.tid &&
            p.prio == l.prio && p.tag == l.tag && p.stamp == l.stamp) {
            pending_.record.message += '\n';
            pending_.record.message += message;
            if (++pending_.lines == pending_.lines_expected) Flush();
            return;
        }
        Flush();
    }
    ModuleRecord r;
    r.t_ms = l.t_ms;
    r.stamp = std::string(l.stamp);
    r.pid = l.pid;
    r.tid = l.tid;
    r.prio = l.prio == 'A' ? 'F' : l.prio;
    r.tag = std::string(l.tag);
    r.message = std::move(message);
    r.source_line = number;
    int multi = MatchFirstLine(r.tag, r.prio, r.message);
    if (multi >= 0) {
        have_pending_ = true;
        pending_.record = std::move(r);
        pending_.format = multi;
        pending_.lines_expected = FormatLineCount(multi);
        pending_.lines = 1;
        return;
    }
    builder_->Add(std::move(r));
}

void LogTextReader::Line(std::string_view line, uint64_t number) {
    info_->lines++;
    // A zip can only be read in place from a file; through a pipe it is bytes without a log.
    if (number == 1 && line.compare(0, 4, std::string_view("PK\3\4", 4)) == 0) {
        info_->kind = "zip";
    }
    if (!IsValidUtf8(line)) info_->invalid_utf8_lines++;
    if (Section(line)) {
        Flush();
        return;
    }
    if (bugreport_ && !in_log_section_) return;
    if (IsBufferSeparator(line)) {
        Flush();
        return;
    }
    LogcatLine l;
    if (!ParseLogcatLine(line, &l)) {
        // A message's later lines without their prefix (an older capture, a tool's copy).
        if (have_pending_ && pending_.lines < pending_.lines_expected) {
            pending_.record.message += '\n';
            pending_.record.message += std::string(line);
            if (++pending_.lines == pending_.lines_expected) Flush();
        }
        return;
    }
    info_->log_lines++;
    // The layout's name is built only when the layout changes: most lines share one.
    int key = static_cast<int>(l.layout) | (l.has_year << 4) | (l.has_uid << 5) | (l.epoch << 6) |
              (l.fraction_digits << 8);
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
        Flush();
        return;
    }
    info_->module_lines++;
    ModuleLine(l, number);
}

void LogTextReader::Finish() {
    Flush();
}

bool ReadLogSource(ByteSource* source, ModelBuilder* builder, SourceInfo* info, std::string* error,
                   const ProgressFn& progress) {
    LineReader lines(source);
    LogTextReader reader(builder, info);
    std::string_view line;
    uint64_t next_tick = kProgressStep;
    while (lines.Next(&line)) {
        reader.Line(line, lines.line_number());
        if (progress && lines.bytes_read() >= next_tick) {
            progress(lines.bytes_read(), source->Size());
            next_tick = lines.bytes_read() + kProgressStep;
        }
    }
    reader.Finish();
    info->bytes += lines.bytes_read();
    if (reader.is_bugreport() && (info->kind.empty() || info->kind == "logcat")) {
        info->kind = "bugreport";
    }
    if (progress) progress(lines.bytes_read(), source->Size());
    if (lines.read_error()) {
        if (error) *error = source->name() + ": read error";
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
             const ProgressFn& progress) {
    std::unique_ptr<ZipArchive> zip = ZipArchive::Open(path, error);
    if (!zip) return false;
    std::string main_entry = BugreportMainEntry(zip.get());
    bool any = false;
    if (!main_entry.empty()) {
        std::unique_ptr<ByteSource> src = zip->OpenEntry(main_entry, error);
        if (!src) return false;
        SourceInfo info;
        info.name = src->name();
        info.kind = "bugreport zip";
        if (!ReadLogSource(src.get(), builder, &info, error, progress)) return false;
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
            if (!ReadLogSource(src.get(), builder, &info, error, progress)) return false;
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
                   const ProgressFn& progress) {
    if (path != "-" && LooksLikeZip(path)) return ReadZip(path, run, builder, error, progress);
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
