// A cycler that makes, from a seed, the choices its documents leave open:
// how it spells its identification, how it ends its replies, where the line
// splits them, how long it takes to answer and the line's bit rate. A
// program that passes only against our own choices (NORVANE,AXR-605/M0,...,
// CR LF, replies at once) relies on something no cycler promises; tests run
// it against a handful of seeds, and a failing run is repeated from the one
// line describe() gives.
//
// Every identification form keeps what the documents promise: the fields
// are separated by commas, the serial number is the third field and the
// model digit ("0" Helion, "2" Quorva, "1" Bivex) is the 18th character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/CyclerSim.h"
#include "sim/PacedLine.h"

namespace nvx::sim {

// One way of spelling the identification.
struct IdentificationForm {
    const char* name;  // e.g. "maker spelled out, product code alone"
    // The reply for this model, serial number and firmware; empty when the
    // form cannot put this model's digit at the 18th character.
    std::string (*make)(Model model, const std::string& serial, const std::string& firmware);
};
// Every form, our own first.
const std::vector<IdentificationForm>& identificationForms();

struct Variation {
    uint64_t seed = 0;
    std::string form;            // the identification form's name
    std::string identification;  // the reply, without its line end
    ReplyStyle replies{};
    int replyDelayMs = 0;
    Pacing pacing{};

    // The options and the line of a cycler that varies so.
    void applyTo(SimOptions& options) const;
    // One line: the seed and every choice.
    std::string describe() const;
};

// The choices for `seed`: the same seed, the same choices. The serial number
// and firmware are the options' (or the model's defaults).
Variation vary(uint64_t seed, const SimOptions& options);

// The line ends, the reply delays, the bit rates and the piece sizes that
// vary() chooses from (for the documentation and the tests).
const std::vector<std::string>& variedLineEnds();
const std::vector<int>& variedReplyDelaysMs();
const std::vector<int>& variedBitRates();
const std::vector<std::pair<int, int>>& variedPieces();  // {0, 0}: whole

}  // namespace nvx::sim
