// The in-process property store behind <cutils/properties.h>. Every successful set is traced.
#include <cutils/properties.h>

#include <sim/trace.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

std::mutex g_lock;
// The map is built on first use, so a property call made during another source's static
// initialisation still finds a live store. Hold g_lock while using the returned reference.
std::map<std::string, std::string>& Store() {
    static std::map<std::string, std::string> store;
    return store;
}

// Copies at most PROPERTY_VALUE_MAX - 1 characters and a terminator; returns the length.
int CopyValue(const char* from, char* to) {
    size_t length = std::strlen(from);
    // The cut matters for defaults, as property_set refuses long values: a 120-character default
    // gives 91 characters and returns 91.
    if (length > PROPERTY_VALUE_MAX - 1) length = PROPERTY_VALUE_MAX - 1;
    std::memcpy(to, from, length);
    to[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace

extern "C" {

int property_set(const char* key, const char* value) {
    if (key == nullptr || key[0] == '\0' || value == nullptr) return -1;
    // Refused whole, not cut: 91 characters fit, 92 do not.
    if (std::strlen(value) > PROPERTY_VALUE_MAX - 1) return -1;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        Store()[key] = value;
    }
    sim::trace::Emit("prop.set").Str("name", key).Str("value", value);
    return 0;
}

int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return 0;
    if (key != nullptr) {
        std::lock_guard<std::mutex> guard(g_lock);
        auto found = Store().find(key);
        // Copied while g_lock is held, since another thread's set could replace the string. A
        // stored empty value counts as found and hides the default.
        if (found != Store().end()) return CopyValue(found->second.c_str(), value);
    }
    return CopyValue(default_value != nullptr ? default_value : "", value);
}

int property_list(void (*fn)(const char* key, const char* value, void* cookie), void* cookie) {
    if (fn == nullptr) return -1;
    std::vector<std::pair<std::string, std::string>> snapshot;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // fn runs on this copy after the unlock; a property call from fn under the non-recursive
        // g_lock would deadlock.
        snapshot.assign(Store().begin(), Store().end());
    }
    for (const auto& entry : snapshot) fn(entry.first.c_str(), entry.second.c_str(), cookie);
    return 0;
}

}  // extern "C"
