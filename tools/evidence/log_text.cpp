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
    // The users (low 32 bits), and the last users' drops that have not yet taken the part's
    // lock to remove the entry (high 32 bits). A copy and a drop that leaves users are one
    // atomic step each, without the lock: a reader copies and drops a line's stamp and tag at
    // every line. The entry goes when the last of those drops finds no user left.
    std::atomic<uint64_t> state{0};
    uint32_t id = 0;
    std::string text;
};

namespace {

constexpr uint64_t kUser = 1;
constexpr uint64_t kDropping = uint64_t{1} << 32;
constexpr uint64_t kUsers = kDropping - 1;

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
        e = new Entry;
        e->hash = hash;
        e->id = (place << kPartBits) | index;
        e->text = std::string(text);
        part.blocks[place >> kBlockBits].load(std::memory_order_relaxed)[place & (kBlock - 1)] = e;
        part.slots[at] = e;
        if (++part.used * 2 > part.slots.size()) part.Grow();
    }
    // Under the lock: an entry whose last user is dropping is taken up again here, and its drop
    // then finds a user and leaves it.
    e->state.fetch_add(kUser, std::memory_order_relaxed);
    id_ = e->id;
}

LogText::LogText(const LogText& other) noexcept : id_(other.id_) {
    // `other` is a user: the entry lives, and no lock is needed to add one.
    if (id_) EntryOf(id_)->state.fetch_add(kUser, std::memory_order_relaxed);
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
    Entry* e = EntryOf(id_);
    Part& part = Parts()[id_ & (kParts - 1)];
    id_ = 0;
    // Leaves a user, or, as the last one, leaves it and becomes a pending drop, in one step.
    uint64_t s = e->state.load(std::memory_order_relaxed);
    uint64_t next;
    do {
        next = (s & kUsers) == 1 ? s - kUser + kDropping : s - kUser;
    } while (!e->state.compare_exchange_weak(s, next, std::memory_order_acq_rel,
                                             std::memory_order_relaxed));
    if ((s & kUsers) != 1) return;
    std::lock_guard<std::mutex> hold(part.lock);
    // No user took it up meanwhile and no other drop is pending: it goes.
    if (e->state.fetch_sub(kDropping, std::memory_order_acq_rel) - kDropping == 0) part.Remove(e);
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
