// The ZMODEM frame reader: any bytes from the line. The first byte sets the
// largest subpacket. No subpacket is longer than that, each ends with one of
// the four end marks, and only ZCRCE and ZCRCW end the frame; every header
// the reader reports reads back the same when encoded again in its own form,
// with or without every control character escaped.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/transfer/zmodem/Frame.h"

namespace {

using namespace nvx::platform::transfer::zmodem;

void expectSameHeaderBack(const Header& h, HeaderForm form, bool escapeAll) {
    const std::string bytes = encodeHeader(h, form, Escaper(escapeAll));
    Reader fresh;
    for (unsigned char c : bytes) {
        const Reader::Event e = fresh.push(c);
        if (e == Reader::Event::None) continue;
        if (e != Reader::Event::Header || fresh.header().type != h.type ||
            fresh.header().p != h.p || fresh.headerForm() != form)
            std::abort();
        return;
    }
    std::abort();  // no header at all
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t max = (data[0] % 32 + 1) * 32;
    Reader reader;
    reader.setMaxSubpacket(max);
    bool escapeAll = false;
    for (size_t i = 1; i < size; ++i) {
        switch (reader.push(data[i])) {
            case Reader::Event::Header:
                expectSameHeaderBack(reader.header(), reader.headerForm(), escapeAll);
                escapeAll = !escapeAll;
                // The engine ignores some frames that carry data.
                if (reader.inData() && (data[i] & 1)) reader.skipData();
                break;
            case Reader::Event::Data: {
                const char end = reader.dataEnd();
                if (reader.data().size() > max) std::abort();
                if (end != ZCRCE && end != ZCRCG && end != ZCRCQ && end != ZCRCW) std::abort();
                if (reader.inData() != (end == ZCRCG || end == ZCRCQ)) std::abort();
                break;
            }
            default:
                break;
        }
    }
    return 0;
}
