// The state folder and its files against what a hostile local account can plant: links, FIFOs,
// devices, huge files, second names, a folder others can write, and two writers at once.
#include "tests/helper_service/helper_fakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <thread>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using Status = StateFileRead::Status;

// The iterator gives entries in no fixed order, so the names are sorted and a test can compare
// them with a literal list. Links are listed under their own names and not resolved, so a planted
// link that is still there shows up.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One way to occupy a state file's path before the code under test reaches it. The plant function
// gets the path to occupy and the path of an existing file that must survive. Both flags default
// to false, so a case that sets neither expects the read, the write and the append all to fail.
struct Planted {
  const char* what;
  std::function<void(const std::filesystem::path& file, const std::filesystem::path& outside)>
      plant;
  // Also the expected result of the atomic write: a file that cannot be read is not replaced
  // either.
  bool readable = false;  // read and replaced by name (the other name keeps its content)
  bool appendable =
      false;  // afterwards a plain file of our own, which the log may empty and append to
};

const Planted kPlanted[] = {
    {"link to a file elsewhere",
     [](const auto& file, const auto& outside) { std::filesystem::create_symlink(outside, file); }},
    {"link to /dev/zero",
     [](const auto& file, const auto&) { std::filesystem::create_symlink("/dev/zero", file); }},
    {"FIFO", [](const auto& file, const auto&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
    {"second name of a file elsewhere",
     [](const auto& file, const auto& outside) {
       // The read succeeds through this name. The write then puts a new file under it, which parts
       // it from the outside file, and that is why the later append is expected to work.
       std::filesystem::create_hard_link(outside, file);
     },
     true, true},
    {"file over the cap",
     [](const auto& file, const auto&) {
       // One byte over the cap. The writer accepts this content for a path that does not exist
       // yet, but the test then expects both the read and a replacement of the file to be refused.
       // The append still succeeds, since the log may empty a plain file of its own.
       ASSERT_TRUE(writeStateFileAtomically(file, std::string(kStateFileCap + 1, '1')));
     },
     false, true},
    {"folder", [](const auto& file, const auto&) { std::filesystem::create_directory(file); }},
};

// The outside file holds 200 bytes against the limit of 100 passed to the append, so the log would
// have to empty it before adding a line. An unchanged size of 200 rules out both the emptying and
// the appending.
TEST(StateFile, TheLogNeverAppendsToAFileWithASecondName) {
  test::TempFolder folder;
  const auto outside = folder.path() / "outside.txt";
  ASSERT_TRUE(writeStateFileAtomically(outside, std::string(200, 'x')));
  std::filesystem::create_hard_link(outside, folder.path() / "helper.log");
  EXPECT_FALSE(appendStateFile(folder.path() / "helper.log", "line\r\n", 100));
  EXPECT_EQ(std::filesystem::file_size(outside), 200u);
}

// Reads with a plain stream instead of the state file functions, so the check on the outside file
// does not rest on the code being tested. Binary mode keeps the bytes as stored, and a file that
// cannot be opened gives an empty string.
std::string plainRead(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StateFile, PlantedThingsAreRefusedWithoutBlockingAndNeverWrittenThrough) {
  for (const auto& planted : kPlanted) {
    // A fresh folder per case, so what one plant leaves behind cannot change the outcome of the
    // next.
    test::TempFolder folder;
    const auto outside = folder.path() / "outside.txt";
    ASSERT_TRUE(writeStateFileAtomically(outside, "precious\n"));
    const auto file = folder.path() / "metrics.txt";
    planted.plant(file, outside);
    // A FIFO with no writer would block an ordinary open; /dev/zero would never end.
    const StateFileRead r = readStateFileBounded(file);
    EXPECT_EQ(r.status, planted.readable ? Status::ok : Status::refused)
        << planted.what << ": " << r.reason;
    // The write has to come before the append. For the second name of a file, this write is what
    // leaves a file with a single name; appending first would be refused, as in the test above.
    EXPECT_EQ(writeStateFileAtomically(file, "1 2 1 25\r\n"), planted.readable) << planted.what;
    EXPECT_EQ(appendStateFile(file, "line\r\n", 100), planted.appendable) << planted.what;
    EXPECT_EQ(plainRead(outside), "precious\n") << planted.what;
    // Nothing is left beside it.
    const auto names = namesIn(folder.path());
    // The planted entry keeps its place whether the write was refused or not, and a refused write
    // must not leave its temporary file in the folder.
    EXPECT_EQ(names, (std::vector<std::string>{"metrics.txt", "outside.txt"})) << planted.what;
  }
}

TEST(StateFile, WritesUnderAUniqueNameAndTwoWritersNeverTearAReader) {
  test::TempFolder folder;
  const auto file = folder.path() / "owned-policies.txt";
  // A planted ".tmp" (or a link by that name) is neither used nor followed.
  const auto outside = folder.path() / "outside.txt";
  ASSERT_TRUE(writeStateFileAtomically(outside, "precious\n"));
  std::filesystem::create_symlink(outside, folder.path() / "owned-policies.txt.tmp");
  // The two contents differ in both letter and length, so a mix of them, a cut copy or an empty
  // result equals neither and is counted as torn.
  const std::string a(3000, 'a');
  const std::string b(5000, 'b');
  // The file must exist before the reader starts, or a read ahead of the first write would be
  // counted as torn.
  ASSERT_TRUE(writeStateFileAtomically(file, a));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (const std::string* content : {&a, &b}) {
    // The content pointer is captured by value because the loop variable changes while the thread
    // is still running. The strings it points to outlive the threads, which are joined below.
    threads.emplace_back([&, content] {
      for (int i = 0; i < 300; ++i) EXPECT_TRUE(writeStateFileAtomically(file, *content));
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = readStateFile(file);
      ++reads;
      if (seen != a && seen != b) ++torn;
    }
  });
  // The writers are joined before the flag is set, so the reader keeps running until the last of
  // the 600 writes is over. Setting the flag earlier would shorten the overlap that the test
  // needs.
  for (auto& t : threads) t.join();
  done = true;
  reader.join();
  // Without at least one read, a torn count of zero would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(readStateFile(outside), "precious\n");
  EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"outside.txt", "owned-policies.txt",
                                                              "owned-policies.txt.tmp"}));
}

