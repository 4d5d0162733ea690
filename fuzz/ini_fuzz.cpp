// The INI reader: any text parses; what is set reads back, and the text
// written parses to the same values.
#include <cstdlib>
#include <string>

#include "platform/Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto ini = nvx::platform::IniFile::parse(text);
    for (const std::string& key : ini.keys("Communications")) (void)ini.get("Communications", key);
    ini.set("Communications", "Port", "COM3");
    const auto again = nvx::platform::IniFile::parse(ini.text());
    if (again.get("Communications", "Port") != std::optional<std::string>("COM3")) std::abort();
    (void)nvx::platform::leadingInt(text);
    return 0;
}
