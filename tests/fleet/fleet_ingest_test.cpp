// spkhost fleet ingest over a generated fleet: every start of every file in the database as
// `spkhost logcat --json` reads the same file, the phone's identity from its bugreport, a damaged
// zip recorded with its reason while the others go in, a rerun and a copy that add nothing, a
// run killed in the middle of a file that loses nothing committed and ends, once rerun, with the
// database of an uninterrupted run, and the Dask path's database equal to the local one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fleet_db_dump.h"
#include "support/test_util.h"

namespace {

using fleet_test::DumpFleetDb;
using fleet_test::QueryOne;
using fleet_test::QueryRows;
using fleet_test::Quote;

// Runs the spkhost binary as a child process and judges it by its exit status, its output and the
// SQLite file it leaves behind. The fixture's tests start from a freshly generated fleet in a
// temporary folder, ingest it, then read the database through QueryOne, QueryRows or DumpFleetDb.
// Expected values mostly come from another run of the same binary, over the same file or into a
// second database, so little of the generated content is written down here. The tests outside the
// fixture make their own small inputs. SPKHOST_PATH has to be defined by the build.
const std::string kSpkhost = SPKHOST_PATH;

// Binary mode brings the bytes back unchanged. A file that cannot be opened gives an empty string,
// not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// gtest builds a new fixture object for each test, so a test may add files to fleet_ or leave
// databases in dir_ without disturbing the next. The databases go beside fleet_ and not inside it,
// which keeps them out of what Files() returns.
class FleetIngest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Create().empty());
        fleet_ = dir_.path() + "/fleet";
        // The counts in the tests rest on these arguments: 12 files with 1 damaged leave 11 that
        // can be read. Change either number and the expected messages change too. The fixed seed
        // keeps a failure repeatable.
        spk::CommandResult make = spk::RunCommand(kSpkhost + " fleet make " + Quote(fleet_) +
                                                  " 12 --seed 7 --lines 300 --damaged 1");
        ASSERT_EQ(make.exit_code, 0) << make.output;
    }
    // The paths are quoted for the shell, while `more` goes in as it stands so that it can carry
    // several options. The result comes back unchecked because a good first run over this fleet
    // exits with 1, on account of the damaged zip; each caller decides which status it expects.
    spk::CommandResult Ingest(const std::string& db, const std::string& more = "") {
        return spk::RunCommand(kSpkhost + " fleet ingest " + Quote(fleet_) + " --db " + Quote(db) +
                               " " + more + " </dev/null");
    }
    std::vector<std::string> Files() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(fleet_)) {
            if (e.is_regular_file()) out.push_back(e.path().string());
        }
        // Directory iteration has no specified order. Sorting makes Files()[0], and the first four
        // files that the kill test takes, the same choice on every run.
        std::sort(out.begin(), out.end());
        return out;
    }
    spk::TempDir dir_;
    std::string fleet_;
};

