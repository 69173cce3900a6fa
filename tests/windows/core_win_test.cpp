// The Win32 files of the application code that need no Qt, run under Wine (or Windows): the
// atomic writer's file steps and the console output decoder.
#include "app/core/atomic_file_writer.h"
#include "app/platform/console_output_decoder.h"
#include "app/platform/private_temp_folder.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace lanternwick {
namespace {

class TempFolder {
 public:
  TempFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("lanternwick-core-" + std::to_string(::GetCurrentProcessId()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(WindowsAtomicFileWriter, ReplacesTheFileWholeAndLeavesNoTemporary) {
  TempFolder folder;
  const auto target = folder.path() / L"app-state \u00e9.json";
  const std::string first("{\"a\":1}\r\n\0binary", 16);
  ASSERT_TRUE(writeFileAtomically(target, first)) << writeFileAtomically(target, first).error;
  EXPECT_EQ(readAll(target), first);

  const std::string second = "{\"a\":2}";
  const FileWriteOutcome outcome = writeFileAtomically(target, second);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(readAll(target), second);
  EXPECT_FALSE(std::filesystem::exists(AtomicFileWriter::temporarySibling(target)));
}

TEST(WindowsAtomicFileWriter, AWriteFlushedLaterIsInPlaceAndTheFlushTakesOnlyARegularFile) {
  TempFolder folder;
  const auto target = folder.path() / L"marker \u00e9.json";
  ASSERT_TRUE(AtomicFileWriter().write(target, "{\"n\":1}", Durability::later));
  ASSERT_TRUE(AtomicFileWriter().write(target, "{\"n\":2}", Durability::later));
  EXPECT_EQ(readAll(target), "{\"n\":2}");
  EXPECT_EQ(platformFileOps().flush(target), "");
  EXPECT_NE(platformFileOps().flush(folder.path() / "missing.json"), "");
  EXPECT_NE(platformFileOps().flush(folder.path()), "");  // a folder is not flushed as a file
  EXPECT_EQ(readAll(target), "{\"n\":2}");
}

TEST(WindowsStoreFiles, BoundedReadsAndTheSweepOfStaleTemporaries) {
  TempFolder folder;
  const auto file = folder.path() / "store.json";
  ASSERT_TRUE(writeFileAtomically(file, "[1,2,3]"));
  EXPECT_EQ(readRegularFileBounded(file, 64).bytes, "[1,2,3]");
  EXPECT_EQ(readRegularFileBounded(file, 3).status, BoundedReadStatus::tooLarge);
  EXPECT_EQ(readRegularFileBounded(file, 3, /*tailOnly=*/true).bytes, ",3]");
  EXPECT_EQ(readRegularFileBounded(folder.path() / "missing.json", 64).status,
            BoundedReadStatus::missing);
  EXPECT_EQ(readRegularFileBounded(folder.path(), 64).status, BoundedReadStatus::notRegular);

  std::ofstream(folder.path() / "store.json.tmp.0123456789abcdef", std::ios::binary) << "left";
  std::ofstream(folder.path() / "store.json.tmp.0123", std::ios::binary) << "not ours";
  EXPECT_EQ(removeStaleTemporariesAtStart(folder.path()), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "store.json.tmp.0123456789abcdef"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "store.json.tmp.0123"));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(WindowsAtomicFileWriter, AFailedWriteSaysWhichStepFailedAndKeepsTheOldFile) {
  TempFolder folder;
  // Something holding the old fixed temporary name no longer blocks a write: each write creates
  // a temporary file of its own.
  const auto target = folder.path() / "changes.json";
  ASSERT_TRUE(writeFileAtomically(target, "old").ok);
  std::filesystem::create_directory(AtomicFileWriter::temporarySibling(target));
  const FileWriteOutcome outcome = writeFileAtomically(target, "new");
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(readAll(target), "new");

  // The target is a folder: the rename fails and the temporary goes.
  const auto folderTarget = folder.path() / "taken";
  std::filesystem::create_directory(folderTarget);
  const FileWriteOutcome refused = writeFileAtomically(folderTarget, "x");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("MoveFileExW"), std::string::npos) << refused.error;
  EXPECT_FALSE(std::filesystem::exists(AtomicFileWriter::temporarySibling(folderTarget)));
  EXPECT_TRUE(std::filesystem::is_directory(folderTarget));
}

TEST(WindowsConsoleOutput, DecodesTheOemCodePagesOfConsoleTools) {
  // "Привет" (Russian for hello) as a Russian system's ping writes it.
  EXPECT_EQ(decodeConsoleOutput("\x8F\xE0\xA8\xA2\xA5\xE2", 866),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  EXPECT_EQ(decodeConsoleOutput("Antwort von 1.1.1.1: Zeit=\x81", 850),
            "Antwort von 1.1.1.1: Zeit=\xC3\xBC");
  EXPECT_EQ(decodeConsoleOutput("ms\x9b", 437), "ms\xC2\xA2");
  EXPECT_EQ(decodeConsoleOutput("", 866), "");
}

// A console of the test's own while it runs when it has none that holds a code page (CTest's
// pipes; Wine started without a terminal attaches one that refuses SetConsoleOutputCP). The
// standard handles go back afterwards so the test's output still reaches its pipe.
class OwnConsole {
 public:
  OwnConsole()
      : input_(::GetStdHandle(STD_INPUT_HANDLE)),
        output_(::GetStdHandle(STD_OUTPUT_HANDLE)),
        error_(::GetStdHandle(STD_ERROR_HANDLE)) {
    if (::GetConsoleOutputCP() != 0) return;
    ::FreeConsole();
    allocated_ = ::AllocConsole() != FALSE;
  }
  ~OwnConsole() {
    if (!allocated_) return;
    ::FreeConsole();
    ::SetStdHandle(STD_INPUT_HANDLE, input_);
    ::SetStdHandle(STD_OUTPUT_HANDLE, output_);
    ::SetStdHandle(STD_ERROR_HANDLE, error_);
  }
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;

 private:
  HANDLE input_;
  HANDLE output_;
  HANDLE error_;
  bool allocated_ = false;
};

TEST(WindowsConsoleOutput, FollowsTheConsoleCodePage) {
  const OwnConsole console;
  const UINT saved = ::GetConsoleOutputCP();
  ASSERT_TRUE(::SetConsoleOutputCP(866)) << "error " << ::GetLastError();
  EXPECT_EQ(decodeConsoleOutput("\x8F\xE0\xA8\xA2\xA5\xE2"),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  ASSERT_TRUE(::SetConsoleOutputCP(850));
  EXPECT_EQ(decodeConsoleOutput("Zeit=\x81"), "Zeit=\xC3\xBC");
  if (saved != 0) ::SetConsoleOutputCP(saved);
}

TEST(WindowsPrivateTempFolder, GrantsTheUserAloneAndRefusesAFileOrAMissingFolder) {
  TempFolder temp;
  const auto folder = createPrivateTempFolder(temp.path(), "lanternwick-udp-");
  EXPECT_EQ(folder.filename().string().rfind("lanternwick-udp-", 0), 0u);
  EXPECT_EQ(privateFolderProblem(folder), std::nullopt);
  EXPECT_NE(createPrivateTempFolder(temp.path(), "lanternwick-udp-"), folder);

  // Every entry allows only this user (or the system account, which Wine adds on its own);
  // nothing for everyone, the users group or any other account.
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), size, &size));
  ::CloseHandle(token);
  const PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  PSID system = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-18", &system));
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  bool grantsSelf = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    const PSID sid = &ace->SidStart;
    grantsSelf = grantsSelf || ::EqualSid(sid, self);
    EXPECT_TRUE(::EqualSid(sid, self) || ::EqualSid(sid, system)) << "entry " << i;
  }
  EXPECT_TRUE(grantsSelf);
  ::LocalFree(system);
  ::LocalFree(descriptor);

