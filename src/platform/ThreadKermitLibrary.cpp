// The Kermit transfer library on our own engine (see ThreadKermitLibrary.h).
#include "platform/ThreadKermitLibrary.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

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
using transfer::runTransfer;
using transfer::steadyNowMs;

namespace {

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
    m_closeHook = m_serial.addBeforeClose([this](int port) { stopForClose(port); });
}

ThreadKermitLibrary::~ThreadKermitLibrary() {
    m_serial.removeBeforeClose(m_closeHook);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [port, ps] : m_ports) ps->quit = true;
    for (auto& [port, ps] : m_ports) {
        if (ps->thread.joinable()) ps->thread.join();
    }
}

std::string ThreadKermitLibrary::defaultReceiveFolder() { return xdgDataHome() + "/nvx/received"; }

std::string ThreadKermitLibrary::defaultLogFolder() { return xdgStateHome() + "/nvx"; }

ThreadKermitLibrary::PortState& ThreadKermitLibrary::state(int port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& slot = m_ports[port];
    if (!slot) slot = std::make_unique<PortState>();
    return *slot;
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
    const std::string name = fs::path(fileName).filename().string();
    if (name.empty()) return -1;
    state(port).debugFile = name;
    return 1;
}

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
    return (fs::path(folder) / name).string();
}

int ThreadKermitLibrary::ComSK_Thread(int port, const std::string& fileText) {
    const std::string path = resolveSendPath(fileText);
    if (!DiskFileSource(path).ok()) return -1;
    return start(port, true, path);
}

int ThreadKermitLibrary::ComRK_Thread(int port) {
    std::error_code ec;
    fs::create_directories(m_receiveFolder, ec);
    if (!fs::is_directory(m_receiveFolder, ec)) return -1;
    return start(port, false, m_receiveFolder);
}

int ThreadKermitLibrary::start(int port, bool send, const std::string& path) {
    if (!m_serial.device(port) || !m_serial.receiveBuffer(port)) return -1;
    PortState& ps = state(port);
    {
        std::lock_guard<std::mutex> lock(ps.mutex);
        if (ps.running) return -1;  // one transfer per port
    }
    if (ps.thread.joinable()) {
        // A finished transfer may still repeat its error packet: the new
        // one takes the line over.
        ps.quit = true;
        ps.thread.join();
    }
    ps.quit = false;
    std::string logPath;
    if (!ps.debugFile.empty()) {
        std::error_code ec;
        fs::create_directories(m_logFolder, ec);
        logPath = (fs::path(m_logFolder) / ps.debugFile).string();
        ps.debugFile.clear();
    }
    TransferStatus& status = m_serial.transferStatus(port);
    status.reset();
    if (send) {
        DiskFileSource probe(path);
        status.setName(probe.name());
        status.total = clamp32(probe.size());
    }
    ps.abort = false;
    ps.running = true;
    ps.thread =
        std::thread([this, port, &ps, send, path, logPath] { run(port, ps, send, path, logPath); });
    return 1;
}

void ThreadKermitLibrary::run(int port, PortState& ps, bool send, std::string path,
                              std::string logPath) {
    Settings s;
    s.image = ps.image != 0;
    s.quote8 = ps.quote8;
    s.window = ps.window;
    s.longLength = ps.longLength;
    s.blockCheck = ps.blockCheck;
    s.lightPrefixing = m_lightPrefixing;
    if (const LineSettings* line = m_serial.lineSettings(port))
        s.parity = line->parity != 1 || line->dataBits < 8;

    Engine engine(send ? Role::Send : Role::Receive, s);
    DiskFileSource source(send ? path : std::string());
    FolderSink sink(send ? std::string() : path);
    if (send)
        engine.setSource(&source);
    else
        engine.setSink(&sink);

    std::ofstream log;
    const int64_t t0 = steadyNowMs();
    if (!logPath.empty()) {
        log.open(logPath, std::ios::app);
        log << "--- " << (send ? "send " : "receive into ") << path << "\n";
        engine.setLog(
            [&](const std::string& line) { log << (steadyNowMs() - t0) << " " << line << "\n"; });
    }

    TransferStatus& status = m_serial.transferStatus(port);
    PortChannel channel(m_serial, port);
    bool reported = false;
    runTransfer(
        engine, channel, &ps.abort,
        [&](const transfer::Engine& e) {
            if (reported) return;
            const Stats& st = e.stats();
            status.bytes = clamp32(st.bytes);
            if (st.total > 0 || !send) status.total = clamp32(st.total);
            status.errors = st.errors;
            status.errorNo = st.lastError;
            if (!st.fileName.empty()) status.setName(st.fileName);
            if (e.finished()) {
                if (log.is_open())
                    log << "outcome " << completionOf(e.outcome()) << " " << e.failureReason()
                        << "\n";
                status.completion = completionOf(e.outcome());
                reported = true;
                std::lock_guard<std::mutex> lock(ps.mutex);
                ps.running = false;
                ps.changed.notify_all();
            }
        },
        &ps.quit);
    if (log.is_open()) log.flush();
    std::lock_guard<std::mutex> lock(ps.mutex);
    ps.running = false;
    ps.changed.notify_all();
}

int ThreadKermitLibrary::ComK_Thread_ABORT(int port) {
    PortState& ps = state(port);
    std::unique_lock<std::mutex> lock(ps.mutex);
    if (!ps.running) return 0;
    ps.abort = true;
    ps.changed.wait_for(lock, std::chrono::seconds(2), [&] { return !ps.running; });
    return 1;
}

void ThreadKermitLibrary::stopForClose(int port) {
    PortState* ps = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_ports.find(port);
        if (it == m_ports.end()) return;
        ps = it->second.get();
    }
    if (!ps->thread.joinable()) return;
    ps->quit = true;
    ps->abort = true;
    ps->thread.join();
    ps->quit = false;
    ps->abort = false;
}

void ThreadKermitLibrary::wait(int port) {
    PortState& ps = state(port);
    if (ps.thread.joinable()) ps.thread.join();
}

}  // namespace nvx::platform
