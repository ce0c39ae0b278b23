// spkhost fleet: many phones' logs in one SQLite database.
//   spkhost fleet ingest DIR|FILE... --db FLEET.sqlite [--jobs N] [--dask SCHEDULER]
//       [--dask-workers N] [--no-progress] [--worker-stats]
//   spkhost fleet ingest --rows --one FILE [--sha256 HEX] [--one ...]   (a cluster worker's part)
//   spkhost fleet report --db FLEET.sqlite -o fleet.html [--worst N]
//   spkhost fleet make DIR N [--seed S] [--lines L] [--damaged K]
// Exit 0 on success, 1 when some files could not be read (they are in the database with the
// reason), 2 on a usage error or a database that cannot be opened or written.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fleet/fleet_db.h"
#include "fleet/fleet_read.h"
#include "fleet/fleet_report.h"
#include "fleet/generator.h"
#include "fleet/ingest.h"
#include "fleet/rows_text.h"
#include "fleet/sha256.h"
#include "output_files.h"
#include "run_summary.h"
#include "subcommands.h"
#include "verdict.h"

namespace {

// Printed after the reason on a usage error. It leaves out some options that Ingest parses:
// --rows, --one and --sha256 of a worker's command line, and the paths given by --python and
// --driver.
const char kUsage[] =
        "usage: spkhost fleet ingest DIR|FILE... --db FLEET.sqlite [--jobs N] [--dask SCHEDULER]\n"
        "           [--dask-workers N] [--no-progress] [--worker-stats]\n"
        "       spkhost fleet report --db FLEET.sqlite -o FLEET.html [--worst N]\n"
        "       spkhost fleet make DIR N [--seed S] [--lines L] [--damaged K]\n"
        "  ingest: every bugreport (zip or text) and logcat under the paths into the database,\n"
        "  read on every core (--jobs N to choose), or on a Dask cluster: --dask local starts a\n"
        "  LocalCluster of --dask-workers processes (2) on loopback, --dask HOST:PORT uses a\n"
        "  running scheduler. A file whose content is in the database already is skipped.\n"
        "  report: the fleet as one self-contained page. make: N generated bugreports.\n";

// Returns the exit code itself, so that a parser can leave with one return statement from wherever
// it finds the mistake.
int Usage(const std::string& why) {
    std::fprintf(stderr, "spkhost fleet: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// Reads a whole decimal number from 0 to max. Zero passes, so callers that need at least one test
// n == 0 themselves, while --seed, --damaged and make's N accept it. *out is left alone on
// failure.
bool PositiveInt(const std::string& v, long long max, long long* out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would make a good
    // number look bad.
    errno = 0;
    long long n = std::strtoll(v.c_str(), &end, 10);
    // An empty string needs its own test: strtoll gives 0 for it with end on the terminator, just
    // as for a complete number. "12x" fails because end stops at the x.
    if (v.empty() || *end != '\0' || errno != 0 || n < 0 || n > max) return false;
    *out = n;
    return true;
}

// Uses the same deviation percentage that Report puts in its options, so the verdicts made at
// ingest and the page rest on one threshold. Change both together.
fleet::VerdictFn Verdicts() {
    return [](const evidence::Run& run) {
        return spkhost::RunVerdicts(run, spkhost::kDefaultDeviationPercent);
    };
}

// Asks the kernel for the running binary rather than using argv[0], which spkhost_fleet_main sees
// already replaced by the subcommand. The bare name is the fallback when the link cannot be read.
std::string SelfPath() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("spkhost") : p.string();
}

// This process's resident high-water mark (VmHWM), in KiB; 0 when /proc does not tell.
uint64_t PeakKib() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        // The number is converted only after the literal VmHWM: has matched, so other lines leave
        // kib at 0.
        if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1) break;
    }
    std::fclose(f);
    return kib;
}

// A worker's part: each file's rows on standard output, in order, one block per file.
int IngestOne(const std::vector<std::string>& files, const std::vector<std::string>& shas) {
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        std::string sha, error;
        uint64_t size = 0;
        fleet::FileRows rows;
        // A file that cannot be hashed has no digest to serve as its key, so its path takes that
        // place. It still gets a block of rows and the loop goes on: the output keeps one block
        // per file, and the exit code stays 0.
        if (!fleet::HashFile(file, &sha, &size, &error)) {
            rows = fleet::FailedFile(file, "unreadable:" + file, 0, error);
        } else {
            // The driver hashed it already to skip a known content; its digest is the key.
            if (i < shas.size()) sha = shas[i];
            // The size is the one HashFile just measured, even when the digest came from the
            // command line.
            rows = fleet::ReadFleetFile(file, sha, size, Verdicts());
        }
        std::string text = fleet::RowsText(rows);
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
            std::fprintf(stderr, "spkhost fleet: cannot write the rows\n");
            return 2;
        }
    }
    // fwrite may only have filled the buffer. A full disk or a closed pipe can show first here, so
    // success is not returned before the flush.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "spkhost fleet: cannot write the rows\n");
        return 2;
    }
    // For the driver's figures: what reading these files took at most.
    std::fprintf(stderr, "# peak_kib %llu\n", static_cast<unsigned long long>(PeakKib()));
    return 0;
}

