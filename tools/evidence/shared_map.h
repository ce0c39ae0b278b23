// A small map (a few keys) kept as a sorted vector that copies share until one of them changes.
// A replayed start of 24,000 health passes holds each pass's speakers and their values; the
// passes of a steady playback log the same values, so a pass that equals the one before shares
// its storage instead of holding a tree of its own. Reads behave as std::map's: in key order,
// `find`, `count`, `operator[]` inserting a default value. A write through a shared copy first
// makes the copy its own.
#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace evidence {

template <typename K, typename V>
class SharedMap {
  public:
    using value_type = std::pair<K, V>;
    using Items = std::vector<value_type>;
    using iterator = typename Items::iterator;
    using const_iterator = typename Items::const_iterator;

    bool empty() const { return !items_ || items_->empty(); }
    size_t size() const { return items_ ? items_->size() : 0; }
    void clear() { items_.reset(); }

    const_iterator begin() const { return Read().begin(); }
    const_iterator end() const { return Read().end(); }
    iterator begin() { return Mine().begin(); }
    iterator end() { return Mine().end(); }

    const_iterator find(const K& key) const {
        const Items& items = Read();
        auto it = Lower(items, key);
        return it != items.end() && it->first == key ? it : items.end();
    }
    iterator find(const K& key) {
        Items& items = Mine();
        auto it = std::lower_bound(items.begin(), items.end(), key, Less);
        return it != items.end() && it->first == key ? it : items.end();
    }
    size_t count(const K& key) const { return find(key) != end() ? 1 : 0; }

    V& operator[](const K& key) {
        Items& items = Own();
        auto it = std::lower_bound(items.begin(), items.end(), key, Less);
        if (it == items.end() || !(it->first == key)) it = items.insert(it, value_type(key, V()));
        return it->second;
    }

    // The same keys and values.
    friend bool operator==(const SharedMap& a, const SharedMap& b) {
        return a.items_ == b.items_ || a.Read() == b.Read();
    }
    friend bool operator!=(const SharedMap& a, const SharedMap& b) { return !(a == b); }

    // The two hold one storage (a copy not written to since, or ShareIfEqual).
    bool SharesWith(const SharedMap& other) const { return items_ && items_ == other.items_; }

    // Takes `other`'s storage when the two hold the same: from then on they share it.
    void ShareIfEqual(const SharedMap& other) {
        if (items_ != other.items_ && *this == other) items_ = other.items_;
    }

  private:
    static bool Less(const value_type& item, const K& key) { return item.first < key; }
    static const_iterator Lower(const Items& items, const K& key) {
        return std::lower_bound(items.begin(), items.end(), key, Less);
    }
    static const Items& None() {
        static const Items* none = new Items();
        return *none;
    }
    const Items& Read() const { return items_ ? *items_ : None(); }
    // For iterators that may write: the storage made this copy's own, or for an empty map the
    // shared empty one (its iterators reach no item to write).
    Items& Mine() { return items_ ? Own() : const_cast<Items&>(None()); }
    Items& Own() {
        if (!items_) {
            items_ = std::make_shared<Items>();
        } else if (items_.use_count() > 1) {
            items_ = std::make_shared<Items>(*items_);
        }
        return *items_;
    }

    std::shared_ptr<Items> items_;  // null: empty
};

}  // namespace evidence
