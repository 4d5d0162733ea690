// The protocol lists are a record the engine's Line carries (link/); the
// save and the restore fill and read them under this name.
#pragma once

#include "link/ProtocolLists.h"

namespace nvx::protocols {
using ProtocolLists = link::ProtocolLists;
}  // namespace nvx::protocols
