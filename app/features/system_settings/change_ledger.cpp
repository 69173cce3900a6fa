/*
 * Keeps the record of changes made to the computer so that they can be shown and undone, with one
 * entry for each key. A ledger is treated as a value: the methods that change something return a
 * new ledger and leave this one as it was, so callers must keep the result. An intent may be
 * written as pending before a change, then completed by record or completeIntent, or dropped by
 * abandonIntent. Later, syncSessions and reconcile bring entries in line with what is really
 * running or set, and undoAllPlan puts what remains in order for undoing. The JSON form is read
 * entry by entry, so one bad entry does not cost the others.
 */
#include "app/features/system_settings/change_ledger.h"

#include "app/core/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace lanternwick {

namespace {

// Indexed by ChangeEntrySource and written to the saved ledger. The order must follow the enum,
// and a renamed source is no longer recognised in ledgers already saved.
constexpr std::array<std::string_view, 9> kLedgerSourceNames = {
    "boost",         "autoBoost",        "optimizer",   "aiDoctor",      "shaper",
    "appPriorities", "betterConnection", "gameSession", "earlierVersion"};
// Indexed by ChangeStatus in the same way, but stricter when read: an entry with an unknown status
// is rejected, whereas an unknown source is merely skipped.
constexpr std::array<std::string_view, 4> kLedgerStatusNames = {"active", "changedSince",
                                                                "couldNotUndo", "undone"};

// A text member: none when absent or null; the text; or "invalid" for another type.
struct LedgerOptionalText {
  bool valid = true;
  std::optional<std::string> value;
};
LedgerOptionalText ledgerOptionalText(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return {false, std::nullopt};
  return {true, it->get<std::string>()};
}

std::optional<double> ledgerLatencyValue(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  // An unusable number becomes none and the entry stays, because latency is extra information that
  // undo does not depend on.
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

std::optional<DateTime> ledgerTime(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto parsed = parseIso8601(it->get<std::string>());
  // Clears the flag as record and markUndone do, so times read from disk and times recorded in
  // this run carry the same one.
  if (parsed) parsed->isUtc = false;
  return parsed;
}

// Key, kind, status and both times are required, and without any of them the entry is unreadable.
// Sources, restore steps, latency and flags are read leniently: a bad one is left out and the
// entry survives.
std::optional<ChangeEntry> ledgerEntryFromJson(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  ChangeEntry entry;
  const auto key = element.find("key");
  if (key == element.end() || !key->is_string() || key->get<std::string>().empty())
    return std::nullopt;
  entry.key = key->get<std::string>();
  const auto kind = element.find("kind");
  if (kind == element.end() || !kind->is_string()) return std::nullopt;
  if (*kind == "session") {
    entry.kind = ChangeKind::session;
  } else if (*kind == "persistent") {
    entry.kind = ChangeKind::persistent;
  } else {
    return std::nullopt;
  }
  const auto status = element.find("status");
  if (status == element.end() || !status->is_string()) return std::nullopt;
  const auto statusIt =
      std::find(kLedgerStatusNames.begin(), kLedgerStatusNames.end(), status->get<std::string>());
  if (statusIt == kLedgerStatusNames.end()) return std::nullopt;
  entry.status = static_cast<ChangeStatus>(statusIt - kLedgerStatusNames.begin());
  const auto firstAt = ledgerTime(element, "firstAt");
  const auto lastAt = ledgerTime(element, "lastAt");
  if (!firstAt || !lastAt) return std::nullopt;
  entry.firstAt = *firstAt;
  entry.lastAt = *lastAt;
  // A value of the wrong type drops this entry alone; the other saved "before" values stay.
  for (const auto& [name, field] :
       {std::pair{"before", &entry.before}, std::pair{"applied", &entry.applied},
        std::pair{"current", &entry.current}, std::pair{"failure", &entry.failure}}) {
    auto text = ledgerOptionalText(element, name);
    if (!text.valid) return std::nullopt;
    *field = std::move(text.value);
  }
  if (const auto sources = element.find("sources");
      sources != element.end() && sources->is_array()) {
    for (const auto& source : *sources) {
      if (!source.is_string()) continue;
      const auto parsed = changeSourceFromName(source.get<std::string>());
      // Unknown names and repeats are passed over, which keeps each source at most once, as record
      // does.
      if (parsed && !entry.hasSource(*parsed)) entry.sources.push_back(*parsed);
    }
  }
  if (const auto restore = element.find("restore");
      restore != element.end() && restore->is_array()) {
    for (const auto& item : *restore) {
      if (item.is_object()) entry.restore.push_back(item);
    }
  }
  if (const auto latency = element.find("latency");
      latency != element.end() && latency->is_object()) {
    entry.latency = ChangeLatency{ledgerLatencyValue(*latency, "before"),
                                  ledgerLatencyValue(*latency, "after")};
  }
  const auto flag = [&element](const char* name) {
    const auto it = element.find(name);
    // A missing or non-boolean flag reads as false, which is why toJson can leave out pending when
    // it is not set.
    return it != element.end() && it->is_boolean() && it->get<bool>();
  };
  entry.needsAdmin = flag("needsAdmin");
  entry.kept = flag("kept");
  entry.pending = flag("pending");
  // May be none even for an undone entry; prune then keeps that entry, since it has no age to go
  // by.
  entry.undoneAt = ledgerTime(element, "undoneAt");
  return entry;
}

}  // namespace

std::string_view changeKindName(ChangeKind kind) {
  return kind == ChangeKind::session ? "session" : "persistent";
}
std::string_view changeSourceName(ChangeEntrySource source) {
  return kLedgerSourceNames[static_cast<std::size_t>(source)];
}
std::string_view changeStatusName(ChangeStatus status) {
  return kLedgerStatusNames[static_cast<std::size_t>(status)];
}
std::optional<ChangeEntrySource> changeSourceFromName(std::string_view name) {
  const auto it = std::find(kLedgerSourceNames.begin(), kLedgerSourceNames.end(), name);
  if (it == kLedgerSourceNames.end()) return std::nullopt;
  return static_cast<ChangeEntrySource>(it - kLedgerSourceNames.begin());
}

bool ChangeEntry::hasSource(ChangeEntrySource source) const {
  return std::find(sources.begin(), sources.end(), source) != sources.end();
}

// Optional members are left out when empty, and the reader takes absence as none. Times are
// written in local form.
Json ChangeEntry::toJson() const {
  Json out = Json::object();
  out["key"] = key;
  out["kind"] = changeKindName(kind);
  Json names = Json::array();
  for (const auto source : sources) names.push_back(changeSourceName(source));
  out["sources"] = std::move(names);
  out["firstAt"] = formatIso8601(firstAt.toLocal());
  out["lastAt"] = formatIso8601(lastAt.toLocal());
  if (before) out["before"] = *before;
  if (applied) out["applied"] = *applied;
  if (current) out["current"] = *current;
  if (latency) {
    // Each side is written even when unknown, as null, which reads back as none.
    out["latency"] = Json{{"before", latency->before ? Json(*latency->before) : Json(nullptr)},
                          {"after", latency->after ? Json(*latency->after) : Json(nullptr)}};
  }
  if (!restore.empty()) out["restore"] = restore;
  out["needsAdmin"] = needsAdmin;
  out["status"] = changeStatusName(status);
  if (failure) out["failure"] = *failure;
  out["kept"] = kept;
  if (pending) out["pending"] = true;
  if (undoneAt) out["undoneAt"] = formatIso8601(undoneAt->toLocal());
  return out;
}

namespace {

bool ledgerEntriesAlike(const ChangeEntry& a, const ChangeEntry& b) {
  // The cheap fields first: most entries differ, if at all, in their times or status.
  return a.lastAt == b.lastAt && a.status == b.status && a.kind == b.kind &&
         a.needsAdmin == b.needsAdmin && a.kept == b.kept && a.pending == b.pending &&
         a.firstAt == b.firstAt && a.undoneAt == b.undoneAt && a.key == b.key &&
         a.sources == b.sources && a.before == b.before && a.applied == b.applied &&
         a.current == b.current && a.latency == b.latency && a.failure == b.failure &&
         a.restore == b.restore;
}

}  // namespace

// Compares in order as well as content. Since replaced moves an entry to the end, two ledgers with
// equal entries in a different order are not the same.
bool ChangeLedger::sameEntries(const ChangeLedger& other) const {
  return std::equal(entries_.begin(), entries_.end(), other.entries_.begin(), other.entries_.end(),
                    ledgerEntriesAlike);
}

bool UndoAllPlan::needsAdmin() const {
  // Looks only at the entries to be undone; a skipped entry that needs admin rights does not ask
  // for them.
  return std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.needsAdmin; });
}

