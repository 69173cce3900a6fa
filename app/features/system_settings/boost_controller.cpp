/*
 * Applies the checked items of a catalogue through a host interface, measures upload lag around
 * the change when the user asked for it, and can take the changes back. `plan` joins the saved
 * checks with the reasons an item cannot run now; `run` carries out what is left and sorts the
 * items into applied, failed and skipped. `phase_` is the shared guard: `run`, `checkOnly` and
 * `undo` start from idle, set it while they work and put it back at the end, because their awaits
 * let other calls in. Settings and the proof of a run are saved by detached writes, which `flush`
 * waits for.
 */
#include "app/features/system_settings/boost_controller.h"

#include "app/core/background_work.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace lanternwick {

// Why an item was not started: its entry could not be written first.
constexpr const char* kBoostIntentNotWritten = "record_not_written";

namespace {

std::string boostJoin(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : separator) + parts[i];
  return out;
}

// Rounds halves away from zero, so 12.5 becomes 13.
long long boostRound(double value) {
  return static_cast<long long>(std::llround(value));
}

// Takes the store as a shared pointer by value, so a detached write keeps it alive even if the
// controller is destroyed first.
QCoro::Task<void> boostWrite(std::shared_ptr<FileJsonRecordStore> store, Json object) {
  co_await store->write(std::move(object));
}

}  // namespace

// Tries the whole batch, then once more without the settings that failed. If B fails out of A, B
// and C, the second attempt holds A and C, and B is added to whatever that attempt reports as not
// applied. There is no third attempt.
QCoro::Task<std::vector<std::string>> applyIsolatingFailures(std::vector<std::string> settingIds,
                                                             TweakApply apply) {
  TweakAttempt attempt = co_await apply(settingIds);
  if (!attempt.error) co_return attempt.notApplied;
  std::vector<std::string> rest;
  std::vector<std::string> failed;
  for (const auto& id : settingIds) {
    (attempt.failedIds.contains(id) ? failed : rest).push_back(id);
  }
  // A retry needs both something to leave out and something left to apply. Equal sizes mean that
  // the failed ids name nothing in this batch, so a retry would repeat the same call.
  if (!attempt.failedIds.empty() && !rest.empty() && rest.size() != settingIds.size()) {
    attempt = co_await apply(rest);
    if (!attempt.error) {
      std::vector<std::string> notApplied = attempt.notApplied;
      notApplied.insert(notApplied.end(), failed.begin(), failed.end());
      co_return notApplied;
    }
  }
  // After a failed retry this is the retry's error, since `attempt` was overwritten.
  throw std::runtime_error(*attempt.error);
}

BoostController::BoostController(BoostHost& host, std::filesystem::path folder, Clock& clock)
    : host_(host),
      clock_(clock),
      settingsStore_(std::make_shared<FileJsonRecordStore>(folder, "boost.json")),
      proofStore_(std::make_shared<FileJsonRecordStore>(folder, "boost-proof.json")) {}

QCoro::Task<void> BoostController::ensureLoaded() {
  if (loaded_) co_return;
  // Set before reading, so later calls return at once. A file that gives no record leaves the
  // default settings or an empty proof in place.
  loaded_ = true;
  if (const auto object = settingsStore_->read()) settings_ = BoostSettings::fromJson(*object);
  if (const auto object = proofStore_->read()) {
    if (auto proof = BoostProof::fromJson(*object)) proof_ = std::move(proof);
  }
  notifyListeners();
}

QCoro::Task<void> BoostController::flush() {
  co_await settingsStore_->drain();
  co_await proofStore_->drain();
}

// The JSON is made at the time of the call, so later changes to the settings do not alter a write
// already under way.
void BoostController::saveSettings() {
  startDetached(boostWrite(settingsStore_, settings_.toJson()));
}