// Parses both forms of the command. With --one it becomes a worker, which prints rows and returns
// before any database is named or opened; otherwise it lists the inputs, leaves out the database's
// own files, runs the ingest and prints the totals.
int Ingest(int argc, char** argv) {
    std::vector<std::string> paths;
    fleet::IngestOptions o;
    std::vector<std::string> one, sha;
    bool rows = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so "--db --jobs"
        // names a database called --jobs. It fails only at the end of the line.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        long long n = 0;
        if (a == "--db") {
            if (!value(&o.db)) return Usage("--db needs a file");
        } else if (a == "--jobs") {
            if (!value(&v) || !PositiveInt(v, 4096, &n) || n == 0) {
                return Usage("--jobs takes a count of threads");
            }
            o.jobs = static_cast<int>(n);
        } else if (a == "--dask") {
            if (!value(&o.dask) || o.dask.empty()) {
                return Usage("--dask takes \"local\" or a scheduler's address");
            }
        } else if (a == "--dask-workers") {
            if (!value(&v) || !PositiveInt(v, 1024, &n) || n == 0) {
                return Usage("--dask-workers takes a count of worker processes");
            }
            o.dask_workers = static_cast<int>(n);
        } else if (a == "--python" || a == "--driver") {
            if (!value(a == "--python" ? &o.python : &o.driver)) return Usage(a + " needs a path");
        } else if (a == "--no-progress") {
            o.progress = false;
        } else if (a == "--worker-stats") {
            o.worker_stats = true;
        } else if (a == "--one") {
            if (!value(&v)) return Usage("--one needs a file");
            one.push_back(v);
        } else if (a == "--rows") {
            rows = true;
        } else if (a == "--sha256") {
            if (!value(&v)) return Usage("--sha256 needs a digest");
            // Digests pair with the --one files by position in their lists, not by standing next
            // to them on the command line.
            sha.push_back(v);
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage("unknown option " + a);
        } else {
            paths.push_back(a);
        }
    }
    if (!one.empty()) {
        // Either no digests or one for each file: with a digest left out in the middle, the later
        // ones would move up and be stored as the keys of the wrong files.
        if (!rows || !paths.empty() || !o.db.empty() ||
            (!sha.empty() && sha.size() != one.size())) {
            return Usage("--one FILE goes with --rows alone (and a --sha256 for each, if any)");
        }
        return IngestOne(one, sha);
    }
    if (paths.empty()) return Usage("ingest needs a folder or a file");
    if (o.db.empty()) return Usage("ingest needs --db FLEET.sqlite");
    std::vector<fleet::InputFile> files;
    std::string error;
    if (!fleet::ListInputs(paths, &files, &error)) {
        std::fprintf(stderr, "spkhost fleet: %s\n", error.c_str());
        return 2;
    }
    // The database is no input to read as a log: a folder that holds it leaves it out.
    std::error_code ec;
    // Gives one absolute spelling without touching the disk, so the database need not exist yet.
    // From /d, "x/../f.sqlite" becomes "/d/f.sqlite". Symbolic links are not resolved, and the
    // loop below compares plain text.
    std::filesystem::path db_abs = std::filesystem::absolute(o.db, ec).lexically_normal();
    std::vector<fleet::InputFile> inputs;
    for (const fleet::InputFile& f : files) {
        // The three suffixes are the side files that SQLite keeps next to an open database.
        if (f.path == db_abs.string() || f.path == db_abs.string() + "-wal" ||
            f.path == db_abs.string() + "-shm" || f.path == db_abs.string() + "-journal") {
            continue;
        }
        inputs.push_back(f);
    }
    if (!o.dask.empty()) {
        // An explicit --driver wins. The default lies in the source tree whose path was compiled
        // in.
        if (o.driver.empty())
            o.driver = std::string(SPK_SOURCE_DIR) + "/tools/fleet/dask_driver.py";
        o.spkhost = SelfPath();
    }
    fleet::IngestResult result;
    // False means that the ingest as a whole failed. Single files that could not be read come back
    // in result.failures instead, and lead to exit code 1 below.
    if (!fleet::RunIngest(inputs, o, Verdicts(), &result, &error)) {
        std::fprintf(stderr, "spkhost fleet: %s\n", error.c_str());
        return 2;
    }
    // Left out with --dask, where this process's own peak would not tell what the workers used;
    // each of those prints its own peak_kib line in IngestOne.
    if (o.worker_stats && o.dask.empty()) {
        std::fprintf(stderr,
                     "fleet ingest: peak memory of this process %.1f MiB, the writer busy %.2f s "
                     "of %.2f s\n",
                     static_cast<double>(PeakKib()) / 1024, result.writer_seconds, result.seconds);
    }
    for (const std::string& f : result.failures) {
        std::fprintf(stderr, "spkhost fleet: could not read %s\n", f.c_str());
    }
    std::printf(
            "fleet ingest: %llu files, %llu read into %s, %llu without the module's lines, "
            "%llu already there, %llu could not be read (%.1f MB in %.1f s)\n",
            static_cast<unsigned long long>(result.files),
            static_cast<unsigned long long>(result.added), o.db.c_str(),
            static_cast<unsigned long long>(result.quiet),
            static_cast<unsigned long long>(result.skipped),
            static_cast<unsigned long long>(result.failed), static_cast<double>(result.bytes) / 1e6,
            result.seconds);
    return result.failed > 0 ? 1 : 0;
}