// The pointer leads into this ledger's own list, so it must not outlive the ledger. Copy the entry
// before changing it, as the methods below do.
const ChangeEntry* ChangeLedger::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

const ChangeEntry* ChangeLedger::findLive(std::string_view key) const {
  const auto* entry = find(key);
  return entry != nullptr && entry->live() ? entry : nullptr;
}

// The base of nearly every change: copies the other entries and appends this one, which keeps keys
// unique. The changed entry moves to the end, so the list runs from the least to the most recently
// touched.
ChangeLedger ChangeLedger::replaced(ChangeEntry entry) const {
  std::vector<ChangeEntry> list;
  list.reserve(entries_.size() + 1);
  for (const auto& existing : entries_) {
    if (existing.key != entry.key) list.push_back(existing);
  }
  list.push_back(std::move(entry));
  return ChangeLedger(std::move(list));
}

// Adds a change, or folds it into the live entry of the same key. A live entry keeps its first
// before value, restore steps, kind, admin need and firstAt, and the new arguments for these are
// ignored. If a setting went from "1" to "2" and is now set to "3", the entry says before "1" and
// applied "3", so undo leads back to the start and not to "2".
ChangeLedger ChangeLedger::record(DateTime time, const std::string& key, ChangeKind kind,
                                  bool needsAdmin, ChangeEntrySource source,
                                  std::optional<std::string> before,
                                  std::optional<std::string> applied,
                                  std::vector<Json> restore) const {
  time.isUtc = false;
  if (const auto* live = findLive(key)) {
    ChangeEntry entry = *live;
    if (!entry.hasSource(source)) entry.sources.push_back(source);
    // Without a new applied value the earlier one stays, so reconcile still has something to
    // compare with.
    if (applied) entry.applied = std::move(applied);
    // A fresh change outdates what was seen or failed before, so the entry starts again as active
    // and no longer counts as kept.
    entry.current.reset();
    entry.failure.reset();
    entry.status = ChangeStatus::active;
    entry.kept = false;
    // Recording what was done completes an intent written before it.
    entry.pending = false;
    entry.lastAt = time;
    return replaced(std::move(entry));
  }
  // Reached also when the key has an entry that is no longer live; replaced then drops that old
  // entry for the new one.
  ChangeEntry entry;
  entry.key = key;
  entry.kind = kind;
  entry.sources = {source};
  entry.firstAt = time;
  entry.lastAt = time;
  entry.before = std::move(before);
  entry.applied = std::move(applied);
  entry.restore = std::move(restore);
  entry.needsAdmin = needsAdmin;
  return replaced(std::move(entry));
}

