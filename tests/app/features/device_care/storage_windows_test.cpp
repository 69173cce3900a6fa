/*
 * Checks the Windows side of device care through strings, recorded output and a scripted command
 * runner. The drive tests turn PowerShell's JSON into drives, the layout tests turn a home folder
 * into the paths to look at, and the ReclaimPolicy tests decide whether a path or a finding may be
 * cleared. Path comparison follows rules that a test either fixes with kWindowsSeparatorsExact or
 * leaves to the host. The last test ties the catalogue, the byte total and the refusals together.
 */
#include "app/features/device_care/storage_drive_source.h"
#include "app/features/device_care/storage_layout.h"
#include "app/features/device_care/storage_reclaim_policy.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/generated/app_localizations.h"
#include "tests/support/fixture_file.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_command_runner.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

// Keeps the order of drives, so comparing its result also checks the sorting.
std::vector<std::string> driveLetters(const std::vector<StorageDrive>& drives) {
  std::vector<std::string> out;
  for (const auto& d : drives) out.push_back(d.letter);
  return out;
}

TEST(WindowsDrives, RecordedOutputOfSeveralDrivesIsOrderedByLetter) {
  // The system drive is given as c: while the parsed letter is C:, and drives[0] is still marked,
  // so the case of the letter does not matter.
  const auto drives = parseWindowsDrives(
      test::readFixture(WINDOWS_FIXTURES "/win32_logical_disk_three.json"), "c:");
  ASSERT_EQ(driveLetters(drives), (std::vector<std::string>{"C:", "D:", "E:"}));
  EXPECT_TRUE(drives[0].isSystem);
  EXPECT_FALSE(drives[1].isSystem);
  EXPECT_EQ(drives[0].label, "Windows");
  EXPECT_EQ(drives[1].label, "Games");
  EXPECT_FALSE(drives[2].label.has_value());  // a name of blanks is no label
  EXPECT_EQ(drives[0].totalBytes, 511101108224);
  EXPECT_EQ(drives[0].freeBytes, 87654321152);

  const auto one =
      parseWindowsDrives(test::readFixture(WINDOWS_FIXTURES "/win32_logical_disk_one.json"), "C:");
  ASSERT_EQ(one.size(), 1u);  // a single drive is printed as a bare object
  EXPECT_FALSE(one[0].label.has_value());
}

TEST(WindowsDrives, OutputThatIsNotAListOfDrivesGivesNone) {
  // The last two texts are valid JSON with an unusable drive: one lacks FreeSpace, the other has
  // an empty DeviceID. Such an entry is dropped rather than filled up with defaults.
  for (const char* text :
       {"", "   ", "null", "[1, 2]", "not json", R"([{"DeviceID": "C:", "Size": 5}])",
        R"([{"DeviceID": "", "Size": 5, "FreeSpace": 1}])"}) {
    EXPECT_TRUE(parseWindowsDrives(text, "C:").empty()) << text;
  }
}

TEST(WindowsDrives, TheQueryRunsPowerShellAndAnyFailureGivesAnEmptyList) {
  test::ScriptedCommandRunner runner;
  // Each listDrives() call below takes the next step: usable output with exit code 1, then a
  // timeout, then a missing tool.
  runner.then(test::ScriptedStep::answer(1, R"({"DeviceID":"C:","Size":10,"FreeSpace":4})"));
  runner.then(test::ScriptedStep::timedOut());
  runner.then(test::ScriptedStep::missingTool());
  WindowsDriveSource source(runner, "C:");
  EXPECT_EQ(test::runTask(source.listDrives()).size(), 1u);  // the exit code is ignored
  EXPECT_TRUE(test::runTask(source.listDrives()).empty());
  EXPECT_TRUE(test::runTask(source.listDrives()).empty());
  // Three listings make three commands, so a failed query is not tried again.
  ASSERT_EQ(runner.calls.size(), 3u);
  EXPECT_EQ(runner.calls[0].executable, "powershell");
  // The whole query is one argument after -Command. It is joined from string pieces, so the blank
  // at the end of a piece matters. DriveType=3 limits it to local disks and leaves out network,
  // optical and removable drives.
  EXPECT_EQ(runner.calls[0].arguments,
            (std::vector<std::string>{
                "-NoProfile", "-Command",
                "Get-CimInstance Win32_LogicalDisk -Filter \"DriveType=3\" | Select-Object "
                "DeviceID,Size,FreeSpace,VolumeName | ConvertTo-Json -Compress"}));
  EXPECT_EQ(runner.calls[0].timeout, std::chrono::seconds(60));
}

