// The service code that guards the service screen and the advanced mode.
//
// The code itself is never stored: nvx.ini holds only a salted hash of it
// ([Service] CodeHash=<salt>:<hash>, both hexadecimal), and when that key is
// absent the hash of the default code built into the program is used. The
// hash is SHA-256 over salt and code, iterated so that trying every
// three-character code against a stolen settings file takes hours rather
// than a second.
#pragma once

#include <string>

#include "platform/Result.h"

namespace nvx::platform {
class AppConfig;
}

namespace nvx::startscreen {

inline constexpr const char* kServiceSection = "Service";
inline constexpr const char* kServiceCodeKey = "CodeHash";
inline constexpr int kServiceCodeLength = 3;

// "<salt>:<hash>" for a code and a salt (hexadecimal text).
std::string serviceCodeHash(const std::string& code, const std::string& salt);
// A fresh random salt (hexadecimal, 32 characters).
std::string newServiceCodeSalt();
// The stored "<salt>:<hash>" of the default code.
const std::string& defaultServiceCodeHash();
// Whether `entered` is the service code, compared exactly (case matters),
// against nvx.ini's hash or the built-in default.
bool serviceCodeMatches(const platform::AppConfig& config, const std::string& entered);
// Stores the hash of a new code in nvx.ini; a failure says why.
platform::Result<void> setServiceCode(platform::AppConfig& config, const std::string& code);

}  // namespace nvx::startscreen
