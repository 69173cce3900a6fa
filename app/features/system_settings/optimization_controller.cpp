// The guarded change of Windows settings: recommendations, detection and status, the restore
// point, apply, connection check and rollback, the ledger entries of what really changed, and
// the import of a restore point an earlier version left.
#include "app/features/system_settings/optimization_controller.h"

#include "app/core/text.h"
#include "app/features/system_settings/boost_models.h"
#include "app/features/system_settings/optimizer_catalog.h"
#include "app/features/system_settings/os_settings_models.h"

#include <QElapsedTimer>

#include <algorithm>
#include <set>

namespace lanternwick {
namespace {

// Joins at most limit items with commas and drops the rest without a mark. With sortUnique, the
// items b, a, b become "a,b"; without it, order and repeats stay. The list is taken by value, so
// sorting leaves the caller's copy alone.
std::string optimizerJoinFirst(std::vector<std::string> items, std::size_t limit, bool sortUnique) {
  if (sortUnique) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
  }
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i > 0) out += ",";
    out += items[i];
  }
  return out;
}

// Rethrowing is the way to reach the exception behind the pointer. The pointer must not be null,
// which callers check first; an exception not derived from std::exception gives an empty list.
std::vector<std::string> optimizerCodesOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return failureCauseCodes(e);
  } catch (...) {
  }
  return {};
}

std::vector<std::string> optimizerSettingsOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return failureSettingIds(e);
  } catch (...) {
  }
  return {};
}

// Builds the text depth first: each cause's message and its own details come before the command,
// exit code and output of this error. A cause without diagnostics still adds the fallback
// sentence, so the recursion never returns empty text.
std::string optimizerDetailsOf(const CommandExecutionException& error) {
  std::vector<std::string> lines;
  for (const auto& cause : error.causes) {
    lines.push_back(cause.message());
    lines.push_back(optimizerDetailsOf(cause));
  }
  if (error.command && !error.command->empty()) lines.push_back("Command: " + *error.command);
  if (error.exitCode) lines.push_back("Exit code: " + std::to_string(*error.exitCode));
  if (error.stderrText && !text::trimmed(*error.stderrText, text::kBlanksAndLineEnds).empty()) {
    lines.push_back("stderr: " + text::trimmed(*error.stderrText, text::kBlanksAndLineEnds));
  }
  if (error.stdoutText && !text::trimmed(*error.stdoutText, text::kBlanksAndLineEnds).empty()) {
    lines.push_back("stdout: " + text::trimmed(*error.stdoutText, text::kBlanksAndLineEnds));
  }
  if (lines.empty()) return "Command failed before diagnostic output was captured.";
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

Json optimizerNagleJson(const NagleEntry& entry) {
  return Json{{"id", entry.id}, {"ack", entry.ack}, {"nodelay", entry.nodelay}};
}

}  // namespace

// The last case leaves the switch and shares the final return, so a blocker added to the enum
// without its own case would be reported as missing elevation. optimizeNow compares against this
// elevation code by its text, so the two must change together.
std::string_view optimizationBlockerCode(OptimizationBlocker blocker) {
  switch (blocker) {
    case OptimizationBlocker::platformUnsupported:
      return "ERR_PLATFORM";
    case OptimizationBlocker::consentMissing:
      return "ERR_CONSENT_REQUIRED";
    case OptimizationBlocker::notElevated:
      break;
  }
  return "ERR_NOT_ELEVATED";
}

std::string_view optimizationBlockerReason(OptimizationBlocker blocker) {
  switch (blocker) {
    case OptimizationBlocker::platformUnsupported:
      return "platform_unsupported";
    case OptimizationBlocker::consentMissing:
      return "consent_missing";
    case OptimizationBlocker::notElevated:
      break;
  }
  return "not_elevated";
}

Json detectedStateNames(const CaptureMap& detected) {
  Json out = Json::object();
  for (const auto& [id, setting] : detected) out[id] = std::string(settingStateName(setting.value));
  return out;
}

// Only a command failure carries structured details. Any other exception gets the fixed sentence,
// so the caller always has some text to store.
std::string OptimizationController::errorDetails(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CommandExecutionException& e) {
    return optimizerDetailsOf(e);
  } catch (...) {
  }
  return "No structured diagnostics available for this error type.";
}

