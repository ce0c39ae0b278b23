/*
 * Runs a scenario, turns its console output into a phone log, has spkhost replay that log, and
 * gathers in one row how much of it came back. The figures are read out of the text the replay
 * prints, so the phrases searched for here must match that output word for word. A row can then
 * travel as one line of text between FormatReplayRow and ParseReplayRow, which carries the figures
 * but not the error, the extra lines or the divergence texts.
 */
#include "support/replay_round_trip.h"

#include <dirent.h>
#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "evidence/log_reader.h"
#include "evidence/phone_log.h"
#include "support/test_util.h"

namespace spk {
namespace {

// A file that cannot be opened gives an empty string, which the round trip treats like having no
// calibration file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The calibration file the scenario places: `host calfile FILE` or a header's --cal FILE.
std::string ScenarioCalFile(const std::string& scenario) {
    std::ifstream in(std::string(SPK_SOURCE_DIR) + "/" + scenario);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string a, b, c;
        words >> a >> b >> c;
        if (a == "host" && b == "calfile" && c != "none") return c;
        size_t at = line.find("--cal ");
        if (line.compare(0, 2, "#!") == 0 && at != std::string::npos) {
            // Skips the 6 characters of the option and its blank, then takes one word: "#! x --cal
            // data/a.cal" gives data/a.cal.
            std::istringstream rest(line.substr(at + 6));
            std::string file;
            rest >> file;
            return file;
        }
    }
    return "";
}

}  // namespace

std::vector<std::string> ReplayScenarios() {
    std::vector<std::string> out;
    std::string dir = std::string(SPK_SOURCE_DIR) + "/tests/scenarios";
    // The list makes the test cases: a folder that cannot be read must not leave a shorter list
    // that passes (a 32-bit readdir without 64-bit offsets fails on a 64-bit kernel's folders).
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        std::fprintf(stderr, "replay round trip: cannot open %s: %s\n", dir.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Only clearing it before each call tells the two apart.
        errno = 0;
        dirent* e = readdir(d);
        if (e == nullptr) {
            // Saved before closedir, which may change errno.
            err = errno;
            break;
        }
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".scn") == 0) {
            out.push_back("tests/scenarios/" + name);
        }
    }
    closedir(d);
    if (err != 0 || out.empty()) {
        std::fprintf(stderr, "replay round trip: no scenario read from %s: %s\n", dir.c_str(),
                     err != 0 ? std::strerror(err) : "no .scn file");
        std::abort();
    }
    // readdir promises no order; sorting keeps the list of cases the same from run to run.
    std::sort(out.begin(), out.end());
    out.push_back("data/demo.scn");
    return out;
}

// Gives "a" for "tests/scenarios/a.scn". Without a slash, npos + 1 wraps to 0 and the name is
// taken from its beginning. The last four characters go unchecked, so the path must end in .scn.
std::string ReplayName(const std::string& scenario) {
    std::string name = scenario.substr(scenario.rfind('/') + 1);
    return name.substr(0, name.size() - 4);
}

