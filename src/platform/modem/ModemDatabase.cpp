/*
 * Turns a modem name into the AT commands that set the modem up. lookUpModem() starts from the
 * built-in generic entry and lays the keys of the file's section over it, so a section with few
 * keys still gives a full entry. When the file or the name is missing, the caller still gets a
 * usable entry, with the reason in fallback.
 */
#include "platform/modem/ModemDatabase.h"

#include <filesystem>

#include "platform/HostPath.h"
#include "platform/Profile.h"

namespace nvx::platform::modem {

const char* const kGenericModem = "Generic Hayes";

ModemEntry genericHayes() {
    ModemEntry e;
    e.name = kGenericModem;
    e.reset = "ATZ";
    e.init = "AT&F&C1&D2";
    e.flowOn = "AT&K3";
    e.flowOff = "AT&K0";
    e.compressionOn = "AT%C1";
    e.compressionOff = "AT%C0";
    e.errorControlOn = "AT\\N3";
    e.errorControlOff = "AT\\N0";
    e.autoAnswerOn = "ATS0=1";
    e.autoAnswerOff = "ATS0=0";
    e.timeoutMs = 3000;
    return e;
}

Lookup lookUpModem(const std::string& path, const std::string& name) {
    Lookup out{genericHayes(), {}};
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(fsPath(path), ec)) {
        out.fallback = "the modem database " + (path.empty() ? std::string("modems.ini") : path) +
                       " does not exist; using the " + kGenericModem + " commands";
        return out;
    }
    const IniFile ini = IniFile::load(path);
    // A section that yields no keys is treated like an unknown name.
    if (ini.keys(name).empty()) {
        out.fallback = "modem \"" + name + "\" is not in " + path + "; using the " + kGenericModem +
                       " commands";
        if (!ini.keys(kGenericModem).empty()) {
            // The file's own generic entry wins over the built-in one.
            return {lookUpModem(path, kGenericModem).entry, out.fallback};
        }
        return out;
    }
    auto take = [&](const char* key, std::string& field) {
        if (auto v = ini.get(name, key)) field = *v;
    };
    out.entry.name = name;
    take("Reset", out.entry.reset);
    take("Init", out.entry.init);
    take("FlowOn", out.entry.flowOn);
    take("FlowOff", out.entry.flowOff);
    take("CompressionOn", out.entry.compressionOn);
    take("CompressionOff", out.entry.compressionOff);
    take("ErrorControlOn", out.entry.errorControlOn);
    take("ErrorControlOff", out.entry.errorControlOff);
    take("AutoAnswerOn", out.entry.autoAnswerOn);
    take("AutoAnswerOff", out.entry.autoAnswerOff);
    if (auto v = ini.get(name, "Timeout")) {
        const int32_t t = leadingInt(*v);
        // A Timeout of 0 or less keeps the generic 3000 ms.
        if (t > 0) out.entry.timeoutMs = t;
    }
    return out;
}

}  // namespace nvx::platform::modem
