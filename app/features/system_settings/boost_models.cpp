/*
 * Holds the rules behind Boost: the fixed catalog of items, which of them are checked, how the lag
 * before and after a run is judged, and how failure texts become short codes. A run's two readings
 * go through judgeBoost, and BoostProof keeps only their rises, so its verdict is worked out anew
 * whenever it is asked for. The name tables and the catalog are indexed by enum value and must
 * follow the order of the enums in the header. Reading saved settings skips bad members one by
 * one, while a damaged proof is rejected as a whole.
 */
#include "app/features/system_settings/boost_models.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <regex>
#include "app/l10n/user_failure.h"

namespace lanternwick {

namespace {

// One name for each BoostItemId, in enum order. The names are also the keys of the saved checks,
// so after a rename fromJson no longer recognises a choice stored under the old name.
constexpr std::array<std::string_view, 14> kBoostItemNames = {
    "shaper",         "quietUpdates", "uploadHogs",     "gameMode",  "awakeAdapter",
    "steadyEthernet", "quickSend",    "fastInterrupts", "bbr2",      "receiveBuffers",
    "flowControl",    "sendOffload",  "autoTuning",     "spreadLoad"};
// Indexed by BoostSkipReason: a reason inserted into the enum needs its code at the same place
// here, or the later reasons report the wrong code.
constexpr std::array<std::string_view, 10> kBoostSkipCodes = {
    "already_set",     "needs_admin", "needs_helper",        "needs_speed_test", "store_build",
    "writes_disabled", "not_wired",   "needs_newer_windows", "not_on_this_pc",   "no_apps"};

}  // namespace

std::string_view boostItemName(BoostItemId id) {
  return kBoostItemNames[static_cast<std::size_t>(id)];
}
std::optional<BoostItemId> boostItemFromName(std::string_view name) {
  const auto it = std::find(kBoostItemNames.begin(), kBoostItemNames.end(), name);
  if (it == kBoostItemNames.end()) return std::nullopt;
  // The position in the table is the enum value: "gameMode" stands at index 3, which is
  // BoostItemId::gameMode.
  return static_cast<BoostItemId>(it - kBoostItemNames.begin());
}
std::string_view boostSkipCode(BoostSkipReason reason) {
  return kBoostSkipCodes[static_cast<std::size_t>(reason)];
}
std::string_view boostVerdictCode(BoostVerdict verdict) {
  switch (verdict) {
    case BoostVerdict::improved:
      return "improved";
    case BoostVerdict::withinNoise:
      return "within_noise";
    case BoostVerdict::worse:
      break;
  }
  return "worse";
}

// Built on the first call and kept until the program ends, so references into it stay valid.
// Entries must stand in BoostItemId order, because boostItemOf finds them by position.
const std::vector<BoostItem>& boostCatalog() {
  using enum BoostItemId;
  using G = BoostGroup;
  using K = BoostItemKind;
  // After the kind come recommended, settingIds, wiredOnly and minWindowsBuild. Only the tweak
  // items carry setting ids.
  static const std::vector<BoostItem> items = {
      {shaper, G::lagFixes, K::shaper, true, {}, false, std::nullopt},
      {quietUpdates, G::lagFixes, K::tweak, true, {"win-delivery-opt"}, false, std::nullopt},
      {uploadHogs, G::lagFixes, K::shaperCaps, false, {}, false, std::nullopt},
      {gameMode, G::pcReadiness, K::tweak, true, {"win-game-mode"}, false, std::nullopt},
      {awakeAdapter,
       G::pcReadiness,
       K::tweak,
       true,
       {"win-nic-power-off", "win-power-plan-wireless"},
       false,
       std::nullopt},
      {steadyEthernet, G::pcReadiness, K::tweak, false, {"win-eee"}, true, std::nullopt},
      {quickSend, G::advanced, K::tweak, false, {"win-registry-nagle"}, false, std::nullopt},
      {fastInterrupts,
       G::advanced,
       K::tweak,
       false,
       {"win-interrupt-moderation"},
       false,
       std::nullopt},
      {bbr2,
       G::advanced,
       K::tweak,
       false,
       {"win-congestion-control", "win-loopback-large-mtu"},
       false,
       22621},
      {receiveBuffers, G::advanced, K::tweak, false, {"win-receive-buffers"}, false, std::nullopt},
      {flowControl, G::advanced, K::tweak, false, {"win-flow-control"}, false, std::nullopt},
      {sendOffload, G::advanced, K::tweak, false, {"win-lso"}, false, std::nullopt},
      {autoTuning, G::advanced, K::tweak, false, {"win-tcp-autotuning"}, false, std::nullopt},
      {spreadLoad, G::advanced, K::tweak, false, {"win-rss"}, false, std::nullopt},
  };
  return items;
}

const BoostItem& boostItemOf(BoostItemId id) {
  return boostCatalog()[static_cast<std::size_t>(id)];
}

// An item without a stored check follows the catalog, so a changed recommendation also reaches
// users who never departed from it.
bool BoostSettings::isChecked(BoostItemId id) const {
  const auto it = checks.find(id);
  return it == checks.end() ? boostItemOf(id).recommended : it->second;
}

BoostSettings BoostSettings::withCheck(BoostItemId id, bool on) const {
  BoostSettings next = *this;
  // Only departures from the recommendation are stored. The shaper is recommended, so switching it
  // off stores false and switching it on again erases the entry.
  if (on == boostItemOf(id).recommended) {
    next.checks.erase(id);
  } else {
    next.checks[id] = on;
  }
  return next;
}

Json BoostSettings::toJson() const {
  Json map = Json::object();
  for (const auto& [id, on] : checks) map[std::string(boostItemName(id))] = on;
  return Json{{"version", 2}, {"checks", map}, {"autoBoost", autoBoost}};
}

BoostSettings BoostSettings::fromJson(const Json& object) {
  BoostSettings settings;
  if (!object.is_object()) return settings;
  const bool version2 = object.contains("version") && object["version"] == 2;
  if (const auto checks = object.find("checks"); checks != object.end() && checks->is_object()) {
    for (const auto& [name, value] : checks->items()) {
      const auto id = boostItemFromName(name);
      if (!id || !value.is_boolean()) continue;
      // A bbr2 check saved without version 2 is dropped, and the item falls back to its
      // recommendation, which is off.
      if (*id == BoostItemId::bbr2 && !version2) continue;
      settings.checks[*id] = value.get<bool>();
    }
  }
  const auto automatic = object.find("autoBoost");
  settings.autoBoost =
      automatic != object.end() && automatic->is_boolean() && automatic->get<bool>();
  return settings;
}

// A change of 5 or less is noise. Above 5 and below 20 it must also reach 30 percent of the
// earlier rise: 30 to 20 is improved, since 10 is at least 9, but 60 to 45 is noise, since 15 is
// under 18. From 20 on, the size alone decides.
BoostVerdict judgeBoost(double before, double after) {
  const double change = after - before;
  if (std::abs(change) <= 5) return BoostVerdict::withinNoise;
  // An earlier rise of zero or less gives no share to compare with, so there a change below 20 is
  // noise.
  if (std::abs(change) < 20 && (before <= 0 || std::abs(change) < 0.3 * before))
    return BoostVerdict::withinNoise;
  return change >= 0 ? BoostVerdict::worse : BoostVerdict::improved;
}

std::optional<BoostVerdict> BoostRun::verdict() const {
  if (!before || !after) return std::nullopt;
  return judgeBoost(before->riseMs(), after->riseMs());
}

// Asks for more than the verdict does: the rise must fall by at least a third. From 60, a rise of
// 41 afterwards means the shaper did not help, while 40 passes. Below 20 beforehand there was too
// little lag to judge it by.
bool BoostRun::shaperDidNotHelp() const {
  return shaperOn && before && after && before->riseMs() >= 20 &&
         after->riseMs() > before->riseMs() * 2.0 / 3.0;
}

std::vector<BoostItemId> BoostRun::needingAdmin() const {
  std::vector<BoostItemId> ids;
  for (const auto& [id, reason] : skipped) {
    if (reason == BoostSkipReason::needsAdmin) ids.push_back(id);
  }
  return ids;
}

// Needs both readings, so a run measured on one side only yields no proof.
std::optional<BoostProof> BoostProof::ofRun(const BoostRun& run) {
  if (!run.before || !run.after) return std::nullopt;
  return BoostProof{run.at, run.before->riseMs(), run.after->riseMs()};
}

BoostOutcome BoostProof::outcome() const {
  switch (verdict()) {
    case BoostVerdict::worse:
      return BoostOutcome::didNotHelp;
    case BoostVerdict::improved:
      return BoostOutcome::improved;
    case BoostVerdict::withinNoise:
      break;
  }
  // Within noise, the earlier rise decides: 12 to 15 means there was no lag to fix, while 60 to 50
  // means there was lag and it stayed.
  return beforeRiseMs < 20 ? BoostOutcome::noLag : BoostOutcome::didNotHelp;
}

Json BoostProof::toJson() const {
  return Json{{"at", formatIso8601(at.toUtc())},
              {"beforeRiseMs", beforeRiseMs},
              {"afterRiseMs", afterRiseMs}};
}

std::optional<BoostProof> BoostProof::fromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto at = object.find("at");
  if (at == object.end() || !at->is_string()) return std::nullopt;
  const auto time = parseIso8601(at->get<std::string>());
  if (!time) return std::nullopt;
  const auto number = [&object](const char* key) -> std::optional<double> {
    const auto it = object.find(key);
    // A negative rise counts as missing, and one missing rise voids the proof, so no verdict rests
    // on the default zeros.
    if (it == object.end() || !it->is_number() || it->get<double>() < 0) return std::nullopt;
    return it->get<double>();
  };
  const auto before = number("beforeRiseMs");
  const auto after = number("afterRiseMs");
  if (!before || !after) return std::nullopt;
  return BoostProof{*time, *before, *after};
}

