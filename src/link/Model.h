// The cycler models this program knows, in one table, and the one reading
// of a cycler's identification that every part of the program uses (the
// service screen's status check, the updater, its noise check, the scan).
//
// What a cycler's identification promises, and so all that is read from it:
// one line of comma-separated fields, the serial number in the third field,
// and the model digit as the line's 18th character ('0' Helion, '2' Quorva;
// '1' is the Bivex). The maker's spelling, the model field's form, spaces
// around fields and any fields after the third are the cycler's own affair.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nvx::link {

enum class Model { Helion, Quorva, Bivex };

// One image of a model's firmware: its file and the section it goes to.
struct ImageSpec {
    const char* file;
    const char* section;
    int offset;
};

struct ModelInfo {
    Model model;
    const char* name;         // "Helion"
    const char* productCode;  // "AXR-605"
    const char* displayName;  // "Helion (AXR-605)"
    char digit;               // the identification's 18th character
    // The product code as the boot loader's greeting names it, in lower
    // case ("boot loader ready, axr-605/m0").
    const char* bootHint;
    // The code in the hand-off file's first line ("<port>,605"); 0 when the
    // model is never handed to the updater.
    int handOffCode;
    // The Windows folder holding the firmware images, with a trailing
    // backslash, and the images in the order they are written; none for a
    // model this program does not flash.
    const char* imageFolder;
    std::vector<ImageSpec> images;
    // The flash initialisation's first two commands.
    const char* flashMaskCommand;
    const char* flashZeroCommand;

    bool flashable() const { return !images.empty(); }
};

const ModelInfo& modelInfo(Model model);
const std::vector<ModelInfo>& knownModels();
// The model of an identification's model digit; none for any other digit.
const ModelInfo* modelByDigit(char digit);
const ModelInfo* modelByHandOffCode(int code);
// The models a boot loader's answer names (by product code, in any case).
std::vector<const ModelInfo*> modelsInBootAnswer(const std::string& answer);

// Index (from 0) of the model digit in an identification line.
inline constexpr size_t kModelDigitIndex = 17;

struct Identification {
    // The reply's first line that is not blank, without its line end.
    std::string line;
    // Its fields, quotes dropped and spaces around each trimmed.
    std::vector<std::string> fields;
    // The model the 18th character names; none when it names no model we
    // know (or the line is shorter).
    const ModelInfo* model = nullptr;
    std::string serial;    // the third field
    std::string firmware;  // the fourth field, when there is one
    // All that the program relies on is there: a model we know and a
    // serial number of printable characters. An answer damaged on the line
    // may still pass; asking twice and comparing catches that.
    bool readable = false;
};

// Reads a reply to "*IDN?" (line ends and blank lines included).
Identification classifyIdentification(const std::string& reply);

}  // namespace nvx::link
