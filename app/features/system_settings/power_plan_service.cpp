/*
 * Drives powercfg.exe to move Windows to a faster power plan, write a few processor and USB values
 * into it, and undo both. Enabling switches the plan and then captures and writes the values;
 * disabling goes the other way round, because SCHEME_CURRENT means whichever plan is active at
 * that moment. The remembered plan is mirrored in a small JSON file and survives a restart. The
 * captured values live in memory and come back after a restart through adoptCpuSnapshot.
 */
#include "app/features/system_settings/power_plan_service.h"

#include "app/core/text.h"

#include <cctype>
#include <regex>

namespace lanternwick {

namespace {

// Written in lower case, because plan ids are lower-cased before they are compared with these.
const std::string kBalancedGuid = "381b4222-f694-41f0-9685-ff5bb260df2e";
const std::string kHighPerformanceGuid = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
const std::string kUltimateGuid = "e9a42b02-d5df-448d-aa00-03f14749eb61";

// Used in two ways: a search finds the id inside a line of output, a full match demands that a
// remembered text is an id and nothing else before it goes to powercfg.
const std::regex& powerGuidPattern() {
  static const std::regex pattern(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  return pattern;
}

}  // namespace

// Each row holds a name, subgroup, setting, value for the game and fallback value. The name is the
// key in snapshots, so renaming it orphans values saved earlier. For minProcessorState 100 is
// written, and 5 goes back if nothing was captured.
const std::vector<CpuPowerSetting>& cpuPowerSettings() {
  static const std::vector<CpuPowerSetting> settings = {
      {"idleDisable", "SUB_PROCESSOR", "IDLEDISABLE", 1, 0},
      {"minProcessorState", "SUB_PROCESSOR", "PROCTHROTTLEMIN", 100, 5},
      {"usbSelectiveSuspend", "2a737441-1930-4402-8d77-b2bebba308a3",
       "48e6b7a6-50f5-4782-a5d4-53bb8f07e226", 0, 1},
  };
  return settings;
}

Json CpuPowerSnapshot::toJson() const {
  Json object = Json::object();
  for (const auto& [name, value] : values) object[name] = value;
  return Json{{"values", object}};
}

// A wrong shape gives an empty snapshot instead of an error, and a value that is not an integer is
// skipped by itself.
CpuPowerSnapshot CpuPowerSnapshot::fromJson(const Json& value) {
  CpuPowerSnapshot snapshot;
  if (!value.is_object()) return snapshot;
  const auto values = value.find("values");
  if (values == value.end() || !values->is_object()) return snapshot;
  for (const auto& [name, item] : values->items()) {
    if (item.is_number_integer()) snapshot.values[name] = item.get<long long>();
  }
  return snapshot;
}

std::string PowerPlanInfo::text() const {
  return name + " (" + guid + ")" + (isActive ? " *" : "");
}

// A line ending in "381b4222-f694-41f0-9685-ff5bb260df2e (Balanced) *" gives that id, the name
// Balanced and an active plan. Without a name in parentheses the known ids supply one. Without an
// id the guid stays empty, which callers read as "plan not known".
PowerPlanInfo parsePowerSchemeLine(const std::string& line, bool active) {
  PowerPlanInfo info;
  std::smatch match;
  if (std::regex_search(line, match, powerGuidPattern())) info.guid = match[0].str();
  static const std::regex named(R"(\((.+?)\))");
  if (std::regex_search(line, match, named)) {
    info.name = match[1].str();
  } else {
    const std::string lower = text::asciiLower(info.guid);
    info.name = lower == kBalancedGuid                            ? "Balanced"
                : lower == kHighPerformanceGuid                   ? "High Performance"
                : lower == "a1841308-3541-4fab-bc81-f71556f20b4a" ? "Power Saver"
                : lower == kUltimateGuid                          ? "Ultimate Performance"
                                                                  : "Unknown";
  }
  // powercfg /list marks the active plan with a star at the end of its line.
  static const std::regex starred(R"(\*\s*$)");
  info.isActive = active || std::regex_search(line, starred);
  return info;
}

// Reads the value used on mains power: "Current AC Power Setting Index: 0x00000064" gives 100.
std::optional<long long> parseAcSettingIndex(const std::string& output) {
  static const std::regex labelled(R"(Current AC Power Setting Index:\s*0x([0-9a-fA-F]+))");
  std::smatch match;
  // The labelled pattern sets no limit on the digits, so std::stoll can throw for a number too
  // large; that counts as unreadable.
  try {
    if (std::regex_search(output, match, labelled)) return std::stoll(match[1].str(), nullptr, 16);
    // The label is translated on a Windows in another language, so the position decides there. The
    // output ends with the mains value and then the battery value: from 0x00000000, 0x00000064,
    // 0x00000001, 0x00000032, 0x00000005 the last but one is taken, 0x32 or 50.
    static const std::regex hex(R"(0x([0-9a-fA-F]{1,8})\b)");
    std::vector<std::string> groups;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), hex);
         it != std::sregex_iterator(); ++it) {
      groups.push_back((*it)[1].str());
    }
    if (groups.size() < 2) return std::nullopt;
    return std::stoll(groups[groups.size() - 2], nullptr, 16);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

PowerPlanService::PowerPlanService(DesktopCommandRunner& runner, std::filesystem::path folder)
    : runner_(runner), file_(folder / "gaming-power-plan.json") {
  // A remembered id means an earlier run did not put the plan back. Starting as switched lets
  // disableGamingMode do so, and keeps the next switch from remembering the gaming plan.
  if (const auto saved = file_.readJsonObject()) {
    const auto guid = saved->find("previousPlanGuid");
    if (guid != saved->end() && guid->is_string() &&
        std::regex_match(guid->get<std::string>(), powerGuidPattern())) {
      previousPlanGuid_ = guid->get<std::string>();
      planSwitched_ = true;
    }
  }
}

// With nothing to remember it writes an empty object, so the next start finds no plan to put back.
void PowerPlanService::saveRemembered() const {
  const Json object = planSwitched_ && previousPlanGuid_
                          ? Json{{"previousPlanGuid", *previousPlanGuid_}}
                          : Json::object();
  // A failed write only forgets the plan; the next switch remembers it again.
  static_cast<void>(file_.writeBlocking(object.dump()));
}

QCoro::Task<DesktopCommandResult> PowerPlanService::powercfg(std::vector<std::string> arguments) {
  co_return co_await runner_.run("powercfg.exe", std::move(arguments), kPowercfgTimeout);
}

// Setting cpuWritten_ makes disableGamingMode restore these values although this instance wrote
// none. An empty or malformed snapshot changes nothing.
void PowerPlanService::adoptCpuSnapshot(const std::optional<Json>& snapshot) {
  if (!snapshot) return;
  auto parsed = CpuPowerSnapshot::fromJson(*snapshot);
  if (parsed.isEmpty()) return;
  snapshot_ = std::move(parsed);
  cpuWritten_ = true;
}

QCoro::Task<void> PowerPlanService::enableGamingMode() {
  // The plan comes first: the values go into SCHEME_CURRENT and would otherwise land in the user's
  // own plan.
  co_await switchToHighPerformance();
  co_await applyCpuOptimizations();
}

QCoro::Task<void> PowerPlanService::disableGamingMode() {
  // The processor values go back while the gaming plan is still active.
  if (cpuWritten_) co_await restoreCpuDefaults();
  if (planSwitched_) co_await restoreOriginalPlan();
}

QCoro::Task<PowerPlanInfo> PowerPlanService::getCurrentPlan() {
  std::vector<std::string> arguments{"/getactivescheme"};
  const auto result = co_await powercfg(std::move(arguments));
  const std::string out = text::trimmed(result.stdoutText, text::kBlanksAndLineEnds);
  if (result.exitCode != 0 || out.empty()) co_return PowerPlanInfo{"", "Unknown", false};
  co_return parsePowerSchemeLine(out, true);
}

QCoro::Task<std::vector<PowerPlanInfo>> PowerPlanService::listAvailablePlans() {
  std::vector<std::string> arguments{"/list"};
  const auto result = co_await powercfg(std::move(arguments));
  std::vector<PowerPlanInfo> plans;
  const std::string out = text::trimmed(result.stdoutText, text::kBlanksAndLineEnds);
  if (result.exitCode != 0 || out.empty()) co_return plans;
  std::size_t start = 0;
  while (start <= out.size()) {
    const auto end = out.find('\n', start);
    const std::string line =
        text::trimmed(out.substr(start, end == std::string::npos ? std::string::npos : end - start),
                      text::kBlanksAndLineEnds);
    // Headings and blank lines carry no id and drop out here.
    if (std::regex_search(line, powerGuidPattern()))
      plans.push_back(parsePowerSchemeLine(line, false));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  co_return plans;
}

QCoro::Task<void> PowerPlanService::switchToHighPerformance() {
  const PowerPlanInfo current = co_await getCurrentPlan();
  const auto plans = co_await listAvailablePlans();
  // Ultimate is chosen only when the list shows it, as Windows does not offer it on all machines.
  std::string target = kHighPerformanceGuid;
  for (const auto& plan : plans) {
    if (text::asciiLower(plan.guid) == kUltimateGuid) target = kUltimateGuid;
  }
  if (!current.guid.empty() && text::asciiLower(current.guid) == target)
    co_return;  // nothing to switch
  // Only the user's own plan is remembered, and only the first time: the plan this service
  // switched to (a second session, a crash mid-session) is never taken for it, since the
  // switch is remembered on disk. A user on High Performance with Ultimate available is moved
  // to Ultimate, and High Performance is what goes back afterwards.
  if (!planSwitched_) {
    // Without the current id there would be nothing to go back to, so the plan is left alone.
    if (current.guid.empty()) co_return;
    previousPlanGuid_ = current.guid;
  }
  std::vector<std::string> arguments{"/setactive", target};
  co_await powercfg(std::move(arguments));
  // Set before saving, because saveRemembered writes the id only while this flag is set.
  planSwitched_ = true;
  saveRemembered();
}

QCoro::Task<void> PowerPlanService::applyCpuOptimizations() {
  // A snapshot already held is kept. Capturing again after the values were written would take the
  // gaming values for the user's.
  if (!snapshot_) {
    auto captured = co_await captureCpuSettings();
    if (!captured.isEmpty()) snapshot_ = std::move(captured);
  }
  for (const auto& setting : cpuPowerSettings()) {
    std::vector<std::string> arguments{"/setacvalueindex", "SCHEME_CURRENT", setting.subgroup,
                                       setting.setting, std::to_string(setting.appliedValue)};
    co_await powercfg(std::move(arguments));
  }
  // Activating the current plan again makes Windows take up the values just written.
  std::vector<std::string> activate{"/setactive", "SCHEME_CURRENT"};
  co_await powercfg(std::move(activate));
  cpuWritten_ = true;
}

// A setting that cannot be read is left out, and the restore then uses its fallback value.
QCoro::Task<CpuPowerSnapshot> PowerPlanService::captureCpuSettings() {
  CpuPowerSnapshot snapshot;
  for (const auto& setting : cpuPowerSettings()) {
    const auto value = co_await readCpuSetting(setting);
    if (value) snapshot.values[setting.name] = *value;
  }
  co_return snapshot;
}

QCoro::Task<std::optional<long long>> PowerPlanService::readCpuSetting(CpuPowerSetting setting) {
  std::vector<std::string> arguments{"/q", "SCHEME_CURRENT", setting.subgroup, setting.setting};
  const auto result = co_await powercfg(std::move(arguments));
  if (result.exitCode != 0) co_return std::nullopt;
  co_return parseAcSettingIndex(result.stdoutText);
}

QCoro::Task<bool> PowerPlanService::restoreCpuDefaults() {
  for (const auto& setting : cpuPowerSettings()) {
    long long value = setting.defaultValue;
    // Presence decides, not the value, so a captured 0 goes back as 0. A captured
    // minProcessorState of 20 gives 20; without one it is 5.
    if (snapshot_ && snapshot_->values.contains(setting.name))
      value = snapshot_->values.at(setting.name);
    std::vector<std::string> arguments{"/setacvalueindex", "SCHEME_CURRENT", setting.subgroup,
                                       setting.setting, std::to_string(value)};
    co_await powercfg(std::move(arguments));
  }
  std::vector<std::string> activate{"/setactive", "SCHEME_CURRENT"};
  co_await powercfg(std::move(activate));
  // Noted before the reset, since the result tells whether captured values were there or just the
  // fallbacks were used.
  const bool hadSnapshot = snapshot_ && !snapshot_->isEmpty();
  // Cleared so that the next session captures afresh.
  snapshot_.reset();
  cpuWritten_ = false;
  co_return hadSnapshot;
}

QCoro::Task<void> PowerPlanService::restoreOriginalPlan() {
  // With no remembered plan, Balanced is the one to go back to.
  const std::string guid = previousPlanGuid_.value_or(kBalancedGuid);
  if (std::regex_match(guid, powerGuidPattern())) {
    std::vector<std::string> arguments{"/setactive", guid};
    co_await powercfg(std::move(arguments));
  }
  planSwitched_ = false;
  previousPlanGuid_.reset();
  saveRemembered();
}

}  // namespace lanternwick
