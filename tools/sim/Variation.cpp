// The choices a varying cycler makes from its seed.
#include "sim/Variation.h"

#include <cctype>

namespace nvx::sim {
namespace {

// "AXR-605/M0" -> "AXR-605".
std::string productCode(Model m) {
    const std::string code = modelCode(m);
    return code.substr(0, code.find('/'));
}
char modelDigit(Model m) {
    // The digit is the last character of the code: "AXR-605/M0" gives '0'.
    const std::string code = modelCode(m);
    return code.back();
}
std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string withoutDash(std::string s) {
    // The string must contain a dash; erase() throws std::out_of_range when find() returns npos.
    s.erase(s.find('-'), 1);
    return s;
}
std::string modelField(Model m) { return productCode(m) + "/M" + modelDigit(m); }

// Each form must put the model digit at index 17 to be chosen for a model. In "NORVANE,AXR-605/M0"
// the maker and comma take 0 to 7, the product code 8 to 14, "/M" 15 and 16, and the digit 17. The
// order and number of entries decide which form a seed draws, so a change here changes what
// existing seeds mean.
const std::vector<IdentificationForm> kForms = {
    {"our own",
     [](Model m, const std::string& serial, const std::string& firmware) {
         return "NORVANE," + modelField(m) + "," + serial + "," + firmware;
     }},
    {"maker spelled out, product code alone",
     [](Model m, const std::string& serial, const std::string& firmware) {
         // The maker and comma take 12 characters here, so index 17 is the sixth character of the
         // product code itself: the "0" of "AXR-605". The form fits only where that character
         // equals the model digit.
         return "NORVANE INC," + productCode(m) + "," + serial + "," + firmware;
     }},
    {"maker and model in lower case",
     [](Model m, const std::string& serial, const std::string& firmware) {
         return "norvane," + lowerCase(modelField(m)) + "," + serial + "," + firmware;
     }},
    {"blanks around the fields, product code without its dash",
     [](Model m, const std::string& serial, const std::string& firmware) {
         // The blank after the first comma moves the text right by one and the missing dash moves
         // it back, which keeps the digit at index 17.
         return "NORVANE, " + withoutDash(productCode(m)) + "/M" + modelDigit(m) + " , " + serial +
                " , " + firmware;
     }},
    {"an extra trailing field",
     [](Model m, const std::string& serial, const std::string& firmware) {
         return "Norvane," + modelField(m) + "," + serial + "," + firmware + ",BL 1.02";
     }},
    {"the firmware field left empty",
     [](Model m, const std::string& serial, const std::string&) {
         return "NORVANE INC," + productCode(m) + "," + serial + ",";
     }},
};

const std::vector<std::string> kLineEnds = {"\r", "\n", "\r\n"};
// Well inside the shortest wait for an answer (a program read back during
// the save: eleven polls of 200 ms).
const std::vector<int> kReplyDelaysMs = {0, 40, 300, 800};
const std::vector<int> kBitRates = {2400, 9600, 19200, 115200};
// Smallest and largest piece in bytes; a largest piece of 0 means replies are not split.
const std::vector<std::pair<int, int>> kPieces = {{0, 0}, {1, 4}, {1, 16}, {8, 64}};

// splitmix64: every draw from the seed's own sequence.
class Draws {
public:
    explicit Draws(uint64_t seed) : m_state(seed) {}
    uint64_t next() {
        // The state advances by a fixed odd step, and the shifts and multiplications scramble a
        // copy of it. Unsigned overflow wraps, which the method relies on.
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0.
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }

private:
    uint64_t m_state;
};

std::string lineEndName(const std::string& end) {
    if (end == "\r") return "CR";
    if (end == "\n") return "LF";
    return "CR LF";
}

}  // namespace

const std::vector<IdentificationForm>& identificationForms() { return kForms; }
const std::vector<std::string>& variedLineEnds() { return kLineEnds; }
const std::vector<int>& variedReplyDelaysMs() { return kReplyDelaysMs; }
const std::vector<int>& variedBitRates() { return kBitRates; }
const std::vector<std::pair<int, int>>& variedPieces() { return kPieces; }

Variation vary(uint64_t seed, const SimOptions& options) {
    // All choices come from this one sequence, so the order of the draws below is part of what a
    // seed means. A draw added in the middle changes every choice after it.
    Draws draw(seed);
    Variation v;
    v.seed = seed;
    const std::string serial =
        options.serial.empty() ? std::string(defaultSerial(options.model)) : options.serial;
    // Forms are tested with the real serial and firmware, and the draw is among the fitting ones
    // only.
    std::vector<const IdentificationForm*> fit;
    for (const auto& form : kForms) {
        const std::string text = form.make(options.model, serial, options.firmwareVersion);
        // The length is checked first because a short text has no index 17.
        if (text.size() >= 18 && text[17] == modelDigit(options.model)) fit.push_back(&form);
    }
    // At least one form must fit the model, since below(0) would divide by zero.
    const IdentificationForm& form = *fit[draw.below(fit.size())];
    v.form = form.name;
    v.identification = form.make(options.model, serial, options.firmwareVersion);
    v.replies.lineEnd = kLineEnds[draw.below(kLineEnds.size())];
    // True for about half of the seeds; the blank line below for about a third.
    v.replies.unendedLastReplies = draw.below(2) == 0;
    v.replies.blankLineAfter = draw.below(3) == 0;
    v.replyDelayMs = kReplyDelaysMs[draw.below(kReplyDelaysMs.size())];
    v.pacing.baud = kBitRates[draw.below(kBitRates.size())];
    const auto pieces = kPieces[draw.below(kPieces.size())];
    v.pacing.chunkMin = pieces.first;
    v.pacing.chunkMax = pieces.second;
    v.pacing.seed = draw.next();
    return v;
}

// The pacing is not copied, since SimOptions does not receive it here; main() takes it from the
// Variation and builds the paced line with it.
void Variation::applyTo(SimOptions& options) const {
    options.identification = identification;
    options.replies = replies;
    options.faults.replyDelayMs = replyDelayMs;
}

std::string Variation::describe() const {
    std::string out = "vary " + std::to_string(seed) + ": identification \"" + identification +
                      "\" (" + form + "), line end " + lineEndName(replies.lineEnd);
    if (replies.unendedLastReplies) out += ", last replies unended";
    if (replies.blankLineAfter) out += ", a blank line after each reply";
    out += ", reply delay " + std::to_string(replyDelayMs) + " ms, " +
           (pacing.baud > 0 ? std::to_string(pacing.baud) + " bit/s, " : "unpaced, ");
    if (pacing.chunkMax > 0)
        out += "pieces of " + std::to_string(pacing.chunkMin) + "-" +
               std::to_string(pacing.chunkMax) + " bytes";
    else
        out += "replies whole";
    return out;
}

}  // namespace nvx::sim
