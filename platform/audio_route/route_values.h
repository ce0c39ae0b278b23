// Value parsing of the route configuration. Private to the route layer.
#pragma once

#include "route_model.h"

namespace spk_route {

// Reads the value attribute of a <ctl> for `control` (index `control_number`) into `setting`:
// integers (decimal or 0x hex, possibly negative) for every element or for element `id`, an
// enum item's text, or hex bytes from element `id` (or 0) on. id < 0: no id given. Logs a
// warning and returns false when the value does not fit the control.
bool ParseSetting(const Control& control, int control_number, const char* value, int id,
                  Setting* setting);

}  // namespace spk_route
