// One transfer in a thread of its own (see TransferThread.h).
#include "platform/transfer/TransferThread.h"

#include <chrono>

#include "platform/transfer/PortChannel.h"

namespace nvx::platform::transfer {

// Runs an engine on a worker thread while other threads watch it through a Snapshot copied under
// m_mutex. start() takes over the job and launches run(), where a callback stores the engine's
// state after a round and wakes waiters once the outcome is known. Control flows the other way
// through two atomic flags whose addresses the pump receives. PortTransfers maps ports to such
// threads and hooks into the serial library, so that a closing port has its thread joined first.
TransferThread::~TransferThread() { stop(); }

bool TransferThread::start(Job job) {
    if (!job.engine || !job.channel || busy()) return false;
    // The previous thread may still be lingering on m_job and both flags, so it must be joined
    // before they are replaced. Assigning to a std::thread that is still joinable would also
    // terminate the program.
    stop();
    m_job = std::move(job);
    // Cleared only after stop(), which leaves both flags set.
    m_abort = false;
    m_quit = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_snapshot = Snapshot();
        m_snapshot.started = true;
        m_snapshot.startedAtMs = steadyNowMs();
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void TransferThread::run() {
    Engine& engine = *m_job.engine;
    bool known = false;
    runTransfer(
        engine, *m_job.channel, &m_abort,
        [&](const Engine& e) {
            if (known) return;
            // Called before m_mutex is taken: the mutex is not recursive, so a callback that reads
            // snapshot() would otherwise deadlock.
            if (m_job.onProgress) m_job.onProgress(e);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_snapshot.stats = e.stats();
            m_snapshot.elapsedMs = steadyNowMs() - m_snapshot.startedAtMs;
            if (e.finished()) {
                m_snapshot.outcome = e.outcome();
                m_snapshot.reason = e.failureReason();
                known = true;
                m_changed.notify_all();
            }
        },
        &m_quit);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!known) {
        // Ended by stop() before the engine knew its outcome.
        m_snapshot.outcome = Outcome::Aborted;
        m_snapshot.reason = "Stopped";
    }
    m_changed.notify_all();
}

void TransferThread::abort() { m_abort = true; }

void TransferThread::stop() {
    if (!m_thread.joinable()) return;
    m_quit = true;
    m_abort = true;
    m_thread.join();
    m_job = Job();
}

void TransferThread::join() {
    if (m_thread.joinable()) m_thread.join();
}

bool TransferThread::busy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot.started && m_snapshot.outcome == Outcome::Running;
}

// Also returns true at once when nothing was ever started here.
bool TransferThread::waitFinished(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return !m_snapshot.started || m_snapshot.outcome != Outcome::Running;
    });
}

Snapshot TransferThread::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot;
}

PortTransfers::PortTransfers(SerialLibrary& serial) : m_serial(serial) {
    m_hook = m_serial.addBeforeClose([this](int port) { stopForClose(port); });
}

PortTransfers::~PortTransfers() {
    m_serial.removeBeforeClose(m_hook);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [port, t] : m_threads) t->stop();
}

TransferThread* PortTransfers::find(int port) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_threads.find(port);
    // The pointer stays usable after the lock is released because entries are not erased while
    // this object lives.
    return it == m_threads.end() ? nullptr : it->second.get();
}

bool PortTransfers::start(int port, Job job) {
    if (!m_serial.isOpen(port)) return false;
    if (!job.channel) job.channel = std::make_unique<PortChannel>(m_serial, port);
    TransferThread* t = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& slot = m_threads[port];
        if (!slot) slot = std::make_unique<TransferThread>();
        t = slot.get();
    }
    // Started outside m_mutex, since it may have to join a lingering thread and would hold up
    // calls for other ports.
    return t->start(std::move(job));
}

void PortTransfers::abort(int port) {
    if (TransferThread* t = find(port)) t->abort();
}

bool PortTransfers::busy(int port) const {
    TransferThread* t = find(port);
    return t && t->busy();
}

Snapshot PortTransfers::snapshot(int port) const {
    TransferThread* t = find(port);
    return t ? t->snapshot() : Snapshot();
}

void PortTransfers::stopForClose(int port) {
    if (TransferThread* t = find(port)) t->stop();
}

}  // namespace nvx::platform::transfer