std::string OptimizationController::profileName() const {
  return std::string(profileTypeName(hooks_.selectedProfile()));
}

QCoro::Task<void> OptimizationController::fetchRecommendations() {
  try {
    OsSettingsResponse response = co_await recommendationsApi_.fetchSettingsRecommendations();
    // Both lists are replaced only after the request succeeded, so a failed refresh keeps the rows
    // and profiles from before and is merely reported.
    profiles_ = std::move(response.profiles);
    recommendations_ = std::move(response.recommendations);
  } catch (...) {
    hooks_.reportError(std::current_exception(), Json{{"operation", "fetch_recommendations"}});
  }
  // The stand-by profiles have no setting ids, and for the named ones activeRecommendations reads
  // that as all rows. This also covers a successful response that brought no profiles.
  if (profiles_.empty()) {
    for (ProfileType type : {ProfileType::gaming, ProfileType::streaming, ProfileType::defaults,
                             ProfileType::custom}) {
      profiles_.push_back(SettingsProfile{type, {}});
    }
  }
}

// Narrows the fetched rows to the selected profile and keeps their order. An id without a fetched
// row has no effect.
std::vector<SettingRecommendation> OptimizationController::activeRecommendations() const {
  const ProfileType selected = hooks_.selectedProfile();
  std::set<std::string> ids;
  bool all = false;
  // An empty custom choice means no rows at all, unlike an empty named profile, which means every
  // row.
  if (selected == ProfileType::custom) {
    const auto custom = hooks_.customSettingIds();
    ids.insert(custom.begin(), custom.end());
  } else {
    const auto profile = std::find_if(profiles_.begin(), profiles_.end(),
                                      [selected](const auto& p) { return p.type == selected; });
    if (profile == profiles_.end() || profile->settingIds.empty()) {
      all = true;
    } else {
      ids.insert(profile->settingIds.begin(), profile->settingIds.end());
    }
  }
  std::vector<SettingRecommendation> out;
  for (const auto& row : recommendations_) {
    if (all || ids.count(row.id)) out.push_back(row);
  }
  return out;
}

void OptimizationController::recomputeStatus() {
  // Without recommendations or without readings there is nothing to compare, and claiming either
  // result would be a guess.
  if (recommendations_.empty() || detectedSettings_.empty()) {
    status_ = OptimizationStatus::unknown;
    return;
  }
  bool anyKnown = false;
  bool differs = false;
  for (const auto& row : activeRecommendations()) {
    const auto found = detectedSettings_.find(row.id);
    const SettingState state =
        found == detectedSettings_.end() ? SettingState::unknown : found->second.value;
    // A setting that could not be read counts neither for nor against. With five rows, three
    // unknown and two as recommended, the status is optimized; one known difference makes it
    // notOptimized, and five unknown rows leave it unknown.
    if (state == SettingState::unknown) continue;
    anyKnown = true;
    if (state != row.recommendedState) differs = true;
  }
  status_ = !anyKnown
                ? OptimizationStatus::unknown
                : (differs ? OptimizationStatus::notOptimized : OptimizationStatus::optimized);
}

QCoro::Task<void> OptimizationController::detectCurrentSettings() {
  if (hooks_.windowsTarget()) {
    // The whole map is replaced, so readings of settings no longer recommended do not linger. The
    // recommendations must therefore be loaded before this call.
    detectedSettings_ = co_await commands_.detectSettings(recommendations_);
  } else if (onMacos()) {
    // The macOS path ends here and does not pass through the reconcile and notify below.
    co_await detectMacosSettings();
    co_return;
  }
  reconcileChanges();
  notify();
}

void OptimizationController::reconcileChanges() {
  std::map<std::string, std::string> detected;
  for (const auto& [id, setting] : detectedSettings_) {
    // Only captured readings are handed over, since an uncaptured one says nothing about the
    // present value. The "win:" prefix must match the one used when changes are recorded, or the
    // ledger entry would not be found.
    if (setting.captured) detected["win:" + id] = setting.rawValue;
  }
  // The macOS values go in under the keys they are already stored with, without a prefix.
  for (const auto& [key, value] : macosFixValues_) detected[key] = value;
  changes_->reconcile(detected);
}