TEST(WindowsLayout, TheProfileFolderWinsOverAHomeSetByDevelopmentTools) {
  // HOME can hold a path in the style of a Unix shell, as here. It is used only when USERPROFILE
  // is absent, as in the next check.
  EXPECT_EQ(windowsHomeFolder({{"HOME", "/c/Users/Ana"}, {"USERPROFILE", "C:\\Users\\Ana"}}),
            "C:\\Users\\Ana");
  EXPECT_EQ(windowsHomeFolder({{"HOME", "C:\\Users\\Ana"}}), "C:\\Users\\Ana");
  EXPECT_EQ(windowsHomeFolder({}), "");
  EXPECT_EQ(windowsSystemDrive("C:\\Users\\Ana"), "C:");
  EXPECT_EQ(windowsSystemDrive("e:\\Users\\Ana"), "e:");
  // A network share has no drive letter, so the answer falls back to C:.
  EXPECT_EQ(windowsSystemDrive("\\\\server\\share\\ana"), "C:");
}

TEST(WindowsLayout, TheCatalogueListsTwelveFoldersInOrder) {
  const auto english = lookupAppLocalizations({"en", "", ""});
  // With the home on D:, the recycle bin, the Windows folder and Program Files are expected on D:
  // as well: they follow the drive of the home.
  const WindowsStorageLayout layout("D:\\Users\\Ana");
  const auto probes = layout.catalogueProbes(*english);
  // The checks below go by index, so adding or moving a probe means changing them too. An ASSERT
  // on the size keeps the indexes in range.
  ASSERT_EQ(probes.size(), 12u);
  EXPECT_EQ(probes[0].path, "D:\\Users\\Ana\\AppData\\Local\\Temp");
  EXPECT_EQ(probes[0].title, "Temporary files");
  EXPECT_EQ(probes[1].path, "D:\\$Recycle.Bin");
  EXPECT_EQ(probes[1].category, StorageCategory::trash);
  EXPECT_EQ(probes[3].path, "D:\\Windows\\SoftwareDistribution\\Download");
  EXPECT_EQ(probes[8].path, "D:\\Users\\Ana\\AppData\\Local\\pip\\Cache");
  EXPECT_EQ(probes[11].path, "D:\\Program Files (x86)\\Steam\\steamapps");
  EXPECT_EQ(probes[11].safety, ReclaimSafety::relocatable);
  EXPECT_EQ(layout.profileMarkerFolder(), "D:\\Users\\Ana\\AppData\\Roaming");
  // D: holds the home, so it is scanned from the home folder only, and that root comes first. The
  // other drive is scanned from its top.
  const std::vector<StorageDrive> drives = {{"C:", {}, 1, 1, false}, {"D:", {}, 1, 1, true}};
  EXPECT_EQ(layout.deepScanRoots(drives), (std::vector<std::string>{"D:\\Users\\Ana", "C:\\"}));
}

TEST(WindowsLayout, FurtherSteamLibrariesAreAddedOnce) {
  // The second argument is the steamapps folder already known, and it is not in the result. A
  // further library comes as a pair: its root and the steamapps folder below it.
  const auto libraries =
      parseSteamLibraryFolders(test::readFixture(WINDOWS_FIXTURES "/steam_libraryfolders.vdf"),
                               "C:\\Program Files (x86)\\Steam\\steamapps", '\\');
  ASSERT_EQ(libraries.size(), 1u);
  EXPECT_EQ(libraries[0].first, "D:\\SteamLibrary");
  EXPECT_EQ(libraries[0].second, "D:\\SteamLibrary\\steamapps");
}

