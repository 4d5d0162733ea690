// The Kermit transfer library on our own engine: each transfer runs the
// engine in a TransferThread of its own on a port that the serial library
// holds open, reading the port's receive buffer and writing through its
// device,
// and reports progress in the port's TransferStatus (bytes, total, errors,
// last error number, file name, completion 10001/10002/10003).
//
// Settings are kept per port and apply to the next transfer started on it.
// Received files go to the receive folder given at construction; debug
// logs, when a name was given before the start, are appended to that name
// in the log folder. Both folders are created when needed.
//
// Threading: every operation is meant for the user-interface thread. An
// abort returns as soon as the engine has stopped and told the peer; the
// thread may linger a few seconds to repeat the error packet to a peer that
// missed it; the next start on the port ends that at once. Abort a
// transfer before closing its port.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Kermit.h"
#include "platform/Paths.h"
#include "platform/Serial.h"
#include "platform/transfer/TransferThread.h"

namespace nvx::platform {

class ThreadKermitLibrary : public KermitLibrary {
public:
    // `paths` (may be null) resolves Windows-style folders ("C:\...") in
    // ComSK_Thread's text; host paths are used as they are.
    explicit ThreadKermitLibrary(SerialLibrary& serial,
                                 std::string receiveFolder = defaultReceiveFolder(),
                                 std::string logFolder = defaultLogFolder(),
                                 const PathMap* paths = nullptr);
    ~ThreadKermitLibrary() override;  // aborts running transfers and waits for them

    // $XDG_DATA_HOME/nvx/received (~/.local/share/nvx/received).
    static std::string defaultReceiveFolder();
    // $XDG_STATE_HOME/nvx (~/.local/state/nvx).
    static std::string defaultLogFolder();

    int ComSetKermitImage(int port, int image) override;
    int ComSetKermitQuote(int port, int quote8) override;
    int ComSetKermitWinsize(int port, int window) override;
    int ComSetKermitLongsize(int port, int length) override;
    int ComSetKermitChktype(int port, int type) override;
    int ComGetKermitImage(int port) override;
    int ComGetKermitQuote(int port) override;
    int ComSetKermitDebugFile(int port, const std::string& fileName) override;
    int ComSK_Thread(int port, const std::string& fileText) override;
    int ComRK_Thread(int port) override;
    int ComK_Thread_ABORT(int port) override;

    // Prefix only the control characters a line may act on, for every
    // later transfer (nvx.ini [Kermit] LightPrefixing=1). Off by default:
    // every control character gets its prefix.
    void setLightPrefixing(bool on) { m_lightPrefixing = on; }

    // Wait until the port's transfer thread has ended (tests, shutdown).
    void wait(int port);
    // Stop the port's transfer at once (no lingering) and wait for its
    // thread: the port is about to be closed under it.
    void stopForClose(int port);
    // Where ComSK_Thread's "folder<255>name" text points on this host.
    std::string resolveSendPath(const std::string& fileText) const;
    const std::string& receiveFolder() const { return m_receiveFolder; }

private:
    struct PortState {
        int image = 1;
        int quote8 = 1;
        int window = 1;
        int longLength = 0;
        int blockCheck = 1;
        std::string debugFile;  // for the next transfer only
        transfer::TransferThread thread;
    };
    PortState& state(int port);
    PortState* find(int port);
    int start(int port, bool send, const std::string& path);

    SerialLibrary& m_serial;
    std::string m_receiveFolder;
    std::string m_logFolder;
    const PathMap* m_paths;
    int m_closeHook = 0;
    std::atomic<bool> m_lightPrefixing{false};
    std::mutex m_mutex;
    std::map<int, std::unique_ptr<PortState>> m_ports;
};

}  // namespace nvx::platform
