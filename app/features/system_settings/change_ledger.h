#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

enum class ChangeKind { session, persistent };

// Where a change came from; persisted by name. (Named apart from the notifier's ChangeSource.)
enum class ChangeEntrySource {
  boost,
  autoBoost,
  optimizer,
  aiDoctor,
  shaper,
  appPriorities,
  betterConnection,
  gameSession,
  earlierVersion,
};

enum class ChangeStatus { active, changedSince, couldNotUndo, undone };

enum class ChangesChipState { hidden, active, attention };

std::string_view changeKindName(ChangeKind kind);
std::string_view changeSourceName(ChangeEntrySource source);
std::string_view changeStatusName(ChangeStatus status);
std::optional<ChangeEntrySource> changeSourceFromName(std::string_view name);

struct ChangeLatency {
  std::optional<double> before;
  std::optional<double> after;
  friend bool operator==(const ChangeLatency&, const ChangeLatency&) = default;
};

// One change the application made to the computer, with what was there before it.
struct ChangeEntry {
  std::string key;
  ChangeKind kind = ChangeKind::persistent;
  std::vector<ChangeEntrySource> sources;
  std::optional<std::string> before;
  std::optional<std::string> applied;
  std::optional<std::string> current;
  std::optional<ChangeLatency> latency;
  std::vector<Json> restore;
  bool needsAdmin = false;
  ChangeStatus status = ChangeStatus::active;
  std::optional<std::string> failure;
  bool kept = false;
  // Written before the computer is touched and cleared once the change is complete: an entry
  // still pending at a start is a change that was cut short, and its undo is offered.
  bool pending = false;
  DateTime firstAt;
  DateTime lastAt;
  std::optional<DateTime> undoneAt;

  bool live() const { return status != ChangeStatus::undone; }
  bool hasSource(ChangeEntrySource source) const;
  Json toJson() const;
};

// A traffic feature's state, mirrored into the ledger while it runs.
struct LiveSession {
  bool active = false;
  ChangeEntrySource source = ChangeEntrySource::shaper;
  bool needsAdmin = false;
  ChangeKind kind = ChangeKind::session;
};

struct UndoResult {
  std::vector<std::string> undone;
  std::vector<std::string> failed;
};

struct UndoAllPlan {
  std::vector<ChangeEntry> entries;
  std::vector<ChangeEntry> skipped;
  bool isEmpty() const { return entries.empty(); }
  bool needsAdmin() const;
};

// The record of every change, in order of last modification; one entry per key. Immutable:
// every operation gives a new ledger.
class ChangeLedger {
 public:
  ChangeLedger() = default;
  explicit ChangeLedger(std::vector<ChangeEntry> entries) : entries_(std::move(entries)) {}

  const std::vector<ChangeEntry>& entries() const { return entries_; }
  const ChangeEntry* find(std::string_view key) const;
  const ChangeEntry* findLive(std::string_view key) const;

  ChangeLedger record(DateTime time, const std::string& key, ChangeKind kind, bool needsAdmin,
                      ChangeEntrySource source, std::optional<std::string> before = {},
                      std::optional<std::string> applied = {},
                      std::vector<Json> restore = {}) const;
  // A change about to be made: recorded as pending with its original value before the computer
  // is touched. A key that is already live keeps its entry (and its original value).
  ChangeLedger recordIntent(DateTime time, const std::string& key, ChangeKind kind, bool needsAdmin,
                            ChangeEntrySource source, std::optional<std::string> before,
                            std::optional<std::string> applied, std::vector<Json> restore) const;
  // The change landed: its entry is an ordinary one from now on.
  ChangeLedger completeIntent(std::string_view key) const;
  // The change was put back before it completed: a pending entry goes.
  ChangeLedger abandonIntent(std::string_view key) const;
  std::vector<ChangeEntry> pending() const;
  ChangeLedger markUndone(std::string_view key, DateTime time) const;
  ChangeLedger markCouldNotUndo(std::string_view key, const std::string& failure) const;
  ChangeLedger syncSessions(const std::vector<std::pair<std::string, LiveSession>>& sessions,
                            DateTime time) const;
  // Whether syncSessions would leave the ledger as it is: every active session has a live
  // entry and no inactive one has.
  bool sessionsInSync(const std::vector<std::pair<std::string, LiveSession>>& sessions) const;
  ChangeLedger reconcile(const std::map<std::string, std::string>& detected, DateTime time) const;
  // The same, or nothing when no detected value calls for a change to an entry.
  std::optional<ChangeLedger> reconciled(const std::map<std::string, std::string>& detected,
                                         DateTime time) const;
  ChangeLedger keep(std::string_view key) const;
  ChangeLedger forget(std::string_view key) const;
  ChangeLedger recordLatency(std::string_view key, ChangeLatency latency) const;
  ChangeLedger prune(DateTime now) const;

  std::vector<ChangeEntry> live() const;
  int activeCount() const;
  int attentionCount() const;
  const ChangeEntry* firstNeedingAttention() const;
  ChangesChipState chipState(bool extraAttention) const;
  UndoAllPlan undoAllPlan() const;

  Json toJson() const;
  // Whether the two ledgers hold the same entries in the same order, field by field: what the
  // file would hold for each is the same. Compared without encoding, as every notification of
  // the program asks it of a ledger that may hold thousands of entries.
  bool sameEntries(const ChangeLedger& other) const;
  // Reads the file's object: an entry that cannot be read is left out on its own, never the
  // whole ledger; given `unreadable`, such entries are handed there as they were.
  static ChangeLedger fromJson(const Json& object, std::vector<Json>* unreadable = nullptr);
  // The one version of the file this program writes; a newer file is only read.
  static constexpr int kVersion = 1;

 private:
  ChangeLedger replaced(ChangeEntry entry) const;

  std::vector<ChangeEntry> entries_;
};

}  // namespace lanternwick
