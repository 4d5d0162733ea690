// The shared records under the names the program's root uses; they live
// with the screens (ui/SharedState.h) and the protocols.
#pragma once

#include "protocols/ProtocolLists.h"
#include "ui/SharedState.h"

namespace nvx::app {

using ProtocolLists = protocols::ProtocolLists;
using SearchResults = ui::SearchResults;
using TransferFlags = ui::TransferFlags;

}  // namespace nvx::app
