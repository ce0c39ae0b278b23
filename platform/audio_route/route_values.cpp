// Reading a <ctl> value attribute into a path setting, and formatting values back into text.
#define LOG_TAG "audio_route"
#include <log/log.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "route_model.h"
#include "route_values.h"

namespace spk_route {

namespace {

// Splits at blanks, tabs, line ends and commas. A run of separators yields no empty word, so "1,
// 2" gives "1" and "2", and a blank text gives an empty list, which the callers reject.
std::vector<std::string> SplitWords(const char* text) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ',') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Decimal, or hex with 0x; an optional sign. No trailing text.
bool ParseLong(const std::string& word, long* out) {
    const char* text = word.c_str();
    // The sign is skipped only to look for the 0x prefix; strtol still gets the whole text and
    // applies the sign.
    const char* digits = text + ((text[0] == '-' || text[0] == '+') ? 1 : 0);
    // Base 10 is named outright because base 0 would read "010" as octal 8 instead of 10.
    int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    long value = std::strtol(text, &end, base);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    *out = value;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each word is hex digits with an optional 0x, read as bytes most significant first: "0x1" is
// 01, "00400000" is 00 40 00 00, "0x00 0x40" is 00 40.
bool ParseBytes(const std::vector<std::string>& words, std::vector<long>* out) {
    for (const std::string& word : words) {
        std::string digits = word;
        // A bare "0x" keeps its x and then fails as a bad digit.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits = digits.substr(2);
        }
        if (digits.empty()) return false;
        // An odd count gets a leading zero so that digits pair up from the right: "123" becomes 01
        // 23.
        if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
        for (size_t i = 0; i < digits.size(); i += 2) {
            int high = HexDigit(digits[i]);
            int low = HexDigit(digits[i + 1]);
            // Bytes of earlier words may already be in the output here, so the caller must drop it
            // on false.
            if (high < 0 || low < 0) return false;
            out->push_back(high * 16 + low);
        }
    }
    return !out->empty();
}

// Compares the whole attribute, case included, so item texts containing blanks or commas can
// match. Texts are tried before numbers: an item named "1" wins over the item at index 1. With
// three items, "2" selects the last and "3" fails.
bool ParseEnum(const Control& control, const char* text, long* index) {
    for (size_t i = 0; i < control.items.size(); ++i) {
        if (control.items[i] == text) {
            *index = static_cast<long>(i);
            return true;
        }
    }
    // Some configurations select an item by its number.
    long value = 0;
    if (!ParseLong(text, &value) || value < 0 || value >= static_cast<long>(control.items.size())) {
        return false;
    }
    *index = value;
    return true;
}

// Places `values` at element `first` on; false when they do not fit.
bool Place(const std::vector<long>& values, unsigned int first, Setting* setting) {
    // Comparing with the room left avoids a sum that could wrap, and the first test keeps that
    // subtraction from going below zero. With 4 elements and first 3, two values fail as 2 > 1.
    // Nothing is written before this check passes.
    if (first > setting->values.size() || values.size() > setting->values.size() - first) {
        return false;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        setting->values[first + i] = values[i];
        setting->set[first + i] = 1;
    }
    return true;
}

}  // namespace

