// Text encodings at the program's edges. Inside the core every text is
// 8-bit Windows-1252, as it goes over the wire and into files; file names
// and the windows use UTF-8.
#pragma once

#include <string>

namespace nvx::platform {

std::string cp1252ToUtf8(const std::string& text);
// Characters without a Windows-1252 form become '?'.
std::string utf8ToCp1252(const std::string& text);

// "Number placed into a message": a leading blank for the sign of a
// non-negative value (" 3"), the minus sign otherwise ("-3").
std::string signedText(long long value);

}  // namespace nvx::platform
