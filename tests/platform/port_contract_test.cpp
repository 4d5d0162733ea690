// The serial port contract on a line given from outside: the Windows
// script runs it under Wine on two COM ports mapped to the two ends of a
// pseudo-terminal pair (NVX_CONTRACT_PORT, NVX_CONTRACT_PEER). Without them
// it is skipped; on POSIX the interop tests run the same contract on a pair
// of their own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/PortContract.h"

namespace {

TEST(PortContract, HoldsOnTheGivenLine) {
    const char* port = std::getenv("NVX_CONTRACT_PORT");
    const char* peer = std::getenv("NVX_CONTRACT_PEER");
    if (!port || !peer) GTEST_SKIP() << "NVX_CONTRACT_PORT and NVX_CONTRACT_PEER are not set";
    const char* missing = std::getenv("NVX_CONTRACT_MISSING");
    nvx::test::checkPortContract(port, peer, missing ? missing : "COM42");
}

}  // namespace
