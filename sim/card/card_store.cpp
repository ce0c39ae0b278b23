// The control store: lookup, set-up access by name, faults, and the platform layers' access by
// control id.
#include <algorithm>
#include <cerrno>

#include "card_impl.h"

namespace sim {

// Holds the card's controls in creation order, indexed by name and by id, and serves two kinds of
// caller under mu_. Set-up calls go by name, skip injected faults and read without moving the
// firmware model. Platform calls take ids from OpenMixer, may hit a fault first, and advance the
// model when they read. Writes from both end in StoreIntsLocked or StoreBytesLocked, which
// validate, store and then call AfterWriteLocked.
CardLayout CardImpl::layout() const {
    std::lock_guard<std::mutex> guard(mu_);
    return layout_;
}

Control* CardImpl::AddLocked(Control control) {
    // Ids are not reused, so a control erased and created again gets a new one. An id from an
    // earlier OpenMixer then gives -ENODEV, and the caller has to open again.
    control.id = next_id_++;
    if (control.type != CtlType::Bytes) {
        control.num_values = static_cast<unsigned int>(control.ints.size());
    }
    // Each control has its own heap object, so the pointers in by_name_ and by_id_ stay valid when
    // controls_ grows.
    auto owned = std::make_unique<Control>(std::move(control));
    Control* raw = owned.get();
    controls_.push_back(std::move(owned));
    by_name_[raw->name] = raw;
    by_id_[raw->id] = raw;
    return raw;
}

Control* CardImpl::FindLocked(const std::string& name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

Control* CardImpl::FindIdLocked(uint32_t id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
}

void CardImpl::EraseLocked(const std::string& name) {
    Control* control = FindLocked(name);
    if (control == nullptr) return;
    // Both index entries go before the object, because the erase from controls_ destroys it and
    // would leave them dangling.
    by_name_.erase(name);
    by_id_.erase(control->id);
    controls_.erase(std::remove_if(controls_.begin(), controls_.end(),
                                   [control](const std::unique_ptr<Control>& c) {
                                       return c.get() == control;
                                   }),
                    controls_.end());
}

CtlValue CardImpl::ValueOf(const Control& control, bool describe) {
    CtlValue value;
    value.type = control.type;
    value.ints = control.ints;
    value.bytes = control.bytes;
    if (describe && control.type == CtlType::Enum) {
        value.items = control.items;
        long index = control.ints.empty() ? 0 : control.ints[0];
        // An index outside the items leaves enum_text empty.
        if (index >= 0 && static_cast<size_t>(index) < control.items.size()) {
            value.enum_text = control.items[index];
        }
    }
    return value;
}

int CardImpl::TakeFault(std::map<std::string, Fault>* faults, const std::string& name) {
    auto it = faults->find(name);
    if (it == faults->end()) return 0;
    int err = it->second.err;
    // A count of 2 fires twice and then the entry is gone; a negative count fires every time.
    if (it->second.count > 0 && --it->second.count == 0) faults->erase(it);
    return err;
}

int CardImpl::StoreIntsLocked(Control* control, unsigned int first,
                              const std::vector<long>& values) {
    if (control->type == CtlType::Bytes) {
        // Values are converted in full before anything is stored, so one outside 0 to 255 leaves
        // the control unchanged.
        std::vector<uint8_t> bytes;
        for (long v : values) {
            if (v < 0 || v > 255) return -EINVAL;
            bytes.push_back(static_cast<uint8_t>(v));
        }
        return StoreBytesLocked(control, first, bytes);
    }
    // A write may cover part of the elements: with num_values 4 and first 2, at most two values
    // fit.
    if (values.empty() || first + values.size() > control->num_values) return -EINVAL;
    for (long v : values) {
        // Bool elements skip the range test, since any nonzero value is stored as 1.
        if (control->type != CtlType::Bool && (v < control->min || v > control->max)) {
            return -EINVAL;
        }
    }
    for (size_t i = 0; i < values.size(); ++i) {
        long v = values[i];
        control->ints[first + i] = control->type == CtlType::Bool ? (v != 0) : v;
    }
    // This must follow the store, because the model reads the new value back from the control.
    AfterWriteLocked(control);
    return 0;
}

int CardImpl::StoreBytesLocked(Control* control, unsigned int first,
                               const std::vector<uint8_t>& bytes) {
    if (control->type != CtlType::Bytes) return -EINVAL;
    // The range may be shorter than the control, and bytes outside it keep their values.
    // SetControl pads to full length to avoid that.
    if (bytes.empty() || first + bytes.size() > control->num_values) return -EINVAL;
    std::copy(bytes.begin(), bytes.end(), control->bytes.begin() + first);
    AfterWriteLocked(control);
    return 0;
}

int CardImpl::SetControl(const std::string& name, const std::vector<std::string>& words) {
    std::lock_guard<std::mutex> guard(mu_);
    Control* control = FindLocked(name);
    if (control == nullptr) return -ENOENT;
    if (words.empty()) return -EINVAL;
    if (control->type == CtlType::Bytes) {
        std::string text;
        // Words are joined without blanks, so "00" "40" means the same as "0040".
        for (const std::string& w : words) text += w;
        std::vector<uint8_t> bytes;
        if (!ParseHexBytes(text, &bytes) || bytes.size() > control->num_values) return -EINVAL;
        // Like an array write: the bytes not given become 0.
        bytes.resize(control->num_values, 0);
        return StoreBytesLocked(control, 0, bytes);
    }
    if (control->type == CtlType::Enum) {
        if (words.size() != 1) return -EINVAL;
        // Item text is tried before numbers, so an item that looks like a number wins over the
        // index. A parsed index is range-checked later by StoreIntsLocked.
        auto it = std::find(control->items.begin(), control->items.end(), words[0]);
        long index = 0;
        if (it != control->items.end()) {
            index = it - control->items.begin();
        } else if (!ParseLong(words[0], &index)) {
            return -EINVAL;
        }
        return StoreIntsLocked(control, 0, {index});
    }
    std::vector<long> values;
    for (const std::string& w : words) {
        long v = 0;
        if (!ParseLong(w, &v)) return -EINVAL;
        values.push_back(v);
    }
    // One word sets every element: "5" on a two-element control stores 5 and 5. Otherwise the word
    // count must match exactly.
    if (values.size() == 1 && control->num_values > 1)
        values.assign(control->num_values, values[0]);
    if (values.size() != control->num_values) return -EINVAL;
    return StoreIntsLocked(control, 0, values);
}

std::optional<CtlValue> CardImpl::GetControl(const std::string& name) const {
    std::lock_guard<std::mutex> guard(mu_);
    Control* control = FindLocked(name);
    if (control == nullptr) return std::nullopt;
    CtlValue value = ValueOf(*control, true);
    // The cast is needed because ModelReadLocked is not const; with consume false it changes only
    // the returned value, not the model.
    const_cast<CardImpl*>(this)->ModelReadLocked(*control, false, &value);
    return value;
}

bool CardImpl::HasControl(const std::string& name) const {
    std::lock_guard<std::mutex> guard(mu_);
    return FindLocked(name) != nullptr;
}

std::vector<std::string> CardImpl::ControlNames() const {
    std::lock_guard<std::mutex> guard(mu_);
    std::vector<std::string> names;
    names.reserve(controls_.size());
    for (const auto& c : controls_) names.push_back(c->name);
    return names;
}

int CardImpl::AddControl(const std::string& name, CtlType type, unsigned int num_values,
                         const std::vector<std::string>& enum_items) {
    std::lock_guard<std::mutex> guard(mu_);
    if (name.empty() || num_values == 0) return -EINVAL;
    if (FindLocked(name) != nullptr) return -EEXIST;
    if (type == CtlType::Enum && (enum_items.empty() || num_values != 1)) return -EINVAL;
    Control c;
    c.name = name;
    c.type = type;
    c.num_values = num_values;
    c.items = enum_items;
    c.min = type == CtlType::Int ? -2147483648L : 0;
    // An Enum's limit is its last index: three items give 0 to 2.
    c.max = type == CtlType::Bool    ? 1
            : type == CtlType::Enum  ? static_cast<long>(enum_items.size()) - 1
            : type == CtlType::Bytes ? 255
                                     : 2147483647L;
    if (type == CtlType::Bytes) {
        c.bytes.assign(num_values, 0);
    } else {
        c.ints.assign(num_values, 0);
    }
    // Adding a control by hand lifts an earlier RemoveControl of that name.
    removed_.erase(name);
    AddLocked(std::move(c));
    return 0;
}

int CardImpl::RemoveControl(const std::string& name) {
    std::lock_guard<std::mutex> guard(mu_);
    bool present = FindLocked(name) != nullptr;
    // A DSP control may be removed while it does not exist yet. Its name still enters removed_,
    // which keeps it from appearing at a later boot.
    if (!present && !IsDspNameLocked(name)) return -ENOENT;
    EraseLocked(name);
    removed_.insert(name);
    return 0;
}

// The number is how many successful mixer opens leave the control out of their list. The name need
// not exist yet.
void CardImpl::SetLate(const std::string& name, int opens) {
    std::lock_guard<std::mutex> guard(mu_);
    if (opens <= 0) {
        late_.erase(name);
        return;
    }
    late_[name] = opens;
}

void CardImpl::SetFail(const std::string& name, Op op, int err, int count) {
    std::lock_guard<std::mutex> guard(mu_);
    auto& faults = op == Op::Read ? read_faults_ : write_faults_;
    if (err < 0) err = -err;  // either sign names the same errno
    if (err == 0 || count == 0) {
        faults.erase(name);
        return;
    }
    faults[name] = Fault{err, count};
}

void CardImpl::SetMixerOpenFail(int count) {
    std::lock_guard<std::mutex> guard(mu_);
    // A count of 0 clears the fault, and a negative one makes every open fail.
    mixer_open_fault_ = Fault{count == 0 ? 0 : ENODEV, count};
}

void CardImpl::AddEBoost() {
    std::lock_guard<std::mutex> guard(mu_);
    AddEBoostLocked();
}

uint64_t CardImpl::mixer_opens() const {
    std::lock_guard<std::mutex> guard(mu_);
    return mixer_opens_;
}

int CardImpl::OpenMixer(std::vector<CtlInfo>* controls) {
    if (controls == nullptr) return -EINVAL;
    std::lock_guard<std::mutex> guard(mu_);
    if (mixer_open_fault_.err != 0) {
        int err = mixer_open_fault_.err;
        if (mixer_open_fault_.count > 0 && --mixer_open_fault_.count == 0) {
            mixer_open_fault_ = Fault{0, 0};
        }
        // A failed open returns before mixer_opens_ and the late counts are touched, and leaves
        // the caller's list as it was.
        return -err;
    }
    ++mixer_opens_;
    controls->clear();
    controls->reserve(controls_.size());
    for (const auto& c : controls_) {
        // Lateness hides a control only from this list; access by name still finds it.
        if (late_.count(c->name) != 0) continue;
        CtlInfo info;
        info.id = c->id;
        info.name = c->name;
        info.type = c->type;
        info.num_values = c->num_values;
        info.min = c->min;
        info.max = c->max;
        info.items = c->items;
        controls->push_back(std::move(info));
    }
    // This open has been counted against every late control, present or still to come.
    for (auto it = late_.begin(); it != late_.end();) {
        // A control set late by 2 drops to 1 on the first open and is erased on the second, so the
        // third open lists it. The erase supplies the next iterator, since the old one is no
        // longer valid.
        it = --it->second <= 0 ? late_.erase(it) : std::next(it);
    }
    return 0;
}

int CardImpl::AccessLocked(uint32_t id, std::map<std::string, Fault>* faults, Control** control) {
    *control = FindIdLocked(id);
    if (*control == nullptr) return -ENODEV;
    // The fault is used up here, before the value is checked, so a write that would be refused
    // anyway still consumes one.
    int err = TakeFault(faults, (*control)->name);
    return err != 0 ? -err : 0;
}

int CardImpl::ReadControl(uint32_t id, CtlValue* value) {
    if (value == nullptr) return -EINVAL;
    std::lock_guard<std::mutex> guard(mu_);
    Control* control = nullptr;
    int ret = AccessLocked(id, &read_faults_, &control);
    if (ret != 0) return ret;
    *value = ValueOf(*control, false);
    // A real read passes consume true, which advances heartbeat, logger and calibration polls. A
    // read stopped by a fault has returned already and does not count.
    ModelReadLocked(*control, true, value);
    return 0;
}

int CardImpl::WriteInts(uint32_t id, unsigned int first, const std::vector<long>& values) {
    std::lock_guard<std::mutex> guard(mu_);
    Control* control = nullptr;
    int ret = AccessLocked(id, &write_faults_, &control);
    return ret != 0 ? ret : StoreIntsLocked(control, first, values);
}

// Unlike WriteInts, which converts values for a Bytes control, this gives -EINVAL for the other
// types.
int CardImpl::WriteBytes(uint32_t id, unsigned int first, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(mu_);
    Control* control = nullptr;
    int ret = AccessLocked(id, &write_faults_, &control);
    return ret != 0 ? ret : StoreBytesLocked(control, first, bytes);
}

}  // namespace sim