ChangeLedger ChangeLedger::recordIntent(DateTime time, const std::string& key, ChangeKind kind,
                                        bool needsAdmin, ChangeEntrySource source,
                                        std::optional<std::string> before,
                                        std::optional<std::string> applied,
                                        std::vector<Json> restore) const {
  // A live entry already holds the original value and describes a change that was made. Marking it
  // pending would let abandonIntent delete it, and the way back with it.
  if (findLive(key) != nullptr) return *this;
  ChangeLedger next = record(time, key, kind, needsAdmin, source, std::move(before),
                             std::move(applied), std::move(restore));
  ChangeEntry entry = *next.find(key);
  // Set after record, because record always leaves an entry with pending off.
  entry.pending = true;
  return next.replaced(std::move(entry));
}

// Clears the mark and leaves the rest, including lastAt, untouched; record is the way to complete
// an intent with new values.
ChangeLedger ChangeLedger::completeIntent(std::string_view key) const {
  const auto* found = find(key);
  if (found == nullptr || !found->pending) return *this;
  ChangeEntry entry = *found;
  entry.pending = false;
  return replaced(std::move(entry));
}

ChangeLedger ChangeLedger::abandonIntent(std::string_view key) const {
  const auto* found = find(key);
  // Guards a change that did happen: only an entry still pending may be forgotten here.
  if (found == nullptr || !found->pending) return *this;
  return forget(key);
}

