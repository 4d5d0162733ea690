// Reading and writing CCOMM.INI, section "Communications".
#pragma once

#include <functional>
#include <string>

#include "app/CommSettings.h"
#include "platform/Profile.h"

namespace nvx::app {

inline constexpr const char* kSettingsFile = "CCOMM.INI";
inline constexpr const char* kSettingsSection = "Communications";

// Read every key, in the key table's order. `afterChecksum` runs right
// after K_Checksum is read (the start-up stops the reply watcher there).
void LoadCommSettings(platform::ProfileFiles& profile, CommSettings& s,
                      const std::function<void()>& afterChecksum = {});
// Write every key back, in the save order; a failing write does not stop
// the others. Returns the number of writes that failed.
int SaveCommSettings(platform::ProfileFiles& profile, const CommSettings& s);

// Decimal value of a text's leading number, halves to even ("2048.5" -> 2048).
int32_t numberValue(const std::string& text);

}  // namespace nvx::app
