/*
 * Gathers text in separately allocated pieces, so that adding more never copies what is already
 * there.
 */
#include "scenario_text.h"

namespace evidence {

ScenarioText& ScenarioText::operator+=(std::string_view text) {
    // Text goes into the last piece only if it fits the reserved capacity, so append does not
    // reallocate.
    if (pieces_.empty() || pieces_.back().size() + text.size() > pieces_.back().capacity()) {
        pieces_.emplace_back();
        pieces_.back().reserve(text.size() > kPiece ? text.size() : kPiece);
    }
    pieces_.back().append(text.data(), text.size());
    size_ += text.size();
    return *this;
}

void ScenarioText::Take(ScenarioText&& other) {
    for (std::string& piece : other.pieces_) pieces_.push_back(std::move(piece));
    size_ += other.size_;
    other.pieces_.clear();
    other.size_ = 0;
}

void ScenarioText::MoveTo(std::string* out) {
    out->reserve(out->size() + size_);
    for (std::string& piece : pieces_) {
        *out += piece;
        // Swapping with a temporary frees the buffer at once, where clear() could keep it.
        std::string().swap(piece);
    }
    pieces_.clear();
    size_ = 0;
}

}  // namespace evidence