std::vector<ChangeEntry> ChangeLedger::pending() const {
  std::vector<ChangeEntry> list;
  for (const auto& entry : entries_) {
    // The flag alone is not enough, since markUndone leaves it as it was.
    if (entry.pending && entry.live()) list.push_back(entry);
  }
  return list;
}

// Works on an entry in any status. Marking one undone again renews undoneAt, and the time prune
// waits starts over.
ChangeLedger ChangeLedger::markUndone(std::string_view key, DateTime time) const {
  const auto* found = find(key);
  if (found == nullptr) return *this;
  ChangeEntry entry = *found;
  time.isUtc = false;
  entry.status = ChangeStatus::undone;
  entry.undoneAt = time;
  entry.current.reset();
  entry.failure.reset();
  return replaced(std::move(entry));
}

// Keeps the entry with its before value and restore steps, so the undo can be tried again. The
// user's earlier choice to keep the change is cleared, because the new failure needs a decision
// again.
ChangeLedger ChangeLedger::markCouldNotUndo(std::string_view key,
                                            const std::string& failure) const {
  const auto* live = findLive(key);
  if (live == nullptr) return *this;
  ChangeEntry entry = *live;
  entry.status = ChangeStatus::couldNotUndo;
  entry.failure = failure;
  entry.kept = false;
  return replaced(std::move(entry));
}

// Opens an entry for a session that runs without one and closes the entry of a session that has
// ended. Keys not in the list are left alone, so a stopped session must be passed as inactive to
// be closed.
ChangeLedger ChangeLedger::syncSessions(
    const std::vector<std::pair<std::string, LiveSession>>& sessions, DateTime time) const {
  ChangeLedger next = *this;
  for (const auto& [key, session] : sessions) {
    // Asks the growing result and not this ledger, so a key listed twice is judged by what its
    // first mention did.
    const bool live = next.findLive(key) != nullptr;
    if (session.active && !live) {
      next = next.record(time, key, session.kind, session.needsAdmin, session.source);
    } else if (!session.active && live) {
      next = next.markUndone(key, time);
    }
  }
  return next;
}

// True exactly when no listed session would make syncSessions open or close an entry, found
// without copying the ledger.
bool ChangeLedger::sessionsInSync(
    const std::vector<std::pair<std::string, LiveSession>>& sessions) const {
  return std::all_of(sessions.begin(), sessions.end(), [this](const auto& item) {
    return item.second.active == (findLive(item.first) != nullptr);
  });
}

ChangeLedger ChangeLedger::reconcile(const std::map<std::string, std::string>& detected,
                                     DateTime time) const {
  auto next = reconciled(detected, time);
  return next ? std::move(*next) : *this;
}

