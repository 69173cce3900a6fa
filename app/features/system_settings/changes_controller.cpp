#include "app/features/system_settings/changes_controller.h"

#include "app/core/background_work.h"
#include "app/core/file_ops.h"
#include "app/core/json_salvage.h"
#include "app/core/kept_aside_file.h"
#include "app/core/list_file_tail.h"
#include "app/core/path_text.h"
#include "app/core/worker_pool.h"

#include <QCoroFuture>
#include <QDebug>

#include <exception>

namespace lanternwick {

namespace {

QCoro::Task<void> changesWriteIgnoringFailure(std::shared_ptr<FileJsonRecordStore> store,
                                              Json object) {
  co_await store->write(std::move(object));
}

// A ledger this program can read whole: an object of a version it knows with a list of entries.
bool ledgerTextWhole(const std::string& text) {
  const auto object = parseJsonTolerant(text);
  if (!object || !object->is_object()) return false;
  if (const auto v = object->find("version"); v != object->end()) {
    if (!v->is_number() || v->get<double>() > ChangeLedger::kVersion) return false;
  }
  const auto entries = object->find("entries");
  return entries == object->end() || entries->is_array();
}

// A kept-aside copy still worth keeping: one that holds entries that can be read, however
// damaged or large it is.
bool ledgerCopyReadable(const std::filesystem::path& copy) {
  const auto read = readRegularFileBounded(copy, ChangesController::kMaxFileBytes);
  if (read.status == BoundedReadStatus::tooLarge) {
    const auto tail = readNewestOfListFile(copy, "entries", ChangesController::kMaxFileBytes);
    for (const auto slice : tail.list) {
      if (parseJsonTolerant(std::string(slice))) return true;
    }
    return false;
  }
  if (!read) return false;
  if (const auto object = parseJsonTolerant(read.bytes)) {
    return object->is_object() && object->contains("entries") && (*object)["entries"].is_array();
  }
  const auto salvaged = scanJsonObjectWithList(read.bytes, "entries");
  return salvaged && !salvaged->list.empty();
}

struct LedgerFileRead {
  ChangeLedger ledger;
  LedgerFileState state = LedgerFileState::fine;
  bool writesAllowed = true;
  bool legacyImportPending = false;
  std::vector<Json> unreadable;
  std::filesystem::path keptAside;
};

LedgerFileRead readLedgerFile(const FileJsonRecordStore& store);

bool newerLedgerVersion(const Json& members) {
  const auto v = members.find("version");
  return v != members.end() && v->is_number() && v->get<double>() > ChangeLedger::kVersion;
}

}  // namespace

ChangesController::ChangesController(ChangesHost& host, std::filesystem::path folder, Clock& clock)
    : host_(host),
      clock_(clock),
      store_(std::make_shared<FileJsonRecordStore>(std::move(folder), "changes.json",
                                                   &ledgerTextWhole)) {}

DateTime ChangesController::now() const {
  return DateTime::local(clock_.now());
}

ChangesController::~ChangesController() {
  *alive_ = false;
}

QCoro::Task<void> ChangesController::load() {
  if (loaded_) co_return;
  if (loading_) {
    // A second caller waits for the one load: until it has ended, writes would replace the file.
    auto waiting = loadEnded_.wait();
    co_await std::move(waiting);
    co_return;
  }
  loading_ = true;
  // A full ledger is megabytes of JSON: a worker reads, parses and prunes it, the window keeps
  // drawing. The result comes back by pointer: the future's copy of thousands of entries, and
  // their freeing, would be the window's again.
  std::shared_ptr<bool> alive = alive_;
  auto reading = runOnWorker([store = store_, at = now()] {
    auto read = std::make_shared<LedgerFileRead>(readLedgerFile(*store));
    read->ledger = read->ledger.prune(at);
    return read;
  });
  const std::shared_ptr<LedgerFileRead> read = co_await std::move(reading);
  if (!*alive) co_return;
  fileState_ = read->state;
  writesAllowed_ = writesAllowed_ && read->writesAllowed;
  legacyImportPending_ = legacyImportPending_ || read->legacyImportPending;
  for (auto& entry : read->unreadable) unreadableEntries_.push_back(std::move(entry));
  if (!read->keptAside.empty()) keptAside_ = read->keptAside;
  ChangeLedger fromFile = std::move(read->ledger);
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
  loadEnded_.fire();
  // A salvaged record is written back at once: its damaged file was just moved aside.
  if (hadEarlier || saveWaiting_ || fileState_ == LedgerFileState::salvaged) queueSave();
  notifyListeners();
}

namespace {

// Reads, parses and if need be keeps aside the ledger's file: a worker's job, touching nothing
// of the controller.
LedgerFileRead readLedgerFile(const FileJsonRecordStore& store) {
  const std::filesystem::path& path = store.path();
  LedgerFileRead out;
  const auto read = readRegularFileBounded(path, ChangesController::kMaxFileBytes);
  if (read.status == BoundedReadStatus::missing) {
    // No record yet: an earlier version's restore point may still be the only one.
    out.legacyImportPending = true;
    return out;
  }
  ChangeLedger fromFile;
  bool whole = false;
  if (read.status == BoundedReadStatus::tooLarge) {
    // Past what is read (an older version wrote it): the newest entries that fit are kept, the
    // file is kept aside whole below.
    const auto tail = readNewestOfListFile(path, "entries", ChangesController::kMaxFileBytes);
    if (newerLedgerVersion(tail.members)) {
      out.state = LedgerFileState::newer;
      out.writesAllowed = false;
    }
    Json list = Json::array();
    for (const auto slice : tail.list) {
      if (auto entry = parseJsonTolerant(std::string(slice))) list.push_back(std::move(*entry));
    }
    fromFile = ChangeLedger::fromJson(Json{{"entries", std::move(list)}}, &out.unreadable);
    qWarning().noquote() << "The record of changes is over its size limit: the newest"
                         << fromFile.entries().size() << "of" << tail.total << "entries are read.";
    if (out.state == LedgerFileState::newer) {
      out.ledger = std::move(fromFile);
      return out;
    }
  } else if (read) {
    if (const auto object = parseJsonTolerant(read.bytes); object && object->is_object()) {
      if (newerLedgerVersion(*object)) {
        // A newer version's file is shown as far as it can be read and never written over: its
        // fields this version does not know would be lost.
        out.state = LedgerFileState::newer;
        out.writesAllowed = false;
        qWarning().noquote() << "The record of changes was written by a newer version; this run "
                                "only reads it.";
        out.ledger = ChangeLedger::fromJson(*object);
        return out;
      }
      const auto entries = object->find("entries");
      const auto version = object->find("version");
      if (entries == object->end()) {
        out.legacyImportPending = true;
        whole = version == object->end() || version->is_number();
      } else if (entries->is_array()) {
        fromFile = ChangeLedger::fromJson(*object, &out.unreadable);
        // A version that is not a number: the entries are kept, the file too.
        whole = version == object->end() || version->is_number();
      }
    } else if (const auto salvaged = scanJsonObjectWithList(read.bytes, "entries")) {
      // Cut short or a bad byte: every whole entry is kept, the rest is in the copy kept aside.
      if (newerLedgerVersion(salvaged->members)) {
        out.state = LedgerFileState::newer;
        out.writesAllowed = false;
      }
      Json list = Json::array();
      for (const auto slice : salvaged->list) {
        if (auto entry = parseJsonTolerant(std::string(slice))) list.push_back(std::move(*entry));
      }
      fromFile = ChangeLedger::fromJson(Json{{"entries", std::move(list)}}, &out.unreadable);
      if (out.state == LedgerFileState::newer) {
        out.ledger = std::move(fromFile);
        return out;
      }
    }
  }
  if (whole) {
    out.ledger = std::move(fromFile);
    return out;
  }
  // The file holds the only record of values from before the changes: keep it aside before
  // anything replaces it (never deleting the last copy that can be read), and write nothing
  // when it cannot be moved.
  const auto kept = store.keepUnreadableAside(&ledgerCopyReadable);
  if (!kept) {
    out.writesAllowed = false;
    out.state = LedgerFileState::stuck;
    qWarning().noquote() << "The record of changes could not be read or kept aside:"
                         << QString::fromStdString(kept.error);
    out.ledger = std::move(fromFile);
    return out;
  }
  out.keptAside = kept.copy;
  // The settings backup still holds the values from before the changes: what the record lost is
  // taken from it, so the originals stay reachable for undo.
  out.legacyImportPending = true;
  out.state = fromFile.entries().empty() && out.unreadable.empty() ? LedgerFileState::unreadable
                                                                   : LedgerFileState::salvaged;
  qWarning().noquote() << "The record of changes could not be read whole; it was kept as"
                       << pathToQString(kept.copy);
  out.ledger = std::move(fromFile);
  return out;
}

}  // namespace

Json ChangesController::fileObject() const {
  Json object = ledger_.toJson();
  for (const auto& entry : unreadableEntries_) object["entries"].push_back(entry);
  return withinFileCap(std::move(object), kMaxFileBytes);
}

Json ChangesController::withinFileCap(Json object, std::size_t cap) {
  const std::size_t size = object.dump(-1, ' ', false, Json::error_handler_t::replace).size();
  if (size <= cap) return object;
  // A file over the cap would read as nothing at the next start: entries go until it fits,
  // first those already undone, then the oldest (the list runs from the oldest change to the
  // newest).
  Json& entries = object["entries"];
  std::vector<std::size_t> sizes;
  sizes.reserve(entries.size());
  for (const auto& entry : entries) {
    sizes.push_back(entry.dump(-1, ' ', false, Json::error_handler_t::replace).size() + 1);
  }
  std::vector<bool> dropped(entries.size(), false);
  std::size_t total = size;
  auto dropWhile = [&](auto&& which) {
    for (std::size_t i = 0; i < entries.size() && total > cap; ++i) {
      if (dropped[i] || !which(entries[i])) continue;
      dropped[i] = true;
      total -= sizes[i];
    }
  };
  dropWhile([](const Json& entry) {
    return entry.is_object() && entry.value("status", std::string()) == "undone";
  });
  dropWhile([](const Json&) { return true; });
  Json kept = Json::array();
  std::size_t left = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (dropped[i]) {
      ++left;
    } else {
      kept.push_back(std::move(entries[i]));
    }
  }
  qWarning().noquote() << "The record of changes is over its size limit:" << left
                       << "of its oldest entries are left out of the file.";
  entries = std::move(kept);
  return object;
}

