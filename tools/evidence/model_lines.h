// The model builder's vocabulary (model_builder.cpp and the files of its areas): the module's
// lines by what they tell about a start, and the fields of a matched line as numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_formats.h"

namespace evidence {
namespace model {

// A field as the module printed it: %d/%ld, %x, %u (a speaker count), %f.
long Dec(const std::string& s);
uint32_t Hex(const std::string& s);
// The closing line's speaker count when it is one the module can have (0 to 4), else -1
// (unknown): the field is printed with %u, so a corrupted log can show any 32-bit value.
int SpeakerNumber(const std::string& s);
double Real(const std::string& s);

// Init's own lines: they come before the calibration thread exists.
bool IsInitLine(Fmt id);
// Lines only the calibration thread logs.
bool IsBringUpLine(Fmt id);
// The lines a bring-up logs first, whatever the log level: its beginning is in the log. `f` is
// the line's fields without the format's fixed step.
bool BeginsBringUp(Fmt id, const std::vector<std::string>& f);
// Lines of the tear-down: after them, any other line belongs to a new start.
bool IsTearDownLine(Fmt id);
// Warnings that report a failure (counted among the errors).
bool IsWarningFailure(Fmt id);

}  // namespace model
}  // namespace evidence
