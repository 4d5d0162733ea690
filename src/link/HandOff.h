// The hand-off file comchk.txt: how nvx tells the updater which port to use
// and which model to update. Both programs read and write it through here.
//
// Three forms, lines ended by CR LF:
//   empty   no bytes (a port has been chosen, no update asked for yet)
//   Helion  "<port>,605" CR LF "AdvancedMode=0" CR LF CR LF
//   Quorva  "<port>,628" CR LF CR LF
#pragma once

#include <optional>
#include <string>

#include "link/Model.h"
#include "platform/Result.h"

namespace nvx::link {

inline constexpr const char* kHandOffFile = "C:\\Program Files\\Norvane\\NVX\\comchk.txt";
inline constexpr const char* kBootLoaderNote = "C:\\Program Files\\Norvane\\NVX\\bootloader.txt";

namespace handoff {

// The model handed over; its code in the file is the model table's
// hand-off code (605, 628).
using ModelCode = link::Model;

std::string helionForm(int port);
std::string quorvaForm(int port);

struct Request {
    int port = 0;  // 1..9
    ModelCode model = ModelCode::Helion;
    bool advancedMode = false;  // "AdvancedMode=1" on the Helion form's second line
};

// Reads the content of a hand-off file. A failure says what is wrong in
// words a user can act on (the caller names the file).
platform::Result<Request> parse(const std::string& content);

// Largest file that is read at all; a hand-off file is a few bytes.
inline constexpr size_t kMaxFileSize = 4096;

// Reads and parses the file at `hostPath`; a missing, unreadable, too large
// or malformed file is a failure with the cause.
platform::Result<Request> readFile(const std::string& hostPath);

// The updater's note that a run on a port left the cycler in its boot
// loader, beside comchk.txt (whose forms it leaves alone). nvx reads it to
// tell the user why the next Continue offers "Flash again"; the updater
// removes it once an update on that port completes. Lines ended by CR LF:
//   "Port=<n>", "Model=605|628", "Serial=<serial>", "Backup=<run folder>".
struct BootLoaderNote {
    int port = 0;
    ModelCode model = ModelCode::Helion;
    std::string serial;
    std::string backup;  // host path of the run folder whose protocols wait to be restored
};
std::string noteText(const BootLoaderNote& note);
std::optional<BootLoaderNote> readNote(const std::string& hostPath);

}  // namespace handoff
}  // namespace nvx::link
