// Small text helpers of the replay: matching a module message against a pattern of its format, the
// amplifier of a position name, quoting for scenario words.
#pragma once

#include <string>
#include <vector>

namespace evidence {

// Matches `text` against `pattern`, where each "{}" stands for a field (the shortest text up to the
// literal that follows it; a last "{}" takes the rest). Fills *fields (may be null) on success.
bool MatchPattern(const std::string& text, const std::string& pattern,
                  std::vector<std::string>* fields);

// True when text begins with prefix.
bool StartsWith(const std::string& text, const std::string& prefix);

// The amplifier index of a position name ("Left/Top" 0 ... "Right Bottom" 3), -1 when unknown.
int ReplayAmpOfPosition(const std::string& position);
// The amplifier of a control name by its prefix ("R DSP1 ..." 1, "L2 ..." 2, "R2 ..." 3, else 0).
int ReplayAmpOfControl(const std::string& name);

// Parses a decimal (or, with hex, hexadecimal) number; false unless the whole text is one.
bool ParseLong(const std::string& text, long long* value, bool hex = false);

// One scenario word: as is when it needs no quotes, else double-quoted with \", \\, \n, \t and
// \r escaped, so that no byte of it can end the word or the line.
std::string ScenarioWord(const std::string& word);

// Text for a scenario comment: every control character (a line break would start a line of its
// own, which the scenario would obey) becomes a blank.
std::string CommentText(const std::string& text);

}  // namespace evidence
