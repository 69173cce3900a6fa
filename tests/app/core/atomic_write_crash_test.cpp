#include "app/core/atomic_file_writer.h"
#include "app/core/file_ops.h"
#include "app/core/tolerant_json_reader.h"
#include "atomic_write_content.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

extern char** environ;

namespace lanternwick {
namespace {

struct CrashTrials {
  int trials = 0;
  int torn = 0;
  int failedWrites = 0;  // a writer that gave up on its own (its write failed)
};

// Starts one writing child, waits until it writes, and returns its process id (0 on failure).
pid_t startWriter(const std::filesystem::path& target, const char* mode, long generation) {
  int ready[2];
  if (::pipe(ready) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  const std::string path = target.string();
  const std::string gen = std::to_string(generation);
  char* argv[] = {const_cast<char*>(ATOMIC_WRITE_CHILD), const_cast<char*>(path.c_str()),
                  const_cast<char*>(mode), const_cast<char*>(gen.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, ATOMIC_WRITE_CHILD, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (rc != 0) {
    ::close(ready[0]);
    return 0;
  }
  char buffer[8];
  [[maybe_unused]] const auto n = ::read(ready[0], buffer, sizeof buffer);
  ::close(ready[0]);
  return pid;
}

// Starts `writers` writing children at once, reads the file while they write, kills them at a
// random moment, and checks what is read and what is left on disk: a complete document (old or
// new) or a torn one.
CrashTrials killWritersAtRandomPoints(const std::filesystem::path& target, const char* mode,
                                      int writers, int wantedTrials, int maxDelayUs) {
  CrashTrials result;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delayUs(0, maxDelayUs);
  long generation = 0;
  // Every trial ends (its writers are killed within maxDelayUs), so the count alone bounds the
  // run: a wall-clock budget cut it short on a loaded machine and failed the trial count.
  while (result.trials < wantedTrials) {
    std::vector<pid_t> pids;
    for (int i = 0; i < writers; ++i) {
      const pid_t pid = startWriter(target, mode, generation);
      generation += 1000000;
      if (pid != 0) pids.push_back(pid);
    }
    if (static_cast<int>(pids.size()) != writers) {
      for (const pid_t pid : pids) ::kill(pid, SIGKILL);
      for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
      break;
    }
    bool tornRead = false;
    const auto killAt =
        std::chrono::steady_clock::now() + std::chrono::microseconds(delayUs(random));
    if (writers > 1) {
      while (std::chrono::steady_clock::now() < killAt) {
        const auto bytes = readFileCapped(target);
        if (!bytes || !test::isCompleteCrashTestDocument(*bytes)) tornRead = true;
      }
    }
    std::this_thread::sleep_until(killAt);
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (WIFEXITED(status)) ++result.failedWrites;
    }

    ++result.trials;
    const auto bytes = readFileCapped(target);
    if (tornRead || !bytes || !test::isCompleteCrashTestDocument(*bytes)) ++result.torn;
  }
  return result;
}

TEST(AtomicWriteCrash, AKilledWriterAlwaysLeavesACompleteFile) {
  test::TempDir dir;
  const auto target = dir.file("store.json");
  ASSERT_TRUE(writeFileAtomically(target, test::crashTestDocument(25)));
  ASSERT_TRUE(parseJsonTolerant(test::crashTestDocument(25)));
  const auto result = killWritersAtRandomPoints(target, "atomic", 1, 1000, 3000);
  EXPECT_GE(result.trials, 1000);
  EXPECT_EQ(result.torn, 0);
  EXPECT_EQ(result.failedWrites, 0);
  // The killed writers' temporaries go at the next start, and the file stays.
  removeStaleTemporariesAtStart(dir.path());
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "store.json") << entry.path();
  }
  EXPECT_TRUE(test::isCompleteCrashTestDocument(readFileCapped(target).value_or("")));
}

// A write that leaves the wait for the device to a later flush (the liveness marker's) is as whole
// when its process is killed: only a power cut can lose what the system holds.
TEST(AtomicWriteCrash, AKilledWriterThatFlushesLaterAlwaysLeavesACompleteFile) {
  test::TempDir dir;
  const auto target = dir.file("marker.json");
  ASSERT_TRUE(writeFileAtomically(target, test::crashTestDocument(25)));
  const auto result = killWritersAtRandomPoints(target, "atomic-later", 1, 300, 3000);
  EXPECT_GE(result.trials, 300);
  EXPECT_EQ(result.torn, 0);
  EXPECT_EQ(result.failedWrites, 0);
}

// Two processes saving the same file at once (two instances, or the app and a tool): neither may
// write into the other's temporary file, so every read and what is left stay whole.
TEST(AtomicWriteCrash, TwoWritersAtOnceNeverTearTheFileOrEachOthersWrites) {
  test::TempDir dir;
  const auto target = dir.file("store.json");
  ASSERT_TRUE(writeFileAtomically(target, test::crashTestDocument(25)));
  const auto result = killWritersAtRandomPoints(target, "atomic", 2, 80, 20000);
  EXPECT_GE(result.trials, 80);
  EXPECT_EQ(result.torn, 0);
  EXPECT_EQ(result.failedWrites, 0);
}

// A reader in one process while another process keeps replacing the file, every time with a
// document of another length: each read is one whole document, never the size of one file with
// the bytes of the next.
TEST(AtomicWriteCrash, ReadsWhileAnotherProcessReplacesTheFileAreAlwaysWhole) {
  test::TempDir dir;
  const auto target = dir.file("store.json");
  ASSERT_TRUE(writeFileAtomically(target, test::crashTestDocument(25)));
  const pid_t writer = startWriter(target, "atomic", 0);
  ASSERT_NE(writer, 0);
  int failedReads = 0;
  long lastGeneration = -1;
  int generationsSeen = 0;
  for (int read = 0; read < 1000; ++read) {
    const auto bytes = readFileCapped(target);
    if (!bytes || !test::isCompleteCrashTestDocument(*bytes)) {
      ++failedReads;
      continue;
    }
    const long generation = std::strtol(bytes->c_str() + 14, nullptr, 10);
    if (generation != lastGeneration) ++generationsSeen;
    lastGeneration = generation;
  }
  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(failedReads, 0);
  EXPECT_FALSE(WIFEXITED(status)) << "the writer stopped on a failed write";
  EXPECT_GT(generationsSeen, 1) << "the reads never met a replacement";
}

TEST(AtomicWriteCrash, TheInPlaceControlIsCaughtTearingTheFile) {
  test::TempDir dir;
  const auto target = dir.file("store.json");
  // The control proves that the trials can catch a torn file at all.
  const auto result = killWritersAtRandomPoints(target, "inplace", 1, 300, 3000);
  EXPECT_GT(result.torn, 0) << "after " << result.trials << " trials";
}

}  // namespace
}  // namespace lanternwick