TEST(StateFile, TheLogStartsAfreshThroughItsOwnHandleOnly) {
  test::TempFolder folder;
  const auto outside = folder.path() / "outside.txt";
  // Ten bytes over the log's limit, so the first write finds a log that is due to start afresh.
  // With a smaller file the test would not reach that step.
  ASSERT_TRUE(writeStateFileAtomically(outside, std::string(HelperLog::kMaxBytes + 10, 'x')));
  const auto log = folder.path() / "helper.log";
  std::filesystem::create_symlink(outside, log);
  HelperLog helperLog([log] { return log; }, false);
  helperLog.write("Hello.");
  EXPECT_EQ(std::filesystem::file_size(outside),
            HelperLog::kMaxBytes + 10);  // neither cut nor deleted
  EXPECT_TRUE(std::filesystem::is_symlink(log));
}

// A recognised name has a non-empty stem, then ".tmp.", then exactly 20 lowercase hexadecimal
// digits that end the name. The clean-up deletes by this rule, so a looser match would put other
// files at risk.
TEST(StateFile, OnlyTheWritersOwnTemporaryNamesAreRecognised) {
  for (const char* yes : {"metrics.txt.tmp.0123456789abcdef0001", "x.tmp.ffffffffffffffffffff",
                          "owned-policies.txt.tmp.00000000000000000000"}) {
    EXPECT_TRUE(isStateTemporaryName(yes)) << yes;
  }
  // In order: no stem, a plain name without one, 19 digits, 21 digits, capitals, a letter outside
  // a to f, a suffix after the digits, a dash for the dot, and only four digits.
  for (const char* no :
       {"metrics.txt", ".tmp.0123456789abcdef0001", "metrics.txt.tmp.0123456789abcdef001",
        "metrics.txt.tmp.0123456789abcdef00011", "metrics.txt.tmp.0123456789ABCDEF0001",
        "metrics.txt.tmp.0123456789abcdef000g", "metrics.txt.tmp.0123456789abcdef0001.bak",
        "metrics.txt.tmp-0123456789abcdef0001", "metrics.txt.tmp.0123"}) {
    EXPECT_FALSE(isStateTemporaryName(no)) << no;
  }
}

