#include "platform/InstanceGuard.h"

#include "platform/Sha256.h"

namespace nvx::platform {

// What the platforms' guards share: a short hash of the key for names.
std::string instanceGuardKeyHash(const std::string& key) {
    Sha256 h;
    h.update(key);
    return h.hexDigest().substr(0, 16);
}

}  // namespace nvx::platform
