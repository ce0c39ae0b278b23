// Mixer access over the simulated card, with tinyalsa 1.x's semantics: element counts, element
// sizes (long for BOOL/INT, unsigned char for BYTE), -EINVAL for bad arguments, a linear exact
// lookup by name, and a control list fixed when the mixer is opened.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "sim/trace.h"
#include "tinyalsa_internal.h"

namespace {

// Starts at 1 because mixer_open traces id 0 for a failed open. Atomic, so mixers opened at the
// same time on different threads get different ids.
std::atomic<int> g_next_mixer_id{1};

using sim::CtlType;

// True for the types whose array elements are long. An enum's selection is also kept in ints, but
// it is left out here, which is how the array calls come to refuse enums.
bool IsInteger(const mixer_ctl* ctl) {
    return ctl->info.type == CtlType::Bool || ctl->info.type == CtlType::Int;
}

// Builds a JSON array by hand: the values 3 and -1 give [3,-1], and a count of 0 gives [].
std::string IntArrayJson(const long* values, size_t count) {
    std::string json = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) json += ',';
        json += std::to_string(values[i]);
    }
    return json + "]";
}

// The trace's common head of a ctl.get / ctl.set event.
void TraceHead(sim::trace::Builder& b, const mixer_ctl* ctl, const char* via) {
    b.Int("mixer", ctl->owner->id).Str("name", ctl->info.name).Str("via", via);
}

// with_value is false after a failed read, so the trace does not show the placeholder 0 as if the
// card had returned it.
void TraceValue(const char* ev, const mixer_ctl* ctl, unsigned int id, long value, int ret,
                bool with_value) {
    if (!sim::trace::Enabled()) return;
    sim::trace::Builder b(ev);
    TraceHead(b, ctl, "value");
    b.Int("id", id);
    if (with_value) b.Int("value", value);
    b.Int("ret", ret);
}

// The control's type decides how array is read: count bytes for a byte control, count longs for
// anything else. Callers must therefore have ruled out enums and checked count first.
void TraceArray(const char* ev, const mixer_ctl* ctl, const void* array, size_t count, int ret,
                bool with_value) {
    if (!sim::trace::Enabled()) return;
    sim::trace::Builder b(ev);
    TraceHead(b, ctl, "array");
    if (with_value) {
        if (ctl->info.type == CtlType::Bytes) {
            b.Hex("value", array, count);
        } else {
            b.Raw("value", IntArrayJson(static_cast<const long*>(array), count));
        }
    }
    b.Int("ret", ret);
}

}  // namespace

