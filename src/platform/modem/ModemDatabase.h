// The modem database, modems.ini: one section per modem name with the AT
// commands of each set-up step.
//
//   [Generic Hayes]
//   Reset=ATZ
//   Init=AT&F&C1&D2
//   FlowOn=AT&K3            FlowOff=AT&K0
//   CompressionOn=AT%C1     CompressionOff=AT%C0
//   ErrorControlOn=AT\N3    ErrorControlOff=AT\N0
//   AutoAnswerOn=ATS0=1     AutoAnswerOff=ATS0=0
//   Timeout=3000            (milliseconds the modem has to answer a command)
//
// A command string may hold several commands separated by '|'; an empty
// one means the modem needs nothing for that step. A key missing from an
// entry takes the generic entry's command. A name not in the file, or a
// missing file, gives the generic entry (built in, so a modem can be set
// up even without the file).
#pragma once

#include <string>

namespace nvx::platform::modem {

struct ModemEntry {
    std::string name;
    std::string reset, init;
    std::string flowOn, flowOff;
    std::string compressionOn, compressionOff;
    std::string errorControlOn, errorControlOff;
    std::string autoAnswerOn, autoAnswerOff;
    int timeoutMs = 3000;
};

extern const char* const kGenericModem;  // "Generic Hayes"
ModemEntry genericHayes();

struct Lookup {
    ModemEntry entry;
    // Empty when the name was found; else why the generic entry is used.
    std::string fallback;
};

// Look `name` up (without regard to case) in the database file `path`.
Lookup lookUpModem(const std::string& path, const std::string& name);

}  // namespace nvx::platform::modem