QCoro::Task<bool> ChangesController::recordIntent(const std::string& key, ChangeKind kind,
                                                  ChangeEntrySource source,
                                                  std::optional<std::string> applied,
                                                  std::optional<std::string> before,
                                                  bool needsAdmin, std::vector<Json> restore) {
  if (!loaded_) co_await load();
  // Until the file has been read, a write would replace it with this entry alone.
  if (!loaded_ || !writesAllowed_) co_return false;
  ChangeLedger next = ledger_.recordIntent(now(), key, kind, needsAdmin, source, std::move(before),
                                           std::move(applied), std::move(restore));
  ledger_ = std::move(next);
  notifyListeners();
  // Awaited, in the same queue as every other write: the intent is on the disk before the
  // caller touches the computer.
  const bool written = co_await store_->write(fileObject());
  co_return written;
}

void ChangesController::completeIntent(const std::string& key) {
  store(ledger_.completeIntent(key));
}

void ChangesController::abandonIntent(const std::string& key) {
  store(ledger_.abandonIntent(key));
}

void ChangesController::store(ChangeLedger next) {
  // Every notification of the program syncs the sessions into the ledger: the comparison must
  // not encode it.
  if (next.sameEntries(ledger_)) return;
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
  startDetached(changesWriteIgnoringFailure(store_, fileObject()));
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
  // Called at every notification of the program: a ledger already in step is not copied.
  if (!loaded_ || ledger_.sessionsInSync(sessions)) return;
  store(ledger_.syncSessions(sessions, now()));
}

void ChangesController::reconcile(const std::map<std::string, std::string>& detected) {
  if (!loaded_) return;
  // A ledger in step with the computer is neither copied nor compared.
  if (auto next = ledger_.reconciled(detected, now())) store(std::move(*next));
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
  const char* outcome = result.failed.empty() ? "ok" : result.undone.empty() ? "failed" : "partial";
  host_.telemetry("changes.undo", Json{{"scope", "all"},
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
