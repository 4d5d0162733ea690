// SHA-256, for the salted hash of the service code and for file digests.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace nvx::platform {

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t n);
    void update(const std::string& s) { update(s.data(), s.size()); }
    std::array<uint8_t, 32> digest();
    std::string hexDigest();
    static std::string hex(const std::string& data);

private:
    void block(const uint8_t* p);
    uint32_t m_h[8];
    uint8_t m_buf[64];
    size_t m_len = 0;
    uint64_t m_total = 0;
};

}  // namespace nvx::platform
