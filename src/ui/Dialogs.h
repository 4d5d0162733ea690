// The dialogs seam (platform/Dialogs.h), under the names the screens use.
#pragma once

#include "platform/Dialogs.h"

namespace nvx::ui {

using platform::Answer;
using platform::Buttons;
using platform::Dialogs;
using platform::Icon;
using platform::InputRequest;
using platform::kDefaultTitle;
using platform::MessageBoxRequest;
using platform::toString;

}  // namespace nvx::ui
