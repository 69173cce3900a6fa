/*
 * Declares the data that passes through a Boost run: catalog items and the user's checks become
 * plan entries, a run records what happened to them, and a proof keeps its two lag rises. The
 * structs are plain values, and changes to the settings are made on a copy.
 */
#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/diagnostics/upload_lag_check.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// The values index the name table and the catalog in boost_models.cpp, so a new item needs an
// entry at the same position in both.
enum class BoostItemId {
  shaper,
  quietUpdates,
  uploadHogs,
  gameMode,
  awakeAdapter,
  steadyEthernet,
  quickSend,
  fastInterrupts,
  bbr2,
  receiveBuffers,
  flowControl,
  sendOffload,
  autoTuning,
  spreadLoad,
};
enum class BoostGroup { lagFixes, pcReadiness, advanced };
enum class BoostItemKind { shaper, shaperCaps, tweak };
// Indexes the skip codes in boost_models.cpp; keep both in the same order.
enum class BoostSkipReason {
  alreadySet,
  needsAdmin,
  needsHelper,
  needsSpeedTest,
  storeBuild,
  writesDisabled,
  notWired,
  needsNewerWindows,
  notOnThisPc,
  noApps,
};
enum class BoostPhase { idle, measuringBefore, applying, measuringAfter, undoing };
enum class BoostVerdict { improved, withinNoise, worse };
enum class BoostOutcome { improved, noLag, didNotHelp };

std::string_view boostItemName(BoostItemId id);
std::optional<BoostItemId> boostItemFromName(std::string_view name);
std::string_view boostSkipCode(BoostSkipReason reason);
std::string_view boostVerdictCode(BoostVerdict verdict);

struct BoostItem {
  BoostItemId id;
  BoostGroup group;
  BoostItemKind kind;
  bool recommended;
  std::vector<std::string> settingIds;
  bool wiredOnly;
  std::optional<int> minWindowsBuild;
};

const std::vector<BoostItem>& boostCatalog();
const BoostItem& boostItemOf(BoostItemId id);

struct BoostSettings {
  // Holds only the items whose check differs from the recommendation when filled through
  // withCheck; read it through isChecked.
  std::map<BoostItemId, bool> checks;
  bool autoBoost = false;

  bool isChecked(BoostItemId id) const;
  BoostSettings withCheck(BoostItemId id, bool on) const;
  Json toJson() const;
  static BoostSettings fromJson(const Json& object);
};

struct BoostPlanEntry {
  BoostItem item;
  bool checked = false;
  std::optional<BoostSkipReason> skipReason;
};

BoostVerdict judgeBoost(double beforeRiseMs, double afterRiseMs);

struct BoostRun {
  DateTime at;
  std::vector<BoostItemId> applied;
  std::map<BoostItemId, std::string> failed;
  std::map<BoostItemId, BoostSkipReason> skipped;
  // Empty when there is no reading from before the run; without both readings there is no verdict
  // and no proof.
  std::optional<UploadLagReading> before;
  std::optional<UploadLagReading> after;
  bool shaperOn = false;
  bool automatic = false;

  std::optional<BoostVerdict> verdict() const;
  bool shaperDidNotHelp() const;
  std::vector<BoostItemId> needingAdmin() const;
};

struct BoostProof {
  DateTime at;
  double beforeRiseMs = 0;
  double afterRiseMs = 0;

  static std::optional<BoostProof> ofRun(const BoostRun& run);
  // Computed, not stored, so a saved proof is judged by the current thresholds.
  BoostVerdict verdict() const { return judgeBoost(beforeRiseMs, afterRiseMs); }
  BoostOutcome outcome() const;
  Json toJson() const;
  static std::optional<BoostProof> fromJson(const Json& object);
};

// The result of one apply of Windows settings for Boost.
struct TweakAttempt {
  std::optional<std::string> error;
  // The ids a second attempt can leave out, which lets the remaining settings still go through.
  std::set<std::string> failedIds;
  std::vector<std::string> notApplied;
};

std::string boostFailureDetail(const std::string& text);
std::string boostFailureCode(const std::string& text);
std::optional<int> windowsBuildOf(const std::string& text);

}  // namespace lanternwick
