#pragma once

#include "app/core/async_signal.h"
#include "app/core/change_notifier.h"
#include "app/core/clock.h"
#include "app/features/system_settings/change_ledger.h"
#include "app/features/system_settings/file_json_record_store.h"

#include <QCoroTask>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lanternwick {

// What the ledger needs of the application to undo a change.
class ChangesHost {
 public:
  virtual ~ChangesHost() = default;
  // None when the change was put back, else why not.
  virtual QCoro::Task<std::optional<std::string>> undo(ChangeEntry entry) = 0;
  virtual QCoro::Task<bool> adminAvailable() = 0;
  virtual void telemetry(std::string name, Json properties) = 0;
};

// What became of "changes.json" at the load.
enum class LedgerFileState {
  fine,
  // Not whole: what could be read was kept, the file was kept aside.
  salvaged,
  // Nothing could be read: the file was kept aside.
  unreadable,
  // Written by a newer version: read, never written over.
  newer,
  // Not whole and could not be moved aside: nothing is written.
  stuck,
};

// The one owner of the change ledger: loads and saves "changes.json", records, reconciles and
// undoes changes, and tells its listeners. The file holds the only record of values from before
// the changes, so nothing it held is ever lost: a damaged file is kept aside and what can be read
// of it is salvaged, an entry that cannot be read is carried through as it was, and a file of a
// newer version is left as it is.
class ChangesController : public ChangeNotifier {
 public:
  ChangesController(ChangesHost& host, std::filesystem::path folder, Clock& clock);
  ~ChangesController();

  QCoro::Task<void> load();
  void record(const std::string& key, ChangeKind kind, ChangeEntrySource source,
              std::optional<std::string> applied = {}, std::optional<std::string> before = {},
              bool needsAdmin = false, std::vector<Json> restore = {});
  // Writes the change's entry, pending, with its original value, and waits until it is on the
  // disk: only then may the computer be touched. False when it could not be written (the change
  // must not be made then).
  QCoro::Task<bool> recordIntent(const std::string& key, ChangeKind kind, ChangeEntrySource source,
                                 std::optional<std::string> applied,
                                 std::optional<std::string> before, bool needsAdmin = false,
                                 std::vector<Json> restore = {});
  void completeIntent(const std::string& key);
  void abandonIntent(const std::string& key);
  void syncSessions(const std::vector<std::pair<std::string, LiveSession>>& sessions);
  void reconcile(const std::map<std::string, std::string>& detected);
  QCoro::Task<UndoResult> undo(std::string key);
  QCoro::Task<UndoResult> undoAll();
  void keep(const std::string& key);
  void forget(const std::string& key);
  QCoro::Task<void> recordLatency(std::string key, ChangeLatency latency);
  void requestUndoAll();
  void clearUndoAllRequest() { undoAllRequested_ = false; }
  // Completes when every queued write has landed.
  QCoro::Task<void> flush();

  const ChangeLedger& ledger() const { return ledger_; }
  bool loaded() const { return loaded_; }
  bool reconciled() const { return reconciled_; }
  void markReconciled() { reconciled_ = true; }
  const std::set<std::string>& undoing() const { return undoing_; }
  bool undoAllRequested() const { return undoAllRequested_; }
  bool takeLegacyImportPending();
  // False after an unreadable file could not be moved aside: nothing is written then.
  bool writesAllowed() const { return writesAllowed_; }
  LedgerFileState fileState() const { return fileState_; }
  // Where the unreadable file was kept, when it was.
  const std::filesystem::path& keptAsideCopy() const { return keptAside_; }
  const std::filesystem::path& filePath() const { return store_->path(); }
  // Changes cut short before they completed, found at the load: each can be undone.
  std::vector<ChangeEntry> interruptedChanges() const { return ledger_.pending(); }
  // The largest ledger file that is read.
  static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
  // The file's object cut to what is read: entries already undone go first, then the oldest.
  static Json withinFileCap(Json object, std::size_t cap);

 private:
  void store(ChangeLedger next);
  void queueSave();
  Json fileObject() const;
  QCoro::Task<UndoResult> runEntries(std::vector<ChangeEntry> entries, bool adminAnswer);
  DateTime now() const;

  ChangesHost& host_;
  Clock& clock_;
  // Shared with the writes in flight, which may land after the controller is gone (at exit).
  std::shared_ptr<FileJsonRecordStore> store_;
  ChangeLedger ledger_;
  bool loaded_ = false;
  bool loading_ = false;
  bool reconciled_ = false;
  bool legacyImportPending_ = false;
  bool undoAllRequested_ = false;
  bool writesAllowed_ = true;
  bool saveWaiting_ = false;
  LedgerFileState fileState_ = LedgerFileState::fine;
  std::filesystem::path keptAside_;
  // Entries of the file that could not be read, written back as they were.
  std::vector<Json> unreadableEntries_;
  std::set<std::string> undoing_;
  // Fired when the one load has ended, for the callers that came while it ran.
  AsyncSignal<> loadEnded_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
