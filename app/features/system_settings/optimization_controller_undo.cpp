// The ledger's side of the optimisation members: how each kind of entry is put back, the
// mirror of the traffic features' sessions, and Boost's host over the same paths.
#include "app/features/system_settings/optimization_controller.h"

#include "app/core/text.h"
#include "app/features/system_settings/optimizer_catalog.h"

#include <algorithm>

namespace lanternwick {
namespace {

// The separator goes only between parts, so one failure is reported as its bare text, and an empty
// list gives an empty string.
std::string undoJoined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// A Json scalar in its text form (a string without quotes).
std::string undoTextOf(const Json& value) {
  // Calling dump() on a string would keep its JSON quotes, so strings are taken out directly: a
  // saved "1" and a saved 1 both come back as the one character 1.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// Boost's view of the application: the settings members answer from here, the rest from the
// application's hooks.
class OptimizationController::BoostHostAdapter final : public BoostHost {
 public:
  // Holds only a reference to the controller. The controller creates the adapter and owns it, so
  // the two end together.
  explicit BoostHostAdapter(OptimizationController& owner) : owner_(owner) {}

  bool isStoreBuild() const override { return false; }
  // Follows the platform check alone; elevation is a separate question, answered by isElevated().
  bool systemWritesUnlocked() const override { return owner_.hooks_.windowsTarget(); }
  bool isElevated() const override { return owner_.boostHooks_.isElevated(); }
  bool hasSpeedTest() const override { return owner_.boostHooks_.hasSpeedTest(); }
  std::optional<bool> helperAvailable() const override {
    return owner_.boostHooks_.helperAvailable();
  }
  std::optional<bool> isWired() const override { return owner_.boostHooks_.isWired(); }
  std::optional<double> lastUploadRise() const override {
    return owner_.boostHooks_.lastUploadRise();
  }
  bool isAlreadySet(const std::string& settingId) const override {
    return owner_.isAlreadySet(settingId);
  }
  bool shaperRunning() const override { return owner_.boostHooks_.shaperRunning(); }
  QCoro::Task<std::optional<std::string>> startShaper() override {
    return owner_.boostHooks_.startShaper();
  }
  QCoro::Task<void> stopShaper(bool remember) override {
    return owner_.boostHooks_.stopShaper(remember);
  }
  std::vector<std::string> cappedApps() const override { return owner_.boostHooks_.cappedApps(); }
  QCoro::Task<std::optional<std::string>> setUploadHogs(bool on) override {
    return owner_.boostHooks_.setUploadHogs(on);
  }
  bool uploadHogsOn() const override { return owner_.boostHooks_.uploadHogsOn(); }
  // True only while the shaper entry is still in force and carries a Boost source. A shaper
  // started some other way has an entry without that source, and an undone entry no longer counts.
  bool shaperIsBoostChange() const override {
    const ChangeEntry* entry = owner_.changes_->ledger().find("shaper");
    return entry && entry->status != ChangeStatus::undone && isBoostChange(*entry);
  }
  // The automatic flag only chooses which source is stored. isBoostChange() accepts both, so undo
  // treats manual and automatic sessions alike.
  void recordSession(BoostItemId item, bool automatic) override {
    owner_.changes_->record(boostSessionKey(item), ChangeKind::session,
                            automatic ? ChangeEntrySource::autoBoost : ChangeEntrySource::boost);
  }
  // Uses the same key and source as recordSession(). The two empty optionals mean that no values
  // are passed along with a session.
  QCoro::Task<bool> recordSessionIntent(BoostItemId item, bool automatic) override {
    return owner_.changes_->recordIntent(
        boostSessionKey(item), ChangeKind::session,
        automatic ? ChangeEntrySource::autoBoost : ChangeEntrySource::boost, std::nullopt,
        std::nullopt);
  }
  // Must use the key that recordSessionIntent() used, which boostSessionKey() ensures for both.
  void abandonSessionIntent(BoostItemId item) override {
    owner_.changes_->abandonIntent(boostSessionKey(item));
  }
  QCoro::Task<std::vector<std::string>> applyTweaks(std::vector<std::string> settingIds) override {
    return owner_.applyBoostTweaks(std::move(settingIds));
  }
  QCoro::Task<std::optional<std::string>> undoBoostTweaks() override {
    return owner_.undoBoostTweaks();
  }
  QCoro::Task<std::optional<std::string>> undoItem(BoostItemId item) override {
    return owner_.undoBoostItem(item);
  }
  QCoro::Task<std::optional<UploadLagReading>> measureUploadLag() override {
    return owner_.boostHooks_.measureUploadLag();
  }
  void telemetry(std::string name, Json properties) override {
    owner_.hooks_.telemetry(std::move(name), std::move(properties), "info");
  }
  bool isBusy() const override { return owner_.boostHooks_.isBusy(); }
  std::optional<int> windowsBuild() const override { return owner_.boostHooks_.windowsBuild(); }
  bool isMissingOnThisPc(const std::string& settingId) const override {
    return owner_.isMissingOnThisPc(settingId);
  }

 private:
  OptimizationController& owner_;
};

// The hooks are moved into members before the body runs, so the objects built there are given a
// controller whose hooks are already in place. The folder is passed on as a copy each time because
// both the ledger and Boost need it.
OptimizationController::OptimizationController(WindowsCommandService& commands,
                                               SettingsBackupService& backup,
                                               OsSettingsApiClient& recommendationsApi,
                                               std::filesystem::path folder, Clock& clock,
                                               OptimizationHooks hooks, BoostHostHooks boostHooks)
    : commands_(commands),
      backup_(backup),
      recommendationsApi_(recommendationsApi),
      clock_(clock),
      hooks_(std::move(hooks)),
      boostHooks_(std::move(boostHooks)) {
  changes_ = std::make_unique<ChangesController>(static_cast<ChangesHost&>(*this), folder, clock);
  // Has to exist before boost_, which is handed a reference to it on the next line.
  boostHost_ = std::make_unique<BoostHostAdapter>(*this);
  boost_ = std::make_unique<BoostController>(*boostHost_, folder, clock);
}

// Defaulted here, where BoostHostAdapter is a complete type, because a unique_ptr cannot destroy a
// type that is only declared.
OptimizationController::~OptimizationController() = default;

// ---- ChangesHost -------------------------------------------------------------------------------

QCoro::Task<std::optional<std::string>> OptimizationController::undo(ChangeEntry entry) {
  return undoChange(std::move(entry));
}

// Off Windows there is no elevation to ask about, so the answer is yes without calling the hook.
// On Windows the state is refreshed on each call rather than remembered.
QCoro::Task<bool> OptimizationController::adminAvailable() {
  if (!hooks_.windowsTarget()) co_return true;
  co_return co_await hooks_.refreshElevation();
}

void OptimizationController::telemetry(std::string name, Json properties) {
  hooks_.telemetry(std::move(name), std::move(properties), "info");
}

// ---- Undo --------------------------------------------------------------------------------------

QCoro::Task<std::optional<std::string>> OptimizationController::undoChange(ChangeEntry entry) {
  // Copied first because entry is moved into whichever branch handles it, while the key is still
  // needed afterwards for the backup check.
  const std::string key = entry.key;
  // Session keys such as "shaper" have no prefix, so the hook decides whether a key is one. The
  // hook itself may be unset, and calling an empty std::function would throw.
  if (hooks_.isSessionKey && hooks_.isSessionKey(key)) {
    co_return co_await hooks_.undoSession(std::move(entry));
  }
  // Elsewhere than on macOS these are refused as unknown: a macOS entry read from a file stays.
  if (key.rfind("mac-fix:", 0) == 0) co_return co_await undoMacosFix(std::move(entry));
  if (key.rfind("mac:", 0) == 0) co_return co_await undoMacosSetting(std::move(entry));
  // The first four characters are the "win:" prefix: "win:win-rss" becomes the catalogue id
  // "win-rss".
  if (key.rfind("win:", 0) == 0) {
    auto result = co_await restoreWindowsEntry(key.substr(4), std::move(entry));
    // An empty result means success. Only then are the detected values read again and the backup
    // considered for retirement; after a failure the restore point must stay usable.
    if (!result) {
      co_await detectCurrentSettings();
      retireBackupIfNothingLeft(key);
    }
    co_return result;
  }
  co_return std::optional<std::string>("unknown_change");
}

QCoro::Task<std::optional<std::string>> OptimizationController::restoreWindowsEntry(
    std::string settingId, ChangeEntry entry) {
  // Both refusals come before the flag is set. A refused call therefore neither announces a change
  // nor clears the flag of the operation that is already running.
  if (entry.restore.empty()) co_return std::optional<std::string>("no_saved_value");
  if (isOptimizing_) co_return std::optional<std::string>("busy");
  isOptimizing_ = true;
  notify();
  // The destructor clears the flag and notifies on every way out, including an exception or an
  // early co_return. Without it, one failed restore would make each later one answer "busy".
  struct Finish {
    OptimizationController* self;
    ~Finish() {
      self->isOptimizing_ = false;
      self->notify();
    }
  } finish{this};
  const SettingRecommendation row = settingRow(settingId);
  std::vector<std::string> errors;
  // Counts the points that hold a usable value, whether or not writing them worked. This separates
  // "nothing to write" from "tried and failed" after the loop.
  std::size_t used = 0;
  for (const Json& point : entry.restore) {
    // A malformed point is skipped rather than ending the loop, so the other points in the entry
    // can still be restored.
    if (!point.is_object() || !point.contains("value") || !point["value"].is_string()) continue;
    ++used;
    // The value, interface and target maps are all keyed by the same setting id, and each point
    // gets its own set. One setting can thus be put back on several targets in turn.
    std::map<std::string, std::string> values{{settingId, point["value"].get<std::string>()}};
    InterfaceValues interfaces;
    if (point.contains("interfaces") && point["interfaces"].is_array()) {
      std::vector<NagleEntry> list;
      for (const Json& element : point["interfaces"]) {
        if (!element.is_object()) continue;
        NagleEntry nagle;
        // Fields absent from the saved element keep the default of NagleEntry. The saved values
        // may be numbers or strings, so they go through undoTextOf().
        if (element.contains("id")) nagle.id = undoTextOf(element["id"]);
        if (element.contains("ack")) nagle.ack = undoTextOf(element["ack"]);
        if (element.contains("nodelay")) nagle.nodelay = undoTextOf(element["nodelay"]);
        list.push_back(std::move(nagle));
      }
      interfaces[settingId] = std::move(list);
    }
    std::map<std::string, std::string> targets;
    // Without a textual targetId the map stays empty, so the restore call gets no target for this
    // setting.
    if (point.contains("targetId") && point["targetId"].is_string()) {
      targets[settingId] = point["targetId"].get<std::string>();
    }
    // Built afresh for each point because the vector is moved into the call.
    std::vector<SettingRecommendation> rows{row};
    // Failures are collected per point so that one does not stop the rest. With three points and
    // the second failing, the first and third are still written, and the result is the second's
    // message.
    try {
      co_await commands_.restoreRecommendations(std::move(rows), values, interfaces, targets);
    } catch (...) {
      errors.push_back(failureText(std::current_exception()));
    }
  }
  // A restore list none of whose points can be used put nothing back: a failure, and the
  // restore point stays.
  if (used == 0) co_return std::optional<std::string>("no_saved_value");
  if (errors.empty()) co_return std::nullopt;
  co_return undoJoined(errors, "; ");
}

// Marks the backup as restored once no other live Windows entry depends on it. The entry with the
// given key is left out of the check, so the answer does not depend on whether the ledger has
// already marked it undone.
void OptimizationController::retireBackupIfNothingLeft(const std::string& key) {
  for (const auto& entry : changes_->ledger().entries()) {
    if (entry.live() && entry.key != key && entry.key.rfind("win:", 0) == 0) return;
  }
  // If marking fails, backupAvailable_ keeps its value and the exception goes no further, because
  // the setting itself has already been put back.
  try {
    backup_.markRestored();
    backupAvailable_ = false;
  } catch (...) {
  }
}

// Undoes one Boost item and returns the collected notes, or nothing when there is no problem to
// report. Tweaks are first compared with the live system value; session items go straight to the
// ledger's undo.
QCoro::Task<std::optional<std::string>> OptimizationController::undoBoostItem(BoostItemId item) {
  co_await changes_->load();
  const BoostItem& catalogItem = boostItemOf(item);
  std::vector<std::string> keys;
  // A tweak can cover several settings, each with its own ledger entry, while a session item has
  // exactly one key.
  if (catalogItem.kind == BoostItemKind::tweak) {
    for (const auto& id : catalogItem.settingIds) keys.push_back("win:" + id);
  } else {
    keys.push_back(boostSessionKey(item));
  }
  std::vector<std::string> notes;
  for (const auto& key : keys) {
    const ChangeEntry* found = changes_->ledger().find(key);
    if (!found || found->status == ChangeStatus::undone || !isBoostChange(*found)) continue;
    // A copy, because the ledger may change during the awaits below and the pointer must not be
    // relied on after them.
    const ChangeEntry entry = *found;
    if (catalogItem.kind == BoostItemKind::tweak) {
      const std::string id = key.substr(4);
      std::vector<SettingRecommendation> rows{settingRow(id)};
      const CaptureMap detected = co_await commands_.detectSettings(std::move(rows));
      const auto now = detected.find(id);
      // Three things are needed: the setting was detected, its value was captured, and the entry
      // records what was applied. Without an applied value there is nothing to compare the current
      // one with.
      bool verified = now != detected.end() && now->second.captured && entry.applied.has_value();
      if (verified) {
        // The value must also come from the target that was changed. If a point was saved for
        // target "A" and detection now reads "B", the reading says nothing about "A", so the
        // setting counts as unverified. Points without a targetId do not affect the outcome.
        for (const Json& point : entry.restore) {
          if (point.is_object() && point.contains("targetId") &&
              (!point["targetId"].is_string() ||
               point["targetId"].get<std::string>() != now->second.targetId.value_or(""))) {
            verified = false;
          }
        }
      }
      // An unverified setting is left as it is and reported, while the loop goes on with the
      // item's other settings.
      if (!verified) {
        notes.push_back("Could not verify the current value of " + id + ".");
        continue;
      }
      // Gives the ledger the value just read, so the status checked next reflects the system as it
      // is now. The entry is then looked up again instead of using the earlier copy, whose status
      // is out of date.
      changes_->reconcile({{key, now->second.rawValue}});
      const ChangeEntry* after = changes_->ledger().find(key);
      // A value changed since Boost set it is not overwritten. This skip adds no note, so it does
      // not make the result a failure.
      if (!after || after->status == ChangeStatus::undone ||
          after->status == ChangeStatus::changedSince) {
        continue;
      }
    }
    const UndoResult result = co_await changes_->undo(key);
    // Prefers the failure text stored in the ledger entry and falls back to the key, so a failed
    // undo always leaves a note.
    if (std::find(result.failed.begin(), result.failed.end(), key) != result.failed.end()) {
      const ChangeEntry* failed = changes_->ledger().find(key);
      notes.push_back(failed && failed->failure ? *failed->failure : key);
    }
  }
  if (notes.empty()) co_return std::nullopt;
  co_return undoJoined(notes, "\n");
}

void OptimizationController::syncChangeSessions() {
  // The flag stops a nested call, should the hook or the ledger's sync lead back here. Nothing is
  // synced before the ledger is loaded, since there would be no entries to match the live sessions
  // against.
  if (syncingSessions_ || !changes_->loaded() || !hooks_.liveSessions) return;
  syncingSessions_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{syncingSessions_};
  changes_->syncSessions(hooks_.liveSessions(changes_->ledger()));
}

ChangesChipState OptimizationController::chipState() const {
  // Until the ledger has been reconciled its statuses may not match the system, so the chip stays
  // hidden.
  if (!changes_->reconciled()) return ChangesChipState::hidden;
  const bool extra =
      hooks_.windowsTarget() && hooks_.trafficRecoveryPending && hooks_.trafficRecoveryPending();
  return changes_->ledger().chipState(extra);
}

// ---- Boost host --------------------------------------------------------------------------------

bool OptimizationController::isBoostChange(const ChangeEntry& entry) {
  return entry.hasSource(ChangeEntrySource::boost) || entry.hasSource(ChangeEntrySource::autoBoost);
}

// Only the two session items have a key of their own. Tweaks are keyed by setting id with the
// "win:" prefix, so callers must sort those out first or get the exception.
std::string OptimizationController::boostSessionKey(BoostItemId item) {
  switch (item) {
    case BoostItemId::shaper:
      return "shaper";
    case BoostItemId::uploadHogs:
      return "uploadHogs";
    default:
      break;
  }
  throw std::invalid_argument("Boost item " + std::string(boostItemName(item)) +
                              " has no session key");
}

// Ignores case and surrounding blanks or line ends, so a detected " enabled" matches a recommended
// "Enabled". Settings not yet detected, and read-only ones with no recommended value, count as not
// set.
bool OptimizationController::isAlreadySet(const std::string& settingId) const {
  const auto detected = detectedSettings_.find(settingId);
  if (detected == detectedSettings_.end()) return false;
  const auto* entry = optimizerOperationById(settingId);
  if (entry == nullptr || !entry->recommendedValue) return false;
  return text::trimmedLower(detected->second.rawValue, text::kBlanksAndLineEnds) ==
         text::trimmedLower(*entry->recommendedValue, text::kBlanksAndLineEnds);
}

// Needs a detection result that came back without a value. A setting that has not been detected at
// all is not reported as missing.
bool OptimizationController::isMissingOnThisPc(const std::string& settingId) const {
  const auto detected = detectedSettings_.find(settingId);
  return detected != detectedSettings_.end() && !detected->second.captured;
}

// Gives one row per id, in the order asked for. An id without a recommendation gets a minimal
// enable row, so it is not silently dropped from the run.
std::vector<SettingRecommendation> OptimizationController::boostRows(
    const std::vector<std::string>& settingIds) const {
  std::vector<SettingRecommendation> rows;
  for (const auto& id : settingIds) {
    const auto found = std::find_if(recommendations_.begin(), recommendations_.end(),
                                    [&id](const auto& r) { return r.id == id; });
    rows.push_back(found != recommendations_.end()
                       ? *found
                       : SettingRecommendation{id, id, SettingState::enable});
  }
  return rows;
}

QCoro::Task<std::vector<std::string>> OptimizationController::applyBoostTweaks(
    std::vector<std::string> settingIds) {
  // One attempt on a group of settings; applyIsolatingFailures() receives it as a callable
  // together with the full list. The lambda is a coroutine that reads its captured this through
  // the function object, so that object must outlive each attempt it starts.
  TweakApply attempt = [this](std::vector<std::string> ids) -> QCoro::Task<TweakAttempt> {
    // The error and outcome are cleared first because both are read after optimizeNow(). Leftovers
    // from an earlier run would otherwise be taken for the result of this one.
    hooks_.setLastError(std::nullopt);
    lastOutcome_.reset();
    co_await optimizeNow(boostRows(ids), std::string("boost"));
    TweakAttempt result;
    const auto last = hooks_.lastError();
    // The code goes first, so the Boost item's record is worded in the window's language.
    std::optional<std::string> error;
    if (last) error = last->code.empty() ? last->message : last->code + ": " + last->message;
    if (!error) {
      // Without an error, settings may still have been left out. Those not applied and those
      // skipped as unreadable are reported together.
      result.notApplied = notApplied_;
      result.notApplied.insert(result.notApplied.end(), skippedUnreadable_.begin(),
                               skippedUnreadable_.end());
      co_return result;
    }
    result.error = error;
    // Only a failed apply carries an exception that can name settings. After a lost connection the
    // guard leaves the cause null, so failedIds stays empty.
    if (lastOutcome_ && lastOutcome_->trigger == RollbackTrigger::applyFailed &&
        lastOutcome_->cause) {
      try {
        // Rethrowing is how the stored exception is read. One not derived from std::exception
        // names no settings, and only the error text is returned.
        std::rethrow_exception(lastOutcome_->cause);
      } catch (const std::exception& cause) {
        for (const auto& id : failureSettingIds(cause)) result.failedIds.insert(id);
      } catch (...) {
      }
    }
    co_return result;
  };
  co_return co_await applyIsolatingFailures(std::move(settingIds), std::move(attempt));
}

// Covers every live Windows entry made by Boost, whichever item it belongs to. Unlike
// undoBoostItem() it reads no current values and relies on the status already in the ledger,
// leaving entries marked changedSince alone.
QCoro::Task<std::optional<std::string>> OptimizationController::undoBoostTweaks() {
  std::vector<std::string> notes;
  for (const ChangeEntry& entry : changes_->ledger().live()) {
    if (entry.key.rfind("win:", 0) != 0 || !isBoostChange(entry) ||
        entry.status == ChangeStatus::changedSince) {
      continue;
    }
    const UndoResult result = co_await changes_->undo(entry.key);
    if (std::find(result.failed.begin(), result.failed.end(), entry.key) != result.failed.end()) {
      const ChangeEntry* failed = changes_->ledger().find(entry.key);
      notes.push_back(failed && failed->failure ? *failed->failure : entry.key);
    }
  }
  if (notes.empty()) co_return std::nullopt;
  co_return undoJoined(notes, "; ");
}

}  // namespace lanternwick