// Compares persistent entries with the values now on the computer, and answers none when nothing
// changed. With before "0" and applied "1", seeing "1" makes a changedSince entry active again,
// "0" marks it undone, and "2" marks it changedSince with "2" as its current value.
std::optional<ChangeLedger> ChangeLedger::reconciled(
    const std::map<std::string, std::string>& detected, DateTime time) const {
  // Copied at the first entry that changes: a full ledger in step is thousands of entries.
  std::optional<ChangeLedger> next;
  // The loop walks this ledger's list while changes gather in next, so replacing entries does not
  // disturb the iteration.
  const auto current = [&]() -> const ChangeLedger& { return next ? *next : *this; };
  for (const auto& original : entries_) {
    // A change cut short before its value was known is judged by its original value alone.
    const bool cutShort = original.pending && !original.applied;
    // Sessions are matched by syncSessions instead, and an entry without an applied value has
    // nothing to compare, unless it was cut short.
    if (!original.live() || original.kind == ChangeKind::session ||
        (!original.applied && !cutShort)) {
      continue;
    }
    const auto value = detected.find(original.key);
    // A key that was not detected says nothing about its value, so the entry stays as it is.
    if (value == detected.end()) continue;
    const std::string seen = text::trimmedLower(value->second);
    if (cutShort) {
      // Still the original: the change never reached the computer, nothing to undo.
      if (original.before && seen == text::trimmedLower(*original.before)) {
        next = current().abandonIntent(original.key);
      }
      // Any other value leaves the entry pending, with its original value still there for undo.
      continue;
    }
    // Always found: keys are unique, and the earlier rounds changed or removed only their own
    // keys.
    ChangeEntry entry = *current().find(original.key);
    // Tested before the original value, so an entry whose before and applied values are equal
    // stays in force instead of being marked undone.
    if (seen == text::trimmedLower(*original.applied)) {
      // Only changedSince goes back to active. An entry whose undo failed keeps that status and
      // its failure text, since seeing the applied value just confirms it.
      if (entry.status != ChangeStatus::changedSince) continue;
      entry.status = ChangeStatus::active;
      entry.current.reset();
      // With no known original, every value other than the applied one counts as changed since,
      // because a return to the original cannot be recognised.
      next = current().replaced(std::move(entry));
    } else if (!original.before || seen != text::trimmedLower(*original.before)) {
      // The same foreign value seen again is no change. Without this test each pass would produce
      // a new ledger and move the entry to the end.
      if (entry.status == ChangeStatus::changedSince && entry.current == value->second) continue;
      entry.status = ChangeStatus::changedSince;
      entry.current = value->second;
      entry.failure.reset();
      next = current().replaced(std::move(entry));
    } else {
      next = current().markUndone(original.key, time);
    }
  }
  return next;
}

// Accepts a failed undo: the entry turns active and no longer calls for attention, but undoAllPlan
// still includes it. Entries in another status are left as they are.
ChangeLedger ChangeLedger::keep(std::string_view key) const {
  const auto* live = findLive(key);
  if (live == nullptr || live->status != ChangeStatus::couldNotUndo) return *this;
  ChangeEntry entry = *live;
  entry.status = ChangeStatus::active;
  entry.failure.reset();
  entry.kept = true;
  return replaced(std::move(entry));
}

// Drops the entry whatever its status, along with its original value and restore steps.
// abandonIntent is the guarded form for intents.
ChangeLedger ChangeLedger::forget(std::string_view key) const {
  std::vector<ChangeEntry> list;
  for (const auto& entry : entries_) {
    if (entry.key != key) list.push_back(entry);
  }
  return ChangeLedger(std::move(list));
}

// Finds the entry in any status, so a measurement that arrives after the undo is still stored.
ChangeLedger ChangeLedger::recordLatency(std::string_view key, ChangeLatency latency) const {
  const auto* found = find(key);
  if (found == nullptr) return *this;
  ChangeEntry entry = *found;
  entry.latency = latency;
  return replaced(std::move(entry));
}

