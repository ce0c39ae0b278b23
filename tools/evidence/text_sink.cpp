/*
 * Hands buffered text to the writer, then clears it even on failure.
 */
#include "text_sink.h"

namespace evidence {

bool TextSink::Flush() {
    if (!writer_ || buffer_.empty()) return ok_;
    if (ok_) ok_ = writer_(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok_;
}

}  // namespace evidence
