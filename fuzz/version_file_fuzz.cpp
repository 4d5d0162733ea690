// The version-file reader: any file is read without fault, every value is
// the rest of one line (no line end in it), and a FRONTEND2 line is also a
// FRONTEND line whose value begins with "2".
#include <cstdlib>
#include <string>

#include "inventory/Inventory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using nvx::inventory::VersionLine;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto lines = nvx::inventory::VersionFileLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& value = lines[i].value;
        if (value.find_first_of("\r\n") != std::string::npos) std::abort();
        if (lines[i].kind != VersionLine::Kind::FrontEnd2) continue;
        if (i == 0 || lines[i - 1].kind != VersionLine::Kind::FrontEnd ||
            lines[i - 1].value != "2" + value)
            std::abort();
    }
    return 0;
}
