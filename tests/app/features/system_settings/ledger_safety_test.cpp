// The change ledger never loses an original value: a damaged record is kept aside and salvaged,
// a newer one is only read, an entry it cannot read is carried through, and a change or undo
// killed at any step leaves the original value either in place or in the record.
#include "app/features/system_settings/change_ledger.h"
#include "app/features/system_settings/changes_controller.h"
#include "file_settings_backend.h"

#include "app/core/clock.h"
#include "support/run_task.h"
#include "support/store_damage_cases.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <random>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

extern char** environ;

namespace lanternwick {
namespace {

class QuietChangesHost final : public ChangesHost {
 public:
  QCoro::Task<std::optional<std::string>> undo(ChangeEntry) override { co_return std::nullopt; }
  QCoro::Task<bool> adminAvailable() override { co_return true; }
  void telemetry(std::string, Json) override {}
};

std::string ledgerBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void putLedger(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string entryText(const std::string& key, const std::string& before) {
  return R"({"key":")" + key +
         R"(","kind":"persistent","sources":["optimizer"],"firstAt":"2026-05-04T01:00:00.000",)"
         R"("lastAt":"2026-05-04T01:00:00.000","before":")" +
         before + R"(","applied":"1","needsAdmin":true,"status":"active","kept":false})";
}

TEST(LedgerSafety, TheRecordOfChangesPassesEveryDamagedFileCase) {
  QuietChangesHost host;
  ManualClock clock(std::chrono::system_clock::now());
  auto recordAll = [&](ChangesController& c, int from, int count) {
    for (int i = 0; i < count; ++i) {
      c.record("win:k" + std::to_string(from + i), ChangeKind::persistent,
               ChangeEntrySource::optimizer, "1", "original-" + std::to_string(from + i), true);
    }
  };
  test::StoreUnderTest store;
  store.fileName = "changes.json";
  store.capBytes = ChangesController::kMaxFileBytes;
  store.readsNewestPastCap = true;
  store.seed = [&](const std::filesystem::path& folder, int count) {
    ChangesController c(host, folder, clock);
    test::runTask(c.load());
    recordAll(c, 0, count);
    test::runTask(c.flush());
  };
  store.count = [&](const std::filesystem::path& folder) {
    ChangesController c(host, folder, clock);
    test::runTask(c.load());
    test::runTask(c.flush());
    return static_cast<int>(c.ledger().entries().size());
  };
  store.addOne = [&](const std::filesystem::path& folder) {
    ChangesController c(host, folder, clock);
    test::runTask(c.load());
    recordAll(c, 1000, 1);
    test::runTask(c.flush());
    return std::string();
  };
  store.twoWriters = [&](const std::filesystem::path& folder, int first, int second) {
    std::filesystem::remove(folder / "changes.json");
    ChangesController a(host, folder, clock);
    ChangesController b(host, folder, clock);
    test::runTask(a.load());
    test::runTask(b.load());
    recordAll(a, 0, first);
    recordAll(b, 100, second);
    test::runTask(a.flush());
    test::runTask(b.flush());
  };
  test::runStoreDamageCases(store);
}

struct LedgerFolder {
  test::TempDir dir;
  QuietChangesHost host;
  ManualClock clock{std::chrono::system_clock::now()};
  std::filesystem::path file() const { return dir.file("changes.json"); }
  std::unique_ptr<ChangesController> open() {
    auto c = std::make_unique<ChangesController>(host, dir.path(), clock);
    test::runTask(c->load());
    return c;
  }
  std::size_t copies() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind("changes.json.unreadable-", 0) == 0) ++n;
    }
    return n;
  }
};