// Windows separators with a byte-for-byte comparison: the system's own case rules are tested
// under Wine (storage_win_test.cpp), where CompareStringOrdinal exists.
bool exactStorageName(std::string_view a, std::string_view b) {
  return a == b;
}
// true is backslashSeparates: a backslash parts names under these rules, even when the test runs
// on Linux.
constexpr StoragePathRules kWindowsSeparatorsExact{true, &exactStorageName};

TEST(ReclaimPolicy, OnlyTheSelfRebuildingFoldersAreReclaimable) {
  const std::string home = "C:\\Users\\Ana";
  const struct {
    const char* path;
    bool reclaimable;
  } cases[] = {
      {"C:\\Users\\Ana\\AppData\\Local\\Temp", true},
      {"C:/Users/Ana/AppData/Local/Temp/", true},
      {"C:\\Users\\Ana\\AppData\\Local\\Temp\\sub\\..", false},  // ".." is never resolved
      {"C:\\Users\\Ana\\AppData\\Local\\.\\Temp", false},
      {"C:\\Users\\Ana\\AppData\\Local\\Temp\\sub", false},
      {"C:\\$Recycle.Bin", false},
      {"C:\\Users\\Ana\\Downloads", false},
      {"C:\\Windows\\SoftwareDistribution\\Download", true},
      {"C:\\Users\\Ana\\.gradle\\caches", true},
      {"C:\\Users\\Ana\\.cache", true},
  };
  // Only the listed folder itself matches, not what lies below it: Temp is accepted, with either
  // kind of slash and with one at the end, while Temp\sub is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(isReclaimablePath(c.path, home, kWindowsSeparatorsExact), c.reclaimable) << c.path;
  }
  // Without a home even the Temp folder is refused.
  EXPECT_FALSE(
      isReclaimablePath("C:\\Users\\Ana\\AppData\\Local\\Temp", "", kWindowsSeparatorsExact));
  // With a home on a network share the folder on C: is refused, although windowsSystemDrive
  // answers C: for such a home.
  EXPECT_FALSE(isReclaimablePath("C:\\Windows\\SoftwareDistribution\\Download", "\\\\server\\ana",
                                 kWindowsSeparatorsExact));
  // No rules are passed, so those of the host apply; this path is accepted under either set.
  EXPECT_TRUE(isReclaimablePath("/home/ana/.local/share/Trash/files", "/home/ana"));
}

TEST(ReclaimPolicy, PathsAreComparedAsThisFileSystemComparesThem) {
  // The rules of the system the test runs on. Linux: names differ by case and a backslash is part
  // of a name. Windows: names are one whatever their case, and a backslash separates. On both,
  // ".." is never resolved.
  const bool windows = hostStoragePathRules().backslashSeparates;
  const struct {
    const char* path;
    bool reclaimableOnLinux;
    bool reclaimableOnWindows;
  } cases[] = {
      {"/home/ana/.cache", true, true},           {"/home/ana//.cache/", true, true},
      {"/home/ana/.Cache", false, true},          {"/home/ana/.CACHE", false, true},
      {"/home/ana/link/../.cache", false, false}, {"/home/ana/./.cache", false, false},
      {"/home/ana/.cache/..", false, false},      {"home/ana/.cache", false, false},
      {"/home/ana/.gradle\\caches", false, true}, {"/home/ana/.gradle/caches", true, true},
      {"/home/Ana/.cache", false, true},
  };
  // Doubled and trailing slashes are ignored, but a path without its leading slash is refused. In
  // /home/ana/.gradle\caches Linux sees the single name .gradle\caches, Windows the two names
  // .gradle and caches. Case also counts in the home part, as /home/Ana shows.
  for (const auto& c : cases) {
    EXPECT_EQ(isReclaimablePath(c.path, "/home/ana"),
              windows ? c.reclaimableOnWindows : c.reclaimableOnLinux)
        << c.path;
  }
  // The home is held to the same rule: /home/ana/x/.. would resolve to /home/ana, but it is not
  // resolved and nothing matches.
  EXPECT_FALSE(isReclaimablePath("/home/ana/.cache", "/home/ana/x/.."));
}

