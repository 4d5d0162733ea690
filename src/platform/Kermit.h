// The Kermit transfer library: Kermit file transfers on a port that the
// serial library holds open. A transfer runs in a thread of its own; the
// caller polls its progress through the serial library's transfer-status
// operations (ComGetBytes, ComGetFileCompletionState, ...).
//
// Calling order used by the program: the five settings, the two read-backs,
// the debug log file when wanted, then one start call (ComSK_Thread or
// ComRK_Thread). An abort may come at any moment.
#pragma once

#include <string>

namespace nvx::platform {

// The character that separates folder and file name in ComSK_Thread's text.
constexpr char kFolderNameSeparator = static_cast<char>(255);

class KermitLibrary {
public:
    virtual ~KermitLibrary() = default;
    virtual int ComSetKermitImage(int port, int image) = 0;      // 1 binary, 0 text
    virtual int ComSetKermitQuote(int port, int quote8) = 0;     // 0 never, 1 if parity, 2 always
    virtual int ComSetKermitWinsize(int port, int window) = 0;   // sliding window slots
    virtual int ComSetKermitLongsize(int port, int length) = 0;  // 0 = standard 94
    virtual int ComSetKermitChktype(int port, int type) = 0;     // block check 1, 2 or 3
    virtual int ComGetKermitImage(int port) = 0;
    virtual int ComGetKermitQuote(int port) = 0;
    virtual int ComSetKermitDebugFile(int port, const std::string& fileName) = 0;
    // Start sending "folder<255>name"; -1 when not started.
    virtual int ComSK_Thread(int port, const std::string& fileText) = 0;
    // Start receiving into the receive folder; -1 when not started.
    virtual int ComRK_Thread(int port) = 0;
    // Stop the running transfer; 1 when one was stopped.
    virtual int ComK_Thread_ABORT(int port) = 0;
};

}  // namespace nvx::platform