QCoro::Task<void> OptimizationController::loadBackupAvailability() {
  if (!hooks_.windowsTarget()) co_return;
  try {
    // If the check throws, the flag keeps its earlier value and the failure stays silent.
    backupAvailable_ = backup_.hasBackup();
  } catch (...) {
  }
}

// Turns a restore point on disk into ledger entries, at most once per controller. Detection has to
// run first: an id without a captured present reading is skipped, and a later call does not try
// again.
QCoro::Task<void> OptimizationController::importEarlierBackup() {
  // An unloaded ledger returns before importDone_ is set, so a call after loading can still do the
  // import.
  if (importDone_ || !changes_->loaded()) co_return;
  importDone_ = true;
  if (!changes_->takeLegacyImportPending()) co_return;
  if (!hooks_.windowsTarget()) co_return;
  std::optional<SettingsBackup> backup;
  try {
    backup = backup_.loadBackup();
  } catch (...) {
    co_return;
  }
  if (!backup || backup->isEmpty()) co_return;
  std::vector<std::string> order;
  std::map<std::string, std::vector<Json>> maps;
  // The backup itself comes first, followed by its nested layers. The pointers refer into the
  // local backup, which must not be changed while they are in use.
  std::vector<const SettingsBackup*> layers{&*backup};
  for (const auto& layer : backup->layers) layers.push_back(&layer);
  for (const SettingsBackup* layer : layers) {
    for (const auto& [id, value] : layer->values) {
      Json point{{"value", value}};
      if (const auto target = layer->targetIds.find(id); target != layer->targetIds.end()) {
        point["targetId"] = target->second;
      }
      if (const auto entries = layer->interfaces.find(id); entries != layer->interfaces.end()) {
        Json list = Json::array();
        for (const auto& entry : entries->second) list.push_back(optimizerNagleJson(entry));
        point["interfaces"] = std::move(list);
      }
      // order remembers the ids as they were first met, and maps gathers one restore point per
      // layer for each. An id found in two layers thus gives one ledger entry with two points.
      if (!maps.count(id)) order.push_back(id);
      maps[id].push_back(std::move(point));
    }
  }
  for (const auto& id : order) {
    std::optional<std::string> before;
    // The original value comes from the outermost backup if it has one, otherwise from the first
    // layer that mentions the id, provided that value is text.
    if (const auto own = backup->values.find(id); own != backup->values.end()) {
      before = own->second;
    } else if (maps[id].front()["value"].is_string()) {
      before = maps[id].front()["value"].get<std::string>();
    }
    const auto current = detectedSettings_.find(id);
    if (current == detectedSettings_.end() || !current->second.captured || !before) continue;
    // A setting that already has its original value needs no undo. Case and surrounding blanks are
    // ignored, so "Enabled " and "enabled" count as equal.
    if (text::trimmedLower(*before, text::kBlanksAndLineEnds) ==
        text::trimmedLower(current->second.rawValue, text::kBlanksAndLineEnds))
      continue;
    // What a salvaged record still holds is kept as it is; the restore point fills the gaps.
    if (changes_->ledger().findLive("win:" + id) != nullptr) continue;
    changes_->record("win:" + id, ChangeKind::persistent, ChangeEntrySource::earlierVersion,
                     current->second.rawValue, before, true, maps[id]);
  }
}

// Reports the first obstacle and throws, or returns quietly when changes are allowed. Platform and
// consent are tested before elevation, so the elevation state is refreshed only when it can decide
// the result.
QCoro::Task<void> OptimizationController::requireUnlocked(std::string source) {
  std::optional<OptimizationBlocker> blocker;
  std::string message;
  if (!hooks_.windowsTarget()) {
    blocker = OptimizationBlocker::platformUnsupported;
    message = hooks_.platformMessage();
  } else if (!hooks_.firstUseAccepted()) {
    blocker = OptimizationBlocker::consentMissing;
    message = "Accept the first-use warning before applying changes.";
  } else {
    const bool elevated = co_await hooks_.refreshElevation();
    if (!elevated) {
      blocker = OptimizationBlocker::notElevated;
      message =
          "Administrator privileges are required. Relaunch Lanternwick as administrator to apply "
          "changes.";
    }
  }
  if (!blocker) co_return;
  // The telemetry event goes out before the throw, so a blocked attempt is counted whatever the
  // caller does with the exception.
  hooks_.telemetry(
      "optimization.blocked",
      Json{{"reason", std::string(optimizationBlockerReason(*blocker))}, {"source", source}},
      "warning");
  throw CommandExecutionException(std::nullopt, std::string(optimizationBlockerCode(*blocker)),
                                  message);
}