TEST_F(FleetIngest, EveryStartOfEveryFileIsInTheDatabase) {
    const std::string db = dir_.path() + "/f.sqlite";
    spk::CommandResult run = Ingest(db, "--jobs 3");
    // One damaged zip: the run goes on, and its exit status and closing line say so.
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("fleet ingest: 12 files, 11 read into"), std::string::npos)
            << run.output;
    EXPECT_NE(run.output.find("1 could not be read"), std::string::npos) << run.output;
    // A bar is redrawn by returning to the start of the line, so a single carriage return in
    // captured output would mean that one was drawn.
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << "a progress bar without a terminal";
    std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 12u);
    // Number and pid must stand side by side at the opening of a start's object. The two captures
    // are joined with '|' below, the shape QueryRows gives a row of two columns: number 1 with pid
    // 1234 becomes "1|1234".
    const std::regex start("\\{\"number\":([0-9]+),\"pid\":([0-9]+),");
    int starts = 0;
    for (const std::string& f : files) {
        // The lookup works only if the ingest stores the path exactly as the directory walk spells
        // it. On a miss QueryOne returns "(0 rows)", which is neither "failed" nor "ok" and so
        // stops the test at the status check.
        std::string status = QueryOne(db, "SELECT status FROM files WHERE path = '" + f + "'");
        spk::CommandResult json = spk::RunCommand(kSpkhost + " logcat " + Quote(f) + " --json");
        if (status == "failed") {
            // The reader run on its own has to refuse the same file, so a failure in the database
            // is never the ingest's alone. The loop then moves on without adding to `starts`.
            EXPECT_EQ(json.exit_code, 2) << f;
            EXPECT_EQ(QueryOne(db, "SELECT error FROM files WHERE path = '" + f + "'"),
                      "not a readable zip archive (Not a zip archive)");
            continue;
        }
        ASSERT_EQ(status, "ok") << f;
        ASSERT_EQ(json.exit_code, 0) << f << json.output.substr(0, 300);
        std::vector<std::string> expected;
        for (std::sregex_iterator it(json.output.begin(), json.output.end(), start), end; it != end;
             ++it) {
            expected.push_back((*it)[1].str() + "|" + (*it)[2].str());
        }
        // Without this, a change in the JSON that stopped the pattern from matching would compare
        // an empty list with whatever the database holds, and could pass if that were empty too.
        EXPECT_FALSE(expected.empty()) << f;
        EXPECT_EQ(QueryRows(db,
                            "SELECT s.start, s.pid FROM starts s JOIN files f USING "
                            "(file_id) WHERE f.path = '" +
                                    f + "' ORDER BY s.start"),
                  expected)
                << f;
        EXPECT_EQ(QueryOne(db, "SELECT starts FROM files WHERE path = '" + f + "'"),
                  std::to_string(expected.size()));
        // Each speaker's verdict is the line the file's own summary prints, in order.
        spk::CommandResult summary = spk::RunCommand(kSpkhost + " logcat " + Quote(f));
        std::vector<std::string> verdicts;
        // The pattern begins with a newline to match only at the start of an indented line. Its
        // capture stops before the next newline and leaves it unread, so two verdict lines in a
        // row are both found.
        const std::regex verdict("\n    verdict for speaker [0-9]: ([^\n]*)");
        for (std::sregex_iterator it(summary.output.begin(), summary.output.end(), verdict), end;
             it != end; ++it) {
            verdicts.push_back((*it)[1]);
        }
        // Sorting by start and then by amp has to give the order in which the summary prints the
        // speakers, since the two lists are compared position by position.
        EXPECT_EQ(QueryRows(db,
                            "SELECT sp.verdict_text FROM speakers sp JOIN files f USING "
                            "(file_id) WHERE f.path = '" +
                                    f + "' ORDER BY sp.start, sp.amp"),
                  verdicts)
                << f;
        starts += static_cast<int>(expected.size());
    }
    // The sum covers only the files that were read, so equality also shows that the failed file
    // left no start rows behind.
    EXPECT_EQ(QueryOne(db, "SELECT count(*) FROM starts"), std::to_string(starts));
    // Each start's speakers, each with a verdict; the generated fleet's faults by class.
    EXPECT_EQ(QueryOne(db,
                       "SELECT count(*) FROM starts s WHERE amp_count != (SELECT count(*) "
                       "FROM speakers p WHERE p.file_id = s.file_id AND p.start = s.start)"),
              "0");
    EXPECT_EQ(QueryOne(db, "SELECT count(*) FROM speakers WHERE verdict IS NULL"), "0");
    // The deviation is the impedance's from the calibrated resistance, in percent, and a flag
    // is a deviation beyond 15% or a stopped DSP; the generated fleet has both kinds.
    EXPECT_EQ(QueryOne(db,
                       "SELECT count(*) FROM speakers WHERE deviation_pct IS NOT NULL AND "
                       "abs(deviation_pct - 100 * (impedance_ohm - cal_r_ohm) / cal_r_ohm) "
                       "> 1e-9"),
              "0");
    // For example, 9.6 ohm against a calibrated 8.0 is 100 * 1.6 / 8.0 = 20 percent, beyond 15, so
    // the verdict must be 'flag'. Where the deviation is NULL and the heartbeat is not 0, the
    // right side is NULL and WHERE drops the row, so such a speaker is not judged here.
    EXPECT_EQ(QueryOne(db,
                       "SELECT count(*) FROM speakers WHERE (verdict = 'flag') != "
                       "(abs(deviation_pct) > 15 OR heartbeat = 0)"),
              "0");
    // The rule above would also hold if every speaker were flagged; at least one must be 'ok'.
    EXPECT_NE(QueryOne(db, "SELECT count(*) FROM speakers WHERE verdict = 'ok'"), "0");
    EXPECT_EQ(QueryOne(db, "SELECT value FROM meta WHERE key = 'schema_version'"), "1");
}

