// The route's access to the card: every control read once when the route is made, then written
// only where the route's own copy says the value changes. Enumerated controls are written by item
// index; integers, booleans and bytes as one array of all their elements.
#include <cerrno>

#include "route_model.h"

namespace spk_route {

namespace {

bool Supported(enum mixer_ctl_type type) {
    switch (type) {
        case MIXER_CTL_TYPE_BOOL:
        case MIXER_CTL_TYPE_INT:
        case MIXER_CTL_TYPE_ENUM:
        case MIXER_CTL_TYPE_BYTE:
        case MIXER_CTL_TYPE_INT64:
            return true;
        default:
            return false;
    }
}

// The control's current card value; zeros (item 0) when the read fails, which the platform library
// neither checks nor logs.
void ReadValue(Control* control) {
    control->written.assign(control->num_values, 0);
    int ret = 0;
    if (control->type == MIXER_CTL_TYPE_ENUM) {
        ret = mixer_ctl_get_value(control->ctl, 0);
        if (ret >= 0) control->written[0] = ret;
    } else if (control->type == MIXER_CTL_TYPE_BYTE) {
        std::vector<unsigned char> bytes(control->num_values);
        ret = mixer_ctl_get_array(control->ctl, bytes.data(), bytes.size());
        for (size_t i = 0; ret >= 0 && i < bytes.size(); ++i) control->written[i] = bytes[i];
    } else {
        ret = mixer_ctl_get_array(control->ctl, control->written.data(), control->num_values);
    }
    if (ret < 0) control->written.assign(control->num_values, 0);
}

int WriteValue(const Control& control) {
    const std::vector<long>& values = control.target;
    switch (control.type) {
        case MIXER_CTL_TYPE_ENUM:
            return mixer_ctl_set_value(control.ctl, 0, static_cast<int>(values[0]));
        case MIXER_CTL_TYPE_BYTE: {
            std::vector<unsigned char> bytes(values.begin(), values.end());
            return mixer_ctl_set_array(control.ctl, bytes.data(), bytes.size());
        }
        default:
            return mixer_ctl_set_array(control.ctl, values.data(), values.size());
    }
}

}  // namespace

void ReadCard(audio_route* ar) {
    unsigned int count = mixer_get_num_ctls(ar->mixer);
    ar->controls.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
        struct mixer_ctl* ctl = mixer_get_ctl(ar->mixer, i);
        const char* name = ctl != nullptr ? mixer_ctl_get_name(ctl) : nullptr;
        Control control;
        control.name = name != nullptr ? name : "";
        control.ctl = ctl;
        control.type = ctl != nullptr ? mixer_ctl_get_type(ctl) : MIXER_CTL_TYPE_UNKNOWN;
        control.supported = Supported(control.type);
        if (control.supported) {
            control.num_values = mixer_ctl_get_num_values(ctl);
            if (control.type == MIXER_CTL_TYPE_ENUM) {
                control.num_values = 1;
                unsigned int items = mixer_ctl_get_num_enums(ctl);
                for (unsigned int item = 0; item < items; ++item) {
                    const char* text = mixer_ctl_get_enum_string(ctl, item);
                    control.items.emplace_back(text != nullptr ? text : "");
                }
            }
            ReadValue(&control);
        }
        control.target = control.written;
        control.reset = control.written;
        int index = static_cast<int>(ar->controls.size());
        // Of two controls with one name, the first is the one a lookup by name finds.
        if (!control.name.empty()) ar->control_index.emplace(control.name, index);
        ar->controls.push_back(std::move(control));
    }
}

void UpdateControl(Control* control) {
    if (!control->supported || control->target == control->written) return;
    // A failed write is neither checked nor logged, as by the platform library: it shows on the
    // card (the old value stays) and in the trace (the ctl.set's result).
    WriteValue(*control);
    control->written = control->target;
}

}  // namespace spk_route
