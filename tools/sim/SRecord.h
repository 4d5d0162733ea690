// Motorola S-records: parsing one record line, a section's flash memory,
// and the generator of sample firmware images.
//
// A record is "S", a type digit, a byte count, the address (2, 3 or 4
// bytes), the data and a checksum, all in hex; the count covers address,
// data and checksum, and the checksum is the ones' complement of the low
// byte of the sum of count, address and data bytes. Types: S0 header,
// S1/S2/S3 data with 16/24/32-bit addresses, S5/S6 record count,
// S7/S8/S9 termination (start address).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nvx::sim {

enum class RecordKind { Header, Data, Count, Termination };

struct SRecord {
    int type = 0;  // the digit after "S"
    RecordKind kind = RecordKind::Data;
    uint32_t address = 0;
    std::string data;  // raw bytes
};

enum class RecordError { None, Syntax, Length, Checksum, Type };

// Parses one record (no line end). On failure returns nullopt and says why.
std::optional<SRecord> parseSRecord(std::string_view line, RecordError& why);
const char* toString(RecordError e);

// Formats one record of the given type (checksum computed).
std::string formatSRecord(int type, uint32_t address, std::string_view data);

// The bytes written into one flash section, kept as runs of consecutive
// addresses. A later write to an address replaces the earlier byte.
class FlashMemory {
public:
    void write(uint32_t address, std::string_view bytes);
    void clear() { m_runs.clear(); }
    bool empty() const { return m_runs.empty(); }
    // Start address -> bytes, ascending, no two runs touching.
    const std::map<uint32_t, std::string>& runs() const { return m_runs; }
    size_t byteCount() const;
    // SHA-256 of all bytes in ascending address order (gaps skipped).
    std::string digest() const;
    bool operator==(const FlashMemory& o) const { return m_runs == o.m_runs; }

private:
    std::map<uint32_t, std::string> m_runs;
};

// What an image file would leave in flash: its data records applied in
// order. Blank lines are skipped; returns nullopt on any bad record.
std::optional<FlashMemory> flashOfImage(std::string_view imageText, std::string* error = nullptr);

// A sample image: an S0 header naming it, `dataRecords` S2 records of
// `bytesPerRecord` pseudo-random bytes from `baseAddress` on, and an S8
// termination; lines end with `lineEnd`. Same arguments, same text.
std::string makeImage(std::string_view name, int dataRecords, uint32_t baseAddress, uint32_t seed,
                      int bytesPerRecord = 32, std::string_view lineEnd = "\r\n");

}  // namespace nvx::sim