  const auto file = temp.path() / "plain";
  std::ofstream(file) << "x";
  EXPECT_EQ(privateFolderProblem(file), "The capture folder is not a folder");
  EXPECT_EQ(privateFolderProblem(temp.path() / "missing"), "The capture folder is gone");
  EXPECT_THROW(createPrivateTempFolder(temp.path() / "missing", "x-"), std::runtime_error);
}

// A folder another process still holds stays when a start clears left folders; once let go, it
// is cleared (Windows would refuse to delete the held lock file anyway, half-deleting the rest).
TEST(WindowsPrivateTempFolder, AHeldFolderStaysAndALeftOneGoes) {
  TempFolder temp;
  const auto held = createPrivateTempFolder(temp.path(), "lanternwick-router-");
  PrivateTempFolderHold hold(held);
  std::ofstream(held / "History") << "visited";
  const auto left = createPrivateTempFolder(temp.path(), "lanternwick-router-");
  PrivateTempFolderHold(left).release();
  EXPECT_EQ(removeLeftPrivateTempFolders(temp.path(), "lanternwick-router-"), 1);
  EXPECT_TRUE(std::filesystem::exists(held / "History"));
  EXPECT_FALSE(std::filesystem::exists(left));
  hold.release();
  EXPECT_EQ(removeLeftPrivateTempFolders(temp.path(), "lanternwick-router-"), 1);
  EXPECT_FALSE(std::filesystem::exists(held));
}

}  // namespace
}  // namespace lanternwick
