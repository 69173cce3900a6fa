/*
 * Checks the change ledger as a value, then the controller that keeps it in changes.json, and last
 * the undo run made for the uninstaller. Ledger calls return a new ledger, so the tests chain them
 * with explicit times and compare entries or their JSON. Controller calls are coroutines; runTask
 * drives them to their end over a temporary folder and a scripted host that plays the system's
 * part in an undo. To prove that something reached the disk, a test flushes, builds a second
 * controller over the same folder and loads from there.
 */
#include "app/features/system_settings/change_ledger.h"
#include "app/core/background_work.h"
#include "app/features/system_settings/changes_controller.h"
#include "app/features/system_settings/uninstall_undo.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

namespace lanternwick {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;

// Gives a local time on 4 May 2026 at the given hour. The tests use the small hours 0 to 5 as a
// readable order of events; hour 1 is stored as 2026-05-04T01:00:00.000.
DateTime ledgerAt(int hour) {
  return DateTime::local(std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + hours(hour));
}

// The second record arrives with before "Enabled" and no applied value. Neither may overwrite the
// first: before stays "Disabled", the value to go back to, and applied stays "Enabled". Only the
// source list and lastAt move on.
TEST(ChangeLedgerTest, RecordingAKeyAgainMergesSourcesAndKeepsTheFirstBefore) {
  ChangeLedger ledger = ChangeLedger()
                            .record(ledgerAt(1), "win:win-rss", ChangeKind::persistent, true,
                                    ChangeEntrySource::optimizer, "Disabled", "Enabled")
                            .record(ledgerAt(2), "win:win-rss", ChangeKind::persistent, true,
                                    ChangeEntrySource::boost, "Enabled", std::nullopt);
  // An ASSERT, since the next line indexes entry 0 and would read past the end of an empty list.
  ASSERT_EQ(ledger.entries().size(), 1U);
  const auto& entry = ledger.entries()[0];
  EXPECT_EQ(entry.sources, (std::vector{ChangeEntrySource::optimizer, ChangeEntrySource::boost}));
  EXPECT_EQ(entry.before, "Disabled");
  EXPECT_EQ(entry.applied, "Enabled");
  EXPECT_EQ(entry.firstAt, ledgerAt(1));
  EXPECT_EQ(entry.lastAt, ledgerAt(2));

  // After an undo, recording starts a fresh history.
  ledger = ledger.markUndone("win:win-rss", ledgerAt(3))
               .record(ledgerAt(4), "win:win-rss", ChangeKind::persistent, true,
                       ChangeEntrySource::aiDoctor, "Enabled", "Disabled");
  // The new record must not inherit anything from the undone entry: optimizer and boost are gone
  // from the sources, firstAt is hour 4, and before is the value found this time. The reassigned
  // ledger is indexed afresh, because `entry` was bound to the value it replaced.
  EXPECT_EQ(ledger.entries()[0].sources, std::vector{ChangeEntrySource::aiDoctor});
  EXPECT_EQ(ledger.entries()[0].firstAt, ledgerAt(4));
  EXPECT_EQ(ledger.entries()[0].before, "Enabled");
}

// The comparison the controller makes at every notification: equal exactly when the file would
// hold the same text for every entry, in the same order.
TEST(ChangeLedgerTest, SameEntriesAgreesWithTheEncodedEntries) {
  // One persistent entry with values, a restore step and a latency, and one bare session entry, so
  // the cases below can each touch a different part of an entry.
  const ChangeLedger base =
      ChangeLedger()
          .record(ledgerAt(1), "win:win-rss", ChangeKind::persistent, true,
                  ChangeEntrySource::optimizer, "Disabled", "Enabled",
                  {Json{{"kind", "registry"}, {"value", 1}}})
          .record(ledgerAt(2), "shaper", ChangeKind::session, false, ChangeEntrySource::shaper)
          .recordLatency("win:win-rss", ChangeLatency{40.0, 18.5});
  // Each case turns the base into another ledger and states no expected result, because the loop
  // works it out from the texts. The first three must keep their places: cases 0 and 2 are picked
  // by index after the loop.
  const std::vector<std::pair<const char*, std::function<ChangeLedger(const ChangeLedger&)>>>
      cases = {
          {"a copy", [](const ChangeLedger& l) { return l; }},
          {"a session synced that is already live",
           [](const ChangeLedger& l) {
             return l.syncSessions({{"shaper", LiveSession{true, ChangeEntrySource::shaper}}},
                                   ledgerAt(5));
           }},
          {"undone", [](const ChangeLedger& l) { return l.markUndone("shaper", ledgerAt(3)); }},
          {"kept", [](const ChangeLedger& l) { return l.keep("win:win-rss"); }},
          {"another latency",
           [](const ChangeLedger& l) {
             // The latency goes from 18.5 to 18.25. Both are exact in binary floating point, so
             // the two numbers and their texts really differ.
             return l.recordLatency("win:win-rss", ChangeLatency{40.0, 18.25});
           }},
          {"a microsecond later",
           [](const ChangeLedger& l) {
             // `auto` makes a copy of the list, so changing it leaves the base ledger as it was
             // for the cases that follow.
             auto entries = l.entries();
             // Whether one microsecond reaches the text is up to toJson. The test asks only that
             // sameEntries gives the same verdict as the text does.
             entries.back().lastAt.instant += microseconds(1);
             return ChangeLedger(entries);
           }},
          {"another restore step",
           [](const ChangeLedger& l) {
             auto entries = l.entries();
             for (auto& entry : entries) {
               // Only win:win-rss was recorded with a restore step; the check keeps the shaper
               // entry, whose list is empty, from being indexed at 0.
               if (!entry.restore.empty()) entry.restore[0]["value"] = 2;
             }
             return ChangeLedger(entries);
           }},
          {"another order",
           [](const ChangeLedger& l) {
             auto entries = l.entries();
             // The set of entries stays the same and only the order changes, which still counts as
             // a difference because the texts are compared position by position.
             std::swap(entries[0], entries[1]);
             return ChangeLedger(entries);
           }},
          {"an entry fewer", [](const ChangeLedger& l) { return l.forget("shaper"); }},
      };
  // Encodes each entry on its own and in list order, so nothing outside the entries can influence
  // the comparison.
  auto texts = [](const ChangeLedger& l) {
    std::vector<std::string> list;
    for (const auto& entry : l.entries()) list.push_back(entry.toJson().dump());
    return list;
  };
  for (const auto& [name, change] : cases) {
    const ChangeLedger next = change(base);
    // Asked in both directions, since a comparison that walks only one side's list could miss an
    // entry that the other side has in addition.
    EXPECT_EQ(next.sameEntries(base), texts(next) == texts(base)) << name;
    EXPECT_EQ(base.sameEntries(next), texts(next) == texts(base)) << name;
  }
  // The loop checks agreement only and would also pass if both methods called everything equal.
  // These two lines pin one ledger that is the same and one, with the shaper undone, that is not.
  EXPECT_TRUE(base.sameEntries(cases[0].second(base)));
  EXPECT_FALSE(base.sameEntries(cases[2].second(base)));
}

// The controller skips the sync when the sessions are in step: exactly when the sync would
// change nothing.
TEST(ChangeLedgerTest, SessionsInSyncExactlyWhenTheSyncChangesNothing) {
  // One session that is live and one already undone, so a reported session can agree or disagree
  // with either state.
  const ChangeLedger ledger =
      ChangeLedger()
          .record(ledgerAt(1), "shaper", ChangeKind::session, false, ChangeEntrySource::shaper)
          .record(ledgerAt(1), "app-priorities", ChangeKind::session, false,
                  ChangeEntrySource::appPriorities)
          .markUndone("app-priorities", ledgerAt(2));
  // The source is the shaper's for each key, including app-priorities and game-session; the cases
  // differ only in the key and in whether the session is active.
  auto session = [](const char* key, bool active) {
    return std::pair<std::string, LiveSession>{key, LiveSession{active, ChangeEntrySource::shaper}};
  };
  // Covers no report at all, reports that agree, reports that contradict an entry, and a key the
  // ledger does not hold, both active and not. Cases 2 and 3 are used by index below.
  const std::vector<std::vector<std::pair<std::string, LiveSession>>> cases = {
      {},
      {session("shaper", true)},
      {session("shaper", true), session("app-priorities", false)},
      {session("shaper", false)},
      {session("app-priorities", true)},
      {session("game-session", true)},
      {session("game-session", false)},
      {session("shaper", true), session("game-session", true)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The sync itself is the reference: its result is compared with the ledger it started from,
    // and sessionsInSync has to predict that answer without making the sync.
    const bool unchanged = ledger.syncSessions(cases[i], ledgerAt(3)).sameEntries(ledger);
    EXPECT_EQ(ledger.sessionsInSync(cases[i]), unchanged) << "case " << i;
  }
  // Fixed points for the loop: a live shaper with stopped app priorities matches the ledger, and a
  // stopped shaper does not.
  EXPECT_TRUE(ledger.sessionsInSync(cases[2]));
  EXPECT_FALSE(ledger.sessionsInSync(cases[3]));
}

TEST(ChangeLedgerTest, ReconcileFollowsTheDetectedValue) {
  // The persistent entry went from "0" to "1", so a detected value can match applied, match
  // before, or match neither.
  const auto base = ChangeLedger()
                        .record(ledgerAt(1), "win:a", ChangeKind::persistent, true,
                                ChangeEntrySource::optimizer, "0", "1")
                        .record(ledgerAt(1), "shaper", ChangeKind::session, false,
                                ChangeEntrySource::shaper, "off", "on");
  struct Case {
    const char* name;
    std::string detected;
    ChangeStatus status;
    std::optional<std::string> current;
  };
  // " 1 " matches applied once the blanks are dropped, so the entry stays active. "7" matches
  // neither value, so the entry is changedSince and remembers "7" as current. "0" is the old value
  // again, so the entry counts as undone, with no current value.
  for (const Case& c : {Case{"applied, other case and blanks", " 1 ", ChangeStatus::active, {}},
                        Case{"a third value", "7", ChangeStatus::changedSince, "7"},
                        Case{"back at before", "0", ChangeStatus::undone, {}}}) {
    SCOPED_TRACE(c.name);
    // The shaper is reported as "off", which is its before value. A persistent entry would turn
    // undone on such a report, so this shows that sessions are left out.
    const auto next = base.reconcile({{"win:a", c.detected}, {"shaper", "off"}}, ledgerAt(2));
    EXPECT_EQ(next.find("win:a")->status, c.status);
    EXPECT_EQ(next.find("win:a")->current, c.current);
    // A session entry is never touched by reconcile.
    EXPECT_EQ(next.find("shaper")->status, ChangeStatus::active);
  }
  const auto changed = base.reconcile({{"win:a", "7"}}, ledgerAt(2));
  // Detecting "7" a second time, an hour later, must give the very same JSON; a fresh time stamp
  // would make each detection look like a change.
  EXPECT_EQ(changed.reconcile({{"win:a", "7"}}, ledgerAt(3)).toJson(), changed.toJson());
  // The way back works too: once the applied value "1" is detected again, the entry leaves
  // changedSince and is active.
  EXPECT_EQ(changed.reconcile({{"win:a", "1"}}, ledgerAt(3)).find("win:a")->status,
            ChangeStatus::active);
}

// The controller stores a reconciliation only when it changes something: nothing comes back
// exactly when the reconciled ledger would hold the same entries, and otherwise it is that ledger.
TEST(ChangeLedgerTest, ReconciledIsNothingExactlyWhenTheReconcileChangesNothing) {
  // Four starting states: win:a active, win:moved already changed since with "5" as its current
  // value, a session, and win:cut as an intent that has a before value but no applied one.
  const auto ledger = ChangeLedger()
                          .record(ledgerAt(1), "win:a", ChangeKind::persistent, true,
                                  ChangeEntrySource::optimizer, "0", "1")
                          .record(ledgerAt(1), "win:moved", ChangeKind::persistent, true,
                                  ChangeEntrySource::optimizer, "0", "1")
                          .record(ledgerAt(1), "shaper", ChangeKind::session, false,
                                  ChangeEntrySource::shaper, "off", "on")
                          .reconcile({{"win:moved", "5"}}, ledgerAt(2))
                          .recordIntent(ledgerAt(3), "win:cut", ChangeKind::persistent, true,
                                        ChangeEntrySource::optimizer, "0", std::nullopt, {});
  // The cases cover an empty report, values already accounted for, new values, a session key, an
  // unknown key, and reports that mix several entries.
  const std::vector<std::map<std::string, std::string>> cases = {
      {},
      {{"win:a", "1"}},
      {{"win:a", " 1 "}},
      {{"win:a", "7"}},
      {{"win:a", "0"}},
      {{"win:moved", "5"}},
      {{"win:moved", "6"}},
      {{"win:moved", "1"}},
      {{"win:cut", "0"}},
      {{"win:cut", "1"}},
      {{"shaper", "off"}},
      {{"unknown", "1"}},
      {{"win:a", "1"}, {"win:moved", "5"}, {"win:cut", "1"}},
      {{"win:a", "7"}, {"win:moved", "1"}, {"win:cut", "0"}},
  };
  int changing = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The plain reconcile serves as the reference. reconciled must return nothing when that result
    // equals the ledger, and otherwise the same ledger down to its JSON.
    const auto whole = ledger.reconcile(cases[i], ledgerAt(4));
    const auto next = ledger.reconciled(cases[i], ledgerAt(4));
    EXPECT_EQ(next.has_value(), !whole.sameEntries(ledger)) << "case " << i;
    if (next) {
      ++changing;
      EXPECT_EQ(next->toJson(), whole.toJson()) << "case " << i;
    }
  }
  // Without this count the loop would also pass if reconciling never changed anything. Six of the
  // fourteen cases have to change the ledger, among them win:a detected at "7" and at "0".
  EXPECT_EQ(changing, 6);
}

TEST(ChangeLedgerTest, PruneDropsUndoneEntriesFromSevenDaysOn) {
  const auto ledger =
      ChangeLedger()
          .record(ledgerAt(0), "old", ChangeKind::persistent, false, ChangeEntrySource::optimizer)
          .record(ledgerAt(0), "young", ChangeKind::persistent, false, ChangeEntrySource::optimizer)
          .markUndone("old", ledgerAt(0))
          .markUndone("young", ledgerAt(1));
  DateTime now = ledgerAt(0);
  // The amount is seven times 24 hours in microseconds, added to hour 0. "old" was undone exactly
  // that long ago and must go, so the limit itself is included; "young" was undone an hour later
  // and must stay.
  now.instant += microseconds(604'800'000'000LL);
  const auto pruned = ledger.prune(now);
  EXPECT_EQ(pruned.find("old"), nullptr);
  ASSERT_NE(pruned.find("young"), nullptr);  // 6 days and 23 hours
}

TEST(ChangeLedgerTest, UndoAllRunsSessionsFirstThenNewestPersistentAndSkipsChangedOnes) {
  // The entries are recorded out of time order, at hours 1, 3, 2 and 2, so the plan's order cannot
  // simply be the order of insertion. The last step makes win:moved differ from what was applied.
  const auto ledger =
      ChangeLedger()
          .record(ledgerAt(1), "win:old", ChangeKind::persistent, true,
                  ChangeEntrySource::optimizer, "0", "1")
          .record(ledgerAt(3), "win:new", ChangeKind::persistent, true,
                  ChangeEntrySource::optimizer, "0", "1")
          .record(ledgerAt(2), "shaper", ChangeKind::session, false, ChangeEntrySource::shaper)
          .record(ledgerAt(2), "win:moved", ChangeKind::persistent, true,
                  ChangeEntrySource::optimizer, "0", "1")
          .reconcile({{"win:moved", "5"}}, ledgerAt(4));
  const auto plan = ledger.undoAllPlan();
  std::vector<std::string> keys;
  for (const auto& e : plan.entries) keys.push_back(e.key);
  // The shaper leads although win:new is younger, because sessions go first. Then come the
  // persistent entries by age, hour 3 before hour 1. win:moved is listed under skipped instead.
  EXPECT_EQ(keys, (std::vector<std::string>{"shaper", "win:new", "win:old"}));
  ASSERT_EQ(plan.skipped.size(), 1U);
  // An entry that was changed since asks for attention. An empty ledger hides the chip unless the
  // argument is true, which brings up attention even with no entries.
  EXPECT_EQ(ledger.chipState(false), ChangesChipState::attention);
  EXPECT_EQ(ChangeLedger().chipState(false), ChangesChipState::hidden);
  EXPECT_EQ(ChangeLedger().chipState(true), ChangesChipState::attention);
}

TEST(ChangeLedgerTest, ReadingTheFileDropsOneBadEntryNeverTheWholeLedger) {
  const auto good =
      ChangeLedger()
          .record(ledgerAt(1), "win:a", ChangeKind::persistent, true, ChangeEntrySource::optimizer,
                  "MISSING", "1", {Json{{"value", "MISSING"}}})
          .recordLatency("win:a", {12.5, std::nullopt})
          .toJson();
  Json file = good;
  // Each damaged entry starts as a copy of the good one, gets a key of its own and then one fault,
  // so it is dropped for that fault and not for repeating a key.
  Json wrongBefore = good["entries"][0];
  wrongBefore["key"] = "win:b";
  wrongBefore["before"] = 5;  // not a text
  Json unknownKind = good["entries"][0];
  unknownKind["key"] = "win:c";
  unknownKind["kind"] = "forever";
  Json noTime = good["entries"][0];
  noTime["key"] = "win:d";
  noTime.erase("lastAt");
  Json strangeSources = good["entries"][0];
  strangeSources["key"] = "win:e";
  // Unknown sources cost the entry only those sources: "alien" and the number 3 fall away, "boost"
  // stays, and the entry is kept.
  strangeSources["sources"] = Json::array({"boost", "alien", 3});
  file["entries"].push_back(wrongBefore);
  file["entries"].push_back(unknownKind);
  file["entries"].push_back(noTime);
  file["entries"].push_back("not an entry");
  file["entries"].push_back(strangeSources);

  const auto ledger = ChangeLedger::fromJson(file);
  // Of the six entries in the file, only win:a and win:e remain, in their order in the file.
  ASSERT_EQ(ledger.entries().size(), 2U);
  EXPECT_EQ(ledger.entries()[0].toJson(), good["entries"][0]);
  EXPECT_EQ(ledger.entries()[1].sources, std::vector{ChangeEntrySource::boost});
  EXPECT_EQ(good["entries"][0]["firstAt"], "2026-05-04T01:00:00.000");
  // A latency without an after reading is written as an explicit null and not left out.
  EXPECT_EQ(good["entries"][0]["latency"], (Json{{"before", 12.5}, {"after", nullptr}}));
}

// Plays the system's part in an undo. A test sets the administrator answer and the failure texts
// beforehand, then reads from the lists what the controller asked for.
class ScriptedChangesHost final : public ChangesHost {
 public:
  // The key is noted before the failure is looked up, so `undone` lists every attempt, failed ones
  // included. An empty result means success; a text is the reason for the failure.
  QCoro::Task<std::optional<std::string>> undo(ChangeEntry entry) override {
    undone.push_back(entry.key);
    const auto it = failures.find(entry.key);
    co_return it == failures.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<bool> adminAvailable() override {
    ++adminAsked;
    co_return admin;
  }
  void telemetry(std::string name, Json properties) override {
    events.emplace_back(std::move(name), std::move(properties));
  }

  bool admin = true;
  int adminAsked = 0;
  // Failure text by entry key; the undo of a key that is not in here succeeds.
  std::map<std::string, std::string> failures;
  std::vector<std::string> undone;
  std::vector<std::pair<std::string, Json>> events;
};

// The controller's initializer uses the folder, the clock and the host, so they must be declared
// before it. That order also destroys the controller first.
struct LedgerRig {
  test::TempDir dir;
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 5 / 4}};
  ScriptedChangesHost host;
  std::unique_ptr<ChangesController> controller =
      std::make_unique<ChangesController>(host, dir.path(), clock);

  // Stands for a restart of the program. The flush has to come first, so the old controller's
  // changes are in the file; the new controller starts unloaded, and the test decides when it
  // reads.
  void reopen() {
    test::runTask(controller->flush());
    controller = std::make_unique<ChangesController>(host, dir.path(), clock);
  }
  void writeFile(const std::string& text) {
    // Binary mode keeps the bytes as given, and the temporary stream closes the file at the end of
    // the statement, before a load can read it.
    std::ofstream(dir.file("changes.json"), std::ios::binary) << text;
  }
};

TEST(ChangesControllerTest, AMissingOrEmptyFileLoadsEmptyAndAsksForTheImport) {
  for (const char* content : {"", "{}"}) {
    LedgerRig rig;
    // The file is written only when there is content, so a round can also run with no file in the
    // folder.
    if (*content != '\0') rig.writeFile(content);
    test::runTask(rig.controller->load());
    EXPECT_TRUE(rig.controller->loaded());
    EXPECT_TRUE(rig.controller->ledger().entries().empty());
    EXPECT_TRUE(rig.controller->takeLegacyImportPending());
    // Taking the flag clears it, so the import is asked for once per load.
    EXPECT_FALSE(rig.controller->takeLegacyImportPending());
  }
}

// The file is read on a worker: an intent recorded while that read runs waits for it, is
// written, and the file keeps what it held.
TEST(ChangesControllerTest, AnIntentRecordedWhileTheFileIsReadWaitsForTheRead) {
  LedgerRig rig;
  const ChangeEntry model = ChangeLedger()
                                .record(ledgerAt(1), "win:k", ChangeKind::persistent, false,
                                        ChangeEntrySource::optimizer, "0", "1")
                                .entries()[0];
  // Two thousand entries give the worker something to read, so the load is still under way when
  // the intent is recorded. The copies then get distinct keys, win:k0 to win:k1999.
  std::vector<ChangeEntry> entries(2000, model);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].key = "win:k" + std::to_string(i);
  rig.writeFile(ChangeLedger(std::move(entries)).toJson().dump());
  bool loaded = false;
  // The lambda captures nothing and takes the controller and the flag as parameters, so the
  // coroutine does not depend on the lambda object. Both referenced objects live until the test
  // ends.
  auto loading = [](ChangesController& c, bool& done) -> QCoro::Task<void> {
    co_await c.load();
    done = true;
  };
  startDetached(loading(*rig.controller, loaded));
  // The coroutine has run up to its first suspension here. A load that read the file on this
  // thread would already have set the flag.
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(test::runTask(rig.controller->recordIntent(
      "win:new", ChangeKind::persistent, ChangeEntrySource::boost, "1", "0", false, {})));
  EXPECT_TRUE(loaded);
  rig.reopen();
  test::runTask(rig.controller->load());
  // The 2000 saved entries and the new one: neither did the intent replace the file, nor did the
  // load drop the intent.
  EXPECT_EQ(rig.controller->ledger().entries().size(), 2001U);
  EXPECT_NE(rig.controller->ledger().find("win:new"), nullptr);
  EXPECT_NE(rig.controller->ledger().find("win:k1999"), nullptr);
}

