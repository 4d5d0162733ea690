// The reply assembler and collector: bytes in, replies out. The first byte
// sets how the rest is cut into ticks. No reply keeps a backspace, every
// complete reply ends with LF, and without backspaces the replies and the
// text left over are exactly the assembled bytes, with nothing lost or
// doubled between ticks.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/CommandChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nvx::link;
    if (size == 0) return 0;
    const size_t cut = data[0] % 16 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string box = "box";
    std::string partial, collected;
    for (size_t at = 0, tick = 0; at < bytes.size(); ++tick) {
        // Ticks of changing length: 1, 2, ... cut, 1, 2, ...
        const size_t n = std::min(bytes.size() - at, tick % cut + 1);
        const std::string text = AssembleBytes(bytes.substr(at, n), box);
        at += n;
        if (text.find('\b') != std::string::npos) std::abort();
        if (auto line = CollectLine(partial, text)) {
            if (line->empty() || line->back() != '\n') std::abort();
            collected += *line;
        }
    }
    if (bytes.find('\b') == std::string_view::npos) {
        std::string whole = "box";
        if (collected + partial != AssembleBytes(bytes, whole) || box != "box") std::abort();
    }
    return 0;
}