// Parses the options, opens the database and streams the page into the output file. A query that
// fails and a file that cannot be written are tracked apart, so that the message names the right
// one.
int Report(int argc, char** argv) {
    std::string db_path, out;
    fleet::ReportOptions o;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // An option that is last on the line, without its value, fails this test and gets the
        // usage text from the else branch.
        if ((a == "--db" || a == "-o" || a == "--worst") && i + 1 < argc) {
            std::string v = argv[++i];
            long long n = 0;
            if (a == "--db") {
                db_path = v;
            } else if (a == "-o") {
                out = v;
            } else if (!PositiveInt(v, 100000, &n) || n == 0) {
                return Usage("--worst takes a count of devices");
            } else {
                o.worst = static_cast<int>(n);
            }
        } else {
            return Usage("report takes --db FLEET.sqlite -o FLEET.html [--worst N]");
        }
    }
    if (db_path.empty() || out.empty()) return Usage("report needs --db and -o");
    std::string error;
    // Must come before the output is opened: with -o naming the database itself, writing the page
    // would destroy the data it is made from.
    if (!spkhost::DistinctOutputs({{db_path, "--db"}}, {{out, "-o"}}, &error)) {
        std::fprintf(stderr, "spkhost fleet: %s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<fleet::FleetDb> db = fleet::FleetDb::Open(db_path, false, &error);
    if (!db) {
        std::fprintf(stderr, "spkhost fleet: %s\n", error.c_str());
        return 2;
    }
    o.title = db_path;
    o.deviation_percent = spkhost::kDefaultDeviationPercent;
    std::string query_error;
    // The callback returns nothing, so the query's outcome leaves through this variable. It starts
    // true because the callback may never run when the output cannot be opened; the error is then
    // the file's.
    bool queried = true;
    bool written = spkhost::WriteStreamFile(
            out,
            [&](evidence::TextSink* sink) {
                queried = fleet::WriteFleetReport(db->handle(), o, sink, &query_error);
            },
            &error, "the fleet report");
    // Tested before written, since a file can be written without trouble although the query behind
    // it failed.
    if (!queried) {
        std::fprintf(stderr, "spkhost fleet: %s: %s\n", db_path.c_str(), query_error.c_str());
        return 2;
    }
    if (!written) {
        std::fprintf(stderr, "spkhost fleet: %s\n", error.c_str());
        return 2;
    }
    return 0;
}

// Options and the two words DIR and N may come in any order, so N and its relation to --damaged
// are checked only after the loop.
int Make(int argc, char** argv) {
    std::vector<std::string> words;
    fleet::MakeOptions o;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        long long n = 0;
        if ((a == "--seed" || a == "--lines" || a == "--damaged") && i + 1 < argc) {
            std::string v = argv[++i];
            // The limit of 100000000 keeps the casts to int below in range. The seed is 64 bits
            // wide and may go up to 2^62.
            if (!PositiveInt(v, a == "--seed" ? (1LL << 62) : 100000000, &n)) {
                return Usage(a + " takes a number, not \"" + v + "\"");
            }
            if (a == "--seed") o.seed = static_cast<uint64_t>(n);
            if (a == "--lines") o.other_lines = static_cast<int>(n);
            if (a == "--damaged") o.damaged = static_cast<int>(n);
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage("unknown option " + a);
        } else {
            words.push_back(a);
        }
    }
    long long n = 0;
    // The count is tested first, so words[1] exists when it is parsed.
    if (words.size() != 2 || !PositiveInt(words[1], 10000000, &n)) {
        return Usage("make takes DIR N");
    }
    o.files = static_cast<int>(n);
    // "make d 5 --damaged 5" passes and damages every file; 6 is refused.
    if (o.damaged > o.files) return Usage("--damaged is more than N");
    std::string error;
    if (!fleet::MakeFleet(words[0], o, &error)) {
        std::fprintf(stderr, "spkhost fleet: %s\n", error.c_str());
        return 2;
    }
    return 0;
}

}  // namespace

// argv[0] is the subcommand here, not the program's name. Each handler gets the arguments after it
// and so starts its loop at 0.
int spkhost_fleet_main(int argc, char** argv) {
    if (argc < 1) return Usage("which one: ingest, report or make?");
    std::string what = argv[0];
    if (what == "ingest") return Ingest(argc - 1, argv + 1);
    if (what == "report") return Report(argc - 1, argv + 1);
    if (what == "make") return Make(argc - 1, argv + 1);
    return Usage("unknown subcommand " + what);
}
