#include "line_reader.h"

#include <cstring>

namespace evidence {

LineReader::LineReader(ByteSource* source)
    : source_(source), buffer_(kChunkBytes + kMaxLineBytes) {}

// Moves the unread tail to the front and reads after it; false when nothing more came.
bool LineReader::Fill() {
    if (eof_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        ++fills_;
    }
    if (bytes_read_ > limit_) {
        over_limit_ = true;
        eof_ = true;
        return false;
    }
    size_t room = buffer_.size() - end_;
    if (limit_ - bytes_read_ < room) room = static_cast<size_t>(limit_ - bytes_read_) + 1;
    long got = source_->Read(buffer_.data() + end_, room);
    if (got < 0) read_error_ = true;
    if (got <= 0) {
        eof_ = true;
        return false;
    }
    end_ += static_cast<size_t>(got);
    ++fills_;
    bytes_read_ += static_cast<uint64_t>(got);
    return true;
}

bool LineReader::Next(std::string_view* line) {
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (nl != nullptr) {
            size_t len = static_cast<size_t>(nl - start);
            begin_ += len + 1;
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            // A capture converted to CRLF twice ends its lines "\r\r\n": every '\r' before the
            // end goes.
            while (len > 0 && start[len - 1] == '\r') --len;
            if (len > kMaxLineBytes) {
                len = kMaxLineBytes;
                ++cut_lines_;
            }
            *line = std::string_view(start, len);
            ++line_number_;
            return true;
        }
        size_t pending = end_ - begin_;
        if (pending >= kMaxLineBytes) {
            // Hand out the first part of an over-long line and drop the rest up to its end.
            if (skipping_) {
                begin_ = end_;
                continue;
            }
            *line = std::string_view(start, kMaxLineBytes);
            begin_ = end_;
            skipping_ = true;
            ++cut_lines_;
            ++line_number_;
            return true;
        }
        if (Fill()) continue;
        if (end_ > begin_ && !skipping_) {
            size_t len = end_ - begin_;
            while (len > 0 && start[len - 1] == '\r') --len;
            *line = std::string_view(buffer_.data() + begin_, len);
            begin_ = end_;
            ++line_number_;
            return true;
        }
        return false;
    }
}

}  // namespace evidence
