#pragma once

#include "app/core/clock.h"

#include <filesystem>
#include <string>

namespace lanternwick {

// The small files that keep one on/off choice: {"enabled": bool, "updatedAt": ISO-8601 UTC}.

// True only when the file holds an object whose "enabled" is true; a missing, unreadable,
// oversized or malformed file reads as off.
bool readEnabledFlagFile(const std::filesystem::path& path);

// The file's text for `enabled`, stamped with the clock's current time.
std::string enabledFlagFileText(bool enabled, const Clock& clock);

}  // namespace lanternwick