// Cuts the selection down to the rows whose present value could be read, since a setting without a
// known original could not be put back. With ten rows selected and eight readable, two ids go to
// skippedUnreadable_.
void OptimizationController::keepCapturable(std::vector<SettingRecommendation>& selection,
                                            const CaptureMap& capture) {
  const auto readable = commands_.capturableRows(selection, capture);
  // Both lists describe a single run, so results of an earlier run are cleared before this one
  // adds its own.
  notApplied_.clear();
  skippedUnreadable_.clear();
  for (const auto& row : selection) {
    const bool kept = std::any_of(readable.begin(), readable.end(),
                                  [&row](const auto& r) { return r.id == row.id; });
    if (!kept) skippedUnreadable_.push_back(row.id);
  }
  // This throws ahead of the restore point and the intents, and the message still counts the full
  // selection because it is replaced only afterwards.
  if (readable.empty()) {
    throw CommandExecutionException(
        std::nullopt, "ERR_BACKUP_UNREADABLE",
        "None of the " + std::to_string(selection.size()) +
            " settings could be read on this machine. No settings were changed.");
  }
  // The caller's list itself is changed, so the backup, apply and rollback steps that share it
  // work on the same rows.
  selection = readable;
}

QCoro::Task<OptimizationOutcome> OptimizationController::runGuarded(
    OptimizationGuard::Step capture, OptimizationGuard::Step apply,
    OptimizationGuard::Step rollback) {
  OptimizationGuard::Check connectivity = [this]() { return hooks_.connectionSurvived(); };
  // Monitoring stays suspended for the whole guarded run, including a rollback, and has to be
  // resumed on both ways out. Without the handler, an exception would leave it off.
  hooks_.suspendMonitoring();
  OptimizationOutcome outcome;
  try {
    outcome = co_await guard_.run(std::move(capture), std::move(apply), std::move(rollback),
                                  std::move(connectivity));
  } catch (...) {
    hooks_.resumeMonitoring();
    throw;
  }
  hooks_.resumeMonitoring();
  co_return outcome;
}

// Restores every layer even if an earlier one fails, then throws a single error that names all
// failures. Stopping at the first would leave settings changed that could still be put back.
QCoro::Task<void> OptimizationController::restoreFromBackup(SettingsBackup backup) {
  if (backup.isEmpty()) throw std::runtime_error("No readable pre-change settings backup exists.");
  // The backup's own values are restored first and the nested layers after them, in their stored
  // order.
  std::vector<SettingsBackup> layers{backup};
  for (const auto& layer : backup.layers) layers.push_back(layer);
  std::vector<std::exception_ptr> failures;
  for (const auto& layer : layers) {
    std::vector<std::string> ids;
    for (const auto& [id, value] : layer.values) ids.push_back(id);
    // A setting may have only interface entries and no plain value. Its id is added here, and the
    // check against values keeps an id that has both from being listed twice.
    for (const auto& [id, entries] : layer.interfaces) {
      if (!layer.values.count(id)) ids.push_back(id);
    }
    std::vector<SettingRecommendation> rows;
    for (const auto& id : ids) rows.push_back(settingRow(id));
    try {
      co_await commands_.restoreRecommendations(rows, layer.values, layer.interfaces,
                                                layer.targetIds);
    } catch (...) {
      // Collecting the failure instead of rethrowing lets the loop go on to the next layer.
      failures.push_back(std::current_exception());
    }
  }
  if (failures.empty()) co_return;
  std::string text = "Some saved settings could not be restored: ";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) text += "; ";
    text += failureText(failures[i]);
  }
  // The combined error is preferred when one can be built from the failures; otherwise the joined
  // text is thrown alone.
  if (auto combined = combineRestoreFailures(failures, text)) throw *combined;
  throw std::runtime_error(text);
}

