/*
 * Turns a code into a salted, repeated SHA-256 hash and checks or changes the stored one.
 * setServiceCode draws a new salt and stores salt and hash as one text; serviceCodeMatches takes
 * the salt back out of that text, hashes the entry with it and compares the results. Both go
 * through serviceCodeHash, so its text form must stay the same for stored codes to keep matching.
 */
#include "startscreen/ServiceCode.h"

#include <random>

#include "platform/AppConfig.h"
#include "platform/FileAccess.h"
#include "platform/Sha256.h"

namespace nvx::startscreen {

namespace {

// The count is not kept in the stored text, so changing it would make existing hashes, the default
// one included, stop matching.
constexpr int kRounds = 20000;

// The default code's salt and hash; the code itself is in docs/SERVICE.md.
constexpr const char* kDefaultHash =
    "9c1e5f0a7b3d48e2a6f1c0d9e8b7a654:"
    "aa931d6692e8d028b0f58deb72eaf77ad266c4a089f6990a95a17c65101e8e20";

bool sameText(const std::string& a, const std::string& b) {
    // Compare every character, so the time taken does not tell how much matched.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

// The digest before the loop is the first round, so the loop adds 19999. The salt goes in as its
// hexadecimal text, not as the bytes behind it.
std::string serviceCodeHash(const std::string& code, const std::string& salt) {
    platform::Sha256 first;
    first.update(salt);
    first.update(code);
    auto d = first.digest();
    for (int i = 1; i < kRounds; ++i) {
        platform::Sha256 h;
        h.update(d.data(), d.size());
        h.update(salt);
        h.update(code);
        d = h.digest();
    }
    return salt + ":" +
           platform::Sha256::hex(std::string(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string newServiceCodeSalt() {
    unsigned char bytes[16] = {};
    // std::random_device is used only when the system source fails; each call gives one byte.
    if (!platform::systemRandomBytes(bytes, sizeof bytes)) {
        std::random_device rd;
        for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    return platform::Sha256::hex(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

const std::string& defaultServiceCodeHash() {
    static const std::string h = kDefaultHash;
    return h;
}

bool serviceCodeMatches(const platform::AppConfig& config, const std::string& entered) {
    std::string stored = config.get(kServiceSection, kServiceCodeKey);
    if (stored.empty()) stored = defaultServiceCodeHash();
    const size_t colon = stored.find(':');
    if (colon == std::string::npos || entered.empty()) return false;
    // Whole texts can be compared because the result begins with the same salt that was cut from
    // the stored one.
    return sameText(serviceCodeHash(entered, stored.substr(0, colon)), stored);
}

platform::Result<void> setServiceCode(platform::AppConfig& config, const std::string& code) {
    if (code.size() != static_cast<size_t>(kServiceCodeLength))
        return platform::failure("the service code must be exactly three characters long");
    for (char c : code) {
        // The cast keeps bytes from 0x80 up above the blank; as signed chars they would be
        // negative and refused.
        if (static_cast<unsigned char>(c) <= ' ' || c == 127)
            return platform::failure("the service code may not hold blanks or control characters");
    }
    if (!config.set(kServiceSection, kServiceCodeKey, serviceCodeHash(code, newServiceCodeSalt())))
        return platform::failure("could not write " + config.configFile());
    return {};
}

}  // namespace nvx::startscreen
