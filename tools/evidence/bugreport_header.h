// Who the phone of a bugreport is, as the bugreport itself says: dumpstate's header ("==
// dumpstate: DATE", "Build: ID", "Build fingerprint: '...'") and the properties section's
// "[ro.serialno]: [...]" and "[ro.product.model]: [...]". Empty fields where the input does not
// tell (a plain logcat capture tells none of them).
#pragma once

#include <string>
#include <string_view>

namespace evidence {

struct BugreportHeader {
    std::string dumpstate_time;  // "2026-11-03 14:02:17", the phone's wall clock at the capture
    std::string build;           // "AB1C.261005.004"
    std::string fingerprint;     // "maker/product/device:16/AB1C.261005.004/12345678:user/..."
    std::string serial;          // ro.serialno
    std::string model;           // ro.product.model
};

// Takes what a line outside the log sections says of the phone; the first value of each field
// stays (a later dumpsys that quotes a property does not replace the phone's own).
void ReadBugreportHeaderLine(std::string_view line, BugreportHeader* header);

}  // namespace evidence