ReplayRow ReplayRoundTrip(const std::string& scenario, const std::string& dir,
                          const std::string& spkhost, bool debug_lines,
                          const std::function<std::string(const std::string&)>& transform) {
    ReplayRow row;
    row.scenario = scenario;
    CommandResult sim = RunCommand("cd " SPK_SOURCE_DIR " && " + spkhost +
                                   (debug_lines ? " -v " : " ") + scenario);
    evidence::PhoneLogOptions options;
    options.pid = 4321;
    std::string log = evidence::ConsoleToPhoneLog(sim.output, options);
    if (transform) log = transform(log);
    // The file names inside dir are fixed, so two round trips running at once need different
    // folders.
    std::string phone = dir + "/phone.txt";
    {
        // The inner block closes the stream, so the whole log is on disk before it is read back.
        std::ofstream out(phone, std::ios::binary);
        out << log;
    }
    evidence::Run run;
    evidence::ModelBuilder builder(&run);
    std::string error;
    if (!evidence::ReadDeviceLog(phone, &run, &builder, &error)) {
        row.error = "the phone's log could not be read: " + error;
        return row;
    }
    builder.Finish();
    row.starts = static_cast<int>(run.starts.size());
    std::string original_cal = ScenarioCalFile(scenario);
    std::string original =
            original_cal.empty() ? "" : ReadAll(std::string(SPK_SOURCE_DIR) + "/" + original_cal);
    // First the replay's own choice, which holds every start of a process in one scenario; then
    // each start it left out, alone.
    std::vector<bool> covered(row.starts + 1, false);
    // Starts count from 1; pass 0 names none and lets the replay choose. With 5 starts of which
    // pass 0 covers 2 to 4, only passes 1 and 5 still run.
    for (int k = 0; k <= row.starts; ++k) {
        if (k > 0 && covered[k]) continue;
        std::string base = dir + "/start" + std::to_string(k);
        CommandResult r = RunCommand(spkhost + " replay " + phone +
                                     (k > 0 ? " --start " + std::to_string(k) : "") + " -o " +
                                     base + ".scn --cal-out " + base + ".cal --check");
        int first = 0, to = 0;
        size_t said = r.output.find("replay of start");
        const char* line = said == std::string::npos ? "" : r.output.c_str() + said;
        // "replay of starts 2 to 4" gives 2 and 4. "replay of start 3" fails the first pattern at
        // the missing "s", and the second sets both ends to 3. With neither phrase both stay 0.
        if (std::sscanf(line, "replay of starts %d to %d", &first, &to) != 2 &&
            std::sscanf(line, "replay of start %d", &first) == 1) {
            to = first;
        }
        // The bounds keep the index inside covered whatever numbers were printed; 0 to 0 marks
        // nothing.
        for (int c = std::max(first, 1); c <= to && c <= row.starts; ++c) covered[c] = true;
        if (k == 0 && first == 0) continue;  // nothing it chose to replay: each start alone
        size_t matched = 0, total = 0;
        // The figures stand before this phrase, so the nearest ": " to its left is looked up: ":
        // 40 of 42 module lines reproduced" gives 40 and 42.
        size_t at = r.output.find(" module lines reproduced");
        size_t from = r.output.rfind(": ", at);
        if (at == std::string::npos || from == std::string::npos ||
            std::sscanf(r.output.c_str() + from, ": %zu of %zu", &matched, &total) != 2) {
            if (r.exit_code == 2) continue;  // a start with nothing to replay (an init refused)
            // The loop goes on after a failure so that the other starts still add their figures; a
            // later error replaces this text.
            row.error = (k == 0 ? std::string("the replay") : "start " + std::to_string(k)) + ": " +
                        r.output;
            continue;
        }
        row.matched += matched;
        row.total += total;
        size_t state_matched = 0, state_total = 0;
        // The leading newline ties the match to the beginning of a line.
        size_t state = r.output.find("\nstate: ");
        if (state != std::string::npos &&
            std::sscanf(r.output.c_str() + state, "\nstate: %zu of %zu", &state_matched,
                        &state_total) == 2) {
            row.state_matched += state_matched;
            row.state_total += state_total;
        } else {
            row.error = "no state line in: " + r.output;
        }
        size_t extra = 0;
        size_t said_extra = r.output.find("\nthe replay logged ");
        if (said_extra != std::string::npos &&
            std::sscanf(r.output.c_str() + said_extra, "\nthe replay logged %zu", &extra) == 1) {
            row.extra += extra;
            if (row.first_extra.empty()) {
                row.first_extra =
                        "start " + std::to_string(first) + ": " + r.output.substr(said_extra + 1);
            }
        }
        size_t state_div = r.output.find("first state divergence:\n");
        if (state_div != std::string::npos && row.first_state_divergence.empty()) {
            // 24 is the length of the heading with its newline, as 18 is for the shorter heading
            // below. Only the first divergence met over all passes is kept.
            row.first_state_divergence =
                    "start " + std::to_string(first) + ": " + r.output.substr(state_div + 24);
        }
        size_t div = r.output.find("first divergence:\n");
        if (div != std::string::npos && row.first_divergence.empty()) {
            std::string which =
                    first == to ? "start " + std::to_string(first)
                                : "starts " + std::to_string(first) + " to " + std::to_string(to);
            row.first_divergence = which + ": " + r.output.substr(div + 18);
        }
        // The calibration file of the start that ran bring-up with one.
        std::string rebuilt = ReadAll(base + ".cal");
        // Once a start gave back the exact file, later ones cannot change the verdict; until then
        // the latest start with a file decides it.
        if (original.empty() || rebuilt.empty() || row.cal == "same") continue;
        // If the original has 72 bytes and the rebuilt file equals its first 48, the verdict is
        // "partial". If those 48 differ, it is "DIFFERENT" only when every record came from the
        // log.
        bool complete = r.output.find("every record from the log") != std::string::npos;
        if (rebuilt == original) {
            row.cal = "same";
        } else if (!complete || original.compare(0, rebuilt.size(), rebuilt) == 0) {
            // Some records are not in the log, or the file holds more than the speakers read.
            row.cal = "partial";
        } else {
            row.cal = "DIFFERENT";
        }
    }
    return row;
}

// Writes eight fields parted by blanks, such as "a 40 42 1 same 7 7 same". The parser splits on
// blanks, so the name and cal must each be one word.
std::string FormatReplayRow(const ReplayRow& row) {
    return ReplayName(row.scenario) + " " + std::to_string(row.matched) + " " +
           std::to_string(row.total) + " " + std::to_string(row.starts) + " " + row.cal + " " +
           std::to_string(row.state_matched) + " " + std::to_string(row.state_total) + " " +
           (row.first_state_divergence.empty() ? "same" : "DIFFERS");
}

// The first five fields are required; a line that ends there is still accepted. On false, part of
// the row may already be overwritten.
bool ParseReplayRow(const std::string& line, ReplayRow* row) {
    std::istringstream in(line);
    std::string name;
    if (!(in >> name >> row->matched >> row->total >> row->starts >> row->cal)) return false;
    row->scenario = name;
    std::string state;
    // Only the word is stored, enough for FormatReplayRow to print DIFFERS again. "same" leaves
    // the field untouched, so pass a fresh row.
    if (in >> row->state_matched >> row->state_total >> state && state != "same") {
        row->first_state_divergence = state;
    }
    return true;
}

}  // namespace spk
