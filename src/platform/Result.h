// The outcome of an operation that can fail: its value, or why it failed in
// words. For the core's operations whose failure is told to the user as a
// sentence; the serial library's operations return a PortResult, which also
// says which failure it was (platform/Serial.h).
//
//     Result<std::string> made = makeFolder(...);
//     if (!made) return fail(made.error());
//     use(*made);
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace nvx::platform {

// The failure half of a Result, built with failure("why").
struct Failure {
    std::string why;
};
inline Failure failure(std::string why) { return Failure{std::move(why)}; }

template <typename T>
class Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure f) : m_error(std::move(f.why)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    // The value; only when ok().
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    // Why it failed; empty when ok().
    const std::string& error() const { return m_error; }

private:
    std::optional<T> m_value;
    std::string m_error;
};

// An operation with nothing to give back but success.
template <>
class Result<void> {
public:
    Result() = default;
    Result(Failure f) : m_ok(false), m_error(std::move(f.why)) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_error; }

private:
    bool m_ok = true;
    std::string m_error;
};

}  // namespace nvx::platform
