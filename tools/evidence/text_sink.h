// Where a long output goes as it is produced: the JSON document, the summary and the HTML report
// of a log with thousands of starts or passes are tens of megabytes, and built as one string they
// would cost that (twice, while the string grows) on top of the model. A sink with a writer hands
// its text on in pieces of about 64 KiB; a sink without one keeps all of it, for a caller that
// wants the whole text (tests, small outputs).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace evidence {

class TextSink {
  public:
    // Takes `size` bytes at `data`; false when they could not be written.
    using Writer = std::function<bool(const char* data, size_t size)>;

    TextSink() = default;
    explicit TextSink(Writer writer) : writer_(std::move(writer)) {}

    void Put(const std::string& text) { Put(text.data(), text.size()); }
    void Put(const char* text) { Put(text, std::char_traits<char>::length(text)); }
    void Put(const char* data, size_t size) {
        buffer_.append(data, size);
        if (writer_ && buffer_.size() >= kPiece) Flush();
    }
    // Hands what is buffered to the writer. False once any write failed (later text is dropped).
    bool Flush();
    bool ok() const { return ok_; }
    // The text kept by a sink without a writer (what is still buffered, for one with a writer).
    std::string Take() { return std::move(buffer_); }

  private:
    static constexpr size_t kPiece = 64 << 10;
    Writer writer_;
    std::string buffer_;
    bool ok_ = true;
};

}  // namespace evidence
