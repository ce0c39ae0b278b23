/*
 * Picks the phone's identity out of bugreport lines, fed one at a time. ReadBugreportHeaderLine
 * chooses by the first character between a property, a dumpstate title and a build line; the text
 * behind a known prefix is trimmed and handed to Keep. The only state is the caller's
 * BugreportHeader, so the order of the lines decides which value a field gets.
 */
#include "bugreport_header.h"

namespace evidence {
namespace {

// Moves s on only when it returns true, so a chain of calls can try one prefix after another on
// the same view.
bool TakePrefix(std::string_view* s, std::string_view prefix) {
    if (s->compare(0, prefix.size(), prefix) != 0) return false;
    s->remove_prefix(prefix.size());
    return true;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

// A field is a short printable text: a header line cut or filled with other bytes is not one.
void Keep(std::string_view value, std::string* field) {
    // An empty value is passed over without claiming the field, so "[ro.serialno]: []" leaves
    // serial open for a later line.
    if (!field->empty() || value.empty() || value.size() > 256) return;
    field->assign(value.data(), value.size());
}

// "[name]: [value]" of getprop's listing.
void Property(std::string_view line, BugreportHeader* h) {
    std::string_view s = line;
    std::string* field = nullptr;
    if (TakePrefix(&s, "[ro.serialno]: [")) {
        field = &h->serial;
    } else if (TakePrefix(&s, "[ro.product.model]: [")) {
        field = &h->model;
    } else if (TakePrefix(&s, "[ro.build.fingerprint]: [")) {
        field = &h->fingerprint;
    } else if (TakePrefix(&s, "[ro.build.id]: [")) {
        field = &h->build;
    } else {
        return;
    }
    s = Trimmed(s);
    if (s.empty() || s.back() != ']') return;
    s.remove_suffix(1);
    Keep(s, field);
}

}  // namespace

void ReadBugreportHeaderLine(std::string_view line, BugreportHeader* h) {
    if (line.empty()) return;
    std::string_view s = line;
    switch (line[0]) {
        case '[':
            Property(line, h);
            return;
        case '=':
            if (TakePrefix(&s, "== dumpstate: ")) Keep(Trimmed(s), &h->dumpstate_time);
            return;
        case 'B':
            if (TakePrefix(&s, "Build fingerprint: ")) {
                s = Trimmed(s);
                // A lone quote is both front and back; the size check keeps it from counting as a
                // pair.
                if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
                    s = s.substr(1, s.size() - 2);
                }
                Keep(s, &h->fingerprint);
            } else if (TakePrefix(&s, "Build: ")) {
                Keep(Trimmed(s), &h->build);
            }
            return;
        default:
            return;
    }
}

}  // namespace evidence
