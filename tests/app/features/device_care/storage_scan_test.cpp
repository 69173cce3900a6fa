/*
 * Runs the storage scan against real files in a temporary home folder and checks what it reports.
 * A StorageScan test usually fills home_, sets what it needs on files_ or drives_, then builds a
 * service with service() and runs inspect() to its end through runTask. The service reads through
 * SeamFileSystem, which passes calls on to the POSIX file system but can refuse a folder, request
 * a cancel and note the calling thread. The LinuxStorageFolders tests run no scan: they hand the
 * layout settings, a mount table or a language as plain values and check the answers.
 */
#include "app/features/device_care/storage_drive_source.h"
#include "app/features/device_care/storage_insight_service.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/generated/app_localizations.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

namespace lanternwick {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kMiB = 1024 * 1024;

// The real file system, with a folder that cannot be listed, a cancel request at a chosen
// folder, and a note when anything was read on the UI thread.
class SeamFileSystem final : public StorageFileSystem {
 public:
  // Both names are compared with the last part of the path, so a match counts at any depth. An
  // empty name switches its seam off, and the cancel seam also needs cancel to be set.
  bool listFolder(const std::string& folder,
                  const std::function<void(const StorageEntry&)>& visit) const override {
    noteThread();
    if (!refusedName.empty() && fs::path(folder).filename() == refusedName) return false;
    if (cancel && !cancelAtName.empty() && fs::path(folder).filename() == cancelAtName) {
      // The request comes before the real listing, and the listing still runs: the walk receives
      // this folder's entries and has to notice the cancel by itself.
      cancel->request();
    }
    return real_.listFolder(folder, visit);
  }
  std::optional<StorageEntryKind> kindOf(const std::string& path) const override {
    noteThread();
    return real_.kindOf(path);
  }
  std::optional<std::string> readSmallFile(const std::string& path,
                                           std::size_t max) const override {
    noteThread();
    return real_.readSmallFile(path, max);
  }

  std::string refusedName;
  std::string cancelAtName;
  // Has to be the same object that is handed to inspect(), or the request does not reach the
  // running scan.
  std::shared_ptr<StorageScanCancel> cancel;
  // Set from const methods and from whichever thread reads, hence mutable and atomic. It only goes
  // from false to true, so a single read on the UI thread is enough to fail the check.
  mutable std::atomic<bool> readOnUiThread{false};

 private:
  void noteThread() const {
    // The UI thread is the one the application object lives in, so a QCoreApplication has to exist
    // before the first read.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) readOnUiThread = true;
  }
  PosixStorageFileSystem real_;
};

class FixedDriveSource final : public StorageDriveSource {
 public:
  // There is nothing to wait for, so the task finishes with a copy of drives as it stands when the
  // coroutine runs; a test fills drives before it starts the scan.
  QCoro::Task<std::vector<StorageDrive>> listDrives() override {
    std::vector<StorageDrive> copy = drives;
    co_return copy;
  }
  std::vector<StorageDrive> drives;
};

// The length is exact, since binary mode converts no line ends. The content is built in memory
// first, so this suits small files; writeSparse takes the large ones.
void writeFile(const fs::path& path, std::int64_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << std::string(static_cast<std::size_t>(bytes), 'x');
}

// Large files are sparse: their length is real, their blocks are not.
void writeSparse(const fs::path& path, std::int64_t bytes) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  // A failing ASSERT leaves only this helper, not the test that called it. It also needs a
  // function that returns void.
  ASSERT_GE(fd, 0);
  // ftruncate extends the empty file without writing data, so even 10 GiB take hardly any disk
  // space. In return the scan has to go by length: a sparse file of 600 MiB must count as 600 MiB.
  ASSERT_EQ(::ftruncate(fd, bytes), 0);
  ::close(fd);
}

// Gives each test its own home and a folder beside it that lies outside the tree to scan. dir_ is
// declared first because home_ and outside_ are computed from it, and members are initialised in
// the order of their declaration.
class StorageScan : public ::testing::Test {
 protected:
  StorageScan() : home_(dir_.path() / "home"), outside_(dir_.path() / "outside") {
    // Marks the home as a profile in use: without .config, inspect() reports sawFilesystem as
    // false, as the last StorageScan test shows.
    fs::create_directories(home_ / ".config");
    fs::create_directories(outside_);
  }