TEST(LedgerSafety, ARecordOfANewerVersionIsReadButNeverWrittenOver) {
  LedgerFolder f;
  const std::string text =
      R"({"version":2,"future":{"x":1},"entries":[)" + entryText("win:a", "0") + "]}";
  putLedger(f.file(), text);
  auto c = f.open();
  EXPECT_EQ(c->fileState(), LedgerFileState::newer);
  EXPECT_FALSE(c->writesAllowed());
  ASSERT_EQ(c->ledger().entries().size(), 1u);
  c->record("win:b", ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0", true);
  EXPECT_FALSE(test::runTask(c->recordIntent("win:c", ChangeKind::persistent,
                                             ChangeEntrySource::optimizer, "1", "0", true)));
  test::runTask(c->flush());
  EXPECT_EQ(ledgerBytes(f.file()), text);
  EXPECT_EQ(f.copies(), 0u);
}

TEST(LedgerSafety, EntriesThatAreNotAListAreKeptAsideNotOverwritten) {
  LedgerFolder f;
  const std::string text = R"({"version":1,"entries":{"win:a":)" + entryText("win:a", "0") + "}}";
  putLedger(f.file(), text);
  auto c = f.open();
  EXPECT_EQ(c->fileState(), LedgerFileState::unreadable);
  ASSERT_FALSE(c->keptAsideCopy().empty());
  EXPECT_EQ(ledgerBytes(c->keptAsideCopy()), text);
  c->record("win:b", ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0", true);
  test::runTask(c->flush());
  EXPECT_EQ(ledgerBytes(c->keptAsideCopy()), text);
}

TEST(LedgerSafety, AnEntryThatCannotBeReadIsCarriedThroughAsItWas) {
  LedgerFolder f;
  const Json odd = Json::parse(R"({"key":"win:odd","before":0,"status":"active"})");
  putLedger(f.file(),
            R"({"version":1,"entries":[)" + entryText("win:a", "0") + "," + odd.dump() + "]}");
  auto c = f.open();
  EXPECT_EQ(c->fileState(), LedgerFileState::fine);
  ASSERT_EQ(c->ledger().entries().size(), 1u);
  c->record("win:b", ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0", true);
  test::runTask(c->flush());
  const auto written = Json::parse(ledgerBytes(f.file()));
  ASSERT_EQ(written["entries"].size(), 3u);
  EXPECT_NE(std::find(written["entries"].begin(), written["entries"].end(), odd),
            written["entries"].end());
  // And again after another start.
  auto again = f.open();
  again->forget("win:a");
  test::runTask(again->flush());
  const auto rewritten = Json::parse(ledgerBytes(f.file()));
  EXPECT_NE(std::find(rewritten["entries"].begin(), rewritten["entries"].end(), odd),
            rewritten["entries"].end());
}

TEST(LedgerSafety, ATruncatedRecordKeepsEveryWholeEntryAndSaysItWasDamaged) {
  LedgerFolder f;
  std::string text = R"({"version":1,"entries":[)";
  for (int i = 0; i < 50; ++i) text += (i ? "," : "") + entryText("win:k" + std::to_string(i), "0");
  text += "]}";
  text.resize(text.size() - 30);
  putLedger(f.file(), text);
  auto c = f.open();
  EXPECT_EQ(c->fileState(), LedgerFileState::salvaged);
  EXPECT_EQ(c->ledger().entries().size(), 49u);
  EXPECT_EQ(ledgerBytes(c->keptAsideCopy()), text);
  test::runTask(c->flush());
  // The salvaged entries are on the disk again at once.
  auto again = f.open();
  EXPECT_EQ(again->fileState(), LedgerFileState::fine);
  EXPECT_EQ(again->ledger().entries().size(), 49u);
}

// A record past its cap (an older version's) keeps its newest entries instead of reading as
// none, and its copy, which holds every original, is never pruned as unreadable; neither is the
// copy of a record whose version alone is damaged.
TEST(LedgerSafety, ARecordPastItsCapOrWithABadVersionKeepsItsEntriesAndItsCopy) {
  const std::string big(60'000, 'o');
  std::string oversized = R"({"version":1,"entries":[)";
  for (int i = 0; i < 80; ++i) {
    oversized += (i ? "," : "") + entryText("win:k" + std::to_string(i), big);
  }
  oversized += "]}";
  ASSERT_GT(oversized.size(), ChangesController::kMaxFileBytes);
  std::string badVersion = R"({"version":1x,"entries":[)";
  for (int i = 0; i < 50; ++i)
    badVersion += (i ? "," : "") + entryText("win:k" + std::to_string(i), "0");
  badVersion += "]}";

  struct Case {
    const char* name;
    const std::string& text;
    std::size_t fewest;  // entries read at least
  };
  const Case cases[] = {{"past the cap", oversized, 40},
                        {"a bad byte in the version", badVersion, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerFolder f;
    putLedger(f.file(), c.text);
    auto first = f.open();
    EXPECT_EQ(first->fileState(), LedgerFileState::salvaged);
    ASSERT_GE(first->ledger().entries().size(), c.fewest);
    EXPECT_EQ(first->ledger().entries().back().key, c.fewest == 50 ? "win:k49" : "win:k79");
    test::runTask(first->flush());
    EXPECT_LE(std::filesystem::file_size(f.file()), ChangesController::kMaxFileBytes);
    const auto copy = first->keptAsideCopy();
    first.reset();
    // Many unreadable records later, the copy that can be read is still there.
    for (int i = 0; i < 8; ++i) {
      putLedger(f.file(), "\x01garbage");
      auto c2 = f.open();
      test::runTask(c2->flush());
    }
    EXPECT_TRUE(std::filesystem::exists(copy)) << copy;
  }
}

// What is written never exceeds what is read: entries already undone go first, then the oldest.
TEST(LedgerSafety, AWriteOverTheCapLeavesOutUndoneThenOldestEntries) {
  Json object = Json{{"version", 1}, {"entries", Json::array()}};
  for (int i = 0; i < 10; ++i) {
    Json entry =
        parseJsonTolerant(entryText("win:k" + std::to_string(i), std::string(1000, 'o'))).value();
    if (i == 5) entry["status"] = "undone";
    object["entries"].push_back(entry);
  }
  const Json cut = ChangesController::withinFileCap(object, 8000);
  EXPECT_LE(cut.dump().size(), 8000u);
  std::vector<std::string> keys;
  for (const auto& entry : cut["entries"]) keys.push_back(entry["key"]);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"win:k3", "win:k4", "win:k6", "win:k7", "win:k8", "win:k9"}));
  EXPECT_EQ(ChangesController::withinFileCap(object, 1 << 20), object);
}

TEST(LedgerSafety, AChangeCutShortIsOfferedForUndoAtTheNextStart) {
  LedgerFolder f;
  {
    auto c = f.open();
    ASSERT_TRUE(test::runTask(c->recordIntent("win:a", ChangeKind::persistent,
                                              ChangeEntrySource::optimizer, "1", "0", true)));
    // The process ends here, before the change completes.
  }
  auto c = f.open();
  const auto interrupted = c->interruptedChanges();
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0].before, std::optional<std::string>("0"));
  EXPECT_EQ(c->ledger().undoAllPlan().entries.size(), 1u);
  c->completeIntent("win:a");
  EXPECT_TRUE(c->interruptedChanges().empty());
}

