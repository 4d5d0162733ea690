// The Kermit transfer library on our own engine (see ThreadKermitLibrary.h).
#include "platform/ThreadKermitLibrary.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/HostPath.h"
#include "platform/transfer/DiskFiles.h"
#include "platform/transfer/PortChannel.h"
#include "platform/transfer/Runner.h"
#include "platform/transfer/kermit/Engine.h"

namespace nvx::platform {

namespace fs = std::filesystem;
using namespace kermit;
using transfer::DiskFileSource;
using transfer::FolderSink;
using transfer::PortChannel;
using transfer::steadyNowMs;

namespace {

// The status counters take 32 bits, so sizes past 2147483647 stay at that value instead of
// wrapping.
int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); }

int32_t completionOf(Outcome o) {
    switch (o) {
        case Outcome::Success:
            return Completion::Success;
        case Outcome::Aborted:
            return Completion::Aborted;
        default:
            return Completion::Failed;
    }
}

}  // namespace

ThreadKermitLibrary::ThreadKermitLibrary(SerialLibrary& serial, std::string receiveFolder,
                                         std::string logFolder, const PathMap* paths)
    : m_serial(serial),
      m_receiveFolder(std::move(receiveFolder)),
      m_logFolder(std::move(logFolder)),
      m_paths(paths) {
    // Closing a port must end its transfer first, as the transfer's channel works on the serial
    // library.
    m_closeHook = m_serial.addBeforeClose([this](int port) { stopForClose(port); });
}

ThreadKermitLibrary::~ThreadKermitLibrary() {
    // The hook goes first, so a port closed from here on does not call into an object being
    // destroyed.
    m_serial.removeBeforeClose(m_closeHook);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [port, ps] : m_ports) ps->thread.stop();
}

std::string ThreadKermitLibrary::defaultReceiveFolder() { return userDataHome() + "/nvx/received"; }

std::string ThreadKermitLibrary::defaultLogFolder() { return userStateHome() + "/nvx"; }

// Creates the port's settings on first use. Each PortState sits on the heap, so the reference
// stays good after the lock is released, even when other ports are added.
ThreadKermitLibrary::PortState& ThreadKermitLibrary::state(int port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& slot = m_ports[port];
    if (!slot) slot = std::make_unique<PortState>();
    return *slot;
}

ThreadKermitLibrary::PortState* ThreadKermitLibrary::find(int port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ports.find(port);
    return it == m_ports.end() ? nullptr : it->second.get();
}

int ThreadKermitLibrary::ComSetKermitImage(int port, int image) {
    state(port).image = image ? 1 : 0;
    return 1;
}

int ThreadKermitLibrary::ComSetKermitQuote(int port, int quote8) {
    if (quote8 < 0 || quote8 > 2) return -1;
    state(port).quote8 = quote8;
    return 1;
}

int ThreadKermitLibrary::ComSetKermitWinsize(int port, int window) {
    if (window < 0 || window > 31) return -1;
    state(port).window = std::max(1, window);
    return 1;
}

int ThreadKermitLibrary::ComSetKermitLongsize(int port, int length) {
    // 0 (or anything up to 94) is the standard packet; long packets go to 9024.
    if (length < 0 || length > kMaxLongLen) return -1;
    state(port).longLength = length;
    return 1;
}

int ThreadKermitLibrary::ComSetKermitChktype(int port, int type) {
    if (type < 1 || type > 3) return -1;
    state(port).blockCheck = type;
    return 1;
}

int ThreadKermitLibrary::ComGetKermitImage(int port) { return state(port).image; }

int ThreadKermitLibrary::ComGetKermitQuote(int port) { return state(port).quote8; }

int ThreadKermitLibrary::ComSetKermitDebugFile(int port, const std::string& fileName) {
    // Only the last part of the path counts, so the log lands in the log folder: "a/b.txt" gives
    // "b.txt". A text with no file name is refused.
    const std::string name = utf8Path(fsPath(fileName).filename());
    if (name.empty()) return -1;
    state(port).debugFile = name;
    return 1;
}

// Splits at the first separator into folder and name; text without one is taken as a path already.
// A folder with a backslash or a drive letter goes through the path map: "C:\data" and "A.TXT" are
// looked up as "C:\data\A.TXT". Other folders are joined as host paths.
std::string ThreadKermitLibrary::resolveSendPath(const std::string& fileText) const {
    const size_t cut = fileText.find(kFolderNameSeparator);
    if (cut == std::string::npos) return fileText;
    std::string folder = fileText.substr(0, cut);
    const std::string name = fileText.substr(cut + 1);
    const bool windowsForm = folder.find('\\') != std::string::npos ||
                             (folder.size() >= 2 && folder[1] == ':' &&
                              std::isalpha(static_cast<unsigned char>(folder[0])));
    if (windowsForm) {
        const PathMap fallback;
        return (m_paths ? *m_paths : fallback).toHost(folder + "\\" + name);
    }
    if (folder.empty()) return name;
    return utf8Path(fsPath(folder) / fsPath(name));
}

