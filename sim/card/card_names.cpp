// Names and text forms shared by the card and its users: amplifier prefixes, composed control
// names, value text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "card_impl.h"

namespace sim {

namespace {

// ALSA keeps 44 bytes of a control name, terminator included.
constexpr size_t kMaxNameChars = 43;

// The result is 0 to 15, or -1 for any other character, which ParseHexBytes tests for.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const char* AmpTypeName(AmpType type) {
    return type == AmpType::CS35L43 ? "cs35l43" : "cs35l41";
}

// The match is exact and case-sensitive, and *type is left untouched on failure.
bool ParseAmpType(const std::string& text, AmpType* type) {
    if (type == nullptr) return false;
    if (text == "cs35l41") {
        *type = AmpType::CS35L41;
        return true;
    }
    if (text == "cs35l43") {
        *type = AmpType::CS35L43;
        return true;
    }
    return false;
}

const char* AmpPrefix(int amp) {
    static const char* const kPrefixes[] = {"", "R", "L2", "R2"};
    if (amp < 0 || amp > 3) return "";
    return kPrefixes[amp];
}

// Amplifier 0 has no prefix: "DSP Booted" stays as it is for 0, and becomes "R DSP Booted" for 1
// and "L2 DSP Booted" for 2. An index out of range gives the same name as amplifier 0.
std::string AmpControlName(int amp, const std::string& name) {
    if (amp <= 0 || amp > 3) return name;
    return std::string(AmpPrefix(amp)) + " " + name;
}

std::string DspControlName(int amp, const std::string& alg_id, const std::string& name) {
    std::string head = amp > 0 && amp <= 3 ? std::string(AmpPrefix(amp)) + " " : std::string();
    head += "DSP1 Protection " + alg_id;
    // Keep the tail of the name: the head and a blank leave kMaxNameChars - head - 1 characters.
    size_t room = head.size() + 1 < kMaxNameChars ? kMaxNameChars - head.size() - 1 : 0;
    // For amplifier 1 and "cd" the head is 20 characters, leaving room for 22, so a 25-character
    // name loses its first 3. Lookups must compose names here too, or a shortened control would
    // not be found.
    size_t skip = name.size() > room ? name.size() - room : 0;
    return head + " " + name.substr(skip);
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xf];
    }
    return text;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
    // Bytes gather in a local vector, so the caller's vector is unchanged when parsing fails.
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            // A blank may not split a byte: "00 40" parses, "0 04" does not.
            if (high >= 0) return false;
            continue;
        }
        int digit = HexDigit(c);
        if (digit < 0) return false;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // A leftover digit means an odd length; text without any digits fails as well.
    if (high >= 0 || out.empty()) return false;
    *bytes = std::move(out);
    return true;
}

bool ParseLong(const std::string& text, long* value) {
    if (text.empty()) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure. Base 0 also reads a leading zero as octal: "010" gives 8.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *value = v;
    return true;
}

void PutWordBe(std::vector<uint8_t>* bytes, size_t offset, uint32_t word) {
    // A word that does not fit completely is not written at all, so short controls keep their
    // bytes.
    if (bytes->size() < offset + 4) return;
    for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
}

uint32_t GetWordBe(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) {
        word <<= 8;
        // Bytes past the end count as 0: the single byte 0x12 at offset 0 gives 0x12000000.
        if (offset + i < bytes.size()) word |= bytes[offset + i];
    }
    return word;
}

std::string CtlValue::ToString() const {
    switch (type) {
        case CtlType::Bytes:
            return HexBytes(bytes);
        case CtlType::Enum:
            // This text is filled in only by a describing ValueOf, so an Enum from ReadControl
            // prints as empty.
            return enum_text;
        case CtlType::Bool:
        case CtlType::Int:
            break;
    }
    std::string text;
    for (size_t i = 0; i < ints.size(); ++i) {
        if (i > 0) text += ' ';
        text += std::to_string(ints[i]);
    }
    return text;
}

}  // namespace sim
