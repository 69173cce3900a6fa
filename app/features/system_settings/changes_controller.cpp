#include "app/features/system_settings/changes_controller.h"

#include "app/core/background_work.h"

#include <exception>

namespace lanternwick {

namespace {

std::vector<std::string> ledgerTexts(const ChangeLedger& ledger) {
  std::vector<std::string> texts;
  for (const auto& entry : ledger.entries()) texts.push_back(entry.toJson().dump());
  return texts;
}

QCoro::Task<void> changesWriteIgnoringFailure(std::shared_ptr<FileJsonRecordStore> store,
                                              Json object) {
  co_await store->write(std::move(object));
}

}  // namespace

ChangesController::ChangesController(ChangesHost& host, std::filesystem::path folder, Clock& clock)
    : host_(host), clock_(clock), store_(std::make_shared<FileJsonRecordStore>(std::move(folder), "changes.json")) {}

DateTime ChangesController::now() const {
  return DateTime::local(clock_.now());
}

QCoro::Task<void> ChangesController::load() {
  if (loaded_ || loading_) co_return;
  loading_ = true;
  ChangeLedger fromFile;
  if (const auto object = store_->read()) {
    legacyImportPending_ = !object->contains("entries");
    fromFile = ChangeLedger::fromJson(*object).prune(now());
  } else {
    // The file holds the only record of values from before the changes: keep it aside before
    // anything replaces it, and write nothing when it cannot be moved.
    writesAllowed_ = store_->keepUnreadableAside();
  }
  // Changes recorded before the load stay on top of what the file held.
  for (const auto& entry : ledger_.entries()) {
    fromFile = ChangeLedger([&] {
      std::vector<ChangeEntry> list;
      for (const auto& e : fromFile.entries()) {
        if (e.key != entry.key) list.push_back(e);
      }
      list.push_back(entry);
      return list;
    }());
  }
  const bool hadEarlier = !ledger_.entries().empty();
  ledger_ = std::move(fromFile);
  loaded_ = true;
  loading_ = false;
  if (hadEarlier || saveWaiting_) queueSave();
  notifyListeners();
}

void ChangesController::store(ChangeLedger next) {
  if (ledgerTexts(next) == ledgerTexts(ledger_)) return;
  ledger_ = std::move(next);
  queueSave();
  notifyListeners();
}

void ChangesController::queueSave() {
  // Until the file has been read, a write would replace it with only the changes seen so far.
  if (!loaded_) {
    saveWaiting_ = true;
    return;
  }
  saveWaiting_ = false;
  if (!writesAllowed_) return;
  startDetached(changesWriteIgnoringFailure(store_, ledger_.toJson()));
}

QCoro::Task<void> ChangesController::flush() {
  co_await store_->drain();
}

void ChangesController::record(const std::string& key, ChangeKind kind, ChangeEntrySource source,
                               std::optional<std::string> applied,
                               std::optional<std::string> before, bool needsAdmin,
                               std::vector<Json> restore) {
  store(ledger_.record(now(), key, kind, needsAdmin, source, std::move(before), std::move(applied),
                       std::move(restore)));
}

void ChangesController::syncSessions(
    const std::vector<std::pair<std::string, LiveSession>>& sessions) {
  if (!loaded_) return;
  store(ledger_.syncSessions(sessions, now()));
}

void ChangesController::reconcile(const std::map<std::string, std::string>& detected) {
  if (!loaded_) return;
  store(ledger_.reconcile(detected, now()));
  if (!reconciled_) {
    reconciled_ = true;
    notifyListeners();
  }
}

void ChangesController::keep(const std::string& key) {
  store(ledger_.keep(key));
}

void ChangesController::forget(const std::string& key) {
  store(ledger_.forget(key));
}

QCoro::Task<void> ChangesController::recordLatency(std::string key, ChangeLatency latency) {
  store(ledger_.recordLatency(key, latency));
  co_await flush();
}

void ChangesController::requestUndoAll() {
  undoAllRequested_ = true;
  notifyListeners();
}

bool ChangesController::takeLegacyImportPending() {
  const bool pending = legacyImportPending_;
  legacyImportPending_ = false;
  return pending;
}

QCoro::Task<UndoResult> ChangesController::undo(std::string key) {
  const auto* entry = ledger_.find(key);
  if (entry == nullptr || !entry->live() || undoing_.contains(key)) co_return UndoResult{};
  const ChangeEntry copy = *entry;
  bool admin = true;
  if (copy.needsAdmin) admin = co_await host_.adminAvailable();
  std::vector<ChangeEntry> entries{copy};
  UndoResult result = co_await runEntries(std::move(entries), admin);
  host_.telemetry("changes.undo", Json{{"scope", "entry"},
                                       {"result", result.failed.empty() ? "ok" : "failed"},
                                       {"skipped_changed", 0},
                                       {"needs_admin", copy.needsAdmin},
                                       {"kind", changeKindName(copy.kind)}});
  co_return result;
}

QCoro::Task<UndoResult> ChangesController::undoAll() {
  const UndoAllPlan plan = ledger_.undoAllPlan();
  if (plan.isEmpty()) co_return UndoResult{};
  bool admin = true;
  if (plan.needsAdmin()) admin = co_await host_.adminAvailable();
  UndoResult result = co_await runEntries(plan.entries, admin);
  const char* outcome = result.failed.empty()   ? "ok"
                        : result.undone.empty() ? "failed"
                                                : "partial";
  host_.telemetry("changes.undo",
                  Json{{"scope", "all"},
                       {"result", outcome},
                       {"entries", plan.entries.size()},
                       {"failed", result.failed.size()},
                       {"skipped_changed", plan.skipped.size()},
                       {"needs_admin", plan.needsAdmin()}});
  co_return result;
}

QCoro::Task<UndoResult> ChangesController::runEntries(std::vector<ChangeEntry> entries,
                                                      bool adminAnswer) {
  for (const auto& entry : entries) undoing_.insert(entry.key);
  notifyListeners();
  UndoResult result;
  std::exception_ptr escaped;
  try {
    for (const auto& entry : entries) {
      std::optional<std::string> failure;
      if (entry.needsAdmin && !adminAnswer) {
        failure = "admin_refused";
      } else {
        try {
          failure = co_await host_.undo(entry);
        } catch (const std::exception& error) {
          failure = std::string(error.what());
        }
      }
      undoing_.erase(entry.key);
      if (!failure) {
        result.undone.push_back(entry.key);
        store(ledger_.markUndone(entry.key, now()));
      } else {
        result.failed.push_back(entry.key);
        store(ledger_.markCouldNotUndo(entry.key, *failure));
      }
    }
  } catch (...) {
    escaped = std::current_exception();
  }
  for (const auto& entry : entries) undoing_.erase(entry.key);
  notifyListeners();
  if (escaped) std::rethrow_exception(escaped);
  co_return result;
}

}  // namespace lanternwick