int ThreadKermitLibrary::ComSK_Thread(int port, const std::string& fileText) {
    const std::string path = resolveSendPath(fileText);
    // A trial source, so a file that will not do is reported here as -1 before anything starts;
    // start() makes its own.
    if (!DiskFileSource(path).ok()) return -1;
    return start(port, true, path);
}

int ThreadKermitLibrary::ComRK_Thread(int port) {
    std::error_code ec;
    fs::create_directories(fsPath(m_receiveFolder), ec);
    // An error from creating the folder does not decide the matter; what counts is that the folder
    // is there now.
    if (!fs::is_directory(fsPath(m_receiveFolder), ec)) return -1;
    return start(port, false, m_receiveFolder);
}

int ThreadKermitLibrary::start(int port, bool send, const std::string& path) {
    if (!m_serial.device(port) || !m_serial.receiveBuffer(port)) return -1;
    PortState& ps = state(port);
    if (ps.thread.busy()) return -1;  // one transfer per port
    // A finished transfer may still repeat its error packet: the new one
    // takes the line over (TransferThread::start ends it).

    Settings s;
    s.image = ps.image != 0;
    s.quote8 = ps.quote8;
    s.window = ps.window;
    s.longLength = ps.longLength;
    s.blockCheck = ps.blockCheck;
    s.lightPrefixing = m_lightPrefixing;
    // Parity code 1 is none. A line of 8 bits without parity leaves the flag false; 7 bits, or 8
    // with parity, set it.
    if (const LineSettings* line = m_serial.lineSettings(port))
        s.parity = line->parity != 1 || line->dataBits < 8;

    transfer::Job job;
    auto engine = std::make_unique<Engine>(send ? Role::Send : Role::Receive, s);
    if (send) {
        auto source = std::make_unique<DiskFileSource>(path);
        // The engine gets a plain pointer while the job owns the source. Moving the unique_ptr
        // does not move the object, and the job holds both, so the pointer stays good.
        engine->setSource(source.get());
        job.sources.push_back(std::move(source));
    } else {
        auto sink = std::make_unique<FolderSink>(path);
        engine->setSink(sink.get());
        job.sink = std::move(sink);
    }

    // Shared by the engine's log function and the progress function, so the file stays open until
    // the last of them is gone.
    auto log = std::make_shared<std::ofstream>();
    if (!ps.debugFile.empty()) {
        std::error_code ec;
        fs::create_directories(fsPath(m_logFolder), ec);
        log->open(fsPath(m_logFolder) / fsPath(ps.debugFile), std::ios::app);
        // A debug file name serves one transfer; the next one logs only if the name is set again.
        ps.debugFile.clear();
    }
    if (log->is_open()) {
        const int64_t t0 = steadyNowMs();
        *log << "--- " << (send ? "send " : "receive into ") << path << "\n";
        engine->setLog([log, t0](const std::string& line) {
            *log << (steadyNowMs() - t0) << " " << line << "\n";
        });
    }

    TransferStatus& status = m_serial.transferStatus(port);
    // Must come before the thread starts, or a caller polling the status could take the last
    // transfer's completion for this one.
    status.reset();
    if (send) {
        status.setName(job.sources.front()->name());
        status.total = clamp32(job.sources.front()->size());
    }
    job.onProgress = [&status, log, send](const transfer::Engine& e) {
        const Stats& st = e.stats();
        status.bytes = clamp32(st.bytes);
        // When sending, a total of 0 does not overwrite the file size set above.
        if (st.total > 0 || !send) status.total = clamp32(st.total);
        status.errors = st.errors;
        status.errorNo = st.lastError;
        if (!st.fileName.empty()) status.setName(st.fileName);
        if (e.finished()) {
            if (log->is_open()) {
                *log << "outcome " << completionOf(e.outcome()) << " " << e.failureReason() << "\n";
                log->flush();
            }
            status.setReason(e.failureReason());
            // Set last, so whoever waits for the completion finds the counts and the reason
            // already filled in.
            status.completion = completionOf(e.outcome());
        }
    };
    job.engine = std::move(engine);
    job.channel = std::make_unique<PortChannel>(m_serial, port);
    return ps.thread.start(std::move(job)) ? 1 : -1;
}

// Returns 1 once the abort has been asked for and the wait is over, even if the wait ran out
// first; 0 means nothing was running.
int ThreadKermitLibrary::ComK_Thread_ABORT(int port) {
    PortState* ps = find(port);
    if (!ps || !ps->thread.busy()) return 0;
    ps->thread.abort();
    ps->thread.waitFinished(2000);
    return 1;
}

// Runs from the close hook. find() has released the mutex by the time stop() runs, so a slow stop
// does not hold up the other ports.
void ThreadKermitLibrary::stopForClose(int port) {
    if (PortState* ps = find(port)) ps->thread.stop();
}

// Joins without aborting, so it lasts as long as the transfer does.
void ThreadKermitLibrary::wait(int port) {
    if (PortState* ps = find(port)) ps->thread.join();
}

}  // namespace nvx::platform
