// Received file names confined to the receive folder (see Engine.h).
#include <algorithm>

#include "platform/transfer/Engine.h"
#include "platform/transfer/PortableNames.h"

namespace nvx::platform::transfer {

std::string confineName(const std::string& name) {
    std::string base = name;
    const size_t cut = base.find_last_of("/\\:");
    if (cut != std::string::npos) base = base.substr(cut + 1);
    for (char& c : base) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || u == 255) c = '_';
    }
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    if (base.empty()) base = "received.bin";
    if (base[0] == '.') base[0] = '_';
    // Names in capitals only come from systems without case: store them in
    // lower case, as other Kermit programs do.
    if (std::none_of(base.begin(), base.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        for (char& c : base) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return portableName(base);
}

}  // namespace nvx::platform::transfer
