// The Send-Init exchange: the parameters each side offers in the S packet
// (sender) and in its acknowledgement (receiver), and what the two offers
// give together.
#pragma once

#include <string>

#include "platform/transfer/kermit/Encoding.h"

namespace nvx::platform::kermit {

// What one side offers. Fields missing from a short S packet keep the
// protocol's defaults below.
struct SendInitParams {
    int maxLen = 80;     // longest standard packet it can receive (LEN value)
    int timeoutSec = 5;  // how long the other side should wait for it
    int padCount = 0;
    char padChar = 0;
    char eol = '\r';
    char qctl = '#';
    char qbin = 'N';  // 'Y' will quote if asked, 'N' will not, else the prefix it wants
    int checkType = 1;
    char rept = ' ';  // repeat prefix offered, ' ' for none
    bool longPackets = false;
    bool slidingWindows = false;
    bool attributes = false;
    int window = 1;
    int maxLongLen = 500;  // longest long packet it can receive

    std::string toData() const;
    static SendInitParams fromData(const std::string& data);
};

// What the transfer uses once both offers are known.
struct Negotiated {
    int checkType = 1;
    int window = 1;
    int sendLimit = 80;  // longest packet (LEN value or long length) we may send
    bool longPackets = false;
    bool attributes = false;
    Encoding tx;  // how we encode what we send
    Encoding rx;  // how the peer encodes what it sends
    char peerEol = '\r';
    int peerPadCount = 0;
    char peerPadChar = 0;
};

// `mine` and `theirs` are the two offers; `ourLongLimit` caps the long
// packets we send.
Negotiated negotiate(const SendInitParams& mine, const SendInitParams& theirs, int ourLongLimit);

}  // namespace nvx::platform::kermit