  // The layout gets no environment and no user-dirs text, so Downloads is home_/Downloads whatever
  // the machine running the test has set. files_ and drives_ are shared with the service, which
  // lets a test look at them after the scan.
  StorageInsightService service(StorageScanLimits limits = {}) {
    auto layout = std::make_shared<LinuxStorageLayout>(home_.string(),
                                                       std::map<std::string, std::string>{}, "");
    return StorageInsightService(
        layout, files_, drives_,
        [] {
          return lookupAppLocalizations({"en", "", ""});
        },
        limits);
  }

  // Compares whole path strings and resolves nothing. The pointer leads into insight.findings, so
  // it is valid only while insight lives and its list is unchanged; null means there is no such
  // finding.
  const StorageFinding* find(const StorageInsight& insight, const fs::path& path) {
    for (const auto& f : insight.findings) {
      if (f.path == path.string()) return &f;
    }
    return nullptr;
  }

  test::TempDir dir_;
  fs::path home_;
  fs::path outside_;
  std::shared_ptr<SeamFileSystem> files_ = std::make_shared<SeamFileSystem>();
  std::shared_ptr<FixedDriveSource> drives_ = std::make_shared<FixedDriveSource>();
};

// Downloads: thousands of files in nested folders, names in several scripts, a deep chain, and
// links out of the tree and in loops. Returns the bytes that lie inside the tree.
std::int64_t buildDownloadsTree(const fs::path& downloads, const fs::path& outside) {
  std::int64_t total = 0;
  for (int f = 0; f < 40; ++f) {
    for (int i = 0; i < 60; ++i) {
      // The added f keeps two batches from having the same total. The factors of the 60 files add
      // up to 234, which gives 2340 + 60 * f bytes: 2340 for batch0 and 4680 for batch39.
      const std::int64_t size = (i % 7 + 1) * 10 + f;
      writeFile(downloads / ("batch" + std::to_string(f)) / ("sub" + std::to_string(i % 3)) /
                    ("file" + std::to_string(i) + ".dat"),
                size);
      total += size;
    }
  }
  fs::path chain = downloads / "deep";
  // Sixty nested folders below deep. The walk has to reach the last one, because the 1000 bytes of
  // bottom.bin are part of the expected total.
  for (int level = 0; level < 60; ++level) chain /= "d" + std::to_string(level);
  writeFile(chain / "bottom.bin", 1000);
  total += 1000;
  const char* names[] = {"Отчёт.txt", "報告書.pdf", "تقرير.doc", "Ελληνικά.odt", "😀.bin", "हिन्दी"};
  // The sizes run from 5000 to 10000, all above the 4680 of the largest batch, so these six names
  // have to lead the list of items.
  std::int64_t size = 5000;
  for (const char* name : names) {
    writeFile(downloads / name, size);
    total += size;
    size += 1000;
  }
  // A link followed out of the tree would show in the sum at once: this image would add 10 GiB,
  // the folder below 12345 bytes.
  writeSparse(outside / "huge.img", 10LL * 1024 * kMiB);
  writeFile(outside / "folder" / "inside.bin", 12345);
  fs::create_symlink(outside / "huge.img", downloads / "huge-link.img");
  fs::create_directory_symlink(outside / "folder", downloads / "folder-link");
  // Following this one would start the walk again at the root and count the same files over and
  // over.
  fs::create_directory_symlink(downloads, downloads / "batch0" / "loop-to-root");
  // The two links point at each other and lead nowhere. A link may be created before its target
  // exists, so loop-a can come first.
  fs::create_directory_symlink(downloads / "loop-b", downloads / "loop-a");
  fs::create_directory_symlink(downloads / "loop-a", downloads / "loop-b");
  fs::create_symlink(downloads / "missing", downloads / "dangling");
  return total;
}

