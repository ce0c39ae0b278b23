// The forms a capture leaves a phone's log in, for the replay's round trip over cut logs: cut at
// the end, cut at the beginning, two layouts in one file, without bring-up's closing line.
#pragma once

#include <string>
#include <vector>

namespace spk {

struct CaptureForm {
    const char* name;    // "end", "beginning", "layouts", "no_bringup_end"
    const char* column;  // the table's heading
    std::string (*apply)(const std::string& log);
};

const std::vector<CaptureForm>& CaptureForms();
// The form of that name; aborts for another (a test case names one of them).
const CaptureForm& CaptureFormNamed(const std::string& name);
// Where the round trips over cut logs leave their rows ("NAME.FORM.row").
std::string CaptureRowsDir();

}  // namespace spk
