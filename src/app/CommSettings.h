// The communications settings record belongs to the link; the program's
// start-up and ending read and write it under this name.
#pragma once

#include "link/CommSettings.h"

namespace nvx::app {
using CommSettings = link::CommSettings;
}  // namespace nvx::app
