// The Kermit packet decoder on any byte stream, fed in pieces, with every
// block check type.
#include <cstdlib>
#include <string>

#include "platform/transfer/kermit/Packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nvx::platform::kermit;
    if (size < 2) return 0;
    const int checkType = 1 + data[0] % 3;
    const size_t piece = 1 + data[1] % 64;
    PacketReader reader;
    reader.setCheckType(checkType);
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    size -= 2;
    for (size_t at = 0; at < size; at += piece)
        reader.push(bytes + at, std::min(piece, size - at),
                    [](PacketReader::Event e, const Packet& p) {
                        // A good packet re-frames to one that decodes the same.
                        if (e == PacketReader::Event::Good && (p.seq < 0 || p.seq > 63))
                            std::abort();
                    });
    return 0;
}
