#pragma once

#include "app/core/tolerant_json_reader.h"
#include "app/features/system_settings/windows_command_service.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// The settings the AI doctor may propose to change, in their order.
const std::vector<std::string>& aiHostFixOperationIds();

// One accepted proposal. A proposal changes nothing by itself: it is applied only when the user
// confirms it on screen.
struct AiHostFix {
  std::string operationId;
  std::string rationale;
  friend bool operator==(const AiHostFix&, const AiHostFix&) = default;
};

// Reads the "hostFixes" list of an analysis reply: known ids with a rationale, each once.
std::vector<AiHostFix> parseHostFixes(const Json& value);
std::string hostSettingState(const SettingRecommendation& recommendation,
                             const std::optional<DetectedSetting>& detected);
// [{"id", "state"}] for the Windows settings of the set that are recommended.
Json buildHostSettingsPayload(const CaptureMap& detected,
                              const std::vector<SettingRecommendation>& recommendations);

// The line a proposal's review shows under its name: the present value, " → " and the value the
// change sets ("?" when the present one is not known); none for settings without one.
std::optional<std::string> aiHostFixPreview(const std::string& operationId,
                                            const CaptureMap& detected);

// The Windows Settings page of a setting ("ms-settings:..."), or none.
std::optional<std::string> optimizerSettingsUri(const std::string& settingId);
bool isAdapterSetting(const std::string& settingId);

// Opens the page of a setting; adapter settings open the classic network connections window.
struct OptimizerSettingsOpener {
  std::function<bool(const std::string& uri)> openUri;
  std::function<bool()> openNetworkConnections;  // "control.exe" "ncpa.cpl", detached

  bool open(const std::string& settingId) const;
};

}  // namespace lanternwick