TEST(LedgerSafety, AChangeCutShortBeforeItReachedTheComputerLeavesNothingToUndo) {
  LedgerFolder f;
  auto c = f.open();
  for (const char* key : {"win:a", "win:b"}) {
    ASSERT_TRUE(test::runTask(c->recordIntent(
        key, ChangeKind::persistent, ChangeEntrySource::optimizer, std::nullopt, "0", true)));
  }
  // "win:a" still holds its original; "win:b" was changed before the run ended.
  c->reconcile({{"win:a", "0"}, {"win:b", "1"}});
  EXPECT_EQ(c->ledger().find("win:a"), nullptr);
  ASSERT_NE(c->ledger().findLive("win:b"), nullptr);
  EXPECT_EQ(c->ledger().findLive("win:b")->before, std::optional<std::string>("0"));
  EXPECT_EQ(c->ledger().findLive("win:b")->status, ChangeStatus::active);
}

// ---- Kill trials --------------------------------------------------------------------------------

pid_t spawnChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// After any kill: the value on the system is the original, or the record holds the original
// for its undo; and undoing everything then gives the original back.
void expectOriginalRecoverable(const std::filesystem::path& data,
                               const std::filesystem::path& system, const std::string& key,
                               const std::string& original, const std::string& trial) {
  SCOPED_TRACE(trial);
  test::FileSettingsBackend backend(system);
  test::BackendChangesHost host(backend);
  ChangesController changes(host, data, SystemClock::instance());
  test::runTask(changes.load());
  const auto now = backend.read(key);
  ASSERT_TRUE(now.has_value());
  if (*now != original) {
    const ChangeEntry* entry = changes.ledger().findLive(key);
    ASSERT_NE(entry, nullptr) << "the system holds " << *now << " and nothing records " << original;
    EXPECT_EQ(entry->before, std::optional<std::string>(original));
  }
  test::runTask(test::undoEverything(changes, [](int) {}));
  EXPECT_EQ(backend.read(key), std::optional<std::string>(original));
}

TEST(LedgerSafety, AChangeOrUndoKilledAtAnyStepLosesNoOriginalValue) {
  const std::string child = LEDGER_KILL_CHILD;
  std::mt19937 random(20261215);
  const int changeSteps[] = {1, 2, 3, 4, 5, 6, 7};
  const int undoSteps[] = {11, 12, 13};
  constexpr int kTrials = 1500;
  int killed = 0;
  // The trials flush every write to the device; on a memory file system, where there is one,
  // that costs nothing and the trials stay fast.
  const QString base = std::filesystem::is_directory("/dev/shm")
                           ? QStringLiteral("/dev/shm/lanternwick-ledger-XXXXXX")
                           : QString();
  for (int trial = 0; trial < kTrials; ++trial) {
    QTemporaryDir dir = base.isEmpty() ? QTemporaryDir() : QTemporaryDir(base);
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path root(dir.path().toStdString());
    const auto data = root / "data";
    const auto system = root / "system";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(system);
    const std::string key = "win:setting";
    const std::string original = "original-" + std::to_string(trial);
    test::FileSettingsBackend backend(system);
    backend.write(key, original);
    const bool undoTrial = trial % 2 == 1;
    if (undoTrial) {
      // A completed change first, then the undo is killed.
      test::BackendChangesHost host(backend);
      ChangesController changes(host, data, SystemClock::instance());
      test::runTask(test::changeSetting(changes, backend, key, "changed", [](int) {}));
    }
    // Two of three trials stop at a chosen step; the rest are killed at a random moment, which
    // lands inside the writes themselves.
    const int slot = trial / 2;
    int killAt = 0;
    if (slot % 3 != 2) {
      killAt = undoTrial ? undoSteps[slot % 3] : changeSteps[slot % 7];
    }
    const pid_t pid = spawnChild({child, undoTrial ? "undo" : "change", std::to_string(killAt),
                                  data.string(), system.string(), key, "changed"});
    ASSERT_GT(pid, 0);
    if (killAt == 0) {
      ::usleep(std::uniform_int_distribution<int>(0, 15000)(random));
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) ++killed;
    expectOriginalRecoverable(
        data, system, key, original,
        "trial " + std::to_string(trial) + " killed at " + std::to_string(killAt));
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GE(killed, 1000);
}

}  // namespace
}  // namespace lanternwick