std::vector<Json> OptimizationController::restorePointsFromCapture(
    const SettingRecommendation& recommendation, const CaptureMap& capture) const {
  // Uses the same snapshot function as the rollback step, so the undo data in the ledger and the
  // data for an immediate rollback come from one source.
  const SettingsBackup snapshot = SettingsBackupService::snapshotOf({recommendation}, capture);
  const auto value = snapshot.values.find(recommendation.id);
  // Without a value in the snapshot there is no restore point, so the result is empty rather than
  // a point with a hole in it.
  if (value == snapshot.values.end()) return {};
  Json point{{"value", value->second}};
  if (const auto target = snapshot.targetIds.find(recommendation.id);
      target != snapshot.targetIds.end()) {
    point["targetId"] = target->second;
  }
  if (const auto entries = snapshot.interfaces.find(recommendation.id);
      entries != snapshot.interfaces.end()) {
    Json list = Json::array();
    for (const auto& entry : entries->second) list.push_back(optimizerNagleJson(entry));
    point["interfaces"] = std::move(list);
  }
  return {point};
}

// Any trigger other than the two named here counts as the optimizer. optimizeNow fills in
// "ai_host_fix" when it gets no trigger, so such a run is filed under aiDoctor.
static ChangeEntrySource optimizerChangeSource(const std::string& trigger) {
  return trigger == "boost"         ? ChangeEntrySource::boost
         : trigger == "ai_host_fix" ? ChangeEntrySource::aiDoctor
                                    : ChangeEntrySource::optimizer;
}

QCoro::Task<void> OptimizationController::writeIntents(
    const std::vector<SettingRecommendation>& selection, const CaptureMap& capture,
    const std::string& trigger) {
  // Each original value is on the disk before the computer is touched: a run cut short at any
  // later step leaves an entry whose undo is offered at the next start.
  for (const auto& row : selection) {
    const auto captured = capture.find(row.id);
    // A row without a captured original has nothing to undo to and gets no intent.
    if (captured == capture.end() || !captured->second.captured) continue;
    // The new value is passed as empty because it is not known before the apply step; the captured
    // value goes in as the original.
    const bool written = co_await changes_->recordIntent(
        "win:" + row.id, ChangeKind::persistent, optimizerChangeSource(trigger), std::nullopt,
        captured->second.rawValue, true, restorePointsFromCapture(row, capture));
    // Throwing here ends the capture step, which stands before the apply step, so no setting is
    // changed without a written undo.
    if (!written) {
      throw std::runtime_error(
          "The record of changes could not be written, so nothing was changed.");
    }
  }
}

void OptimizationController::settleIntents(const std::vector<SettingRecommendation>& selection) {
  // What was recorded completed its intent; what is still pending did not change.
  for (const auto& row : selection) changes_->abandonIntent("win:" + row.id);
}

// Records what differs between the capture and the fresh detection, not what was requested.
// detectedSettings_ must therefore be read again after the apply step and before this call.
void OptimizationController::recordWindowsChanges(
    const std::vector<SettingRecommendation>& selection, const CaptureMap& capture,
    const std::string& trigger) {
  const ChangeEntrySource source = optimizerChangeSource(trigger);
  for (const auto& row : selection) {
    if (std::find(notApplied_.begin(), notApplied_.end(), row.id) != notApplied_.end()) continue;
    const auto captured = capture.find(row.id);
    if (captured == capture.end() || !captured->second.captured) continue;
    std::optional<std::string> current;
    if (const auto now = detectedSettings_.find(row.id); now != detectedSettings_.end()) {
      current = now->second.rawValue;
    }
    // A value equal to the original apart from case and outer blanks is no change and gets no
    // entry. A row with no fresh reading is still recorded, with its current value left empty.
    if (current && text::trimmedLower(*current, text::kBlanksAndLineEnds) ==
                       text::trimmedLower(captured->second.rawValue, text::kBlanksAndLineEnds)) {
      continue;
    }
    changes_->record("win:" + row.id, ChangeKind::persistent, source, current,
                     captured->second.rawValue, true, restorePointsFromCapture(row, capture));
  }
}