extern "C" {

struct mixer* mixer_open(unsigned int card) {
    std::shared_ptr<sim::Card> sim_card = sim::Card::Find(card);
    struct mixer* result = nullptr;
    if (sim_card) {
        std::vector<sim::Card::CtlInfo> infos;
        // result stays null both when the card refuses the mixer and when the allocation fails;
        // the two cases look the same to the caller and in the trace.
        if (sim_card->OpenMixer(&infos) == 0) {
            result = new (std::nothrow) mixer();
        }
        if (result != nullptr) {
            // The shared pointer keeps the card object alive until mixer_close, even if nothing
            // else refers to it by then.
            result->card = sim_card;
            result->card_number = card;
            result->id = g_next_mixer_id.fetch_add(1);
            result->name = "sim-card-" + std::to_string(card);
            // Sized once before any handle is given out. A later resize could move the elements
            // and leave callers with dangling mixer_ctl pointers.
            result->ctls.resize(infos.size());
            for (size_t i = 0; i < infos.size(); ++i) {
                result->ctls[i].owner = result;
                // The info is a snapshot: name, type, element count, range and enum items are
                // answered from it later, while values are read from the card on each call.
                result->ctls[i].info = std::move(infos[i]);
            }
        }
    }
    if (sim::trace::Enabled()) {
        sim::trace::Emit("mixer.open")
                .Int("card", card)
                .Int("mixer", result != nullptr ? result->id : 0)
                .Bool("ok", result != nullptr)
                .Emit();
    }
    return result;
}

void mixer_close(struct mixer* mixer) {
    if (mixer == nullptr) return;
    if (sim::trace::Enabled()) {
        sim::trace::Emit("mixer.close")
                .Int("card", mixer->card_number)
                .Int("mixer", mixer->id)
                .Bool("ok", true)
                .Emit();
    }
    // Frees the control records too, so every mixer_ctl pointer and every name or item string
    // obtained through this mixer is invalid from here on.
    delete mixer;
}

const char* mixer_get_name(struct mixer* mixer) {
    return mixer == nullptr ? nullptr : mixer->name.c_str();
}

unsigned int mixer_get_num_ctls(struct mixer* mixer) {
    return mixer == nullptr ? 0 : static_cast<unsigned int>(mixer->ctls.size());
}

// id is a position in the list taken at open, from 0 to mixer_get_num_ctls - 1. It is not the
// card's own identifier, which is in info.id and is what the reads and writes pass on.
struct mixer_ctl* mixer_get_ctl(struct mixer* mixer, unsigned int id) {
    if (mixer == nullptr || id >= mixer->ctls.size()) return nullptr;
    return &mixer->ctls[id];
}

// With duplicate names the first in list order wins. Each lookup with valid arguments is traced,
// including a miss, so repeated scans show up in the trace.
struct mixer_ctl* mixer_get_ctl_by_name(struct mixer* mixer, const char* name) {
    if (mixer == nullptr || name == nullptr) return nullptr;
    struct mixer_ctl* found = nullptr;
    for (mixer_ctl& ctl : mixer->ctls) {
        if (std::strcmp(ctl.info.name.c_str(), name) == 0) {
            found = &ctl;
            break;
        }
    }
    if (sim::trace::Enabled()) {
        sim::trace::Emit("ctl.lookup")
                .Int("mixer", mixer->id)
                .Str("name", name)
                .Bool("found", found != nullptr)
                .Emit();
    }
    return found;
}

const char* mixer_ctl_get_name(struct mixer_ctl* ctl) {
    return ctl == nullptr ? nullptr : ctl->info.name.c_str();
}

// A null control gives UNKNOWN instead of an error code, which lets mixer_ctl_get_type_string pass
// its argument straight through and return "UNKNOWN" for null.
enum mixer_ctl_type mixer_ctl_get_type(struct mixer_ctl* ctl) {
    if (ctl == nullptr) return MIXER_CTL_TYPE_UNKNOWN;
    switch (ctl->info.type) {
        case CtlType::Bool:
            return MIXER_CTL_TYPE_BOOL;
        case CtlType::Int:
            return MIXER_CTL_TYPE_INT;
        case CtlType::Enum:
            return MIXER_CTL_TYPE_ENUM;
        case CtlType::Bytes:
            return MIXER_CTL_TYPE_BYTE;
    }
    return MIXER_CTL_TYPE_UNKNOWN;
}

const char* mixer_ctl_get_type_string(struct mixer_ctl* ctl) {
    switch (mixer_ctl_get_type(ctl)) {
        case MIXER_CTL_TYPE_BOOL:
            return "BOOL";
        case MIXER_CTL_TYPE_INT:
            return "INT";
        case MIXER_CTL_TYPE_ENUM:
            return "ENUM";
        case MIXER_CTL_TYPE_BYTE:
            return "BYTE";
        default:
            return "UNKNOWN";
    }
}

unsigned int mixer_ctl_get_num_values(struct mixer_ctl* ctl) {
    return ctl == nullptr ? 0 : ctl->info.num_values;
}

unsigned int mixer_ctl_get_num_enums(struct mixer_ctl* ctl) {
    return ctl == nullptr ? 0 : static_cast<unsigned int>(ctl->info.items.size());
}

// The string belongs to the mixer's snapshot: do not free it, and do not use it after mixer_close.
const char* mixer_ctl_get_enum_string(struct mixer_ctl* ctl, unsigned int enum_id) {
    if (ctl == nullptr || ctl->info.type != CtlType::Enum || enum_id >= ctl->info.items.size()) {
        return nullptr;
    }
    return ctl->info.items[enum_id].c_str();
}

// Reads the whole control from the card and picks out one element. Bad arguments return before the
// read and leave no trace event, whereas a read that fails on the card is traced with its error.
int mixer_ctl_get_value(struct mixer_ctl* ctl, unsigned int id) {
    if (ctl == nullptr || id >= ctl->info.num_values) return -EINVAL;
    sim::CtlValue value;
    int ret = ctl->owner->card->ReadControl(ctl->info.id, &value);
    long element = 0;
    if (ret == 0) {
        switch (ctl->info.type) {
            case CtlType::Bool:
                // Any nonzero stored value reads as 1.
                element = value.ints.at(id) != 0;
                break;
            case CtlType::Int:
            case CtlType::Enum:
                // For an enum this is the index of the selected item; mixer_ctl_get_enum_string
                // turns it into text.
                element = value.ints.at(id);
                break;
            case CtlType::Bytes:
                element = value.bytes.at(id);
                break;
        }
    }
    TraceValue("ctl.get", ctl, id, element, ret, ret == 0);
    return ret == 0 ? static_cast<int>(element) : ret;
}

int mixer_ctl_set_value(struct mixer_ctl* ctl, unsigned int id, int value) {
    if (ctl == nullptr || id >= ctl->info.num_values) return -EINVAL;
    // Hands the card a single element at offset id, unlike mixer_ctl_set_array, which sends every
    // element of the control.
    int ret = ctl->owner->card->WriteInts(ctl->info.id, id, {value});
    TraceValue("ctl.set", ctl, id, value, ret, true);
    return ret;
}

// The caller's buffer must hold count longs for boolean and integer controls, or count bytes for
// byte controls; passing an int array would be overrun. When the read fails the buffer is left
// untouched.
int mixer_ctl_get_array(struct mixer_ctl* ctl, void* array, size_t count) {
    if (ctl == nullptr || array == nullptr || count == 0 || count > ctl->info.num_values) {
        return -EINVAL;
    }
    if (!IsInteger(ctl) && ctl->info.type != CtlType::Bytes) return -EINVAL;
    sim::CtlValue value;
    int ret = ctl->owner->card->ReadControl(ctl->info.id, &value);
    if (ret == 0 && IsInteger(ctl)) {
        long* out = static_cast<long*>(array);
        for (size_t i = 0; i < count; ++i) out[i] = value.ints.at(i);
    } else if (ret == 0) {
        // A count below the control's size copies just the leading bytes: 2 on a 4-byte control
        // gives bytes 0 and 1.
        std::memcpy(array, value.bytes.data(), count);
    }
    TraceArray("ctl.get", ctl, array, count, ret, ret == 0);
    return ret;
}

int mixer_ctl_set_array(struct mixer_ctl* ctl, const void* array, size_t count) {
    if (ctl == nullptr || array == nullptr || count == 0 || count > ctl->info.num_values) {
        return -EINVAL;
    }
    if (!IsInteger(ctl) && ctl->info.type != CtlType::Bytes) return -EINVAL;
    // One write of the whole control: the elements after `count` go out as 0, as the kernel
    // receives them from tinyalsa's zeroed request.
    int ret = 0;
    if (IsInteger(ctl)) {
        const long* in = static_cast<const long*>(array);
        // Sized to the whole control, not to count: writing {5, 6} to a four-element control sends
        // {5, 6, 0, 0}. To keep the later elements, read them first and pass the full array.
        std::vector<long> values(ctl->info.num_values, 0);
        for (size_t i = 0; i < count; ++i) values[i] = in[i];
        ret = ctl->owner->card->WriteInts(ctl->info.id, 0, values);
    } else {
        const unsigned char* in = static_cast<const unsigned char*>(array);
        std::vector<uint8_t> bytes(ctl->info.num_values, 0);
        std::memcpy(bytes.data(), in, count);
        ret = ctl->owner->card->WriteBytes(ctl->info.id, 0, bytes);
    }
    // Logs the count elements the caller gave, without the zero padding, and logs them whether or
    // not the write succeeded.
    TraceArray("ctl.set", ctl, array, count, ret, true);
    return ret;
}

// Finds the item whose text matches exactly, case included, and writes its index: among
// "Protection", "Calibration" and "Diagnostic", the string "Calibration" writes 1. An unknown text
// writes nothing and returns -EINVAL, but is still traced.
int mixer_ctl_set_enum_by_string(struct mixer_ctl* ctl, const char* string) {
    if (ctl == nullptr || string == nullptr || ctl->info.type != CtlType::Enum) return -EINVAL;
    int ret = -EINVAL;
    for (size_t i = 0; i < ctl->info.items.size(); ++i) {
        if (ctl->info.items[i] == string) {
            ret = ctl->owner->card->WriteInts(ctl->info.id, 0, {static_cast<long>(i)});
            break;
        }
    }
    if (sim::trace::Enabled()) {
        sim::trace::Builder b("ctl.set");
        TraceHead(b, ctl, "enum");
        b.Str("value", string).Int("ret", ret);
    }
    return ret;
}

// Answers for integer controls alone; a boolean gives -EINVAL although its values are 0 and 1. The
// limit comes from the snapshot taken at open.
int mixer_ctl_get_range_min(struct mixer_ctl* ctl) {
    if (ctl == nullptr || ctl->info.type != CtlType::Int) return -EINVAL;
    return static_cast<int>(ctl->info.min);
}

int mixer_ctl_get_range_max(struct mixer_ctl* ctl) {
    if (ctl == nullptr || ctl->info.type != CtlType::Int) return -EINVAL;
    return static_cast<int>(ctl->info.max);
}

}  // extern "C"