TEST_F(StorageScan, MeasuresARealTreeWithoutFollowingLinksOffTheUiThread) {
  const fs::path downloads = home_ / "Downloads";
  // The batches give 140400 bytes, bottom.bin 1000 and the named files 45000, which makes 186400.
  const std::int64_t expected = buildDownloadsTree(downloads, outside_);
  writeFile(home_ / ".local/share/Trash/files/old.txt", 777);
  fs::create_directories(home_ / ".cache/pip");  // exists but empty: no finding
  writeFile(home_ / ".npm", 50);                 // a file where a folder belongs: no finding
  drives_->drives = {{"/", std::nullopt, 100, 50, true}};

  auto scan = service();
  const StorageInsight insight = test::runTask(scan.inspect(false));

  ASSERT_EQ(insight.findings.size(), 2u);
  const StorageFinding* d = find(insight, downloads);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->bytes, expected);
  EXPECT_EQ(d->category, StorageCategory::downloads);
  EXPECT_EQ(d->title, "Downloads");
  EXPECT_EQ(insight.findings[0].path, downloads.string());  // largest first
  const StorageFinding* trash = find(insight, home_ / ".local/share/Trash/files");
  ASSERT_NE(trash, nullptr);
  EXPECT_EQ(trash->bytes, 777);
  EXPECT_TRUE(trash->items.empty());  // items only for downloads and caches

  // The largest children: the six named files and the biggest batches, never a link.
  ASSERT_EQ(d->items.size(), 20u);
  // Of the 47 real children (40 batches, deep and six files) 20 are kept: the six files, then
  // batch39 down to batch26 with 3900 bytes. deep is smaller than every batch and drops out.
  std::set<std::string> itemNames;
  for (const auto& item : d->items) itemNames.insert(item.name);
  EXPECT_EQ(d->items[0].name, "हिन्दी");
  EXPECT_EQ(d->items[0].bytes, 10000);
  EXPECT_EQ(d->items[0].path, (downloads / "हिन्दी").string());
  for (const char* name : {"Отчёт.txt", "報告書.pdf", "تقرير.doc", "Ελληνικά.odt", "😀.bin"}) {
    EXPECT_EQ(itemNames.count(name), 1u) << name;
  }
  for (const char* link : {"huge-link.img", "folder-link", "loop-a", "dangling"}) {
    EXPECT_EQ(itemNames.count(link), 0u) << link;
  }
  EXPECT_TRUE(std::is_sorted(d->items.begin(), d->items.end(),
                             [](const auto& a, const auto& b) { return a.bytes > b.bytes; }));

  EXPECT_TRUE(insight.sawFilesystem);
  EXPECT_FALSE(insight.isDeepScan);
  EXPECT_EQ(insight.drives, drives_->drives);
  EXPECT_FALSE(files_->readOnUiThread) << "the walks belong on worker threads";
}