// Returns the first reason that applies, so the order of the tests decides what the user is told.
// Limits of the machine come before those of the build, and the needs of the item's kind come
// last.
std::optional<BoostSkipReason> BoostController::skipReason(const BoostItem& item) const {
  if (item.wiredOnly && host_.isWired() == false) return BoostSkipReason::notWired;
  const auto build = host_.windowsBuild();
  // The test is passed over when either build number is absent. With a minimum of 22000, build
  // 19045 is skipped and an undetermined build is not.
  if (item.minWindowsBuild && build && *build < *item.minWindowsBuild)
    return BoostSkipReason::needsNewerWindows;
  // The emptiness test matters: `all_of` is true for an empty list, so an item without settings
  // would otherwise count as missing on this PC.
  if (!item.settingIds.empty() &&
      std::all_of(item.settingIds.begin(), item.settingIds.end(),
                  [this](const auto& id) { return host_.isMissingOnThisPc(id); })) {
    return BoostSkipReason::notOnThisPc;
  }
  if (host_.isStoreBuild()) return BoostSkipReason::storeBuild;
  if (item.kind == BoostItemKind::tweak) {
    if (!host_.systemWritesUnlocked()) return BoostSkipReason::writesDisabled;
    // Comes before the elevation test, so nobody is asked for administrator rights to set what is
    // already set.
    if (std::all_of(item.settingIds.begin(), item.settingIds.end(),
                    [this](const auto& id) { return host_.isAlreadySet(id); })) {
      return BoostSkipReason::alreadySet;
    }
    if (!host_.isElevated()) return BoostSkipReason::needsAdmin;
    // Tweaks end here; the helper and speed test conditions below concern the other kinds.
    return std::nullopt;
  }
  if (host_.helperAvailable() == false) return BoostSkipReason::needsHelper;
  if (!host_.hasSpeedTest()) return BoostSkipReason::needsSpeedTest;
  if (item.kind == BoostItemKind::shaperCaps && host_.cappedApps().empty())
    return BoostSkipReason::noApps;
  return std::nullopt;
}

// Computed afresh from the host on each call and in catalogue order, so two calls may differ if
// the host's state changed in between.
std::vector<BoostPlanEntry> BoostController::plan() const {
  std::vector<BoostPlanEntry> entries;
  for (const auto& item : boostCatalog())
    entries.push_back({item, settings_.isChecked(item.id), skipReason(item)});
  return entries;
}

// An item that lacks nothing but administrator rights still counts as available, while
// `willRunCount` leaves it out. With one free item, one needing rights and one blocked by the
// store build, this gives 2.
int BoostController::availableCount() const {
  int n = 0;
  for (const auto& e : plan())
    n += !e.skipReason || e.skipReason == BoostSkipReason::needsAdmin ? 1 : 0;
  return n;
}

int BoostController::willRunCount() const {
  int n = 0;
  for (const auto& e : plan()) n += e.checked && !e.skipReason ? 1 : 0;
  return n;
}

