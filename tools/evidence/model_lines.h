// The model builder's vocabulary (model_builder.cpp and the files of its areas): the module's
// lines by what they tell about a start, and the fields of a matched line as numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "module_formats.h"

namespace evidence {
namespace model {

// A matched line's fields by the names its format gives them (ModuleFormat::fields). A name the
// format does not give is the builder's own mistake, never the log's: it stops the program with
// both names, so that a field renamed or moved in the table fails the tests (which feed every
// format through the builder) instead of reading another field. A line no format matched has no
// fields: each name reads "".
class Fields {
  public:
    explicit Fields(const FormatMatch& match) : match_(match) {}
    const std::string& operator[](std::string_view name) const;

  private:
    const FormatMatch& match_;
};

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
// The lines a bring-up logs first, whatever the log level: its beginning is in the log.
bool BeginsBringUp(Fmt id, const Fields& f);
// Lines of the tear-down: after them, any other line belongs to a new start.
bool IsTearDownLine(Fmt id);
// Warnings that report a failure (counted among the errors).
bool IsWarningFailure(Fmt id);

}  // namespace model
}  // namespace evidence