TEST_F(StorageScan, DeepScanFindsLargeFilesAndFoldersAndSkipsSystemNames) {
  // Projects is expected with 700 MiB: both files count towards the folder, though notes.bin is
  // too small for a finding of its own.
  writeSparse(home_ / "Projects/game.iso", 600 * kMiB);
  writeSparse(home_ / "Projects/notes.bin", 100 * kMiB);
  // 400 MiB give no finding while the 520 MiB of movie.mkv do, so the size a file needs lies
  // between the two.
  writeSparse(home_ / "small.iso", 400 * kMiB);
  writeSparse(home_ / "Boot/hidden.iso", 600 * kMiB);
  // The name Windows is skipped below the top level too. Archive gets no finding either, so the
  // skipped 600 MiB are not counted in the parent.
  writeSparse(home_ / "Archive/Windows/old.iso", 600 * kMiB);
  writeSparse(home_ / ".cache/thumbs.bin", 550 * kMiB);
  writeSparse(home_ / "Videos/movie.mkv", 520 * kMiB);
  writeSparse(home_ / "Downloads/setup.exe", 900 * kMiB);  // a catalogue folder: measured once
  // Neither the link nor far.iso behind it may appear, although 900 MiB would be enough for a
  // finding.
  fs::create_directory_symlink(outside_, home_ / "outside-link");
  writeSparse(outside_ / "far.iso", 900 * kMiB);

  auto scan = service();
  const StorageInsight insight = test::runTask(scan.inspect(true));
  // Equal sizes, such as .cache and thumbs.bin with 550 MiB each, have no fixed order between
  // them. The rows are therefore looked up one by one, and the equal lengths rule out extra ones.
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& f : insight.findings)
    got.emplace_back(fs::path(f.path).lexically_relative(home_).string(), f.bytes / kMiB);
  const std::vector<std::pair<std::string, std::int64_t>> want = {
      {"Downloads", 900},         {"Projects", 700}, {"Projects/game.iso", 600}, {".cache", 550},
      {".cache/thumbs.bin", 550}, {"Videos", 520},   {"Videos/movie.mkv", 520}};
  ASSERT_EQ(got.size(), want.size());
  for (const auto& w : want) EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w.first;
  EXPECT_TRUE(std::is_sorted(insight.findings.begin(), insight.findings.end(),
                             [](const auto& a, const auto& b) { return a.bytes > b.bytes; }));
  EXPECT_TRUE(insight.isDeepScan);
  // These folders carry no catalogue texts: the title is the folder's own name, the category is
  // unclassified and there is no action. The rating still differs, with .cache safe to delete and
  // Videos left for review.
  const StorageFinding* cache = find(insight, home_ / ".cache");
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->safety, ReclaimSafety::safeToDelete);
  EXPECT_EQ(cache->category, StorageCategory::unclassified);
  EXPECT_EQ(cache->title, ".cache");
  EXPECT_FALSE(cache->action.has_value());
  EXPECT_EQ(find(insight, home_ / "Videos")->safety, ReclaimSafety::reviewFirst);
}

TEST_F(StorageScan, ACancelReturnsWhatWasMeasuredSoFar) {
  writeFile(home_ / "Downloads/a.txt", 10);
  writeSparse(home_ / "Projects/game.iso", 600 * kMiB);
  for (int i = 0; i < 30; ++i)
    writeSparse(home_ / ("later" + std::to_string(i)) / "big.iso", 600 * kMiB);
  fs::create_directories(home_ / "Projects/stop-here");  // listed after Projects' own entries
  files_->cancel = std::make_shared<StorageScanCancel>();
  files_->cancelAtName = "stop-here";

  auto scan = service();
  // A cancelled scan still gives a result. Projects is in it although its walk was under way when
  // the request came.
  const StorageInsight insight = test::runTask(scan.inspect(true, files_->cancel));
  EXPECT_TRUE(insight.isDeepScan);
  EXPECT_NE(find(insight, home_ / "Downloads"), nullptr);
  EXPECT_NE(find(insight, home_ / "Projects/game.iso"), nullptr);
  EXPECT_NE(find(insight, home_ / "Projects"), nullptr);
  // Listing order decides how many came before Projects, but never all of them.
  EXPECT_LT(insight.findings.size(), 1u + 2u + 60u);

  // With the request made before the start, nothing is measured, so even Downloads is missing.
  auto early = std::make_shared<StorageScanCancel>();
  early->request();
  const StorageInsight none = test::runTask(scan.inspect(true, early));
  EXPECT_TRUE(none.findings.empty());
}

TEST_F(StorageScan, AFolderThatCannotBeListedIsSkipped) {
  writeFile(home_ / "Downloads/open/a.bin", 300);
  writeFile(home_ / "Downloads/locked/secret.bin", 5000);
  writeFile(home_ / "Downloads/b.bin", 20);
  files_->refusedName = "locked";
  auto scan = service();
  const StorageInsight insight = test::runTask(scan.inspect(false));
  ASSERT_EQ(insight.findings.size(), 1u);
  // 300 + 20: the refused folder adds nothing, and what lies beside it still counts.
  EXPECT_EQ(insight.findings[0].bytes, 320);
}

TEST_F(StorageScan, AFolderWithoutPermissionsIsSkipped) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root: permissions do not stop root from listing a folder; "
                    "the seam test above covers the read failure";
  }
  writeFile(home_ / "Downloads/locked/secret.bin", 5000);
  writeFile(home_ / "Downloads/b.bin", 20);
  fs::permissions(home_ / "Downloads/locked", fs::perms::none);
  auto scan = service();
  const StorageInsight insight = test::runTask(scan.inspect(false));
  // Restored before the checks, because a failing ASSERT returns at once and would leave a folder
  // that cannot be listed or emptied.
  fs::permissions(home_ / "Downloads/locked", fs::perms::owner_all);
  ASSERT_EQ(insight.findings.size(), 1u);
  EXPECT_EQ(insight.findings[0].bytes, 20);
}

