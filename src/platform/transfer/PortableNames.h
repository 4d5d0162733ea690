// Received file names that any system can store, Windows included.
//
// A sender may name a file in a way that is legal where it comes from and
// cannot be made on Windows. The rule, applied on every system (a file
// received here may be copied to Windows later):
//   - each of < > : " / \ | ? * becomes '_';
//   - trailing dots and spaces go (Windows drops them, so "a." and "a"
//     would be one file);
//   - a name whose part before the first dot, trailing spaces aside, is a
//     device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, CONIN$,
//     CONOUT$, in any case; COM and LPT also with a superscript 1, 2 or 3)
//     gets a leading '_': "nul.txt" is stored as "_nul.txt", "COM1" as
//     "_COM1";
//   - nothing left is "_".
// Every other name, accented and CJK ones included, is kept as it is.
#pragma once

#include <string>

namespace nvx::platform::transfer {

std::string portableName(const std::string& name);

}  // namespace nvx::platform::transfer