void OptimizationController::reportNotApplied(const OptimizationOutcome& outcome) {
  // With neither a rollback trigger nor a rollback failure, the run ended before anything had to
  // be put back, so it is reported as a failed backup without the two rollback fields.
  const bool backupFailed = !outcome.trigger && !outcome.rollbackFailureMessage;
  Json properties = Json::object();
  if (!backupFailed) {
    properties["trigger"] =
        outcome.trigger == RollbackTrigger::connectivityLost ? "connectivityLost" : "applyFailed";
    properties["rollbackFailed"] = outcome.rollbackFailureMessage.has_value();
  }
  properties["skippedUnreadable"] = skippedUnreadable_.size();
  // Id and code lists are cut to 12 entries to keep the event small. The count beside them is not
  // cut, so 20 unreadable settings show as 20 with 12 named.
  if (!skippedUnreadable_.empty()) {
    properties["unreadable"] = optimizerJoinFirst(skippedUnreadable_, 12, false);
  }
  // The cause may be missing, and the helpers rethrow what they get, so the pointer is tested
  // first. The same holds for the rollback failure below.
  if (outcome.cause) {
    properties["applyCodes"] = optimizerJoinFirst(optimizerCodesOf(outcome.cause), 12, true);
    properties["applySettings"] = optimizerJoinFirst(optimizerSettingsOf(outcome.cause), 12, true);
    properties["applyError"] = boostFailureDetail(failureText(outcome.cause));
  }
  if (outcome.rollbackFailure) {
    properties["rollbackCodes"] =
        optimizerJoinFirst(optimizerCodesOf(outcome.rollbackFailure), 12, true);
    properties["rollbackSettings"] =
        optimizerJoinFirst(optimizerSettingsOf(outcome.rollbackFailure), 12, true);
    properties["rollbackError"] = boostFailureDetail(failureText(outcome.rollbackFailure));
  }
  // A failed rollback raises the level to error, because settings may still be changed; everything
  // else is a warning.
  hooks_.telemetry(backupFailed ? "optimize.backup_failed" : "optimize.rolled_back",
                   std::move(properties), outcome.rollbackFailureMessage ? "error" : "warning");
}

