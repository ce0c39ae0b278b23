// The table of log texts. It is split in parts by the text's hash, each under a lock of its own,
// so that readers on several threads rarely wait for one another. A text is known by a 32-bit
// number (its part in the low bits, its place in the part above them): a record holds three of
// them, and a replayed start hundreds of thousands of records. The number finds its entry
// without a lock: a part's entries sit in blocks that never move, and an entry's number is only
// in use while the entry lives.
#include "log_text.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

namespace evidence {

struct LogText::Entry {
    size_t hash = 0;
    uint32_t users = 0;  // guarded by the part's lock
    uint32_t id = 0;
    std::string text;
};

namespace {

constexpr uint32_t kPartBits = 4;
constexpr uint32_t kParts = 1u << kPartBits;
constexpr uint32_t kBlockBits = 12;
constexpr uint32_t kBlock = 1u << kBlockBits;
// Places per part: 2^24, in blocks of 4,096 (32 KiB) made as they are needed. The 2^28 texts of
// all parts would take records of more than 12 GiB to hold them.
constexpr uint32_t kBlocks = 1u << (24 - kBlockBits);

struct Part {
    std::mutex lock;
    // The open-addressed table by text (linear probing, at most half full), whose removals shift
    // the entries after them back so that no probe meets a hole it must skip.
    std::vector<LogText::Entry*> slots = std::vector<LogText::Entry*>(64, nullptr);
    size_t used = 0;
    // Entries by their place; place 0 of part 0 is the empty text's number, never given.
    std::array<std::atomic<LogText::Entry**>, kBlocks> blocks{};
    uint32_t next_place = 1;
    std::vector<uint32_t> free_places;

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

    // A place for a new entry; false when the part has none left.
    bool Place(uint32_t* place) {
        if (!free_places.empty()) {
            *place = free_places.back();
            free_places.pop_back();
            return true;
        }
        if (next_place >= kBlocks * kBlock) return false;
        *place = next_place++;
        std::atomic<LogText::Entry**>& block = blocks[*place >> kBlockBits];
        if (!block.load(std::memory_order_relaxed)) {
            block.store(new LogText::Entry*[kBlock](), std::memory_order_release);
        }
        return true;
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
        uint32_t place = e->id >> kPartBits;
        blocks[place >> kBlockBits].load(std::memory_order_relaxed)[place & (kBlock - 1)] = nullptr;
        free_places.push_back(place);
        delete e;
    }
};

// Never destroyed: a record in a static object may let its text go after exit has begun.
std::array<Part, kParts>& Parts() {
    static auto* parts = new std::array<Part, kParts>();
    return *parts;
}

LogText::Entry* EntryOf(uint32_t id) {
    uint32_t place = id >> kPartBits;
    Part& part = Parts()[id & (kParts - 1)];
    return part.blocks[place >> kBlockBits].load(std::memory_order_acquire)[place & (kBlock - 1)];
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
        uint32_t place = 0;
        // 2^24 distinct texts in one part at once: no log the reader bounds comes near it.
        if (!part.Place(&place)) std::abort();
        e = new Entry{hash, 0, (place << kPartBits) | index, std::string(text)};
        part.blocks[place >> kBlockBits].load(std::memory_order_relaxed)[place & (kBlock - 1)] = e;
        part.slots[at] = e;
        if (++part.used * 2 > part.slots.size()) part.Grow();
    }
    e->users++;
    id_ = e->id;
}

LogText::LogText(const LogText& other) noexcept : id_(other.id_) {
    if (!id_) return;
    std::lock_guard<std::mutex> hold(Parts()[id_ & (kParts - 1)].lock);
    EntryOf(id_)->users++;
}

LogText& LogText::operator=(const LogText& other) noexcept {
    if (id_ == other.id_) return *this;
    LogText copy(other);
    return *this = std::move(copy);
}

LogText& LogText::operator=(LogText&& other) noexcept {
    if (this == &other) return *this;
    Drop();
    id_ = other.id_;
    other.id_ = 0;
    return *this;
}

void LogText::Drop() noexcept {
    if (!id_) return;
    Part& part = Parts()[id_ & (kParts - 1)];
    std::lock_guard<std::mutex> hold(part.lock);
    Entry* e = EntryOf(id_);
    if (--e->users == 0) part.Remove(e);
    id_ = 0;
}

const std::string& LogText::str() const {
    static const std::string* empty = new std::string();
    return id_ ? EntryOf(id_)->text : *empty;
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