// Writers killed at arbitrary moments leave temporaries; the clean-up at the next start removes
// them, and nothing else: not what a link points at, not a folder, FIFO or link of such a name,
// not a file of another name, not the other name of a file.
TEST(StateFile, StaleTemporariesOfKilledWritersAreRemovedAndNothingElse) {
  test::TempFolder root;
  const auto folder = root.path() / "state";
  const auto outside = root.path() / "outside";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(outside);
  const auto file = folder / "metrics.txt";
  const std::string before(100, 'o');
  // Large enough that a kill has a fair chance of landing inside a write, yet under the cap, so
  // the finished file can still be read back at the end.
  const std::string content(kStateFileCap / 2, '7');
  ASSERT_TRUE(writeStateFileAtomically(file, before));
  const auto temporaries = [&] {
    std::size_t n = 0;
    // The bool adds 0 or 1, which makes this a count of the matching names.
    for (const auto& name : namesIn(folder)) n += isStateTemporaryName(name);
    return n;
  };
  // Where a kill lands is chance, so the loop goes on until three temporaries have gathered or
  // 2000 children have been killed. The yield count runs from 1 to 50 and starts over, which
  // spreads the kills over different points of a write. The counter hides the system call of the
  // same name, hence the leading colons below.
  for (int kill = 0; kill < 2000 && temporaries() < 3; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child must never leave this loop, or it would go on to run the rest of the test as a
      // second process. SIGKILL cannot be caught, so it gets no chance to tidy up.
      for (;;) writeStateFileAtomically(file, content);
    }
    // Let it write for a moment, then kill it wherever it is.
    for (int i = 0; i < 1 + kill % 50; ++i) std::this_thread::yield();
    ::kill(child, SIGKILL);
    // Waiting reaps the child and makes sure it has stopped before the folder is counted again or
    // the next child starts.
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  // Counted before the entries below are planted, because several of their names match the pattern
  // too.
  const std::size_t left = temporaries();
  ASSERT_GE(left, 1u);

  const auto outsideFile = outside / "keep.txt";
  ASSERT_TRUE(writeStateFileAtomically(outsideFile, "outside\n"));
  // A regular file with a matching name, so the clean-up takes it. Only this name goes; the
  // content lives on under the outside one.
  std::filesystem::create_hard_link(outsideFile, folder / "enabled.txt.tmp.0123456789abcdef0002");
  std::filesystem::create_symlink(outsideFile, folder / "helper.log.tmp.0123456789abcdef0003");
  std::filesystem::create_directory_symlink(outside, folder / "dir.tmp.0123456789abcdef0004");
  std::filesystem::create_directories(folder / "x.tmp.0123456789abcdef0005" / "inner");
  ASSERT_EQ(::mkfifo((folder / "y.tmp.0123456789abcdef0006").c_str(), 0600), 0);
  // Four digits here and capitals in the next name: plain files that fall outside the pattern and
  // must stay.
  ASSERT_TRUE(writeStateFileAtomically(folder / "owned-policies.txt.tmp.0123", "not ours\r\n"));
  ASSERT_TRUE(writeStateFileAtomically(folder / "z.tmp.0123456789ABCDEF0007", "not ours\r\n"));

  // The extra one is the hard link: with three temporaries left by the children, four are removed.
  EXPECT_EQ(removeStaleStateTemporaries(folder), left + 1);
  EXPECT_EQ(namesIn(folder),
            (std::vector<std::string>{"dir.tmp.0123456789abcdef0004",
                                      "helper.log.tmp.0123456789abcdef0003", "metrics.txt",
                                      "owned-policies.txt.tmp.0123", "x.tmp.0123456789abcdef0005",
                                      "y.tmp.0123456789abcdef0006", "z.tmp.0123456789ABCDEF0007"}));
  // The file itself is whole: the old content or the new, never a part.
  const std::string now = readStateFile(file);
  EXPECT_TRUE(now == before || now == content) << now.size();
  EXPECT_EQ(readStateFile(outsideFile), "outside\n");
  // The count was 2 while the planted name existed. Back at 1, it shows that the name in the
  // folder went and the outside file stayed.
  EXPECT_EQ(std::filesystem::hard_link_count(outsideFile), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder / "x.tmp.0123456789abcdef0005" / "inner"));
  EXPECT_EQ(namesIn(outside), std::vector<std::string>{"keep.txt"});
  // A folder that is a link is not listed through.
  EXPECT_EQ(removeStaleStateTemporaries(folder / "dir.tmp.0123456789abcdef0004"), 0u);
  // A folder that does not exist counts as nothing to remove.
  EXPECT_EQ(removeStaleStateTemporaries(root.path() / "missing"), 0u);
}

