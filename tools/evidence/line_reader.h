// Splits a byte source into lines: '\n' ends a line, the '\r's before it are dropped, a last line
// without '\n' (a truncated capture) is still a line. Memory stays bounded: a line longer than
// kMaxLineBytes is cut there and the rest of it skipped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "utf8.h"  // IsValidUtf8, which the readers use on their lines

namespace evidence {

class LineReader {
  public:
    static constexpr size_t kChunkBytes = 1 << 20;
    static constexpr size_t kMaxLineBytes = 64 * 1024;

    explicit LineReader(ByteSource* source);

    // Reads no more than `max_bytes` of the source (and one byte past them, to tell a source
    // that ends there from one that goes on): the bound holds inside an over-long line too,
    // whose rest is read and dropped without a line being handed out.
    void set_limit(uint64_t max_bytes) { limit_ = max_bytes; }
    // True when the source held more than the limit: what was read after it is not handed out.
    bool over_limit() const { return over_limit_; }

    // The next line (valid until the next call); false at the end or on a read error.
    bool Next(std::string_view* line);

    uint64_t line_number() const { return line_number_; }  // of the line last returned
    uint64_t bytes_read() const { return bytes_read_; }
    bool read_error() const { return read_error_; }
    uint64_t cut_lines() const { return cut_lines_; }
    // The bytes read ahead after the line last returned, valid until the next call: a caller
    // can search them once instead of line by line.
    std::string_view ahead() const {
        return std::string_view(buffer_.data() + begin_, end_ - begin_);
    }
    // Counts the buffer's refills: views from before one no longer hold their bytes.
    uint64_t fills() const { return fills_; }

  private:
    bool Fill();

    ByteSource* source_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool read_error_ = false;
    bool skipping_ = false;  // inside the rest of an over-long line
    bool over_limit_ = false;
    uint64_t limit_ = UINT64_MAX;
    uint64_t line_number_ = 0;
    uint64_t bytes_read_ = 0;
    uint64_t cut_lines_ = 0;
    uint64_t fills_ = 0;
};

}  // namespace evidence
