// SHA-256 for the simulator's state dump: the digest of a flash section or
// of a received file, written as 64 lower-case hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nvx::sim {

class Sha256 {
public:
    Sha256();
    void update(std::string_view data);
    std::array<uint8_t, 32> finish();
    std::string finishHex();

private:
    void block(const uint8_t* p);
    std::array<uint32_t, 8> m_h;
    uint8_t m_buf[64];
    size_t m_bufLen = 0;
    uint64_t m_total = 0;
};

std::string sha256Hex(std::string_view data);

}  // namespace nvx::sim
