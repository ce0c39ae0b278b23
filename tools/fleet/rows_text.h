// The rows of one file as text, for the cluster path: a worker prints them
// (`spkhost fleet ingest --one FILE --rows`), the driver passes them on unchanged, and the writer
// reads them back into the very rows a local read gives. One row a line, tab-separated, each
// value typed by its first byte (i integer, r real with 17 digits, t text with \\ \t \n \r
// escaped, n null); a file's block begins with "file" and ends with "end".
#pragma once

#include <string>
#include <string_view>

#include "fleet_rows.h"

namespace fleet {

std::string RowsText(const FileRows& rows);

// Reads blocks one line at a time; a block that does not parse is an error naming its line.
class RowsTextReader {
  public:
    // Takes one line (without its newline). True when it ended a block: Take() gives it.
    // False with *error set when the line does not belong where it stands.
    bool Line(std::string_view line, std::string* error);
    FileRows Take();
    bool in_block() const { return in_block_; }

  private:
    bool in_block_ = false;
    FileRows rows_;
};

}  // namespace fleet