TEST_F(FleetIngest, OnATerminalAProgressBarShows) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/script for a terminal";
    const std::string db = dir_.path() + "/f.sqlite";
    std::string command = kSpkhost + " fleet ingest " + Quote(fleet_) + " --db " + Quote(db);
    // script gives the command a pseudo-terminal, while its own output still goes to RunCommand.
    // The command is quoted a second time because it passes through two shells, and Quote turns
    // the quotes already around its paths into '\'' so that they survive the outer one.
    spk::CommandResult run =
            spk::RunCommand("/usr/bin/script -qec " + Quote(command) + " /dev/null </dev/null");
    EXPECT_NE(run.output.find("\rfleet ingest ["), std::string::npos) << run.output;
    // The last redraw: every file, with the bytes, the rate and the time left.
    std::regex last("\\] 12/12 files, [0-9.]+/[0-9.]+ MB, [0-9.]+ MB/s, [-0-9:]+ left");
    EXPECT_TRUE(std::regex_search(run.output, last)) << run.output;
    EXPECT_NE(run.output.find("fleet ingest: 12 files, 11 read into"), std::string::npos);
    // --no-progress keeps even a terminal quiet.
    spk::CommandResult quiet = spk::RunCommand(
            "/usr/bin/script -qec " + Quote(command + " --no-progress") + " /dev/null </dev/null");
    // The search is for the bar's own text and not for a carriage return, because a terminal turns
    // each newline into "\r\n" and the output holds carriage returns either way.
    EXPECT_EQ(quiet.output.find("fleet ingest ["), std::string::npos) << quiet.output;
}

TEST_F(FleetIngest, TheBugreportNamesThePhone) {
    const std::string db = dir_.path() + "/f.sqlite";
    Ingest(db);
    // Every bugreport (zip or text) names its serial, model and build; a plain logcat capture
    // names none, and is a device of its own under its path.
    EXPECT_EQ(QueryOne(db,
                       "SELECT count(*) FROM files f JOIN devices d USING (device_id) WHERE "
                       "status = 'ok' AND kind LIKE 'bugreport%' AND (d.serial IS NULL OR "
                       "f.model IS NULL OR build IS NULL OR captured IS NULL OR "
                       "d.device_key != d.serial OR instr(f.path, '/' || d.serial || '/') = 0 "
                       "OR instr(fingerprint, build) = 0)"),
              "0");
    EXPECT_EQ(QueryOne(db,
                       "SELECT count(*) FROM files f JOIN devices d USING (device_id) WHERE "
                       "kind = 'logcat' AND (d.device_key != f.path OR d.serial IS NOT NULL "
                       "OR build IS NOT NULL)"),
              "0");
    // A count of offenders is also 0 when there are no such files, so both kinds have to be
    // present for the checks above to mean something.
    EXPECT_NE(QueryOne(db, "SELECT count(*) FROM files WHERE kind = 'logcat'"), "0");
    EXPECT_NE(QueryOne(db, "SELECT count(*) FROM files WHERE kind = 'bugreport zip'"), "0");
}

