// The table of log texts. It is split in parts by the text's hash, each under a lock of its own,
// so that readers on several threads rarely wait for one another; a text's entry records its
// hash and part, so that letting it go does not hash it again.
#include "log_text.h"

#include <array>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

namespace evidence {

struct LogText::Entry {
    size_t hash = 0;
    uint32_t users = 0;  // guarded by the part's lock
    uint32_t part = 0;
    std::string text;
};

namespace {

constexpr size_t kParts = 16;

// One part: an open-addressed table of entries (linear probing, at most half full), whose
// removals shift the entries after them back, so that no probe meets a hole it must skip.
struct Part {
    std::mutex lock;
    std::vector<LogText::Entry*> slots = std::vector<LogText::Entry*>(64, nullptr);
    size_t used = 0;

    size_t Mask() const { return slots.size() - 1; }

    LogText::Entry* Find(std::string_view text, size_t hash, size_t* at) const {
        size_t i = (hash / kParts) & Mask();
        for (; slots[i]; i = (i + 1) & Mask()) {
            if (slots[i]->hash == hash && slots[i]->text == text) break;
        }
        *at = i;
        return slots[i];
    }

    void Grow() {
        std::vector<LogText::Entry*> old(slots.size() * 2, nullptr);
        old.swap(slots);
        for (LogText::Entry* e : old) {
            if (!e) continue;
            size_t i = (e->hash / kParts) & Mask();
            while (slots[i]) i = (i + 1) & Mask();
            slots[i] = e;
        }
    }

    void Remove(LogText::Entry* e) {
        size_t i = (e->hash / kParts) & Mask();
        while (slots[i] != e) i = (i + 1) & Mask();
        slots[i] = nullptr;
        used--;
        // The entries after the hole that probed past it move into it.
        for (size_t j = (i + 1) & Mask(); slots[j]; j = (j + 1) & Mask()) {
            size_t home = (slots[j]->hash / kParts) & Mask();
            bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (between) continue;
            slots[i] = slots[j];
            slots[j] = nullptr;
            i = j;
        }
        delete e;
    }
};

// Never destroyed: a record in a static object may let its text go after exit has begun.
std::array<Part, kParts>& Parts() {
    static auto* parts = new std::array<Part, kParts>();
    return *parts;
}

}  // namespace

LogText::LogText(std::string_view text) {
    if (text.empty()) return;
    size_t hash = std::hash<std::string_view>()(text);
    uint32_t index = static_cast<uint32_t>(hash % kParts);
    Part& part = Parts()[index];
    std::lock_guard<std::mutex> hold(part.lock);
    size_t at = 0;
    Entry* e = part.Find(text, hash, &at);
    if (!e) {
        e = new Entry{hash, 0, index, std::string(text)};
        part.slots[at] = e;
        if (++part.used * 2 > part.slots.size()) part.Grow();
    }
    e->users++;
    entry_ = e;
}

LogText::LogText(const LogText& other) noexcept : entry_(other.entry_) {
    if (!entry_) return;
    std::lock_guard<std::mutex> hold(Parts()[entry_->part].lock);
    entry_->users++;
}

LogText& LogText::operator=(const LogText& other) noexcept {
    if (entry_ == other.entry_) return *this;
    LogText copy(other);
    return *this = std::move(copy);
}

LogText& LogText::operator=(LogText&& other) noexcept {
    if (this == &other) return *this;
    Drop();
    entry_ = other.entry_;
    other.entry_ = nullptr;
    return *this;
}

void LogText::Drop() noexcept {
    if (!entry_) return;
    Part& part = Parts()[entry_->part];
    std::lock_guard<std::mutex> hold(part.lock);
    if (--entry_->users == 0) part.Remove(entry_);
    entry_ = nullptr;
}

const std::string& LogText::str() const {
    static const std::string* empty = new std::string();
    return entry_ ? entry_->text : *empty;
}

std::ostream& operator<<(std::ostream& out, const LogText& text) {
    return out << text.str();
}

size_t LogText::Held() {
    size_t n = 0;
    for (Part& part : Parts()) {
        std::lock_guard<std::mutex> hold(part.lock);
        n += part.used;
    }
    return n;
}

}  // namespace evidence
