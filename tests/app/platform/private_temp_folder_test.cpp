#include "app/platform/private_temp_folder.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace lanternwick {
namespace {

TEST(PrivateTempFolder, IsTheUsersAloneAndEveryStandInIsRefused) {
  test::TempDir temp;
  const auto a = createPrivateTempFolder(temp.path(), "lanternwick-udp-");
  const auto b = createPrivateTempFolder(temp.path(), "lanternwick-udp-");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.filename().string().rfind("lanternwick-udp-", 0), 0u);
  struct stat info {};
  ASSERT_EQ(::lstat(a.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(privateFolderProblem(a), std::nullopt);

  struct Case {
    const char* name;
    std::function<std::filesystem::path()> make;
    std::string problem;
  };
  const std::vector<Case> cases{
      {"a link put in its place",
       [&] {
         const auto link = temp.path() / "swapped";
         std::filesystem::create_directory_symlink(a, link);
         return link;
       },
       "The capture folder is a link"},
      {"opened to others",
       [&] {
         std::filesystem::permissions(
             b, std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
             std::filesystem::perm_options::add);
         return b;
       },
       "Other accounts can open the capture folder"},
      {"a file",
       [&] {
         const auto file = temp.path() / "plain";
         std::ofstream(file) << "x";
         return file;
       },
       "The capture folder is not a folder"},
      {"gone", [&] { return temp.path() / "missing"; }, "The capture folder is gone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(privateFolderProblem(c.make()), c.problem) << c.name;
  }
  EXPECT_THROW(createPrivateTempFolder(temp.path() / "missing", "x-"), std::runtime_error);
}

// A run that was killed left its private folders (the router browser's, with the page's
// storage): the next start deletes them, and nothing else: not another prefix, not a link
// named like one, not a folder others can open, not one another process still holds.
TEST(PrivateTempFolder, LeftFoldersOfOursAreRemovedAndNothingElse) {
  test::TempDir temp;
  const auto left = createPrivateTempFolder(temp.path(), "lanternwick-router-");
  std::filesystem::create_directories(left / "profile" / "Local Storage");
  std::ofstream(left / "profile" / "History") << "visited";
  // Its lock went with its process.
  PrivateTempFolderHold(left).release();
  const auto inUse = createPrivateTempFolder(temp.path(), "lanternwick-router-");
  PrivateTempFolderHold hold(inUse);
  // One made by an older run without a lock file, long ago; and one whose maker is between
  // creating and locking it.
  const auto old = createPrivateTempFolder(temp.path(), "lanternwick-router-");
  std::filesystem::last_write_time(
      old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  const auto beingMade = createPrivateTempFolder(temp.path(), "lanternwick-router-");
  const auto other = createPrivateTempFolder(temp.path(), "lanternwick-udp-");
  const auto target = createPrivateTempFolder(temp.path(), "kept-");
  std::filesystem::create_directory_symlink(target, temp.path() / "lanternwick-router-link");
  const auto open = temp.path() / "lanternwick-router-open";
  std::filesystem::create_directory(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  EXPECT_EQ(removeLeftPrivateTempFolders(temp.path(), "lanternwick-router-"), 2);
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(inUse / ".in-use"));
  EXPECT_TRUE(std::filesystem::exists(beingMade));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::is_symlink(temp.path() / "lanternwick-router-link"));
  EXPECT_TRUE(std::filesystem::exists(open));
  EXPECT_EQ(removeLeftPrivateTempFolders(temp.path() / "missing", "lanternwick-router-"), 0);

  // Once its holder lets go, the folder is one a later start clears.
  hold.release();
  EXPECT_EQ(removeLeftPrivateTempFolders(temp.path(), "lanternwick-router-"), 1);
  EXPECT_FALSE(std::filesystem::exists(inUse));
}

// A lock file planted as a link is never opened through the link.
TEST(PrivateTempFolder, AHoldNeverFollowsALinkAtItsLockFile) {
  test::TempDir temp;
  const auto folder = createPrivateTempFolder(temp.path(), "lanternwick-router-");
  const auto victim = temp.path() / "victim";
  std::ofstream(victim) << "kept";
  std::filesystem::create_symlink(victim, folder / ".in-use");
  EXPECT_THROW(PrivateTempFolderHold{folder}, std::runtime_error);
  // A lock file that is not a plain file: the folder is left alone.
  EXPECT_EQ(removeLeftPrivateTempFolders(temp.path(), "lanternwick-router-"), 0);
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace lanternwick