TEST_F(FleetIngest, ARerunAndACopyAddNothing) {
    const std::string db = dir_.path() + "/f.sqlite";
    Ingest(db);
    std::vector<std::string> first = DumpFleetDb(db);
    std::string copy = fleet_ + "/copy-of-first";
    // The copy has the same bytes under another path, so only its content can show that it is
    // already known. It raises the number of files found from 12 to 13.
    std::filesystem::copy_file(Files()[0], copy);
    spk::CommandResult again = Ingest(db);
    // The first run exits with 1 for the damaged zip, this one with 0: a file whose failure is
    // already recorded counts among the 13 already there and is not reported again.
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_NE(again.output.find("13 files, 0 read into"), std::string::npos) << again.output;
    EXPECT_NE(again.output.find("13 already there, 0 could not be read"), std::string::npos)
            << again.output;
    // The dump includes each file's path, so the copy must neither add a row nor put its own path
    // in place of the first one.
    EXPECT_EQ(DumpFleetDb(db), first);
}

// A driver that hands over three files' rows and half of a fourth, then hangs: the ingest is
// killed while it waits in the middle of that file.
TEST_F(FleetIngest, AKillInTheMiddleLosesNothingAndARerunEndsTheSame) {
    std::vector<std::string> files = Files();
    std::string rows;
    for (size_t i = 0; i < 4; ++i) {
        // `--one FILE --rows` prints the rows of a single file as text, the form the ingest reads
        // from a driver. Standard error is dropped inside the parentheses, since a message among
        // the rows would be read as one of them.
        spk::CommandResult one = spk::RunCommand("(" + kSpkhost + " fleet ingest --one " +
                                                 Quote(files[i]) + " --rows 2>/dev/null)");
        ASSERT_EQ(one.exit_code, 0) << one.output;
        // The fourth file gives only the first half of its bytes, so its block is begun and never
        // closed.
        rows += i < 3 ? one.output : one.output.substr(0, one.output.size() / 2);
    }
    ASSERT_TRUE(dir_.WriteFile("rows.txt", rows));
    const std::string driver = dir_.path() + "/driver.sh";
    // The script first reads its input to the end, so the ingest can finish writing to it. After
    // the rows, sleep takes the shell's place and holds the output open: the ingest sees no end of
    // file and waits in the fourth block. The sleep has to outlast the polling below.
    ASSERT_TRUE(dir_.WriteFile("driver.sh", "#!/bin/sh\ncat >/dev/null\ncat " +
                                                    Quote(dir_.path() + "/rows.txt") +
                                                    "\nexec sleep 60\n"));
    ASSERT_EQ(chmod(driver.c_str(), 0755), 0);
    const std::string db = dir_.path() + "/killed.sqlite";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Parent and child both call setpgid, because either may run first and the group must
        // exist before the kill. Signalling the group also reaches the driver, which would
        // otherwise go on sleeping after the ingest is gone.
        setpgid(0, 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // Started without a shell in between, so `pid` is the ingest itself and waitpid reports
        // how that process ended. `--python /bin/sh` makes the shell run the driver script.
        execl(kSpkhost.c_str(), kSpkhost.c_str(), "fleet", "ingest", fleet_.c_str(), "--db",
              db.c_str(), "--dask", "local", "--python", "/bin/sh", "--driver", driver.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child at once, so the forked copy of the
        // test does not carry on with the test or its cleanup.
        _exit(127);
    }
    setpgid(pid, pid);
    // The file may not exist yet, or may exist before its tables do. In that case QueryOne returns
    // an error text, which is not "3", and the polling goes on.
    bool three = spk::WaitUntil(
            [&] {
                return access(db.c_str(), F_OK) == 0 &&
                       QueryOne(db, "SELECT count(*) FROM files") == "3";
            },
            30000);
    // The kill and the wait come before any assertion, so a timeout leaves no process behind, and
    // the ingest has ended before the database is examined.
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(three) << "the three whole files never went in: "
                       << QueryOne(db, "SELECT count(*) FROM files");
    // An ingest that had given up on its own would show an exit status here; only one that was
    // still running dies by the signal.
    ASSERT_TRUE(WIFSIGNALED(status));
    // What was committed is whole; the file in the middle left nothing.
    EXPECT_EQ(QueryOne(db, "SELECT count(*) FROM files"), "3");
    EXPECT_EQ(QueryOne(db,
                       "SELECT count(*) FROM starts s WHERE NOT EXISTS (SELECT 1 FROM files "
                       "f WHERE f.file_id = s.file_id)"),
              "0");
    // Each file row carries its own number of starts, so a file committed with some of its start
    // rows lacking would make these two differ.
    EXPECT_EQ(QueryOne(db, "SELECT sum(starts) FROM files"),
              QueryOne(db, "SELECT count(*) FROM starts"));

    // This run reads the fleet locally, without the driver, and has to skip the three committed
    // files and take in the rest, the half-delivered one included.
    spk::CommandResult rerun = Ingest(db);
    EXPECT_NE(rerun.output.find("3 already there"), std::string::npos) << rerun.output;
    const std::string whole = dir_.path() + "/whole.sqlite";
    Ingest(whole);
    EXPECT_EQ(DumpFleetDb(db), DumpFleetDb(whole));
}

TEST_F(FleetIngest, TheDaskDatabaseEqualsTheLocalOneRowForRow) {
    // The probe uses the system's interpreter by its full path, so a python3 found earlier on PATH
    // does not decide whether the test runs.
    spk::CommandResult probe = spk::RunCommand("/usr/bin/python3 -c 'import distributed'");
    if (probe.exit_code != 0) GTEST_SKIP() << "Debian's python3-distributed is not installed";
    const std::string local = dir_.path() + "/local.sqlite", dask = dir_.path() + "/dask.sqlite";
    spk::CommandResult a = Ingest(local, "--jobs 2");
    ASSERT_EQ(a.exit_code, 1) << a.output;
    spk::CommandResult b = Ingest(dask, "--dask local --dask-workers 2");
    ASSERT_EQ(b.exit_code, 1) << b.output;
    EXPECT_NE(b.output.find("12 files, 11 read into"), std::string::npos) << b.output;
    std::vector<std::string> rows_local = DumpFleetDb(local), rows_dask = DumpFleetDb(dask);
    // QueryRows returns an error as a row of text, so two broken databases could dump the same few
    // lines. Asking for more than 100 rows rules that out.
    EXPECT_GT(rows_local.size(), 100u);
    EXPECT_EQ(rows_dask, rows_local);
}

TEST(FleetCli, UsageErrors) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    // Quoted once here; the shell joins the quoted folder with the plain text that follows it, so
    // d + "/x.sqlite" is still one argument.
    const std::string d = Quote(dir.path());
    struct Case {
        std::string args;
        std::string message;
    };
    // The message is only a fragment that the output must hold, so the wording around it may
    // change freely.
    const Case cases[] = {
            {"", "which one"},
            {"frobnicate", "unknown subcommand"},
            {"ingest " + d, "needs --db"},
            {"ingest --db " + d + "/x.sqlite", "needs a folder or a file"},
            {"ingest " + d + "/missing --db " + d + "/x.sqlite", "no such file or folder"},
            {"ingest " + d + " --db " + d + "/x.sqlite --jobs 0", "--jobs takes"},
            {"ingest " + d + " --db " + d + "/x.sqlite --bogus", "unknown option --bogus"},
            {"ingest --one " + d + "/f --db " + d + "/x.sqlite", "goes with --rows alone"},
            {"report --db " + d + "/x.sqlite", "needs --db and -o"},
            {"report --db " + d + "/x.sqlite -o " + d + "/x.sqlite", "would replace what is read"},
            {"report --db " + d + "/none.sqlite -o " + d + "/r.html", "none.sqlite"},
            {"make " + d, "make takes DIR N"},
            {"make " + d + " 3 --damaged 4", "--damaged is more than N"},
    };
    for (const Case& c : cases) {
        spk::CommandResult r = spk::RunCommand(kSpkhost + " fleet " + c.args);
        // Status 2 is for a command that is refused, as against the 1 of an ingest that ran but
        // could not read some of its files.
        EXPECT_EQ(r.exit_code, 2) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
    // A file that is no fleet database is refused, not overwritten.
    ASSERT_TRUE(dir.WriteFile("not.sqlite", "hello"));
    spk::CommandResult r =
            spk::RunCommand(kSpkhost + " fleet ingest " + d + "/fleet --db " + d + "/not.sqlite");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(ReadFile(dir.path() + "/not.sqlite"), "hello");
}

TEST(FleetIngestInputs, EachKindOfFileIsRecordedForWhatItIs) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    const std::string in = dir.path() + "/in";
    ASSERT_TRUE(dir.WriteFile("in/notes.txt", "what the phone did last week\n"));
    ASSERT_TRUE(dir.WriteFile("in/empty.log", ""));
    // A proper logcat line from another tag: the file is a log, yet holds nothing of the module,
    // which is a status of its own and not a failure.
    ASSERT_TRUE(dir.WriteFile("in/other.txt",
                              "12-23 13:20:40.254  1000  1001 I ActivityManager: Start proc\n"));
    // Five files are written and the run reports four. This one, whose name begins with a dot,
    // gets no row at all, not even a failed one.
    ASSERT_TRUE(dir.WriteFile("in/sub/.partial", "a download still going"));
    ASSERT_TRUE(dir.WriteFile("in/sub/tag.txt", "I/ActivityManager: Start proc\n"));
    // The database inside the folder it reads is no input.
    const std::string db = in + "/f.sqlite";
    spk::CommandResult run = spk::RunCommand(kSpkhost + " fleet ingest " + Quote(in) + " --db " +
                                             Quote(db) + " </dev/null");
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("4 files, 0 read into"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 without the module's lines, 0 already there, 3 could not be "
                              "read"),
              std::string::npos)
            << run.output;
    // substr counts from 1, so length + 2 steps over the folder and its slash: with a folder of 9
    // characters the text starts at character 11, the first of the file's name. coalesce shows a
    // missing error as empty text, hence the bare '|' that ends the other.txt row.
    EXPECT_EQ(QueryRows(db, "SELECT substr(path, length('" + in +
                                    "') + 2), status, coalesce(error, '') FROM files "
                                    "ORDER BY path"),
              (std::vector<std::string>{
                      "empty.log|failed|holds no log (no logcat line, bugreport text or "
                      "bugreport zip)",
                      "notes.txt|failed|holds no log (no logcat line, bugreport text or "
                      "bugreport zip)",
                      "other.txt|no-module-lines|",
                      // The reader's own reason, as `spkhost logcat` gives it.
                      "sub/tag.txt|failed|cannot be read: its lines are in -v tag, which prints "
                      "no pid: the module's starts cannot be told apart (capture with -v "
                      "threadtime)",
              }));
}

TEST(FleetMake, TheSameSeedMakesTheSameFiles) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    auto make = [&](const std::string& sub, const std::string& args) {
        spk::CommandResult r = spk::RunCommand(kSpkhost + " fleet make " +
                                               Quote(dir.path() + "/" + sub) + " " + args);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // The digests are listed from inside the folder, so the names are relative and do not
        // differ by "a" or "b". find gives no fixed order, so the names are sorted before they are
        // hashed.
        return spk::RunCommand("cd " + Quote(dir.path() + "/" + sub) +
                               " && find . -type f | sort | xargs sha256sum")
                .output;
    };
    std::string a = make("a", "6 --seed 5 --lines 100"), b = make("b", "6 --seed 5 --lines 100"),
                c = make("c", "6 --seed 6 --lines 100");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // One line per file. Two runs that made nothing would also compare equal, and this count tells
    // them apart.
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 6);
}

}  // namespace