ChangeLedger ChangeLedger::prune(DateTime now) const {
  // Seven days in microseconds: 7 times 86,400 seconds. An entry undone exactly seven days ago is
  // already dropped.
  constexpr auto kKeepUndone = std::chrono::microseconds(604'800'000'000LL);
  std::vector<ChangeEntry> list;
  for (const auto& entry : entries_) {
    if (entry.status == ChangeStatus::undone && entry.undoneAt &&
        now.instant - entry.undoneAt->instant >= kKeepUndone) {
      continue;
    }
    list.push_back(entry);
  }
  return ChangeLedger(std::move(list));
}

std::vector<ChangeEntry> ChangeLedger::live() const {
  std::vector<ChangeEntry> list;
  for (const auto& entry : entries_) {
    if (entry.live()) list.push_back(entry);
  }
  return list;
}

// Counts what undoAllPlan would undo. Entries changed since are left out, because the plan skips
// them.
int ChangeLedger::activeCount() const {
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) {
    return e.status == ChangeStatus::active || e.status == ChangeStatus::couldNotUndo;
  }));
}

// A failed undo counts here and in activeCount too, so the two must not be added up: one active,
// one couldNotUndo and one changedSince give 2 and 2.
int ChangeLedger::attentionCount() const {
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) {
    return e.status == ChangeStatus::couldNotUndo || e.status == ChangeStatus::changedSince;
  }));
}

// First in list order, which is the one left untouched the longest. The pointer is valid only as
// long as this ledger.
const ChangeEntry* ChangeLedger::firstNeedingAttention() const {
  for (const auto& entry : entries_) {
    if (entry.status == ChangeStatus::couldNotUndo || entry.status == ChangeStatus::changedSince) {
      return &entry;
    }
  }
  return nullptr;
}

// Attention outranks the count, so a ledger holding only a changedSince entry shows attention
// although activeCount is 0. One with only undone entries is hidden.
ChangesChipState ChangeLedger::chipState(bool extraAttention) const {
  if (attentionCount() > 0 || extraAttention) return ChangesChipState::attention;
  return activeCount() < 1 ? ChangesChipState::hidden : ChangesChipState::active;
}

// Sessions come first in list order, then persistent changes from the newest to the oldest, so
// later changes are taken back before those they were made on top of. A session from 9:00 and
// persistent changes from 10:00 and 11:00 give session, 11:00, 10:00.
UndoAllPlan ChangeLedger::undoAllPlan() const {
  UndoAllPlan plan;
  std::vector<ChangeEntry> persistent;
  for (const auto& entry : entries_) {
    if (entry.status == ChangeStatus::changedSince) {
      // The value now set is neither ours nor the original, so undoing would overwrite someone
      // else's change; the entry is only reported.
      plan.skipped.push_back(entry);
    } else if (entry.status == ChangeStatus::active || entry.status == ChangeStatus::couldNotUndo) {
      (entry.kind == ChangeKind::session ? plan.entries : persistent).push_back(entry);
    }
  }
  // Stable, so changes with the same lastAt keep their list order.
  std::stable_sort(persistent.begin(), persistent.end(),
                   [](const auto& a, const auto& b) { return a.lastAt > b.lastAt; });
  plan.entries.insert(plan.entries.end(), persistent.begin(), persistent.end());
  return plan;
}

Json ChangeLedger::toJson() const {
  Json list = Json::array();
  for (const auto& entry : entries_) list.push_back(entry.toJson());
  return Json{{"version", kVersion}, {"entries", std::move(list)}};
}

// Without an entries array the result is an empty ledger, and nothing is reported as unreadable.
// Elements that cannot be read are handed over unchanged when the caller passes a list, so it can
// still keep them.
ChangeLedger ChangeLedger::fromJson(const Json& object, std::vector<Json>* unreadable) {
  const auto entries = object.find("entries");
  if (entries == object.end() || !entries->is_array()) return {};
  std::vector<ChangeEntry> list;
  for (const auto& element : *entries) {
    auto entry = ledgerEntryFromJson(element);
    if (!entry) {
      if (unreadable) unreadable->push_back(element);
      continue;
    }
    // Keys are unique; a repeated key keeps its last entry, as a replacement would.
    std::erase_if(list, [&entry](const auto& e) { return e.key == entry->key; });
    list.push_back(std::move(*entry));
  }
  return ChangeLedger(std::move(list));
}

}  // namespace lanternwick
