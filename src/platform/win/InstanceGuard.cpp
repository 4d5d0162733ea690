// The one-copy guard on Windows: a named mutex held by the first copy, an
// event a later copy sets to ask it to come to the front, and an event the
// first copy sets once it has.
#include "platform/InstanceGuard.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win/Wide.h"

namespace nvx::platform {

std::string instanceGuardKeyHash(const std::string& key);

struct InstanceGuard::State {
    HANDLE running = nullptr;
    HANDLE ask = nullptr;
    HANDLE answer = nullptr;
    HANDLE stop = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool raised = false;
};

InstanceGuard::InstanceGuard(const std::string& program, const std::string& key)
    : m_state(std::make_unique<State>()) {
    std::string user = win::environment(L"USERNAME");
    for (char& c : user)
        if (c == '\\' || c == '/' || c == ' ') c = '_';
    m_name = "Local\\" + program + "-" + user + "-" + instanceGuardKeyHash(key);
}

InstanceGuard::~InstanceGuard() {
    State& s = *m_state;
    if (s.thread.joinable()) {
        SetEvent(s.stop);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.raised = true;
        }
        s.changed.notify_all();
        s.thread.join();
    }
    for (HANDLE h : {s.running, s.ask, s.answer, s.stop})
        if (h) CloseHandle(h);
}

bool InstanceGuard::handedToRunning(std::function<void()> onRaise) {
    State& s = *m_state;
    const std::wstring name = win::widen(m_name);
    s.running = CreateMutexW(nullptr, TRUE, (name + L"-running").c_str());
    if (!s.running) return false;  // no guard, but the program still runs
    const bool another = GetLastError() == ERROR_ALREADY_EXISTS;
    s.ask = CreateEventW(nullptr, FALSE, FALSE, (name + L"-raise").c_str());
    s.answer = CreateEventW(nullptr, FALSE, FALSE, (name + L"-raised").c_str());
    if (!s.ask || !s.answer) return false;
    if (another) {
        // The first copy answers once it has acted, so a second start
        // returns only when the window is in front.
        SetEvent(s.ask);
        WaitForSingleObject(s.answer, 2000);
        return true;
    }
    s.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s.stop) return false;
    s.thread = std::thread([this, onRaise = std::move(onRaise)] {
        State& st = *m_state;
        for (;;) {
            HANDLE waits[2] = {st.ask, st.stop};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
            {
                std::lock_guard<std::mutex> lock(st.mutex);
                st.raised = false;
            }
            if (onRaise) onRaise();
            std::unique_lock<std::mutex> lock(st.mutex);
            st.changed.wait_for(lock, std::chrono::seconds(2), [&st] { return st.raised; });
            lock.unlock();
            SetEvent(st.answer);
        }
    });
    return false;
}

void InstanceGuard::raised() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->raised = true;
    }
    m_state->changed.notify_all();
}

}  // namespace nvx::platform
