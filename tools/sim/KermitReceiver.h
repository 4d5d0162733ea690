// The simulated Bivex's receive mode: our Kermit engine receiving files.
//
// Each transfer (one batch, from the sender's Send-Init to its break) runs
// on a fresh receiving engine, started by the first byte that arrives, so
// an idle Bivex says nothing and a series of transfers works. Finished files
// are reported with their contents; the simulator records name, size and
// SHA-256.
#pragma once

#include "platform/transfer/kermit/Engine.h"
#include "sim/CyclerSim.h"

namespace nvx::sim {

// What the simulated Bivex offers in its Send-Init; the sender's offer and
// the negotiation decide what is used.
platform::kermit::Settings bivexKermitSettings();

FileReceiverFactory kermitFileReceiver(platform::kermit::Settings settings = bivexKermitSettings());

}  // namespace nvx::sim
