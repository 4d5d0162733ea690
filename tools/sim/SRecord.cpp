// S-record parsing and formatting, section memory, sample images.
#include "sim/SRecord.h"

#include <vector>

#include "platform/Sha256.h"

namespace nvx::sim {
namespace {

// Parses and formats Motorola S-records, gathers their data in a sparse memory and generates
// sample images. Reading an image splits the text into lines, parses them and writes the payload
// of data records to the memory; other kinds are checked but not stored, and the first bad line
// ends the reading. Generating goes the other way, from pseudo-random bytes to formatted records.
// Both directions share one table of address lengths and the same checksum rule.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Address length in bytes by record type. S4 has no defined layout and gives -1, which the parser
// reports as an unknown type.
int addressBytes(int type) {
    switch (type) {
        case 0:
        case 1:
        case 5:
        case 9:
            return 2;
        case 2:
        case 6:
        case 8:
            return 3;
        case 3:
        case 7:
            return 4;
        default:
            return -1;
    }
}

RecordKind kindOf(int type) {
    if (type == 0) return RecordKind::Header;
    if (type >= 1 && type <= 3) return RecordKind::Data;
    if (type == 5 || type == 6) return RecordKind::Count;
    return RecordKind::Termination;
}

}  // namespace

const char* toString(RecordError e) {
    switch (e) {
        case RecordError::None:
            return "none";
        case RecordError::Syntax:
            return "not a record";
        case RecordError::Length:
            return "wrong length";
        case RecordError::Checksum:
            return "bad checksum";
        case RecordError::Type:
            return "unknown record type";
    }
    return "?";
}

std::optional<SRecord> parseSRecord(std::string_view line, RecordError& why) {
    // Preset so that the early returns, including the one for a bad hex digit further down, report
    // a syntax error without setting it themselves.
    why = RecordError::Syntax;
    // Four characters guarantee at least one hex pair once the length is known to be even, so
    // bytes[0] below exists.
    if (line.size() < 4 || (line[0] != 'S' && line[0] != 's')) return std::nullopt;
    const int type = hexDigit(line[1]);
    // hexDigit() also accepts letters, so values from 10 to 15 must be turned away here.
    if (type < 0 || type > 9) return std::nullopt;
    const int addrLen = addressBytes(type);
    if (addrLen < 0) {
        why = RecordError::Type;
        return std::nullopt;
    }
    std::string_view hex = line.substr(2);
    if (hex.size() % 2 != 0) {
        why = RecordError::Length;
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    const size_t count = bytes[0];
    // The count covers address, data and checksum but not itself. An S1 record with 2 data bytes
    // has count 5 and 6 bytes in total; its smallest valid count is 3.
    if (count + 1 != bytes.size() || count < size_t(addrLen) + 1) {
        why = RecordError::Length;
        return std::nullopt;
    }
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    // The checksum is the complement of the low byte of the sum. For S9030000FC the sum is 03 and
    // the complement FC.
    if (static_cast<uint8_t>(~sum & 0xFF) != bytes.back()) {
        why = RecordError::Checksum;
        return std::nullopt;
    }
    SRecord rec;
    rec.type = type;
    rec.kind = kindOf(type);
    for (int i = 0; i < addrLen; ++i) rec.address = rec.address << 8 | bytes[1 + i];
    rec.data.assign(bytes.begin() + 1 + addrLen, bytes.end() - 1);
    why = RecordError::None;
    return rec;
}

// The type must be one that addressBytes() knows, and address, data and checksum together must not
// exceed 255 bytes, since the count is a single byte. That leaves 252 data bytes for S0 and 251
// for S2.
std::string formatSRecord(int type, uint32_t address, std::string_view data) {
    static const char* digits = "0123456789ABCDEF";
    const int addrLen = addressBytes(type);
    std::vector<uint8_t> bytes;
    bytes.push_back(static_cast<uint8_t>(addrLen + data.size() + 1));
    for (int i = addrLen - 1; i >= 0; --i)
        bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    for (char c : data) bytes.push_back(static_cast<uint8_t>(c));
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<uint8_t>(~sum & 0xFF));
    std::string out = "S";
    out += char('0' + type);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void FlashMemory::write(uint32_t address, std::string_view bytes) {
    if (bytes.empty()) return;
    // Computed in 64 bits, so a write that ends at the top of the 32-bit address space does not
    // wrap to 0.
    const uint64_t end = uint64_t(address) + bytes.size();
    // Usual case: the write continues the last run or starts a new one above it.
    if (m_runs.empty() || address > m_runs.rbegin()->first + m_runs.rbegin()->second.size()) {
        m_runs.emplace(address, std::string(bytes));
        return;
    }
    auto last = std::prev(m_runs.end());
    if (address == last->first + last->second.size()) {
        last->second.append(bytes);
        return;
    }
    // Overlap or a write below existing runs: merge every run that touches
    // [address, end] into one.
    uint64_t lo = address, hi = end;
    auto it = m_runs.upper_bound(address);
    // The run that starts at or before the address may reach into the write, so the search begins
    // one step back. If it ends earlier, the loop skips it.
    if (it != m_runs.begin()) --it;
    std::vector<std::map<uint32_t, std::string>::iterator> touched;
    for (; it != m_runs.end() && it->first <= end; ++it) {
        const uint64_t rEnd = uint64_t(it->first) + it->second.size();
        if (rEnd < address) continue;
        touched.push_back(it);
        lo = std::min<uint64_t>(lo, it->first);
        hi = std::max<uint64_t>(hi, rEnd);
    }
    std::string merged(hi - lo, '\0');
    for (auto t : touched) merged.replace(t->first - lo, t->second.size(), t->second);
    // The new bytes go in last so that they win over old ones. A 16-byte run at 0x100 and 16 bytes
    // written at 0x108 merge into 24 bytes, of which the last 16 are new.
    merged.replace(address - lo, bytes.size(), bytes);
    for (auto t : touched) m_runs.erase(t);
    m_runs.emplace(static_cast<uint32_t>(lo), std::move(merged));
}

size_t FlashMemory::byteCount() const {
    size_t n = 0;
    for (const auto& [addr, bytes] : m_runs) n += bytes.size();
    return n;
}

// Hashes the contents in address order; the addresses themselves and the gaps between runs do not
// enter the digest.
std::string FlashMemory::digest() const {
    platform::Sha256 h;
    for (const auto& [addr, bytes] : m_runs) h.update(bytes);
    return h.hexDigest();
}

std::optional<FlashMemory> flashOfImage(std::string_view text, std::string* error) {
    FlashMemory mem;
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        size_t eol = text.find_first_of("\r\n", pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        // CR and LF each end a line, so a CRLF pair leaves an empty line between them, which is
        // skipped below.
        pos = eol + 1;
        ++lineNo;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty()) continue;
        RecordError why;
        auto rec = parseSRecord(line, why);
        if (!rec) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + toString(why);
            return std::nullopt;
        }
        if (rec->kind == RecordKind::Data) mem.write(rec->address, rec->data);
    }
    // Text without any records gives an empty memory, not an error.
    return mem;
}

std::string makeImage(std::string_view name, int dataRecords, uint32_t baseAddress, uint32_t seed,
                      int bytesPerRecord, std::string_view lineEnd) {
    std::string out = formatSRecord(0, 0, name);
    out += lineEnd;
    // Multiplying by a large odd constant spreads neighbouring seeds apart. State zero is replaced
    // because xorshift could not leave it.
    uint32_t state = seed * 2654435761u + 1;
    if (state == 0) state = 1;
    uint32_t address = baseAddress & 0xFFFFFF;
    for (int r = 0; r < dataRecords; ++r) {
        std::string data;
        for (int i = 0; i < bytesPerRecord; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            data += static_cast<char>(state & 0xFF);
        }
        out += formatSRecord(2, address, data);
        out += lineEnd;
        // S2 addresses have 24 bits, so the address wraps from 0xFFFFFF to 0.
        address = (address + bytesPerRecord) & 0xFFFFFF;
    }
    // S8 is the termination record that belongs to S2 data; it carries the base address as the
    // start address.
    out += formatSRecord(8, baseAddress & 0xFFFFFF, "");
    out += lineEnd;
    return out;
}

}  // namespace nvx::sim
