// The list cleaner and the reply checks of the protocol save: any reply is
// read without fault, and a list called well formed holds as many names as
// its count.
#include <cstdlib>
#include <string>

#include "protocols/ProtocolFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nvx::protocols;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const NameList list = SplitNameList(CleanListReply(reply));
    if (list.wellFormed && static_cast<int>(list.names.size()) != list.count) std::abort();
    (void)IsDefinitionReply(reply);
    (void)SplitLines(reply);
    return 0;
}
