/*
 * Takes log text apart and writes words back in the form a scenario needs. MatchPattern splits a
 * message into fields by a pattern with {} holes, and the two amp lookups turn such fields into
 * speaker numbers. ScenarioWord and CommentText work the other way, making text fit to stand in a
 * command or a comment. The functions share no state and can be called in any order.
 */
#include "replay_text.h"

#include <cerrno>
#include <cstdlib>

namespace evidence {

// Matches the whole text, taking a literal and then a field on each turn. The fields are replaced
// only on success, and a null pointer asks for the yes or no alone.
bool MatchPattern(const std::string& text, const std::string& pattern,
                  std::vector<std::string>* fields) {
    std::vector<std::string> found;
    size_t t = 0;
    size_t p = 0;
    while (p < pattern.size()) {
        size_t hole = pattern.find("{}", p);
        std::string literal = pattern.substr(p, hole == std::string::npos ? hole : hole - p);
        if (text.compare(t, literal.size(), literal) != 0) return false;
        t += literal.size();
        if (hole == std::string::npos) {
            p = pattern.size();
            break;
        }
        p = hole + 2;
        size_t next = pattern.find("{}", p);
        std::string after = pattern.substr(p, next == std::string::npos ? next : next - p);
        if (after.empty()) {
            // A field at the end (or two fields in a row, which no format has) takes the rest.
            found.push_back(text.substr(t));
            t = text.size();
            continue;
        }
        // The last literal of the pattern must end the text; an inner one is the first occurrence.
        size_t at = next == std::string::npos && p + after.size() == pattern.size()
                            ? (text.size() >= after.size() + t ? text.size() - after.size()
                                                               : std::string::npos)
                            : text.find(after, t);
        if (at == std::string::npos || at < t) return false;
        found.push_back(text.substr(t, at - t));
        // Stops at the start of the literal, which the next turn checks and steps over.
        t = at;
    }
    if (t != text.size()) return false;
    if (fields) *fields = std::move(found);
    return true;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The table's order is the speaker numbering; callers must check for -1 before using the result as
// an index.
int ReplayAmpOfPosition(const std::string& position) {
    static const char* const kPositions[] = {"Left/Top", "Right/Bottom", "Left Bottom",
                                             "Right Bottom"};
    for (int a = 0; a < 4; ++a) {
        if (position == kPositions[a]) return a;
    }
    return -1;
}

int ReplayAmpOfControl(const std::string& name) {
    if (StartsWith(name, "R2 ")) return 3;
    if (StartsWith(name, "L2 ")) return 2;
    if (StartsWith(name, "R ")) return 1;
    // A name without a known prefix counts as speaker 0, so unlike the position lookup this one
    // has no failure value.
    return 0;
}

bool ParseLong(const std::string& text, long long* value, bool hex) {
    if (text.empty()) return false;
    // strtoll reports overflow through errno but doesn't clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *value = v;
    return true;
}

namespace {

bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20 without
    // this cast.
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

}  // namespace

// Returns a plain word unchanged and quotes the others. An empty word becomes a pair of quotes, so
// it still counts as a word.
std::string ScenarioWord(const std::string& word) {
    bool plain = !word.empty();
    for (char c : word) {
        if (c == ' ' || c == '"' || c == '\\' || c == '#' || IsControl(c)) plain = false;
    }
    if (plain) return word;
    std::string out = "\"";
    for (char c : word) {
        switch (c) {
            case '"':
            case '\\':
                out += '\\';
                out += c;
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

std::string CommentText(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (IsControl(c)) c = ' ';
    }
    return out;
}

}  // namespace evidence