// Gives the tests the rig's services together with the path of the metrics file in the rig's state
// folder, so a test can plant or inspect the file that those services load and save.
class MetricsFile : public ::testing::Test {
 protected:
  std::filesystem::path file() { return rig.state() / "metrics.txt"; }
  test::HelperRig rig;
};

TEST_F(MetricsFile, ABadLineIsKeptAndEveryOtherAdapterSurvivesTheNextChange) {
  std::string text;
  for (int i = 1; i <= 50; ++i) {
    if (i == 3) {
      text += "3 2 1 twenty-five\r\n";
    } else {
      // For example, i = 1 gives "1 2 1 11" and i = 2 gives "2 2 0 12".
      text +=
          std::to_string(i) + " 2 " + (i % 2 ? "1" : "0") + " " + std::to_string(10 + i) + "\r\n";
    }
  }
  text += "77 5 0 3\r\n";  // a family this version does not know
  ASSERT_TRUE(writeStateFileAtomically(file(), text));
  // Of the 51 lines, two do not load: the third, whose last field is not a number, and the one for
  // 77.
  EXPECT_EQ(rig.services.metrics.load().size(), 49u);

  test::FakeInterfaceTable::Adapter adapter;
  adapter.index = 9;
  adapter.info = {900, "Ethernet 9", 6, true, true};
  adapter.families[InterfaceTable::kIpv4] = {true, 25};
  rig.interfaces.adapters.push_back(adapter);
  // The adapter is looked up by its index, 9, while the saved record starts with 900 from its
  // info. The record holds the 25 in force before the change, not the new 5, because that is what
  // a restore has to put back.
  ASSERT_EQ(rig.services.metrics.setMetric(9, 5).message, "");
  const std::string after = readStateFile(file());
  EXPECT_EQ(rig.services.metrics.load().size(), 50u);
  // Every original line is there unchanged; the new record joined them.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    // The two extra characters take in the line ending, so a line that lost its ending or gained a
    // field would not be found.
    const std::string line = text.substr(start, end - start + 2);
    EXPECT_NE(after.find(line), std::string::npos) << line;
    start = end + 2;
  }
  EXPECT_NE(after.find("900 2 1 25\r\n"), std::string::npos);

  // A restore with every adapter gone drops the readable records and keeps what it could not read.
  EXPECT_EQ(rig.services.metrics.restore().message, "");
  EXPECT_EQ(readStateFile(file()), "3 2 1 twenty-five\r\n77 5 0 3\r\n");
}