// Shortens an error text to its first line with content: leading blanks and line breaks go first,
// so a text that opens with an empty line still yields something. "\n Access   denied \nmore"
// becomes "Access denied". The result holds at most 160 chars.
std::string boostFailureDetail(const std::string& text) {
  std::string first = text;
  const auto trimmedStart = first.find_first_not_of(" \t\r\n");
  first = trimmedStart == std::string::npos ? "" : first.substr(trimmedStart);
  first = first.substr(0, first.find_first_of("\r\n"));
  static const std::regex blanks(R"(\s+)");
  first = std::regex_replace(first, blanks, " ");
  const auto end = first.find_last_not_of(' ');
  first = end == std::string::npos ? "" : first.substr(0, end + 1);
  return first.size() > 160 ? first.substr(0, 160) : first;
}

// The tests run from the most specific to the loosest and the first hit wins, ending in "other".
// The word searches near the end are case-sensitive.
std::string boostFailureCode(const std::string& text) {
  if (text.rfind("not_applied", 0) == 0) return "not_applied";
  // A text that starts with a failure's code ("optimize_rolled_back: …") names it.
  if (const auto colon = text.find(": "); colon != std::string::npos) {
    // A head that is not a known failure code is ignored, so ordinary prose with a colon goes on
    // to the tests below.
    const std::string head = text.substr(0, colon);
    if (hasUserFailureText(head)) return head;
  }
  static const std::regex code("ERR_[A-Z_]+");
  std::smatch match;
  if (std::regex_search(text, match, code)) return match[0].str();
  if (text.find("Helper") != std::string::npos) return "helper";
  if (text.find("speed test") != std::string::npos) return "needs_speed_test";
  return "other";
}

// The closing bracket must follow the digits directly: "(Build 22631)" gives 22631, "(Build
// 22631.1)" gives none.
std::optional<int> windowsBuildOf(const std::string& text) {
  static const std::regex build(R"(\(Build ([0-9]+)\))");
  std::smatch match;
  if (!std::regex_search(text, match, build)) return std::nullopt;
  try {
    // The pattern admits digits without limit, and stoi throws when the number does not fit an
    // int; that too answers none.
    return std::stoi(match[1].str());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace lanternwick
