// Runs one transfer in a thread of its own: an engine, the channel it
// talks on and the files it reads or writes, owned together as a Job. The
// user-interface side starts it, reads snapshots of its progress, asks it
// to stop (the engine tells the peer) or stops it at once (the port is
// closing). PortTransfers keeps one per port and stops it before the
// serial library closes that port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Serial.h"
#include "platform/transfer/Engine.h"
#include "platform/transfer/Runner.h"

namespace nvx::platform::transfer {

struct Job {
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Channel> channel;
    std::vector<std::unique_ptr<FileSource>> sources;  // what the engine sends
    std::unique_ptr<FileSink> sink;                    // where it stores
    // Called in the transfer's thread after every round until the outcome
    // is known, that round included, before the snapshot shows it (may be
    // empty).
    std::function<void(const Engine&)> onProgress;
};

struct Snapshot {
    Stats stats;
    Outcome outcome = Outcome::Running;
    std::string reason;  // why it failed
    bool started = false;
    int64_t startedAtMs = 0;  // steady clock
    int64_t elapsedMs = 0;
};

class TransferThread {
public:
    TransferThread() = default;
    ~TransferThread();  // stops at once and waits
    TransferThread(const TransferThread&) = delete;
    TransferThread& operator=(const TransferThread&) = delete;

    // False when a transfer is still running here or the job is incomplete.
    // A finished transfer that still lingers is ended first.
    bool start(Job job);
    // Ask the engine to stop and tell the peer; returns at once.
    void abort();
    // End the pump at once, lingering or not, and wait for the thread.
    void stop();
    // True until the outcome is known.
    bool busy() const;
    // Wait up to timeoutMs for the outcome; true when it is known.
    bool waitFinished(int timeoutMs);
    // Wait until the thread has ended by itself, lingering included.
    void join();
    Snapshot snapshot() const;

private:
    void run();
    std::thread m_thread;
    Job m_job;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_quit{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Snapshot m_snapshot;
};

// The transfers the windows start, one per port at most.
class PortTransfers {
public:
    explicit PortTransfers(SerialLibrary& serial);
    ~PortTransfers();

    // Start `job` on an open port; a job without a channel gets the port's.
    // False when the port is not open or a transfer runs on it.
    bool start(int port, Job job);
    void abort(int port);
    bool busy(int port) const;
    Snapshot snapshot(int port) const;
    // The port is about to close: end its transfer at once.
    void stopForClose(int port);
    SerialLibrary& serial() { return m_serial; }

private:
    TransferThread* find(int port) const;
    SerialLibrary& m_serial;
    int m_hook = 0;
    mutable std::mutex m_mutex;
    std::map<int, std::unique_ptr<TransferThread>> m_threads;
};

}  // namespace nvx::platform::transfer
