// Cards by number: the platform layers find the card their caller names.
#include <map>
#include <mutex>

#include "card_impl.h"

namespace sim {

namespace {

// Keeps a process-wide map from card number to shared card, with one lock around each access by
// Create, Find and Unregister.
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::map<unsigned int, std::shared_ptr<Card>>& Registry() {
    // The map is never deleted, so it stays usable while other static objects are destroyed at
    // exit.
    static auto* cards = new std::map<unsigned int, std::shared_ptr<Card>>();
    return *cards;
}

}  // namespace

std::shared_ptr<Card> Card::Create(unsigned int card_number, const CardLayout& layout) {
    auto card = std::make_shared<CardImpl>(card_number, layout);
    std::lock_guard<std::mutex> guard(RegistryLock());
    // A card already under this number is replaced; holders of the old pointer keep using the old
    // card.
    Registry()[card_number] = card;
    return card;
}

std::shared_ptr<Card> Card::Find(unsigned int card_number) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto it = Registry().find(card_number);
    return it == Registry().end() ? nullptr : it->second;
}

void Card::Unregister(unsigned int card_number) {
    // Declared before the guard, so it is destroyed after the guard unlocks.
    std::shared_ptr<Card> last;  // destroyed outside the registry lock
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto it = Registry().find(card_number);
    if (it == Registry().end()) return;
    last = std::move(it->second);
    Registry().erase(it);
}

}  // namespace sim
