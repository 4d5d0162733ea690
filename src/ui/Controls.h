// The screen models' controls (platform/Controls.h), under the names the
// screens use.
#pragma once

#include "platform/Controls.h"

namespace nvx::ui {

using platform::Control;
using platform::ListControl;
using platform::ScreenState;

}  // namespace nvx::ui