QCoro::Task<void> OptimizationController::optimizeNow(
    std::vector<SettingRecommendation> recommendations, std::optional<std::string> trigger) {
  // A second call during a run returns at once. The flag is set before the first co_await, so no
  // other call can slip in between the check and the setting.
  if (isOptimizing_) co_return;
  // The clock gives the start time that is stored, while the duration comes from the stopwatch,
  // which a change of the system clock does not disturb.
  const DateTime startedAt = DateTime::local(clock_.now());
  QElapsedTimer stopwatch;
  stopwatch.start();
  isOptimizing_ = true;
  hooks_.setLastError(std::nullopt);
  notify();
  const std::string triggerText = trigger.value_or("ai_host_fix");
  hooks_.telemetry("optimization.started",
                   Json{{"profile", profileName()},
                        {"trigger", triggerText},
                        {"operations", recommendations.size()}},
                   "info");
  // The destructor clears the flag and notifies on every way out, including the early co_return
  // and exceptions no handler takes. It runs after the final save, so a new run cannot start while
  // the state is still being saved.
  struct Finish {
    OptimizationController* self;
    ~Finish() {
      self->isOptimizing_ = false;
      self->notify();
    }
  } finish{this};
  bool saveAfterError = false;
  try {
    co_await requireUnlocked(triggerText);
    // Reached only when nothing blocks the run, so a blocked attempt leaves the pending review in
    // place.
    hooks_.clearPendingReview();
    // The three steps share one selection and one capture through these pointers. When the capture
    // step drops unreadable rows, apply and rollback see the shorter list; separate copies would
    // still hold the rows without an original value.
    auto selection =
        std::make_shared<std::vector<SettingRecommendation>>(std::move(recommendations));
    auto capture = std::make_shared<CaptureMap>();
    // The order matters: read the present values, drop what could not be read, write the restore
    // point, then the intents. An exception in any of them comes before the apply step has touched
    // a setting.
    OptimizationGuard::Step captureStep = [this, selection, capture,
                                           triggerText]() -> QCoro::Task<void> {
      *capture = co_await commands_.detectSettings(*selection);
      keepCapturable(*selection, *capture);
      backup_.createBackup(*selection, *capture);
      backupAvailable_ = true;
      co_await writeIntents(*selection, *capture, triggerText);
    };
    OptimizationGuard::Step applyStep = [this, selection, capture]() -> QCoro::Task<void> {
      notApplied_ = co_await commands_.applyRecommendations(*selection, *capture);
    };
    OptimizationGuard::Step rollbackStep = [this, selection, capture]() -> QCoro::Task<void> {
      // The rollback uses the capture in memory and does not need to read the restore point back
      // from disk.
      co_await restoreFromBackup(SettingsBackupService::snapshotOf(*selection, *capture));
    };
    const OptimizationOutcome outcome = co_await runGuarded(captureStep, applyStep, rollbackStep);
    // Detection runs after success and failure alike, so the status shows what the computer now
    // has. If it throws, the recording and settling below are skipped and the intents stay
    // pending.
    co_await detectCurrentSettings();
    recomputeStatus();
    const std::int64_t elapsed = stopwatch.elapsed();
    if (outcome.applied && !outcome.rolledBack) {
      // Recording comes first because it completes the intents of settings that changed. Settling
      // first would drop those intents along with the ones that came to nothing.
      recordWindowsChanges(*selection, *capture, triggerText);
      settleIntents(*selection);
      // The applied count is what was selected and readable minus what the apply step returned as
      // not applied: eight rows with one not applied give seven. Signed numbers keep the
      // subtraction from wrapping.
      Json properties{{"profile", profileName()},
                      {"applied", static_cast<long long>(selection->size()) -
                                      static_cast<long long>(notApplied_.size())},
                      {"skippedUnreadable", skippedUnreadable_.size()},
                      {"notApplied", notApplied_.size()},
                      {"durationMs", elapsed}};
      if (!notApplied_.empty()) {
        properties["notAppliedSettings"] = optimizerJoinFirst(notApplied_, 12, false);
      }
      hooks_.telemetry("optimization.completed", std::move(properties), "info");
      lastOutcome_ = outcome;
      hooks_.recordOperation(OptimizationOperation{false, true, startedAt, elapsed, {}, {}, {}});
      co_await hooks_.saveState();
    } else {
      // Put back: the intents go. A failed put-back leaves them, each an undo to offer.
      if (outcome.rolledBack) settleIntents(*selection);
      lastOutcome_ = outcome;
      // A failed rollback outranks the reason for it, since its message describes the state the
      // computer was left in. Its code differs too, so the two cases can be told apart.
      const std::string error =
          outcome.rollbackFailureMessage.value_or(outcome.message.value_or(""));
      const std::string code =
          outcome.rollbackFailureMessage ? "rollback_failed" : "optimize_rolled_back";
      hooks_.setLastError(UserFailure(code, error));
      hooks_.recordOperation(
          OptimizationOperation{false, false, startedAt, elapsed, code, error, {}});
      reportNotApplied(outcome);
      co_await hooks_.saveState();
    }
  } catch (const CommandExecutionException& error) {
    // Missing elevation is shown to the user but is not stored as an operation, reported as an
    // error or saved. The other blockers go through the full failure path below.
    if (error.code == "ERR_NOT_ELEVATED") {
      hooks_.setLastError(UserFailure(error.code, error.message()));
      co_return;
    }
    // The exception is captured inside the handler, the only place where current_exception refers
    // to it, and then serves both the stored details and the report.
    const auto failure = std::current_exception();
    hooks_.setLastError(UserFailure(operationErrorCode(error), error.message()));
    hooks_.recordOperation(OptimizationOperation{false, false, startedAt, stopwatch.elapsed(),
                                                 operationErrorCode(error), error.message(),
                                                 errorDetails(failure)});
    hooks_.reportError(failure, Json{{"operation", "optimization"}});
    saveAfterError = true;
  } catch (const std::exception& error) {
    const auto failure = std::current_exception();
    hooks_.setLastError(UserFailure(operationErrorCode(error), error.what()));
    hooks_.recordOperation(OptimizationOperation{false, false, startedAt, stopwatch.elapsed(),
                                                 operationErrorCode(error), error.what(),
                                                 errorDetails(failure)});
    hooks_.reportError(failure, Json{{"operation", "optimization"}});
    saveAfterError = true;
  }
  // A handler cannot await: the save of a failed operation follows it.
  if (saveAfterError) co_await hooks_.saveState();
}

}  // namespace lanternwick