TEST_F(StorageScan, WalksStayWithinTheirBounds) {
  for (int i = 0; i < 10; ++i)
    writeFile(home_ / "Downloads" / ("f" + std::to_string(i)) / "x.bin", 100);
  PosixStorageFileSystem real;
  const auto future = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // At most 4 folders, a deadline too far off to matter and no cancel. Reaching the folder limit
  // gives a partial sum, whichever three subfolders are listed first; a deadline already past, as
  // in the next call, gives no value at all.
  const auto capped = walkFolder(real, (home_ / "Downloads").string(), '/', 4, future, nullptr);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->folders, 4);
  EXPECT_EQ(capped->bytes, 300);  // the root and three of its folders
  EXPECT_FALSE(walkFolder(real, (home_ / "Downloads").string(), '/', 100,
                          std::chrono::steady_clock::now() - std::chrono::seconds(1), nullptr));

  // A budget of 0 ms is used up at once, and Downloads is then left out rather than shown with a
  // partial sum.
  StorageScanLimits noTime;
  noTime.walkTimeBudget = std::chrono::milliseconds(0);
  auto scan = service(noTime);
  EXPECT_TRUE(test::runTask(scan.inspect(false)).findings.empty());  // out of time: no size
}

TEST_F(StorageScan, WithoutAHomeFolderNothingIsScanned) {
  // service() fills in home_, so a layout with an empty home is built by hand. isDeepScan stays
  // false though a deep scan was asked for, and sawFilesystem stays true, which keeps this case
  // apart from a home whose profile folder is missing.
  auto layout = std::make_shared<LinuxStorageLayout>("", std::map<std::string, std::string>{}, "");
  StorageInsightService scan(layout, files_, drives_, [] {
    return lookupAppLocalizations({"en", "", ""});
  });
  EXPECT_FALSE(scan.isSupported());
  const StorageInsight insight = test::runTask(scan.inspect(true));
  EXPECT_TRUE(insight.findings.empty());
  EXPECT_TRUE(insight.drives.empty());
  EXPECT_TRUE(insight.sawFilesystem);
  EXPECT_FALSE(insight.isDeepScan);
}

TEST_F(StorageScan, AHomeWithoutItsProfileFoldersWasNotSeen) {
  // fs::remove takes away only an empty folder, which .config still is here.
  fs::remove(home_ / ".config");
  auto scan = service();
  EXPECT_FALSE(test::runTask(scan.inspect(false)).sawFilesystem);
}

