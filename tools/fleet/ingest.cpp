#include "ingest.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "fleet_db.h"
#include "progress_bar.h"
#include "rows_text.h"
#include "sha256.h"

extern char** environ;

namespace fleet {
namespace fs = std::filesystem;

bool ListInputs(const std::vector<std::string>& paths, std::vector<InputFile>* files,
                std::string* error) {
    for (const std::string& p : paths) {
        std::error_code ec;
        fs::path abs = fs::absolute(p, ec);
        fs::file_status st = fs::status(abs, ec);
        if (ec || !fs::exists(st)) {
            *error = p + ": no such file or folder";
            return false;
        }
        if (fs::is_regular_file(st)) {
            files->push_back({abs.lexically_normal().string(), fs::file_size(abs, ec)});
            continue;
        }
        if (!fs::is_directory(st)) {
            *error = p + ": neither a file nor a folder";
            return false;
        }
        fs::recursive_directory_iterator it(abs, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            // Dot files are a tool's own (a half-written download, an editor's copy).
            if (!name.empty() && name[0] == '.') {
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(ec)) continue;
            files->push_back({it->path().lexically_normal().string(), it->file_size(ec)});
        }
        if (ec) {
            *error = p + ": " + ec.message();
            return false;
        }
    }
    std::sort(files->begin(), files->end(),
              [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
    files->erase(
            std::unique(files->begin(), files->end(),
                        [](const InputFile& a, const InputFile& b) { return a.path == b.path; }),
            files->end());
    return true;
}

namespace {

// What a reader hands the writer for one input: its rows, or only that it was skipped.
struct Outcome {
    bool skipped = false;
    bool claimed = false;  // its content is in flight until the writer has taken it
    uint64_t bytes = 0;
    FileRows rows;
};

// Readers wait when the writer lags, so that memory holds a few files' rows at most, whatever
// the collection's size.
class OutcomeQueue {
  public:
    explicit OutcomeQueue(size_t capacity) : capacity_(capacity) {}
    void Push(Outcome o) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return items_.size() < capacity_ || closed_; });
        if (closed_) return;
        items_.push_back(std::move(o));
        ready_.notify_one();
    }
    std::optional<Outcome> Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        if (items_.empty()) return std::nullopt;
        Outcome o = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return o;
    }
    // The writer gave up: readers stop at their next push.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        room_.notify_all();
        ready_.notify_all();
    }
    bool closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::deque<Outcome> items_;
    size_t capacity_;
    bool closed_ = false;
};

// The contents a reader has taken and the writer not yet committed: a second copy read at the
// same time is left alone. Only files in flight are held, never the collection's digests.
class InFlight {
  public:
    bool Take(const std::string& sha) {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_.insert(sha).second;
    }
    void Release(const std::string& sha) {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_.erase(sha);
    }

  private:
    std::mutex mutex_;
    std::unordered_set<std::string> taken_;
};

class Writer {
  public:
    Writer(FleetDb* db, IngestResult* result, ProgressBar* bar, InFlight* in_flight = nullptr)
        : db_(db), result_(result), bar_(bar), in_flight_(in_flight) {}
    bool Take(const Outcome& o, std::string* error) {
        auto begin = std::chrono::steady_clock::now();
        bool ok = Write(o, error);
        if (o.claimed && in_flight_ != nullptr) in_flight_->Release(o.rows.file.sha256);
        result_->writer_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        return ok;
    }
    uint64_t done_files() const { return done_files_; }

  private:
    bool Write(const Outcome& o, std::string* error) {
        done_files_++;
        done_bytes_ += o.bytes;
        if (o.skipped) {
            result_->skipped++;
        } else {
            bool added = false;
            if (!db_->AddFile(o.rows, &added, error)) {
                *error = "cannot write " + o.rows.file.path + " to the database: " + *error;
                return false;
            }
            const FileInfo& f = o.rows.file;
            if (!added) {
                result_->skipped++;
            } else if (f.status == "failed") {
                result_->failed++;
                result_->failures.push_back(f.path + ": " + f.error);
            } else if (f.status == "no-module-lines") {
                result_->quiet++;
            } else {
                result_->added++;
            }
        }
        bar_->Update(done_files_, done_bytes_);
        return true;
    }

    FleetDb* db_;
    IngestResult* result_;
    ProgressBar* bar_;
    InFlight* in_flight_;
    uint64_t done_files_ = 0;
    uint64_t done_bytes_ = 0;
};

Outcome ReadOne(const InputFile& in, DigestLookup* known, InFlight* in_flight,
                const VerdictFn& verdicts) {
    Outcome o;
    o.bytes = in.size;
    std::string sha, error;
    uint64_t size = 0;
    if (!HashFile(in.path, &sha, &size, &error)) {
        // Without its content there is no digest to know it by; the path stands in, so that
        // the failure is recorded once and a later run with the file readable reads it.
        o.rows = FailedFile(in.path, "unreadable:" + in.path, in.size, error);
        return o;
    }
    if (known->Has(sha) || !in_flight->Take(sha)) {
        o.skipped = true;
        return o;
    }
    o.claimed = true;
    o.rows = ReadFleetFile(in.path, sha, size, verdicts);
    return o;
}