// Builds a setting from one value attribute; a negative id means none was given. On false the
// setting may be partly filled and must not be merged or applied.
bool ParseSetting(const Control& control, int control_number, const char* value, int id,
                  Setting* setting) {
    setting->control = control_number;
    // The three lists get one entry per element because merging walks them by the same index. A 0
    // in values means nothing until its set flag is 1.
    setting->values.assign(control.num_values, 0);
    setting->set.assign(control.num_values, 0);
    setting->own.assign(control.num_values, 0);
    // An enum has one element, so only id 0 passes for it.
    if (id >= 0 && static_cast<unsigned int>(id) >= control.num_values) {
        ALOGW("value id out of range for mixer ctl '%s'", control.name.c_str());
        return false;
    }
    std::vector<std::string> words = SplitWords(value);
    bool ok = false;
    switch (control.type) {
        case MIXER_CTL_TYPE_BOOL:
        case MIXER_CTL_TYPE_INT:
        case MIXER_CTL_TYPE_INT64: {
            std::vector<long> numbers;
            // Starts false for a blank value, which has no number to place. After one bad word the
            // rest are no longer parsed, and the list is dropped.
            ok = !words.empty();
            for (const std::string& word : words) {
                long number = 0;
                // Elements are 32-bit on the card: a wider number would be cut silently.
                ok = ok && ParseLong(word, &number) && number >= INT32_MIN && number <= INT32_MAX;
                numbers.push_back(number);
            }
            // A number the platform library would read as something else is skipped silently.
            if (!ok) break;
            // With an id exactly one number is accepted; "1 2" is refused even where both would
            // fit.
            if (id >= 0) {
                ok = numbers.size() == 1 && Place(numbers, id, setting);
            } else if (numbers.size() == 1) {
                // One value for a multi-element control sets every element.
                ok = Place(std::vector<long>(control.num_values, numbers[0]), 0, setting);
            } else {
                // Without an id, several numbers must match the element count exactly. Too few are
                // logged, too many are refused without a message.
                ok = numbers.size() == control.num_values && Place(numbers, 0, setting);
                if (!ok && numbers.size() < control.num_values) {
                    ALOGE("expect %u values but only %zu specified for ctl %s", control.num_values,
                          numbers.size(), control.name.c_str());
                }
            }
            break;
        }
        case MIXER_CTL_TYPE_ENUM: {
            // Takes the raw value, not the split words, which would break up an item text
            // containing blanks.
            long index = 0;
            ok = ParseEnum(control, value, &index) && Place({index}, 0, setting);
            if (!ok) {
                ALOGW("unknown enum value string %s for ctl %s", value, control.name.c_str());
            }
            break;
        }
        case MIXER_CTL_TYPE_BYTE: {
            std::vector<long> bytes;
            ok = ParseBytes(words, &bytes);
            // Bytes may cover just part of the control, and the others stay unset. On 4 elements
            // with id 2, "0a0b" sets elements 2 and 3, while "0a0b0c" would reach index 2 + 3 - 1
            // = 4 and is refused with that index in the log. Malformed hex fails without a
            // message.
            if (ok && !Place(bytes, id >= 0 ? id : 0, setting)) {
                ALOGE("mixer index %d is out of range for '%s'",
                      (id >= 0 ? id : 0) + static_cast<int>(bytes.size()) - 1,
                      control.name.c_str());
                ok = false;
            }
            break;
        }
        default:
            return false;
    }
    if (!ok) return false;
    // A freshly parsed setting counts as the path's own; merging it through a reference clears
    // these flags.
    setting->own = setting->set;
    return true;
}

// A null `only` selects every element; otherwise it needs a flag for each value. The text is empty
// when nothing is selected.
std::string FormatValues(const Control& control, const std::vector<long>& values,
                         const std::vector<char>* only) {
    std::string text;
    char buffer[32];
    for (size_t i = 0; i < values.size(); ++i) {
        if (only != nullptr && (*only)[i] == 0) continue;
        if (control.type == MIXER_CTL_TYPE_ENUM) {
            bool known = values[i] >= 0 && values[i] < static_cast<long>(control.items.size());
            // An enum has a single element, so the first one selected is the whole answer. An
            // index outside the items is shown as its number.
            return known ? control.items[values[i]] : std::to_string(values[i]);
        }
        if (control.type == MIXER_CTL_TYPE_BYTE) {
            std::snprintf(buffer, sizeof(buffer), "%02lx", values[i] & 0xff);
        } else {
            // The blank depends on the text so far, not on i, so skipped elements leave no leading
            // blank: 5, 7, 9 with flags 0,1,1 gives "7 9".
            std::snprintf(buffer, sizeof(buffer), "%s%ld", text.empty() ? "" : " ", values[i]);
        }
        text += buffer;
    }
    return text;
}

}  // namespace spk_route
