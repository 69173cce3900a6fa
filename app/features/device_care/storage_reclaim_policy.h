#pragma once

#include "app/features/device_care/storage_models.h"

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// Why a finding may not be cleared.
enum class ReclaimRefusal { notReclaimable, userData, systemManaged, moveInstead, missing, unreadable };
std::string_view reclaimRefusalName(ReclaimRefusal refusal);

// Splits at "\" and "/", drops empty and "." segments, resolves "..", lowers the result and
// puts one "/" in front: C:\Users\Ana\AppData\Local\Temp\ gives /c:/users/ana/appdata/local/temp.
std::string normalizeStoragePath(std::string_view path);

// The drive letter and colon at the start of `path` ("C:"), none when it does not begin with one.
std::optional<std::string> driveLetterOf(std::string_view path);

// True when `path` is one of the folders that rebuild themselves: the home folder joined with
// one of the allow-listed entries, or the system drive's Windows Update download folder.
// An empty home folder allows nothing.
bool isReclaimablePath(std::string_view path, std::string_view home);

// None when the finding may be cleared. The trash is never cleared here (see
// StorageInsight::safelyReclaimableBytes).
std::optional<ReclaimRefusal> reclaimRefusalFor(const StorageFinding& finding, std::string_view home);

}  // namespace lanternwick
