// One running copy of a program per user and key (nvx uses its settings
// folder): the first copy holds the guard and hears when later ones start;
// a later copy finds it, asks it to come to the front and waits until it
// has acted (at most two seconds).
//
// POSIX: a Unix-domain socket in $XDG_RUNTIME_DIR (else the temporary
// folder) that only this user may connect to. Windows: a named mutex held
// by the first copy and a pair of named events for the request and its
// answer, in the session's namespace.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace nvx::platform {

class InstanceGuard {
public:
    // `program` and a hash of `key` name the guard.
    InstanceGuard(const std::string& program, const std::string& key);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // True when another copy holds the guard and has been asked to come to
    // the front; false when this one is the first: it then holds the guard
    // and calls `onRaise` (on a thread of the guard's own, so the caller
    // hands the work to its window thread) each time a later copy asks.
    // When the guard cannot be set up the program runs unguarded (false).
    bool handedToRunning(std::function<void()> onRaise);
    // Called by the first copy when it has come to the front; the asking
    // copy then ends.
    void raised();

    // What names the guard (the socket's path, the mutex's name).
    const std::string& name() const { return m_name; }

    struct State;

private:
    std::string m_name;
    std::unique_ptr<State> m_state;
};

}  // namespace nvx::platform
