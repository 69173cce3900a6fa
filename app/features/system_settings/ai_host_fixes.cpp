/*
 * Decides which proposed setting changes are acceptable and how settings are described and opened.
 * One list of known ids is the gate in both directions: `buildHostSettingsPayload` uses it to
 * choose which states to report, and `parseHostFixes` to drop unknown proposals. Both also ask
 * `windowsLocalOperation` whether an id has a Windows operation. The remaining functions turn a
 * setting id into a preview line or a page to open.
 */
#include "app/features/system_settings/ai_host_fixes.h"

#include "app/core/text.h"

#include <algorithm>
#include <map>

namespace lanternwick {

namespace {

// These ids are listed apart because `parseHostFixes` accepts them without a matching Windows
// operation.
const std::vector<std::string>& aiMacosOperationIds() {
  static const std::vector<std::string> ids = {"macos-flush-dns", "macos-renew-dhcp",
                                               "macos-dns-servers"};
  return ids;
}

bool aiContains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// An id missing here is neither reported nor accepted, so a new fix has to be added to this list
// first.
const std::vector<std::string>& aiHostFixOperationIds() {
  static const std::vector<std::string> ids = {
      "win-tcp-autotuning", "win-rss",          "win-nic-power-off", "win-eee",
      "macos-flush-dns",    "macos-renew-dhcp", "macos-dns-servers"};
  return ids;
}

std::vector<AiHostFix> parseHostFixes(const Json& value) {
  std::vector<AiHostFix> fixes;
  if (!value.is_array()) return fixes;
  for (const auto& element : value) {
    // A malformed element is passed over rather than failing the list, so one bad entry does not
    // cost the good ones.
    if (!element.is_object()) continue;
    const auto id = element.find("operationId");
    const auto why = element.find("rationale");
    if (id == element.end() || why == element.end() || !id->is_string() || !why->is_string())
      continue;
    const std::string operationId = id->get<std::string>();
    const std::string rationale = text::trimmed(why->get<std::string>());
    if (!aiContains(aiHostFixOperationIds(), operationId) || rationale.empty()) continue;
    // The first proposal for an id wins; a later one is dropped even if its rationale differs.
    if (std::any_of(fixes.begin(), fixes.end(),
                    [&](const auto& f) { return f.operationId == operationId; }))
      continue;
    // A known id still needs something behind it: a Windows operation, or a place among the macOS
    // ids.
    if (windowsLocalOperation(operationId) == nullptr &&
        !aiContains(aiMacosOperationIds(), operationId))
      continue;
    fixes.push_back({operationId, rationale});
  }
  return fixes;
}

// Compares what was found with what is advised. The raw text "MISSING" is tested before the state,
// so an absent setting is not reported as "unknown". If either side has no definite state, as with
// a recommendation of `depends`, the answer is "unknown" rather than "suboptimal".
std::string hostSettingState(const SettingRecommendation& recommendation,
                             const std::optional<DetectedSetting>& detected) {
  if (!detected) return "unknown";
  if (detected->rawValue == "MISSING") return "missing";
  const bool known = detected->value != SettingState::unknown;
  const bool recommended = recommendation.recommendedState != SettingState::depends &&
                           recommendation.recommendedState != SettingState::unknown;
  if (known && recommended)
    return detected->value == recommendation.recommendedState ? "optimal" : "suboptimal";
  return "unknown";
}

Json buildHostSettingsPayload(const CaptureMap& detected,
                              const std::vector<SettingRecommendation>& recommendations) {
  Json payload = Json::array();
  std::vector<std::string> taken;
  for (const auto& row : recommendations) {
    // Takes an id once, at its first row, and drops ids without a Windows operation. The output
    // follows the order of the recommendations, not that of the id list.
    if (!aiContains(aiHostFixOperationIds(), row.id) || aiContains(taken, row.id) ||
        windowsLocalOperation(row.id) == nullptr) {
      continue;
    }
    const auto it = detected.find(row.id);
    // A setting that was not detected is still listed, with the state "unknown".
    const std::optional<DetectedSetting> entry =
        it == detected.end() ? std::nullopt : std::optional<DetectedSetting>(it->second);
    payload.push_back(Json{{"id", row.id}, {"state", hostSettingState(row, entry)}});
    taken.push_back(row.id);
  }
  return payload;
}

bool isAdapterSetting(const std::string& settingId) {
  static const std::vector<std::string> adapter = {
      "win-interrupt-moderation", "win-flow-control", "win-receive-buffers", "win-lso", "win-eee",
      "win-nic-power-off"};
  return aiContains(adapter, settingId);
}

// For example, "win-game-mode" gives "ms-settings:gaming-gamemode"; an id outside the table gives
// none.
std::optional<std::string> optimizerSettingsUri(const std::string& settingId) {
  static const std::map<std::string, std::string> pages = {
      {"win-game-mode", "gaming-gamemode"},
      {"win-delivery-opt", "delivery-optimization"},
      {"win-power-plan-wireless", "powersleep"},
      {"review-captures", "gaming-gamedvr"},
      {"review-startup", "startupapps"},
      {"win-metered", "network-status"},
      {"win-interrupt-moderation", "network-status"},
      {"win-flow-control", "network-status"},
      {"win-receive-buffers", "network-status"},
      {"win-lso", "network-status"},
      {"win-eee", "network-status"},
      {"win-nic-power-off", "network-status"},
      {"win-rss", "network-status"},
      {"win-registry-nagle", "network-status"},
      {"win-tcp-autotuning", "network-status"},
      {"win-congestion-control", "network-status"},
      {"win-loopback-large-mtu", "network-status"},
  };
  const auto it = pages.find(settingId);
  if (it == pages.end()) return std::nullopt;
  return "ms-settings:" + it->second;
}

bool OptimizerSettingsOpener::open(const std::string& settingId) const {
  const auto uri = optimizerSettingsUri(settingId);
  // Adapter settings pass through this test too although their address is not used below, so they
  // must keep their rows in the table.
  if (!uri) return false;
  try {
    // An opener that was not set counts as a failure to open, and so does one that throws a
    // standard exception; the caller sees false in both cases.
    if (isAdapterSetting(settingId)) return openNetworkConnections && openNetworkConnections();
    return openUri && openUri(*uri);
  } catch (const std::exception&) {
    return false;
  }
}

// For "win-rss" with a captured raw value of "Disabled" the line reads "Disabled → Enabled". The
// macOS ids have no target value here and give none.
std::optional<std::string> aiHostFixPreview(const std::string& operationId,
                                            const CaptureMap& detected) {
  static const std::map<std::string, std::string> targets{{"win-tcp-autotuning", "Normal"},
                                                          {"win-rss", "Enabled"},
                                                          {"win-nic-power-off", "Disabled"},
                                                          {"win-eee", "Disabled"}};
  const auto target = targets.find(operationId);
  if (target == targets.end()) return std::nullopt;
  std::string current = "?";
  // An entry that exists but was not captured is treated like an absent one, so its raw value is
  // not shown as the present state.
  if (const auto found = detected.find(operationId);
      found != detected.end() && found->second.captured) {
    current = found->second.rawValue;
  }
  return current + " \u2192 " + target->second;
}

}  // namespace lanternwick
