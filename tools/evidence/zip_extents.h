// Where each entry of a zip archive lies in the file, read from the archive's central directory
// and the entries' local headers. A well-made archive stores every entry's data once, apart from
// the others; one whose entries share their bytes inflates one stream again for each of them
// (a zip bomb that passes any per-entry bound).
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace evidence {

// The names of the entries whose local header or data overlaps another entry's. False with
// *error when the central directory cannot be read (libzip has already accepted the archive,
// so this is a file changed under the reader, or a layout this walk does not know).
bool OverlappingZipEntries(const std::string& path, std::set<std::string>* overlapping,
                           std::string* error);

}  // namespace evidence