// Up to the mount table, text is turned into text, so none of the paths has to exist.
TEST(LinuxStorageFolders, DownloadsAndDrivesComeFromTheUsersSettings) {
  const LinuxStorageLayout layout("/home/ana", {{"XDG_DATA_HOME", "/data/ana"}},
                                  "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(layout.downloadsFolder(), "/home/ana/Téléchargements");
  EXPECT_EQ(layout.steamLibraryFile(), "/data/ana/Steam/steamapps/libraryfolders.vdf");
  // The Downloads row as user-dirs.dirs and hand edits write it; anything else leaves ~/Downloads.
  const struct {
    const char* userDirs;
    const char* downloads;
  } rows[] = {
      {"  XDG_DOWNLOAD_DIR = \"/srv/dl\"\r\n", "/srv/dl"},
      {"XDG_DOCUMENTS_DIR=\"/docs\"\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"", "/home/ana/dl"},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\nXDG_DOWNLOAD_DIR=\"/second\"", "/second"},
      {"XDG_DOWNLOAD_DIR=\"/unclosed\n", "/home/ana/Downloads"},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"\nXDG_DOWNLOAD_DIRS=\"/other\"", "/home/ana/Downloads"},
      {"XDG_DOWNLOAD_DIR=/unquoted", "/home/ana/Downloads"},
  };
  // Blanks around the name and a CRLF are accepted. A relative value is passed over and the next
  // row used. An open or missing quote, a comment and the longer name XDG_DOWNLOAD_DIRS count as
  // no setting.
  for (const auto& row : rows) {
    EXPECT_EQ(LinuxStorageLayout("/home/ana", {}, row.userDirs).downloadsFolder(), row.downloads)
        << row.userDirs;
  }
  // A relative XDG_DATA_HOME is ignored in favour of .local/share in the home.
  EXPECT_EQ(LinuxStorageLayout("/home/ana", {{"XDG_DATA_HOME", "relative"}}, "").steamLibraryFile(),
            "/home/ana/.local/share/Steam/steamapps/libraryfolders.vdf");

  // The table holds no sizes, they come from the real file system, so / and a folder that exists
  // serve as mount points.
  test::TempDir dir;
  const std::string mounted = dir.path().string();
  const std::string table = "proc /proc proc rw 0 0\n/dev/vda1 / ext4 rw 0 0\n/dev/vdb1 " +
                            mounted +
                            " ext4 rw 0 0\n/dev/vda1 /again ext4 rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n";
  // Two of the five rows remain: proc and tmpfs are no drives, and /dev/vda1 is not listed a
  // second time for /again. The home lies below both / and the mounted folder, and the longer
  // match becomes the system drive.
  const auto drives = linuxDrivesFromMountTable(table, mounted + "/ana");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letter, "/");
  EXPECT_FALSE(drives[0].isSystem);
  EXPECT_EQ(drives[1].letter, mounted);
  EXPECT_TRUE(drives[1].isSystem);
  EXPECT_GT(drives[0].totalBytes, 0);
  EXPECT_LE(drives[0].freeBytes, drives[0].totalBytes);
}

// The Linux folders are told in Linux words: no Windows tool or folder is named, in any
// language shown, and a finding scanned on Linux keeps its Linux texts in another language
// (German calls both systems' bin "Papierkorb").
TEST(LinuxStorageFolders, SpeakOfTheTrashAndTheFileManagerNotOfWindows) {
  const LinuxStorageLayout layout("/home/ana", {}, "");
  struct Language {
    const char* code;
    std::vector<std::string> windowsWords;
  };
  const Language languages[] = {
      {"en", {"Recycle Bin", "File Explorer", "Windows"}},
      {"de", {"Datei-Explorer", "Windows"}},
      {"ru", {"\u041F\u0440\u043E\u0432\u043E\u0434\u043D\u0438\u043A", "Windows"}},
  };
  for (const auto& language : languages) {
    SCOPED_TRACE(language.code);
    const auto strings = lookupAppLocalizations(AppLocale{language.code, "", ""});
    const auto probes = layout.catalogueProbes(*strings);
    // An empty catalogue would otherwise pass, as the loops below would check nothing.
    ASSERT_FALSE(probes.empty());
    for (const auto& probe : probes) {
      for (const auto& word : language.windowsWords) {
        EXPECT_EQ(probe.title.find(word), std::string::npos) << probe.title;
        EXPECT_EQ(probe.explanation.find(word), std::string::npos) << probe.explanation;
        EXPECT_EQ(probe.action.find(word), std::string::npos) << probe.action;
      }
    }
  }
  const auto english = lookupAppLocalizations(AppLocale{"en", "", ""});
  const auto german = lookupAppLocalizations(AppLocale{"de", "", ""});
  EXPECT_EQ(layout.catalogueProbes(*english).front().title, "Trash");
  // front() relies on the trash being the first probe, which the English title above confirms. The
  // German title fits both systems, so the title alone cannot lead storageFindingIn to the Linux
  // texts.
  const StorageProbe bin = layout.catalogueProbes(*german).front();
  StorageFinding scanned{
      StorageCategory::trash, bin.title,  bin.path, 900, ReclaimSafety::safeToDelete,
      bin.explanation,        bin.action, {},       {}};
  const StorageFinding shown = storageFindingIn(scanned, *english);
  EXPECT_EQ(shown.title, "Trash");
  EXPECT_EQ(shown.action, english->storageLinuxTrashAction());
}

}  // namespace
}  // namespace lanternwick