TEST(ReclaimPolicy, TheTrashIsRefusedLikeEveryFolderOffTheList) {
  const std::string home = "C:\\Users\\Ana";
  StorageFinding bin{StorageCategory::trash,
                     "Recycle Bin",
                     "C:\\$Recycle.Bin",
                     5,
                     ReclaimSafety::safeToDelete,
                     "",
                     {},
                     {},
                     {}};
  // Accepted at first, where nullopt means no refusal. After that only safety changes, so the two
  // later answers come from the rating and not from the path.
  StorageFinding temp{StorageCategory::caches,
                      "Temp",
                      "C:\\Users\\Ana\\AppData\\Local\\Temp",
                      5,
                      ReclaimSafety::safeToDelete,
                      "",
                      {},
                      {},
                      {}};
  EXPECT_EQ(reclaimRefusalFor(bin, home, kWindowsSeparatorsExact), ReclaimRefusal::notReclaimable);
  EXPECT_EQ(reclaimRefusalFor(temp, home, kWindowsSeparatorsExact), std::nullopt);
  temp.safety = ReclaimSafety::reviewFirst;
  EXPECT_EQ(reclaimRefusalFor(temp, home, kWindowsSeparatorsExact), ReclaimRefusal::userData);
  temp.safety = ReclaimSafety::relocatable;
  EXPECT_EQ(reclaimRefusalFor(temp, home, kWindowsSeparatorsExact), ReclaimRefusal::moveInstead);
  // The Linux trash is on the allow-list, but a trash finding is still emptied from its own window.
  StorageFinding linuxTrash{StorageCategory::trash,
                            "Trash",
                            "/home/ana/.local/share/Trash/files",
                            5,
                            ReclaimSafety::safeToDelete,
                            "",
                            {},
                            {},
                            {}};
  // isReclaimablePath accepts this very path, so the refusal has to come from the category.
  EXPECT_EQ(reclaimRefusalFor(linuxTrash, "/home/ana"), ReclaimRefusal::notReclaimable);
}

}  // namespace
}  // namespace lanternwick

namespace lanternwick {
namespace {

// What the scan calls safe to delete is what a clear accepts, on both systems; the trash is
// neither (see StorageInsight::safelyReclaimableBytes).
TEST(ReclaimPolicy, EveryCatalogueFolderRatedSafeCanBeCleared) {
  const auto english = lookupAppLocalizations({"en", "", ""});
  const WindowsStorageLayout windows("C:\\Users\\Ana");
  const LinuxStorageLayout linux("/home/ana", {}, "");
  // The home in a row has to be the one its layout was built with, or the probes' paths would not
  // match the list the policy builds from it.
  const struct {
    const StorageLayout* layout;
    std::string home;
    StoragePathRules rules;
  } layouts[] = {{&windows, "C:\\Users\\Ana", kWindowsSeparatorsExact},
                 {&linux, "/home/ana", hostStoragePathRules()}};
  for (const auto& [layout, home, rules] : layouts) {
    for (const auto& probe : layout->catalogueProbes(*english)) {
      if (probe.safety != ReclaimSafety::safeToDelete) continue;
      // One byte is enough to make the total positive if the finding is counted.
      StorageFinding f{probe.category, probe.title, probe.path, 1, probe.safety, "", {}, {}, {}};
      const bool counted =
          StorageInsight{{f}, {}, {}, {}, false, true}.safelyReclaimableBytes() > 0;
      // Holds in both directions: a folder that is counted must be accepted, and one that is not,
      // such as the trash, must be refused.
      EXPECT_EQ(counted, !reclaimRefusalFor(f, home, rules).has_value()) << probe.path;
    }
  }
}

}  // namespace
}  // namespace lanternwick
