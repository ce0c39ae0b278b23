/*
 * Keeps a fixed table of named text transforms that turn one whole phone log into the shapes a
 * capture can leave it in. Each entry splits the log into lines, drops or rewrites some, and joins
 * the rest with a newline after each. Callers reach the entries through the list or by name.
 */
#include "support/replay_cut_forms.h"

#include <cstdlib>
#include <sstream>

#include "support/phone_log_variants.h"

namespace spk {
namespace {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The range is half-open and clamped to the lines there are; an empty range gives an empty string.
std::string JoinLines(const std::vector<std::string>& lines, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

const CaptureForm kForms[] = {
        {"end", "cut at the end (first half of the lines)",
         [](const std::string& log) {
             std::vector<std::string> lines = SplitLines(log);
             // Integer division: of 9 lines the first 4 stay, and a single line leaves nothing.
             return JoinLines(lines, 0, lines.size() / 2);
         }},
        {"beginning", "cut at the beginning (first eighth gone)",
         [](const std::string& log) {
             std::vector<std::string> lines = SplitLines(log);
             // Of 20 lines the first 2 go; a log of fewer than 8 lines stays whole.
             return JoinLines(lines, lines.size() / 8, lines.size());
         }},
        {"layouts", "threadtime, then -v time",
         [](const std::string& log) {
             // A capture's layout changes between captures, never inside a multi-line message
             // (whose later lines begin with a blank after the tag).
             std::vector<std::string> lines = SplitLines(log);
             size_t half = lines.size() / 2;
             while (half < lines.size() && lines[half].find(":  ") != std::string::npos) ++half;
             // Both parts meet at the same index, so no line is lost or doubled where the layout
             // changes.
             return JoinLines(lines, 0, half) +
                    spk::WithoutThreadIds(JoinLines(lines, half, lines.size()), false);
         }},
        {"no_bringup_end", "without bring-up's closing line",
         [](const std::string& log) {
             std::string out;
             for (const std::string& line : SplitLines(log)) {
                 if (line.find("cs35l41_apply_calibration_thread: ret:") == std::string::npos) {
                     out += line + "\n";
                 }
             }
             return out;
         }},
};

}  // namespace

const std::vector<CaptureForm>& CaptureForms() {
    // Built on the first call and kept until the program ends, so the reference CaptureFormNamed
    // returns into it stays valid.
    static const std::vector<CaptureForm> forms(std::begin(kForms), std::end(kForms));
    return forms;
}

const CaptureForm& CaptureFormNamed(const std::string& name) {
    for (const CaptureForm& f : CaptureForms()) {
        if (name == f.name) return f;
    }
    std::abort();
}

std::string CaptureRowsDir() {
    return std::string(SPK_BINARY_DIR) + "/replay_cut_logs";
}

}  // namespace spk