bool IngestThreads(const std::vector<InputFile>& files, const IngestOptions& options,
                   const VerdictFn& verdicts, InFlight* in_flight, Writer* writer,
                   std::string* error) {
    // libzip converts each archive's times with the C library's local time, and glibc's tzset
    // without TZ frees and copies the zone's name and reads the zone file again at every call:
    // from many readers at once, one global rewritten under a lock of glibc's own (which no
    // sanitizer sees). With TZ naming the default zone it is read once. Set before any reader
    // starts, while this is the only thread.
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    size_t jobs = options.jobs > 0 ? static_cast<size_t>(options.jobs) : cores;
    jobs = std::max<size_t>(1, std::min(jobs, files.size()));
    OutcomeQueue queue(2 * jobs);
    std::atomic<size_t> next{0};
    std::vector<std::unique_ptr<DigestLookup>> lookups;
    for (size_t j = 0; j < jobs; ++j) {
        lookups.push_back(DigestLookup::Open(options.db, error));
        if (!lookups.back()) return false;
    }
    std::vector<std::thread> readers;
    for (size_t j = 0; j < jobs; ++j) {
        readers.emplace_back([&, known = lookups[j].get()] {
            for (size_t i; (i = next.fetch_add(1)) < files.size();) {
                if (queue.closed()) return;
                queue.Push(ReadOne(files[i], known, in_flight, verdicts));
            }
        });
    }
    bool ok = true;
    for (size_t n = 0; n < files.size() && ok; ++n) {
        std::optional<Outcome> o = queue.Pop();
        if (!o) break;
        ok = writer->Take(*o, error);
    }
    queue.Close();
    for (std::thread& t : readers) t.join();
    return ok;
}

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The cluster path: the driver maps the per-file read over the workers and prints each file's
// rows as they come back; this process writes them, as the local path does.
bool IngestDask(const std::vector<InputFile>& files, const IngestOptions& options,
                const std::unordered_set<std::string>& known, Writer* writer, std::string* error) {
    int to_driver[2], from_driver[2];
    if (pipe2(to_driver, O_CLOEXEC) != 0) {
        *error = "cannot start the Dask driver: no pipe";
        return false;
    }
    if (pipe2(from_driver, O_CLOEXEC) != 0) {
        close(to_driver[0]);
        close(to_driver[1]);
        *error = "cannot start the Dask driver: no pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_driver[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_driver[1], 1);
    std::vector<std::string> args = {options.python, options.driver,
                                     "--scheduler",  options.dask,
                                     "--workers",    std::to_string(options.dask_workers),
                                     "--spkhost",    options.spkhost};
    if (options.worker_stats) args.push_back("--stats");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, options.python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_driver[0]);
    close(from_driver[1]);
    if (rc != 0) {
        close(to_driver[1]);
        close(from_driver[0]);
        *error = "cannot start " + options.python + ": " + std::strerror(rc);
        return false;
    }
    // The driver reads its whole input before it answers: a list of names, small next to the
    // rows that come back.
    std::string input;
    for (const std::string& h : known) input += "known\t" + h + "\n";
    for (const InputFile& f : files) {
        input += "file\t" + Escape(f.path) + "\t" + std::to_string(f.size) + "\n";
    }
    signal(SIGPIPE, SIG_IGN);
    bool sent = WriteAll(to_driver[1], input);
    close(to_driver[1]);

    FILE* in = fdopen(from_driver[0], "r");
    RowsTextReader reader;
    std::string line, parse_error;
    bool ok = true;
    std::unordered_set<std::string> seen;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while (ok && (n = getline(&buf, &cap, in)) >= 0) {
        line.assign(buf, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!reader.in_block() && line.compare(0, 5, "skip\t") == 0) {
            Outcome o;
            o.skipped = true;
            o.bytes = std::strtoull(line.c_str() + line.rfind('\t') + 1, nullptr, 10);
            ok = writer->Take(o, error);
            continue;
        }
        parse_error.clear();
        if (reader.Line(line, &parse_error)) {
            Outcome o;
            o.rows = reader.Take();
            o.bytes = o.rows.file.size;
            // Two copies of one content in this run: the second is a skip, as locally.
            if (!seen.insert(o.rows.file.sha256).second) o.skipped = true;
            ok = writer->Take(o, error);
        } else if (!parse_error.empty()) {
            *error = "the Dask driver's output does not parse: " + parse_error;
            ok = false;
        }
    }
    std::free(buf);
    std::fclose(in);
    if (!ok) kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ok) return false;
    if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "the Dask driver failed (" +
                 (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                    : std::string("killed")) +
                 "): see its messages above";
        return false;
    }
    if (writer->done_files() != files.size()) {
        *error = "the Dask driver answered for " + std::to_string(writer->done_files()) + " of " +
                 std::to_string(files.size()) + " files";
        return false;
    }
    return true;
}

}  // namespace

bool RunIngest(const std::vector<InputFile>& files, const IngestOptions& options,
               const VerdictFn& verdicts, IngestResult* result, std::string* error) {
    auto begin = std::chrono::steady_clock::now();
    std::unique_ptr<FleetDb> db = FleetDb::Open(options.db, true, error);
    if (!db) return false;
    result->files = files.size();
    for (const InputFile& f : files) result->bytes += f.size;
    ProgressBar bar(files.size(), result->bytes, options.progress && StderrIsTerminal());
    bool ok;
    if (options.dask.empty()) {
        InFlight in_flight;
        Writer writer(db.get(), result, &bar, &in_flight);
        ok = IngestThreads(files, options, verdicts, &in_flight, &writer, error);
    } else {
        // The driver hands every worker the digests the database holds (64 bytes a file), so
        // that a worker skips a known file without a round trip to this host.
        std::unordered_set<std::string> known;
        if (!db->KnownHashes(&known, error)) return false;
        Writer writer(db.get(), result, &bar);
        ok = IngestDask(files, options, known, &writer, error);
    }
    bar.Finish();
    result->seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return ok;
}

}  // namespace fleet
