// Device care's storage steps on a real scratch tree under Wine (or Windows): the scan, the clear
// and the move's reads and deletions stay inside the folder they opened, never entering a
// junction, and the allow-list compares names by the system's own rules.
#include "app/features/device_care/storage_clear.h"
#include "app/features/device_care/storage_file_system.h"
#include "app/features/device_care/storage_path_rules.h"
#include "app/features/device_care/storage_tree_ops.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

// Asks for the length first and converts on the second call. The length is passed explicitly, so
// no terminator is counted, and empty text gives an empty string.
std::wstring wideOf(const std::string& text) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The reverse of wideOf, in the same two passes. The last two arguments have to be null for
// CP_UTF8, or the call fails.
std::string utf8Of(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// The attributes are those of the name itself, so a junction is reported even if its target is
// gone. A lookup that fails for another reason also reads as absent.
bool exists(const std::string& path) {
  return ::GetFileAttributesW(wideOf(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Creates one level, so the parent must exist already. A failed ASSERT ends this helper but not
// the test or constructor that called it.
void makeFolder(const std::string& path) {
  ASSERT_TRUE(::CreateDirectoryW(wideOf(path).c_str(), nullptr)) << path;
}

// A file of `bytes` bytes, last written `age` ago.
void putFile(const std::string& path, std::size_t bytes,
             std::chrono::seconds age = std::chrono::hours(1)) {
  // CREATE_NEW fails on an existing name, so a test cannot overwrite a file it believed was gone.
  HANDLE h = ::CreateFileW(wideOf(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  const std::string content(bytes, 'w');
  DWORD written = 0;
  ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  // The time is set after the write and through the same handle, because writing would move the
  // last-write time back to the present.
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  // FILETIME counts steps of 100 nanoseconds, 10,000,000 to the second: an age of 30 seconds
  // subtracts 300,000,000.
  t.QuadPart -= static_cast<ULONGLONG>(age.count()) * 10000000ULL;
  FILETIME then{t.LowPart, t.HighPart};
  ::SetFileTime(h, nullptr, nullptr, &then);
  ::CloseHandle(h);
}

// Creating an entry in a folder renews the folder's own write time, so call this after its
// contents are in place. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
void ageFolder(const std::string& path, std::chrono::seconds age = std::chrono::hours(1)) {
  HANDLE h =
      ::CreateFileW(wideOf(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= static_cast<ULONGLONG>(age.count()) * 10000000ULL;
  FILETIME then{t.LowPart, t.HighPart};
  ::SetFileTime(h, nullptr, nullptr, &then);
  ::CloseHandle(h);
}

// The mount-point reparse buffer of FSCTL_SET_REPARSE_POINT, as documented for junctions.
struct JunctionBuffer {
  // The tag, dataLength and reserved make an 8-byte header that dataLength leaves out; it counts
  // from substituteOffset onwards.
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  // Offsets and lengths are in bytes, not characters. Offsets start at path, and lengths leave out
  // the terminators.
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
  // Both names and their terminators share this array. A target of n characters takes 2n + 6 of
  // them, so 509 is the longest that fits.
  WCHAR path[1024];
};

// Turns the new empty folder `link` into a junction to the folder `target`. Empty text on
// success, else why it could not be made here.
std::string makeJunction(const std::string& link, const std::string& target) {
  if (!::CreateDirectoryW(wideOf(link).c_str(), nullptr)) return "CreateDirectoryW failed";
  // FILE_FLAG_OPEN_REPARSE_POINT keeps the handle on the folder itself, and write access is needed
  // to attach the reparse data.
  HANDLE h = ::CreateFileW(wideOf(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "the folder could not be opened for its reparse point";
  // The system resolves the substitute name, which must be in the NT form with this prefix. The
  // print name is the plain path for display.
  const std::wstring substitute = L"\\??\\" + wideOf(target);
  const std::wstring print = wideOf(target);
  // Zeroing the buffer also supplies the terminator after each name, which the copies below do not
  // write.
  JunctionBuffer buffer{};
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.substituteOffset = 0;
  buffer.substituteLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  // For the target C:\t, the substitute has 8 characters and so 16 bytes; the print name starts at
  // byte 18, after the terminator, and is 8 bytes long.
  buffer.printOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
  buffer.printLength = static_cast<WORD>(print.size() * sizeof(WCHAR));
  std::copy(substitute.begin(), substitute.end(), buffer.path);
  std::copy(print.begin(), print.end(), buffer.path + substitute.size() + 1);
  // The 8 is the four offset and length fields, the 2 the terminators. For C:\t this gives 8 + (8
  // + 4 + 2) * 2 = 36.
  buffer.dataLength = static_cast<WORD>(8 + (substitute.size() + print.size() + 2) * sizeof(WCHAR));
  DWORD returned = 0;
  // The size passed must agree with dataLength plus the 8-byte header, 44 bytes for C:\t, not the
  // size of the whole struct.
  const BOOL set = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buffer, 8u + buffer.dataLength,
                                     nullptr, 0, &returned, nullptr);
  ::CloseHandle(h);
  // The handle was opened without sharing, so it has to be closed before the folder can be
  // removed. Removing it keeps a plain folder of this name out of later listings.
  if (!set) {
    const DWORD code = ::GetLastError();
    ::RemoveDirectoryW(wideOf(link).c_str());
    return "FSCTL_SET_REPARSE_POINT failed (Windows error " + std::to_string(code) + ")";
  }
  // Success of the call is not taken as proof: the tests need a folder that the system reports as
  // a reparse point.
  const DWORD attributes = ::GetFileAttributesW(wideOf(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return "the junction was accepted but is not reported as a reparse point";
  }
  return {};
}

// Each test gets its own tree, built in the constructor and deleted in the destructor. The cache
// holds two old entries, old.bin and build, and one recent file, new.bin; outside_ is a sibling of
// home_ that must survive every test.
class WindowsStorage : public ::testing::Test {
 protected:
  WindowsStorage() {
    wchar_t temp[MAX_PATH + 1];
    // The returned length leaves out the terminator, and the path ends in a backslash, so the
    // folder name can be appended directly.
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    // The process id separates test programs running at once, and the counter separates the tests
    // within one.
    root_ = utf8Of(std::wstring(temp, n)) + "lanternwick-storage-" +
            std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter_);
    while (!root_.empty() && root_.back() == '\\') root_.pop_back();
    home_ = root_ + "\\home";
    cache_ = home_ + "\\AppData\\Local\\Temp";
    outside_ = root_ + "\\outside";
    // Parents come before children, since makeFolder creates a single level.
    for (const auto& folder :
         {root_, home_, home_ + "\\AppData", home_ + "\\AppData\\Local", cache_, outside_}) {
      makeFolder(folder);
    }
    // The old entries add up to 400 + 1000 + 24 = 1424 bytes, a sum the clear test relies on.
    putFile(cache_ + "\\old.bin", 400);
    makeFolder(cache_ + "\\build");
    makeFolder(cache_ + "\\build\\a");
    putFile(cache_ + "\\build\\a\\b.o", 1000);
    putFile(cache_ + "\\build\\c.o", 24);
    // Both folders are aged once their files exist. Left fresh, build could count as recent and be
    // kept by the clear.
    ageFolder(cache_ + "\\build\\a");
    ageFolder(cache_ + "\\build");
    putFile(cache_ + "\\new.bin", 10, std::chrono::seconds(30));
    putFile(outside_ + "\\keep.txt", 7);
    // Shares its name and size with the cache's old.bin, so a deletion led astray by a junction
    // would find a match here and be noticed.
    putFile(outside_ + "\\old.bin", 400);
  }

  ~WindowsStorage() override {
    // The scratch tree goes through the same no-follow deletion; a junction left in it is
    // removed itself.
    StorageOpenError error;
    // Deletion works on a name inside an opened parent, so the root is split into its parent and
    // its last part.
    const auto slash = root_.find_last_of('\\');
    if (auto parent = StorageFolder::open(root_.substr(0, slash), error)) {
      std::string statusError;
      const std::string leaf = root_.substr(slash + 1);
      // The status gives removeChild the identity of what it may delete. Cleanup is best effort: a
      // failure leaves the tree behind without failing the test.
      if (auto status = parent->statusOf(leaf, statusError))
        (void)parent->removeChild(leaf, *status);
    }
  }

  // A junction `link` to `target`, or the reason the test is skipped.
  bool junction(const std::string& link, const std::string& target) {
    // On failure the caller decides: skip at once if the test is about junctions, or run the other
    // checks and skip at the end.
    const std::string why = makeJunction(link, target);
    if (why.empty()) return true;
    skipReason_ = "This system cannot make a junction: " + why;
    return false;
  }

  // Static because the framework builds a new fixture object for each test, and the number has to
  // carry over between them.
  static int counter_;
  std::string root_;
  std::string home_;
  std::string cache_;
  std::string outside_;
  std::string skipReason_;
};

int WindowsStorage::counter_ = 0;

// Sorting makes the comparison independent of the order in which the folder was read, while a
// missing or extra name still shows.
std::vector<std::string> sortedNames(const std::vector<ReclaimEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WindowsStoragePaths, NamesAreComparedByTheSystemsOwnCaseRules) {
  EXPECT_TRUE(storageNamesMatch("Temp", "TEMP"));
  EXPECT_TRUE(storageNamesMatch("\xC3\x84rger", "\xC3\xA4RGER"));  // Ärger, äRGER
  // The literal is split before the e because a hex escape takes in every hex digit that follows,
  // and e is one.
  EXPECT_FALSE(
      storageNamesMatch("stra\xC3\x9F"
                        "e",
                        "STRASSE"));  // ordinal: ß is not SS
  // A trailing space counts, although ordinary Win32 path handling would drop it.
  EXPECT_FALSE(storageNamesMatch("Temp", "Temp "));
  EXPECT_FALSE(storageNamesMatch("Temp", "Tem"));
  const std::string home = "C:\\Users\\Ana";
  // Case, slash direction and a trailing slash do not matter, but the whole path must match:
  // Temp\sub is refused, and so is Anna's folder when the home is Ana's. Dot segments are refused
  // even where they would resolve to a listed folder.
  const struct {
    const char* path;
    bool reclaimable;
  } cases[] = {
      {"C:\\Users\\Ana\\AppData\\Local\\Temp", true},
      {"c:/users/ana/appdata/local/temp/", true},
      {"C:\\Users\\Ana\\.Cache", true},  // one folder for this file system
      {"C:\\Users\\Ana\\link\\..\\.cache", false},
      {"C:\\Users\\Ana\\AppData\\Local\\.\\Temp", false},
      {"C:\\Users\\Ana\\AppData\\Local\\Temp\\sub", false},
      {"c:\\windows\\softwaredistribution\\DOWNLOAD", true},
      {"C:\\Users\\Anna\\AppData\\Local\\Temp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isReclaimablePath(c.path, home), c.reclaimable) << c.path;
}

// The clear has two steps, a listing and a deletion that is handed that listing. A file added in
// between shows that the second step does not look for more to delete.
TEST_F(WindowsStorage, TheClearDeletesExactlyWhatItListedAndLeavesTheRest) {
  // Names that careless handling would break: an option-like dash, a leading space, non-ASCII
  // letters, a leading dot, and a character that takes two UTF-16 units.
  const std::vector<std::string> odd = {"-rf", " lead and trail",
                                        "\xE5\x90\x8D\xE5\x89\x8D \xC3\xBC.txt", ".hidden",
                                        "emoji \xF0\x9F\x98\x80"};
  for (const auto& name : odd) putFile(cache_ + "\\" + name, 5);
  // Read-only files are common in caches (package stores, version-control objects).
  ASSERT_TRUE(
      ::SetFileAttributesW(wideOf(cache_ + "\\build\\c.o").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(::SetFileAttributesW(wideOf(cache_ + "\\-rf").c_str(), FILE_ATTRIBUTE_READONLY));
  // One moment serves both calls, so an entry's age is judged alike in each.
  const auto now = std::chrono::system_clock::now();
  // With a 300-second limit, new.bin at 30 seconds is held back and the entries an hour old are
  // listed.
  const StorageClearListing listing = listStorageToClear(cache_, now, std::chrono::seconds(300));
  ASSERT_FALSE(listing.refused.has_value()) << listing.refused->reason;
  std::vector<std::string> expected = {"build", "old.bin"};
  for (const auto& name : odd) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sortedNames(listing.toDelete), expected);
  // Kept entries are reported by full path, while those to delete carry bare names.
  ASSERT_EQ(listing.keptRecent.size(), 1u);
  EXPECT_EQ(listing.keptRecent[0], cache_ + "\\new.bin");

  // It is an hour old by default, so its age would not save it. It survives because it is not in
  // the listing.
  putFile(cache_ + "\\arrived-later.bin", 5);
  const StorageClearResult result = clearListedStorage(cache_, listing.folderId, listing.toDelete,
                                                       now, std::chrono::seconds(300));
  EXPECT_FALSE(result.refused.has_value());
  EXPECT_FALSE(result.replaced);
  // The streamed text is evaluated only when the check fails, so failures[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(result.failures.empty())
      << result.failures[0].path << ": " << result.failures[0].reason;
  // 1424 bytes from old.bin and build plus five odd files of 5 bytes each make 1449. The files
  // left in place do not count.
  EXPECT_EQ(result.freedBytes, 1424 + 5 * static_cast<std::int64_t>(odd.size()));
  EXPECT_FALSE(exists(cache_ + "\\build"));
  EXPECT_FALSE(exists(cache_ + "\\-rf"));
  EXPECT_TRUE(exists(cache_));
  EXPECT_TRUE(exists(cache_ + "\\new.bin"));
  EXPECT_TRUE(exists(cache_ + "\\arrived-later.bin"));
  EXPECT_TRUE(exists(outside_ + "\\keep.txt"));
}

// The path and the file name are the same at both steps; what differs is the folder's identity,
// which the listing recorded as folderId.
TEST_F(WindowsStorage, AFolderReplacedAfterTheListingIsRefusedWhole) {
  const auto now = std::chrono::system_clock::now();
  const StorageClearListing listing = listStorageToClear(cache_, now, std::chrono::seconds(300));
  ASSERT_FALSE(listing.refused.has_value());
  // Renaming keeps the listed folder whole under another name, so the test can check that neither
  // it nor its replacement lost a file.
  ASSERT_TRUE(::MoveFileW(wideOf(cache_).c_str(), wideOf(cache_ + "-moved").c_str()));
  makeFolder(cache_);
  putFile(cache_ + "\\old.bin", 400);  // the same name in another folder
  const StorageClearResult result = clearListedStorage(cache_, listing.folderId, listing.toDelete,
                                                       now, std::chrono::seconds(300));
  EXPECT_TRUE(result.replaced);
  EXPECT_TRUE(result.deleted.empty());
  EXPECT_TRUE(exists(cache_ + "\\old.bin"));
  EXPECT_TRUE(exists(cache_ + "-moved\\old.bin"));
  EXPECT_TRUE(exists(cache_ + "-moved\\build\\a\\b.o"));
}

TEST_F(WindowsStorage, DotsInAPathAreRefusedBeforeAnythingIsOpened) {
  StorageOpenError error;
  // A parent step, a current-folder step, a relative path and a network path. The folder x does
  // not exist, yet the expected failure is unsafePath, so the text is judged before the disk is
  // consulted.
  for (const std::string& path :
       {home_ + "\\x\\..\\AppData\\Local\\Temp", home_ + "\\.\\AppData",
        std::string("AppData\\Local\\Temp"), std::string("\\\\server\\share\\x")}) {
    EXPECT_FALSE(StorageFolder::open(path, error).has_value()) << path;
    EXPECT_EQ(error.failure, StorageOpenFailure::unsafePath) << path;
  }
  // Windows would shorten this path to the real cache folder. With an age limit of zero nothing is
  // held back as recent, so the refusal is what keeps old.bin.
  const StorageClearListing listing =
      listStorageToClear(home_ + "\\AppData\\Local\\x\\..\\Temp", std::chrono::system_clock::now(),
                         std::chrono::seconds(0));
  ASSERT_TRUE(listing.refused.has_value());
  EXPECT_TRUE(exists(cache_ + "\\old.bin"));
}

TEST_F(WindowsStorage, AJunctionIsNeverFollowedByTheClearOnTheWayOrBelow) {
  if (!junction(cache_ + "\\to-outside", outside_)) GTEST_SKIP() << skipReason_;
  if (!junction(home_ + "\\link", home_ + "\\AppData")) GTEST_SKIP() << skipReason_;
  ageFolder(cache_ + "\\to-outside");
  // Below: the junction itself is listed as a link and removed, never emptied.
  const auto now = std::chrono::system_clock::now();
  StorageClearListing listing = listStorageToClear(cache_, now, std::chrono::seconds(300));
  ASSERT_FALSE(listing.refused.has_value());
  const auto link = std::find_if(listing.toDelete.begin(), listing.toDelete.end(),
                                 [](const ReclaimEntry& e) { return e.name == "to-outside"; });
  ASSERT_NE(link, listing.toDelete.end());
  EXPECT_EQ(link->kind, ReclaimEntry::Kind::link);
  // The 407 bytes in the target are not counted, since removing the junction frees none of them.
  EXPECT_EQ(link->bytes, 0);
  StorageClearResult result = clearListedStorage(cache_, listing.folderId, listing.toDelete, now,
                                                 std::chrono::seconds(300));
  EXPECT_TRUE(result.failures.empty());
  EXPECT_FALSE(exists(cache_ + "\\to-outside"));
  EXPECT_TRUE(exists(outside_ + "\\keep.txt"));
  EXPECT_TRUE(exists(outside_ + "\\old.bin"));

  // On the way: a folder reached through a junction is refused.
  listing = listStorageToClear(home_ + "\\link\\Local\\Temp", now, std::chrono::seconds(0));
  // The path would end at the real cache folder, but passing through a junction is reason enough
  // to refuse it.
  ASSERT_TRUE(listing.refused.has_value());
  EXPECT_EQ(listing.refused->failure, StorageOpenFailure::throughLink);

  // Swapped: the folder listed is replaced by a junction to a folder with the same names.
  putFile(cache_ + "\\old.bin", 400);
  // The first clear deleted old.bin, so it was put back to give this listing a name that outside_
  // has too.
  listing = listStorageToClear(cache_, now, std::chrono::seconds(300));
  ASSERT_TRUE(::MoveFileW(wideOf(cache_).c_str(), wideOf(cache_ + "-moved").c_str()));
  // Junctions have already worked earlier in this test, so a failure here is an error and not a
  // reason to skip.
  ASSERT_TRUE(junction(cache_, outside_)) << skipReason_;
  result = clearListedStorage(cache_, listing.folderId, listing.toDelete, now,
                              std::chrono::seconds(300));
  ASSERT_TRUE(result.refused.has_value());
  EXPECT_EQ(result.refused->failure, StorageOpenFailure::throughLink);
  EXPECT_TRUE(exists(outside_ + "\\old.bin"));
  EXPECT_TRUE(exists(outside_ + "\\keep.txt"));
}

TEST_F(WindowsStorage, TheScanListsWithoutEnteringAJunction) {
  // The result is kept so that the checks without a junction still run where none can be made.
  const bool haveJunction = junction(cache_ + "\\to-outside", outside_);
  const WindowsStorageFileSystem files;
  std::vector<std::pair<std::string, StorageEntryKind>> seen;
  std::int64_t bytes = 0;
  ASSERT_TRUE(files.listFolder(cache_, [&](const StorageEntry& e) {
    seen.emplace_back(e.name, e.kind);
    // The sum is 400 + 10 = 410: the listing covers one level, so the files inside build are not
    // included.
    if (e.kind == StorageEntryKind::file) bytes += e.bytes;
  }));
  std::sort(seen.begin(), seen.end());
  std::vector<std::pair<std::string, StorageEntryKind>> expected = {
      {"build", StorageEntryKind::folder},
      {"new.bin", StorageEntryKind::file},
      {"old.bin", StorageEntryKind::file}};
  if (haveJunction) expected.emplace_back("to-outside", StorageEntryKind::link);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(bytes, 410);
  EXPECT_EQ(files.kindOf(cache_), StorageEntryKind::folder);
  EXPECT_EQ(files.kindOf(cache_ + "\\old.bin"), StorageEntryKind::file);
  EXPECT_EQ(files.kindOf(cache_ + "\\missing"), std::nullopt);
  EXPECT_EQ(files.readSmallFile(outside_ + "\\keep.txt", 100), std::string(7, 'w'));
  // A file over the bound gives no value instead of its first 3 bytes.
  EXPECT_EQ(files.readSmallFile(outside_ + "\\keep.txt", 3), std::nullopt);  // over the bound
  if (!haveJunction) GTEST_SKIP() << skipReason_;
  EXPECT_EQ(files.kindOf(cache_ + "\\to-outside"), StorageEntryKind::link);
  // A junction is refused as the folder to list, and the next check refuses it as a step on the
  // way to a file.
  EXPECT_FALSE(files.listFolder(cache_ + "\\to-outside", [](const StorageEntry&) {}));
  EXPECT_EQ(files.readSmallFile(cache_ + "\\to-outside\\keep.txt", 100), std::nullopt);
}

TEST_F(WindowsStorage, TheMovesReadsAndDeletionStayInsideTheSource) {
  StorageOpenError openError;
  // This handle stays open for the whole test, and the source is opened, checked and removed by
  // name relative to it.
  const auto local = StorageFolder::open(home_ + "\\AppData\\Local", openError);
  ASSERT_TRUE(local.has_value()) << openError.reason;
  std::string error;
  {
    const auto source = local->openChild("Temp", openError);
    ASSERT_TRUE(source.has_value()) << openError.reason;
    std::string read;
    ASSERT_TRUE(source->readChild(
        "old.bin",
        [&](const char* d, std::size_t n) {
          // Content arrives in pieces, so each one is appended instead of assuming a single call.
          read.append(d, n);
          return true;
        },
        error))
        << error;
    EXPECT_EQ(read.size(), 400u);
    EXPECT_FALSE(source->readChild(
        "build", [](const char*, std::size_t) { return true; }, error));
    EXPECT_FALSE(source->openChild("..", openError).has_value());
    EXPECT_FALSE(source->readChild(
        "..\\outside\\keep.txt", [](const char*, std::size_t) { return true; }, error));
  }  // closed: with the classic delete semantics a folder goes when its last handle closes
  const auto space = storageVolumeSpace(cache_);
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(space->freeBytes, 0);
  EXPECT_GE(space->totalBytes, space->freeBytes);

  // The source goes only while its name still leads to the folder that was read.
  auto status = local->statusOf("Temp", error);
  ASSERT_TRUE(status.has_value()) << error;
  // Flipping one bit of the id stands for another folder under the same name. The removal must
  // then be refused with nothing deleted.
  StorageNodeStatus other = *status;
  other.id.low ^= 1;
  EXPECT_EQ(local->removeChild("Temp", other), "it changed since it was listed");
  EXPECT_TRUE(exists(cache_ + "\\old.bin"));
  // Added after the status was taken, so the removal has to accept a folder whose contents changed
  // while its identity did not.
  const bool haveJunction = junction(cache_ + "\\to-outside", outside_);
  // An empty text means success. The whole tree goes, the junction included, and the checks below
  // confirm that its target keeps its files.
  EXPECT_EQ(local->removeChild("Temp", *status), "");
  EXPECT_FALSE(exists(cache_));
  EXPECT_TRUE(exists(outside_ + "\\keep.txt"));
  EXPECT_TRUE(exists(outside_ + "\\old.bin"));
  if (!haveJunction) GTEST_SKIP() << skipReason_;
}

}  // namespace
}  // namespace lanternwick