TEST(ChangesControllerTest, AnUnreadableFileIsKeptAsideBeforeTheNextWrite) {
  LedgerRig rig;
  rig.writeFile("{\"entries\": [ {\"key\": \"win:a\", cut here");
  // A change recorded before the load waits for it instead of replacing the file.
  rig.controller->record("win:b", ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0");
  // A flush before the load must leave the damaged text in place, because only the load can find
  // it and move it aside.
  test::runTask(rig.controller->flush());
  test::runTask(rig.controller->load());
  test::runTask(rig.controller->flush());

  std::ifstream aside(rig.dir.file("changes.json.unreadable-1"));
  ASSERT_TRUE(aside.good());
  std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
  EXPECT_NE(kept.find("cut here"), std::string::npos);
  rig.reopen();
  test::runTask(rig.controller->load());
  ASSERT_NE(rig.controller->ledger().find("win:b"), nullptr);
}

TEST(ChangesControllerTest, ChangesRecordedBeforeTheLoadJoinTheSavedOnes) {
  LedgerRig rig;
  test::runTask(rig.controller->load());
  // The controller takes the applied value first and the old one second, the reverse of
  // ChangeLedger::record. Here "1" was set over "0", so before is "0" below.
  rig.controller->record("win:a", ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0",
                         true);
  rig.reopen();
  // Recorded by the second controller before it has read the file, so the load has to merge this
  // entry with the saved win:a.
  rig.controller->record("win:b", ChangeKind::persistent, ChangeEntrySource::boost, "1", "0");
  test::runTask(rig.controller->load());
  rig.reopen();
  test::runTask(rig.controller->load());
  ASSERT_NE(rig.controller->ledger().find("win:a"), nullptr);
  EXPECT_EQ(rig.controller->ledger().find("win:a")->before, "0");
  EXPECT_NE(rig.controller->ledger().find("win:b"), nullptr);
}

// The application does not flush the ledger at exit: a write still in flight when the
// controller goes lands all the same (it once wrote through a destroyed store).
TEST(ChangesControllerTest, AWriteInFlightLandsAfterTheControllerIsGone) {
  LedgerRig rig;
  test::runTask(rig.controller->load());
  rig.controller->record("win:a", ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0");
  rig.controller.reset();
  // Reads the whole file at each poll. While the file is missing the text is empty, so the answer
  // is simply "not yet".
  const auto landed = [&] {
    std::ifstream in(rig.dir.file("changes.json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("win:a") != std::string::npos;
  };
  EXPECT_TRUE(test::waitUntil(landed));
  rig.controller = std::make_unique<ChangesController>(rig.host, rig.dir.path(), rig.clock);
  test::runTask(rig.controller->load());
  EXPECT_NE(rig.controller->ledger().find("win:a"), nullptr);
}

TEST(ChangesControllerTest, StoringAnEqualLedgerNeitherWritesNorNotifies) {
  LedgerRig rig;
  test::runTask(rig.controller->load());
  rig.controller->record("win:a", ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0");
  rig.controller->reconcile({{"win:a", "1"}});
  test::runTask(rig.controller->flush());
  int notified = 0;
  rig.controller->addListener([&notified] { ++notified; });
  // With the setup flushed and the file removed, any further write would show itself by creating
  // the file again.
  std::filesystem::remove(rig.dir.file("changes.json"));
  rig.controller->reconcile({{"win:a", " 1"}});
  rig.controller->keep("win:a");  // not couldNotUndo: nothing changes
  test::runTask(rig.controller->flush());
  EXPECT_EQ(notified, 0);
  EXPECT_FALSE(std::filesystem::exists(rig.dir.file("changes.json")));
}

TEST(ChangesControllerTest, UndoAllReportsPartialWhenAdministratorRightsAreRefused) {
  LedgerRig rig;
  test::runTask(rig.controller->load());
  rig.controller->record("win:a", ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0",
                         true);
  rig.controller->record("shaper", ChangeKind::session, ChangeEntrySource::shaper);
  rig.host.admin = false;
  const UndoResult result = test::runTask(rig.controller->undoAll());
  // The session needs no administrator rights and is undone. win:a was recorded with `true` as its
  // last argument, so the refusal fails it without the host's undo being called.
  EXPECT_EQ(result.undone, std::vector<std::string>{"shaper"});
  EXPECT_EQ(result.failed, std::vector<std::string>{"win:a"});
  EXPECT_EQ(rig.host.undone, std::vector<std::string>{"shaper"});
  EXPECT_EQ(rig.host.adminAsked, 1);
  const auto* entry = rig.controller->ledger().find("win:a");
  EXPECT_EQ(entry->status, ChangeStatus::couldNotUndo);
  EXPECT_EQ(entry->failure, "admin_refused");
  ASSERT_EQ(rig.host.events.size(), 1U);
  EXPECT_EQ(rig.host.events[0].second["result"], "partial");
  // One event covers the whole run and counts both entries, the undone one and the failed one.
  EXPECT_EQ(rig.host.events[0].second["entries"], 2);
  EXPECT_TRUE(rig.controller->undoing().empty());

  // Keep turns the failed entry back to active, kept.
  rig.controller->keep("win:a");
  EXPECT_EQ(rig.controller->ledger().find("win:a")->status, ChangeStatus::active);
  EXPECT_TRUE(rig.controller->ledger().find("win:a")->kept);
  test::runTask(rig.controller->flush());
}

TEST(ChangesControllerTest, UndoOfOneEntryKeepsTheHostsFailureText) {
  LedgerRig rig;
  test::runTask(rig.controller->load());
  rig.controller->record("win:a", ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0");
  rig.host.failures["win:a"] = "Failed restoring win-rss";
  const UndoResult result = test::runTask(rig.controller->undo("win:a"));
  EXPECT_EQ(result.failed, std::vector<std::string>{"win:a"});
  EXPECT_EQ(rig.controller->ledger().find("win:a")->failure, "Failed restoring win-rss");
  EXPECT_EQ(rig.host.events.back().second["result"], "failed");
  rig.host.failures.clear();
  // An entry that could not be undone may be tried again; with the failure removed, the second try
  // succeeds.
  test::runTask(rig.controller->undo("win:a"));
  EXPECT_EQ(rig.controller->ledger().find("win:a")->status, ChangeStatus::undone);
  // An undone entry is not undone again.
  const UndoResult again = test::runTask(rig.controller->undo("win:a"));
  EXPECT_TRUE(again.undone.empty() && again.failed.empty());
  test::runTask(rig.controller->flush());
}

// The uninstaller's undo: every change in place goes through the program's own undo; what
// could not be undone, or was changed since, is listed, and the record keeps every outcome.
TEST(UninstallUndoTest, UndoesTheChangesInPlaceAndListsWhatStays) {
  LedgerRig rig;
  test::runTask(rig.controller->load());
  for (const char* key : {"win:a", "win:b", "win:c", "win:d"}) {
    rig.controller->record(key, ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0",
                           true);
  }
  rig.controller->reconcile({{"win:c", "7"}});   // set to something else since
  test::runTask(rig.controller->undo("win:d"));  // undone earlier
  rig.reopen();
  // Clears the log of the earlier undo of win:d, so the list shows only what the uninstall run
  // does. That run gets a reopened controller that the test has not loaded.
  rig.host.undone.clear();
  rig.host.failures["win:b"] = "access_denied";

  const UninstallUndoReport report = test::runTask(undoChangesForUninstall(*rig.controller));
  // The entries were recorded at one clock time, so "newest first" says nothing about their order;
  // sorting keeps the check independent of it.
  std::sort(rig.host.undone.begin(), rig.host.undone.end());
  EXPECT_EQ(rig.host.undone, (std::vector<std::string>{"win:a", "win:b"}));
  EXPECT_EQ(report.undone, 1);
  // Exit code 2 reports that something stayed in place. The next test shows 0 for nothing to undo
  // and 1 for a record that cannot be read.
  EXPECT_EQ(report.exitCode(), 2);
  EXPECT_EQ(report.text(),
            "Fix changes undone: 1\nNot undone: win:b (access_denied)\n"
            "Not undone: win:c (changed since Lanternwick set it)\n");
  // Written before the run reported: the next start reads the outcome.
  rig.reopen();
  test::runTask(rig.controller->load());
  EXPECT_EQ(rig.controller->ledger().find("win:a")->status, ChangeStatus::undone);
  EXPECT_EQ(rig.controller->ledger().find("win:b")->status, ChangeStatus::couldNotUndo);
  EXPECT_EQ(rig.controller->ledger().find("win:c")->status, ChangeStatus::changedSince);
}

TEST(UninstallUndoTest, NothingInPlaceOrAnUnreadableRecord) {
  {
    LedgerRig rig;
    const UninstallUndoReport report = test::runTask(undoChangesForUninstall(*rig.controller));
    EXPECT_EQ(report.exitCode(), 0);
    EXPECT_EQ(report.text(), "Fix changes undone: 0\n");
  }
  LedgerRig rig;
  rig.writeFile("not a record");
  const UninstallUndoReport report = test::runTask(undoChangesForUninstall(*rig.controller));
  EXPECT_EQ(report.exitCode(), 1);
  // Without a readable record the run must not guess: the host is not asked to undo anything.
  EXPECT_TRUE(rig.host.undone.empty());
}

}  // namespace
}  // namespace lanternwick