TEST_F(MetricsFile, AFileThatCannotBeReadIsLeftAndNoChangeIsMade) {
  // An endless source: a read without a limit would never return, so the refusal has to come from
  // what the path is.
  std::filesystem::create_symlink("/dev/zero", file());
  test::FakeInterfaceTable::Adapter adapter;
  adapter.index = 9;
  adapter.info = {900, "Ethernet 9", 6, true, true};
  adapter.families[InterfaceTable::kIpv4] = {true, 25};
  rig.interfaces.adapters.push_back(adapter);
  EXPECT_EQ(rig.services.metrics.setMetric(9, 5).message,
            "Could not save the adapter's current priority, so it was not changed.");
  // The old priority is saved before the adapter is touched. When that fails there would be
  // nothing to restore from, so no write may reach the interface table.
  EXPECT_EQ(rig.interfaces.writes, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_NE(rig.logText().find("metrics.txt cannot be read (a link)"), std::string::npos);
}

TEST(StateFolder, ALinkOrAFolderOthersCanChangeIsRefusedAndNothingIsKept) {
  const std::pair<const char*,
                  std::function<void(const std::filesystem::path&, const std::filesystem::path&)>>
      cases[] = {
          {"is a link",
           [](const auto& helper, const auto& elsewhere) {
             std::filesystem::create_directory_symlink(elsewhere, helper);
           }},
          {"other accounts can change it",
           [](const auto& helper, const auto&) {
             // The umask can take bits away from a newly created folder, so the mode is set
             // separately to be sure that others can write to it.
             std::filesystem::create_directory(helper);
             ::chmod(helper.c_str(), 0777);
           }},
      };
  for (const auto& [refusal, plant] : cases) {
    test::TempFolder root;
    const auto elsewhere = root.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // The upper level is made private to this account, so that the refusal can only be about the
    // folder below it, which is the one the reason must name.
    std::filesystem::create_directories(root.path() / "Lanternwick");
    ::chmod((root.path() / "Lanternwick").c_str(), 0700);
    const auto helper = root.path() / "Lanternwick" / "helper";
    plant(helper, elsewhere);
    const StateDirectory state(root.path());
    std::string why;
    EXPECT_TRUE(state.path(&why).empty()) << refusal;
    EXPECT_EQ(why, helper.string() + ": " + refusal);
    // A refused folder gives an empty path for its files as well, so callers cannot build a path
    // inside it.
    EXPECT_TRUE(state.file("metrics.txt").empty());

    // The helper runs without saved state: nothing lands in the folder or behind the link.
    test::FakePowerShell powerShell;
    test::FakeInterfaceTable interfaces;
    test::FakeInterfaceTable::Adapter adapter;
    adapter.index = 9;
    adapter.info = {900, "Ethernet 9", 6, true, true};
    adapter.families[InterfaceTable::kIpv4] = {true, 25};
    interfaces.adapters.push_back(adapter);
    // The services are built on the refused folder and must still start. Only the operations that
    // need saved state fail.
    HelperServices services(HelperParts{
        state,
        powerShell,
        interfaces,
        [](HelperLog&) { return std::unique_ptr<TraceSession>(new test::FakeTraceSession); },
        [](std::uint32_t) { return std::string(); },
        [] { return std::int64_t(0); },
        [] { return std::uint64_t(0); },
        {},
        false});
    EXPECT_EQ(services.metrics.setMetric(9, 5).message,
              "Could not save the adapter's current priority, so it was not changed.");
    EXPECT_FALSE(services.enabled.write(false));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << refusal;
    // The link is tested first because the emptiness check would follow it. Its target has already
    // been checked on its own.
    EXPECT_TRUE(std::filesystem::is_symlink(helper) || std::filesystem::is_empty(helper))
        << refusal;
  }
}

TEST(StateFolder, IsCreatedForThisAccountAlone) {
  test::TempFolder root;
  const StateDirectory state(root.path());
  // Asking for the path is what creates the folders; the root starts out empty.
  const auto folder = state.path();
  ASSERT_FALSE(folder.empty());
  for (const auto& level : {folder.parent_path(), folder}) {
    struct stat st {};
    // Looks at the entry itself, so a link in place of a folder would not pass on its target's
    // mode.
    ASSERT_EQ(::lstat(level.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
  }
}

}  // namespace
}  // namespace lanternwick
