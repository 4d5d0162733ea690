// The hand-off file: any content. It is read as a request or refused with a
// reason, never both; a request names a port from 1 to 9 and a model the
// updater serves, and the form nvx writes for it reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/HandOff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nvx::link::handoff;
    const std::string content(reinterpret_cast<const char*>(data), size);
    const auto request = parse(content);
    if (!request) {
        if (request.error().empty()) std::abort();
        return 0;
    }
    if (!request.error().empty()) std::abort();
    if (request->port < 1 || request->port > 9) std::abort();
    if (request->model != ModelCode::Helion && request->model != ModelCode::Quorva) std::abort();
    if (request->advancedMode) return 0;  // nvx writes no form with it
    const std::string form =
        request->model == ModelCode::Helion ? helionForm(request->port) : quorvaForm(request->port);
    const auto back = parse(form);
    if (!back || back->port != request->port || back->model != request->model ||
        back->advancedMode || !back.error().empty())
        std::abort();
    return 0;
}