// Turns a failed measurement into an empty reading, so it cannot stop a run whose changes are
// still to be made.
QCoro::Task<std::optional<UploadLagReading>> BoostController::measure() {
  try {
    co_return co_await host_.measureUploadLag();
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<BoostRun>> BoostController::run(bool automatic) {
  if (phase_ != BoostPhase::idle || host_.isBusy()) co_return std::nullopt;
  co_await ensureLoaded();
  // Asked again because the state may have changed across the await. The automatic setting is
  // tested after it as well, since its saved value is known only once loaded.
  if (phase_ != BoostPhase::idle || host_.isBusy()) co_return std::nullopt;
  if (automatic && !settings_.autoBoost) co_return std::nullopt;
  error_.reset();

  BoostRun result;
  result.automatic = automatic;
  std::vector<const BoostItem*> runnable;
  for (const auto& entry : plan()) {
    if (!entry.checked) continue;
    if (entry.skipReason) {
      result.skipped[entry.item.id] = *entry.skipReason;
    } else {
      // The plan is a temporary, so the pointer is taken from the catalogue lookup and not from
      // the entry, which is gone after the loop.
      runnable.push_back(&boostItemOf(entry.item.id));
    }
  }
  std::vector<std::string> names;
  for (const auto* item : runnable) names.emplace_back(boostItemName(item->id));
  // Sorting makes the same set of items give the same text, whatever the catalogue order.
  std::sort(names.begin(), names.end());
  const char* build = host_.isStoreBuild() ? "store" : "direct";
  host_.telemetry("boost.started", Json{{"items", boostJoin(names, ",")},
                                        {"auto", automatic},
                                        {"build", build},
                                        {"elevated", host_.isElevated()}});
  // A shaper that was already running and is not a boost change is left unrecorded. This has to be
  // settled here, because the measurement below may stop the shaper and hide that it was running.
  const bool recordShaper = host_.shaperRunning() ? host_.shaperIsBoostChange() : true;
  const auto has = [&runnable](BoostItemKind kind) {
    return std::any_of(runnable.begin(), runnable.end(),
                       [kind](const auto* i) { return i->kind == kind; });
  };
  try {
    if (!automatic) {
      phase_ = BoostPhase::measuringBefore;
      notifyListeners();
      // The first reading has to show the line without the shaper, or there would be nothing to
      // compare the second one with.
      if (has(BoostItemKind::shaper) && host_.shaperRunning()) co_await host_.stopShaper(false);
      result.before = co_await measure();
    }
    phase_ = BoostPhase::applying;
    notifyListeners();
    for (const auto* item : runnable) {
      // The try sits inside the loop, so an item that throws is noted as failed and the next one
      // still gets its turn.
      try {
        if (item->kind == BoostItemKind::shaper) {
          const bool wasRunning = host_.shaperRunning();
          // The order is intent, start, record: the intent is on file before anything changes. If
          // it cannot be written the item is not started, and a refused start withdraws it again.
          if (recordShaper && !co_await host_.recordSessionIntent(item->id, automatic)) {
            result.failed[item->id] = kBoostIntentNotWritten;
            continue;
          }
          const auto refusal = co_await host_.startShaper();
          if (refusal) {
            if (recordShaper) host_.abandonSessionIntent(item->id);
            result.failed[item->id] = *refusal;
            continue;
          }
          // Marks a shaper that an automatic run itself started, so `onGameEnded` stops that one
          // and leaves alone a shaper that was already running.
          if (automatic && !wasRunning) autoStartedShaper_ = true;
          if (recordShaper) host_.recordSession(item->id, automatic);
          result.applied.push_back(item->id);
        } else if (item->kind == BoostItemKind::shaperCaps) {
          const bool wasOn = host_.uploadHogsOn();
          // Caps that were already on get no entry, because this run did not switch them on.
          if (!wasOn && !co_await host_.recordSessionIntent(item->id, automatic)) {
            result.failed[item->id] = kBoostIntentNotWritten;
            continue;
          }
          // A failure here may leave the caps half set: the pending entry stays, and its undo.
          co_await host_.setUploadHogs(true);
          if (!wasOn) host_.recordSession(item->id, automatic);
          result.applied.push_back(item->id);
        }
      } catch (const std::exception& failure) {
        result.failed[item->id] = failure.what();
      }
    }
    std::vector<std::string> settingIds;
    std::vector<const BoostItem*> tweaks;
    for (const auto* item : runnable) {
      if (item->kind != BoostItemKind::tweak) continue;
      tweaks.push_back(item);
      // The settings of all tweaks go to the host in one call; the loop after it maps the outcome
      // back to the items.
      settingIds.insert(settingIds.end(), item->settingIds.begin(), item->settingIds.end());
    }
    if (!tweaks.empty()) {
      std::optional<std::string> batchFailure;
      std::vector<std::string> notApplied;
      try {
        notApplied = co_await host_.applyTweaks(settingIds);
      } catch (const std::exception& failure) {
        batchFailure = failure.what();
      }
      for (const auto* item : tweaks) {
        // If the call itself threw, nothing is known about single settings, so each tweak gets the
        // same failure text.
        if (batchFailure) {
          result.failed[item->id] = *batchFailure;
          continue;
        }
        std::vector<std::string> missed;
        for (const auto& id : item->settingIds) {
          if (std::find(notApplied.begin(), notApplied.end(), id) != notApplied.end())
            missed.push_back(id);
        }
        if (missed.empty()) {
          result.applied.push_back(item->id);
        } else {
          // One missed setting fails the whole item and is named in the text: missing a and b
          // gives "not_applied:a+b".
          result.failed[item->id] = "not_applied:" + boostJoin(missed, "+");
        }
      }
    }
    // Items applied in catalogue order: limiter items first, then the settings.
    for (const auto id : result.applied) {
      host_.telemetry("boost.item_applied", Json{{"item", boostItemName(id)}, {"auto", automatic}});
    }
    for (const auto& [id, text] : result.failed) {
      host_.telemetry("boost.item_failed", Json{{"item", boostItemName(id)},
                                                {"code", boostFailureCode(text)},
                                                {"detail", boostFailureDetail(text)},
                                                {"auto", automatic}});
    }
    for (const auto& [id, reason] : result.skipped) {
      host_.telemetry("boost.item_skipped", Json{{"item", boostItemName(id)},
                                                 {"reason", boostSkipCode(reason)},
                                                 {"auto", automatic}});
    }
    // Without a first reading there is nothing to compare with, so the second is left out.
    // Automatic runs therefore measure neither time.
    if (result.before) {
      phase_ = BoostPhase::measuringAfter;
      notifyListeners();
      result.after = co_await measure();
    }
  } catch (...) {
    // The phase must go back to idle before the exception leaves, or later runs, checks and undos
    // would return without doing anything.
    phase_ = BoostPhase::idle;
    notifyListeners();
    throw;
  }
  phase_ = BoostPhase::idle;
  const bool shaperApplied = std::find(result.applied.begin(), result.applied.end(),
                                       BoostItemId::shaper) != result.applied.end();
  // The host is asked again, since a shaper that was started may have stopped by now.
  result.shaperOn = shaperApplied && host_.shaperRunning();
  result.at = DateTime::local(clock_.now());
  lastRun_ = result;
  // The event needs both readings. Loss is stored as a fraction and sent as a whole percentage, so
  // 0.034 becomes 3.
  if (result.before && result.after) {
    host_.telemetry("boost.verified",
                    Json{{"before_ul_ms", boostRound(result.before->riseMs())},
                         {"after_ul_ms", boostRound(result.after->riseMs())},
                         {"before_idle_ms", boostRound(result.before->idleMs)},
                         {"after_idle_ms", boostRound(result.after->idleMs)},
                         {"before_lost_pct", boostRound(result.before->lossFraction * 100)},
                         {"after_lost_pct", boostRound(result.after->lossFraction * 100)},
                         {"shaper", result.shaperOn},
                         {"verdict", boostVerdictCode(*result.verdict())}});
  }
  // A run that yields no proof leaves the earlier one in place, both in memory and on disk.
  if (auto proof = BoostProof::ofRun(result)) {
    proof_ = proof;
    startDetached(boostWrite(proofStore_, proof->toJson()));
  }
  notifyListeners();
  co_return result;
}

// Takes a reading without changing any setting. A failed measurement also clears the previous
// `lastCheck_`, so an old value does not pass for the new result.
QCoro::Task<std::optional<UploadLagReading>> BoostController::checkOnly() {
  if (phase_ != BoostPhase::idle) co_return std::nullopt;
  phase_ = BoostPhase::measuringBefore;
  notifyListeners();
  lastCheck_ = co_await measure();
  if (lastCheck_) {
    const char* build = host_.isStoreBuild() ? "store" : "direct";
    host_.telemetry("boost.checked",
                    Json{{"ul_ms", boostRound(lastCheck_->riseMs())}, {"build", build}});
  }
  phase_ = BoostPhase::idle;
  notifyListeners();
  co_return std::optional<UploadLagReading>(lastCheck_);  // a copy: co_return moves an lvalue
}

QCoro::Task<void> BoostController::undo() {
  if (phase_ != BoostPhase::idle) co_return;
  phase_ = BoostPhase::undoing;
  error_.reset();
  notifyListeners();
  // The exception is held back so that the phase is reset and listeners are told on both paths; it
  // is thrown again as the last step.
  std::exception_ptr escaped;
  try {
    if (host_.shaperRunning()) co_await host_.stopShaper(true);
    std::vector<std::string> problems;
    // Knows just the last run held in memory; without one it answers false, and the caps are then
    // left as they are.
    const auto applied = [this](BoostItemId id) {
      return lastRun_ && std::find(lastRun_->applied.begin(), lastRun_->applied.end(), id) !=
                             lastRun_->applied.end();
    };
    if (applied(BoostItemId::uploadHogs)) {
      // Say what really happened: the caps are off now, but an unsaved setting brings them back.
      const auto unsaved = co_await host_.setUploadHogs(false);
      if (unsaved) problems.push_back(*unsaved);
    }
    // Called whether or not the last run applied a tweak, but its failure is shown only if that
    // run did.
    const auto failure = co_await host_.undoBoostTweaks();
    const bool anyTweak =
        lastRun_ &&
        std::any_of(lastRun_->applied.begin(), lastRun_->applied.end(),
                    [](BoostItemId id) { return boostItemOf(id).kind == BoostItemKind::tweak; });
    if (failure && anyTweak) problems.push_back(*failure);
    if (!problems.empty()) error_ = boostJoin(problems, " ");
    host_.telemetry("boost.undone", Json{{"reason", "user"}});
  } catch (...) {
    escaped = std::current_exception();
  }
  phase_ = BoostPhase::idle;
  notifyListeners();
  if (escaped) std::rethrow_exception(escaped);
}

// Checking an item just saves the choice, which takes effect at the next run. Unchecking first
// undoes the item through the host, and that is why it is refused while the host is busy.
QCoro::Task<void> BoostController::setChecked(BoostItemId id, bool on) {
  co_await ensureLoaded();
  if (phase_ != BoostPhase::idle || on == settings_.isChecked(id)) co_return;
  if (!on && host_.isBusy()) co_return;
  error_.reset();
  // Holds off `run` and `undo` while the host takes the item back; it is released after the try
  // block, so a caught failure releases it too.
  if (!on) phase_ = BoostPhase::undoing;
  notifyListeners();
  try {
    bool keep = true;
    if (!on) {
      const auto failure = co_await host_.undoItem(id);
      if (failure) {
        error_ = failure;
        // The item stays checked when its undo fails, so the saved choice still matches a change
        // that may be in force.
        keep = false;
      } else if (id == BoostItemId::shaper) {
        // The shaper is off now, so the end of the game has nothing left to stop.
        autoStartedShaper_ = false;
      }
    }
    if (keep) {
      settings_ = settings_.withCheck(id, on);
      saveSettings();
      host_.telemetry("boost.item_toggled", Json{{"item", boostItemName(id)}, {"on", on}});
    }
  } catch (const std::exception& failure) {
    error_ = failure.what();
  }
  if (!on) phase_ = BoostPhase::idle;
  notifyListeners();
}

QCoro::Task<void> BoostController::resetToRecommended() {
  co_await ensureLoaded();
  for (const auto& item : boostCatalog()) {
    co_await setChecked(item.id, item.recommended);
    // `setChecked` returns no result, so success is read from the settings. The first item that
    // did not change ends the reset; items before it keep their new state, and no reset event is
    // sent.
    if (settings_.isChecked(item.id) != item.recommended) co_return;
  }
  host_.telemetry("boost.reset", Json::object());
}

QCoro::Task<bool> BoostController::setAutoBoost(bool on) {
  if (on) co_await ensureLoaded();
  settings_.autoBoost = on;
  host_.telemetry("boost.auto_toggled", Json{{"on", on}});
  notifyListeners();
  saveSettings();
  co_return true;
}

// Stops the shaper but does not uncheck its item, so the next run may start it again.
QCoro::Task<void> BoostController::turnOffShaper() {
  co_await host_.stopShaper(true);
  host_.telemetry("boost.undone", Json{{"reason", "not_helped"}});
  notifyListeners();
}

QCoro::Task<void> BoostController::onGameEnded() {
  if (!autoStartedShaper_) co_return;
  // Cleared before the await, so a second call arriving while the shaper is stopping returns at
  // once.
  autoStartedShaper_ = false;
  if (host_.shaperRunning()) co_await host_.stopShaper(false);
  host_.telemetry("boost.undone", Json{{"reason", "auto_game_closed"}});
  notifyListeners();
}

// Reading the request also clears it: after one request the first call gives true and the next
// gives false, so it is not acted on twice.
bool BoostController::takePendingRun() {
  const bool pending = pendingRun;
  pendingRun = false;
  return pending;
}

}  // namespace lanternwick
