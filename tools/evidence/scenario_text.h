// A scenario's text as it is written, in pieces of a megabyte: the scenario of a start of 24,000
// passes is megabytes long, and a string grown by doubling holds up to three times that while it
// grows (the old buffer and the new one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace evidence {

class ScenarioText {
  public:
    ScenarioText& operator+=(std::string_view text);
    ScenarioText& operator+=(char c) { return *this += std::string_view(&c, 1); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Appends the text to *out (made room for once), letting each piece go once it is there.
    void MoveTo(std::string* out);
    // Appends `other`'s pieces as they are.
    void Take(ScenarioText&& other);

    const std::vector<std::string>& pieces() const { return pieces_; }

  private:
    static constexpr size_t kPiece = size_t{1} << 20;
    std::vector<std::string> pieces_;
    size_t size_ = 0;
};

}  // namespace evidence
