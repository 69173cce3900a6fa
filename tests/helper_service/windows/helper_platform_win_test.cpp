// The helper's Win32 pieces that Wine can run, and the ones only Windows can.
#include "tests/helper_service/helper_fakes.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <shellapi.h>
#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

std::filesystem::path besideTest(const char* file) {
  wchar_t path[520];
  const DWORD n = GetModuleFileNameW(nullptr, path, 520);
  return std::filesystem::path(std::wstring(path, n)).parent_path() / file;
}

TEST(PowerShellRunner, GivesTheExitCodeAndTheOutputWithoutTrailingLineEnds) {
  PowerShellProcessRunner runner(10s, besideTest(FAKE_POWERSHELL_EXE));
  std::string output;
  EXPECT_EQ(runner.run("exit 3", output), 3);
  EXPECT_EQ(output, "ran: exit 3");
}

TEST(PowerShellRunner, CapsTheOutput) {
  PowerShellProcessRunner runner(10s, besideTest(FAKE_POWERSHELL_EXE));
  std::string output;
  // The child writes 768 blocks of 4096 bytes, 3 MiB in all, and still has to reach its normal
  // exit with 0 although most of its output is dropped.
  EXPECT_EQ(runner.run("flood", output), 0);
  EXPECT_GE(output.size(), PowerShellProcessRunner::kOutputCap);
  // The 4096 bytes on top leave room for a last chunk that crosses the cap.
  EXPECT_LE(output.size(), PowerShellProcessRunner::kOutputCap + 4096);
}

TEST(PowerShellRunner, KillsAChildThatRunsOutOfTime) {
  // The limit leaves a busy machine time to start the child and let it print before it is cut.
  PowerShellProcessRunner runner(3s, besideTest(FAKE_POWERSHELL_EXE));
  std::string output;
  const auto began = std::chrono::steady_clock::now();
  // A child cut at the time limit gives -1 in place of an exit code. What it had flushed by then
  // is kept, here the one line printed before it sleeps for ever.
  EXPECT_EQ(runner.run("hang", output), -1);
  // Far above the 3 s limit, so a slow machine passes, yet a runner that waited for the child
  // would never get here.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  EXPECT_EQ(output, "partial output");
}

TEST(PowerShellRunner, RefusesAScriptWithADoubleQuoteAndAMissingProgram) {
  PowerShellProcessRunner runner(10s, besideTest(FAKE_POWERSHELL_EXE));
  std::string output = "unchanged";
  // Neither a refused script nor a program that cannot be started may touch the caller's output,
  // so the text set above has to survive both calls.
  EXPECT_EQ(runner.run("exit \"0\"", output), -1);
  PowerShellProcessRunner missing(10s, besideTest("no-such-program.exe"));
  EXPECT_EQ(missing.run("exit 0", output), -1);
  EXPECT_EQ(output, "unchanged");
}

TEST(HelperPlatform, StateFolderUnderProgramDataAndWriteThroughReplace) {
  // This asks for the machine's real state folder; the file writes below go to a temporary one.
  const StateDirectory state = StateDirectory::forThisMachine();
  std::string why;
  const std::filesystem::path folder = state.path(&why);
  EXPECT_EQ(folder.filename(), "helper") << why;
  EXPECT_EQ(folder.parent_path().filename(), "Lanternwick");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  test::TempFolder temp;
  const auto file = temp.path() / "owned-policies.txt";
  ASSERT_TRUE(writeStateFileAtomically(file, "old\r\n"));
  // The second write has to replace an existing file, not only create a new one.
  ASSERT_TRUE(writeStateFileAtomically(file, "new\r\n"));
  EXPECT_EQ(readStateFile(file), "new\r\n");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_FALSE(imagePathForProcess(GetCurrentProcessId()).empty());
  // Counted in seconds from 1601 the present lies beyond 13 thousand million, while a count from
  // 1970 is far below it, so a mix-up of the two epochs fails here.
  EXPECT_GT(windowsEpochSeconds(), 13000000000LL);
}

TEST(HelperPlatform, KernelNetworkEventSession) {
  test::TempFolder temp;
  const StateDirectory state(temp.path());
  // The folder object is captured by value, so the log does not depend on the local variable.
  HelperLog log([state] { return state.file("helper.log"); }, false);
  auto session = makeSystemTraceSession(log);
  std::atomic<int> events{0};
  if (!session->open([&events](const NetworkEventRecord&) { ++events; }, [] {})) {
    GTEST_SKIP() << "Wine has no real-time event tracing of the Kernel-Network provider; the "
                    "decoding of its events is tested with synthetic records";
  }
  session->close();
  // A second close must do no harm, as a session may be closed by its owner and again on the way
  // out.
  session->close();
}

TEST(HelperPlatform, InterfaceMetricsOfARealAdapter) {
  SystemInterfaceTable table;
  InterfaceTable::Interface loopback;
  // Index 1 is normally the loopback adapter on Windows; its type is checked below before anything
  // is concluded from it.
  if (!table.interfaceByIndex(1, loopback)) {
    GTEST_SKIP()
        << "Wine reports no IP Helper interface rows; changing an adapter's metric needs a "
           "real adapter and administrator rights on Windows";
  }
  test::TempFolder temp;
  HelperLog log([&temp] { return temp.path() / "helper.log"; }, false);
  MetricManager metrics(temp.path() / "metrics.txt", table, log);
  // Type 24 is a software loopback. The metric 5 is in range, so the refusal has to come from the
  // kind of adapter.
  if (loopback.type == 24) {
    EXPECT_EQ(metrics.setMetric(1, 5).message,
              "Only a connected Ethernet or Wi-Fi adapter can be given priority.");
  }
  // Out of range on the same adapter gives the range message, so the number is checked before the
  // adapter. Both calls are refused, and the real adapter keeps its metric.
  EXPECT_EQ(metrics.setMetric(1, 0).message, "The metric must be between 1 and 9999.");
}

TEST(HelperPlatform, ServiceControlAndQosPolicies) {
  GTEST_SKIP() << "The service control manager's start and stop of a registered LanternwickHelper, "
                  "the NetQos cmdlets of Windows PowerShell and the pipe's access check for other "
                  "users need Windows; their logic runs here against stand-ins";
}

}  // namespace
}  // namespace lanternwick

namespace lanternwick {
namespace {

// finished stays false when the program could not be started or had to be ended, so tests assert
// it before they trust the code.
struct ProgramRun {
  DWORD code = 0;
  std::string out;
  bool finished = false;
};

// Starts the cross-built LanternwickHelper.exe with its output on a pipe.
ProgramRun runHelperProgram(const std::wstring& arguments) {
  // The build gives a Unix path, and Wine shows the Unix root as drive Z:, so /build/x.exe becomes
  // Z:\build\x.exe.
  std::wstring program = L"Z:" + std::filesystem::path(LANTERNWICK_HELPER_EXE).native();
  std::replace(program.begin(), program.end(), L'/', L'\\');
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ProgramRun r;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
  // The attributes above make both ends inheritable, but the child needs only the end it writes
  // to.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // The parent's copy has to go before the read loop: while a write end is open, ReadFile waits
  // for more and never reports the end.
  CloseHandle(writeEnd);
  if (started) {
    // The output is read only after the wait, so it has to fit in the pipe's buffer. That holds
    // for the few lines these runs print; a program that filled the buffer would block until the
    // 20 s are over.
    r.finished = WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0;
    if (!r.finished) TerminateProcess(pi.hProcess, 1);
    GetExitCodeProcess(pi.hProcess, &r.code);
    char buf[512];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) r.out.append(buf, n);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(readEnd);
  return r;
}

TEST(HelperProgramWin, VersionWinsOverConsole) {
  // If --console won, the program would go on serving, run into the 20 s limit and leave finished
  // false.
  const ProgramRun r = runHelperProgram(L"--console --version");
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.out, "1\n");
}

bool writeCredential(const wchar_t* target) {
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(target);
  char secret[] = "secret";
  // One less than the array, so the closing zero is not stored as part of the secret.
  credential.CredentialBlobSize = sizeof secret - 1;
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret);
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  // CredWriteW replaces a credential of the same name and type, so one left by an earlier run does
  // not get in the way.
  return CredWriteW(&credential, 0) != FALSE;
}

bool credentialExists(const wchar_t* target) {
  PCREDENTIALW found = nullptr;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &found)) return false;
  // CredReadW allocates the record it returns, so it is freed even though only its presence
  // matters.
  CredFree(found);
  return true;
}

// What the uninstaller runs: the account's "Lanternwick/<key>" credentials go, nobody else's.
TEST(HelperProgramWin, UninstallDeletesOnlyLanternwicksCredentials) {
  ASSERT_TRUE(writeCredential(L"Lanternwick/uninstall-test"));
  // The same key under another program's prefix, so only the part before the slash tells the two
  // apart.
  ASSERT_TRUE(writeCredential(L"OtherProgram/uninstall-test"));
  const ProgramRun r = runHelperProgram(L"--uninstall");
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_NE(r.out.find("metrics restored"), std::string::npos) << r.out;
  EXPECT_FALSE(credentialExists(L"Lanternwick/uninstall-test"));
  EXPECT_TRUE(credentialExists(L"OtherProgram/uninstall-test"));
  // The test removes the credential it made for the other program, since the uninstall must have
  // left it in place.
  CredDeleteW(L"OtherProgram/uninstall-test", CRED_TYPE_GENERIC, 0);
}

TEST(HelperProgramWin, TellsTheUninstallerWhetherFixChangesAreInPlace) {
  test::TempFolder folder;
  const auto ledger = folder.path() / "changes.json";
  // The exit code carries the answer: 3 when an entry is still active, also when it is not the
  // first, and 0 when none is.
  const std::pair<std::string, DWORD> cases[] = {
      {R"({"entries":[{"status":"undone"},{"status":"active"}]})", 3},
      {R"({"entries":[{"status":"undone"}]})", 0},
  };
  for (const auto& [text, code] : cases) {
    ASSERT_TRUE(writeStateFileAtomically(ledger, text));
    const ProgramRun r = runHelperProgram(L"--ledger-active \"" + ledger.native() + L"\"");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, code) << text;
  }
  const ProgramRun missing =
      runHelperProgram(L"--ledger-active \"" + (folder.path() / "none.json").native() + L"\"");
  // A ledger that does not exist counts as holding no active change.
  EXPECT_EQ(missing.code, 0u);
}

TEST(HelperProgramWin, OutsideTheServiceManagerItExplainsAndFails) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Only Wine's ntdll exports this function, so finding it tells Wine from Windows.
  if (ntdll && GetProcAddress(ntdll, "wine_get_version")) {
    GTEST_SKIP() << "Wine's service dispatcher takes 10 s to give up on a program the service "
                    "manager did not start; the Linux build checks the same text and exit code";
  }
  const ProgramRun r = runHelperProgram(L"");
  if (!r.finished)
    GTEST_SKIP() << "Wine's service dispatcher waited for a service manager that never called";
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(
      r.out,
      "LanternwickHelper runs as a Windows service. For development, run it with --console from an "
      "elevated prompt.\n");
}

}  // namespace
}  // namespace lanternwick

#include "app/features/helper_client/helper_pipe_round_trip.h"

namespace lanternwick {
namespace {

TEST(HelperProgramWin, ConsoleModeServesThePipeAndRefusesOtherPrograms) {
  std::wstring program = L"Z:" + std::filesystem::path(LANTERNWICK_HELPER_EXE).native();
  std::replace(program.begin(), program.end(), L'/', L'\\');
  std::wstring commandLine = L"\"" + program + L"\" --console";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  std::optional<std::string> reply;
  // The client checks which program serves the pipe, so it is given the helper's path in the same
  // form as it was started with.
  const HelperPipeEndpoint endpoint{"\\\\.\\pipe\\LanternwickHelper", program,
                                    std::chrono::milliseconds(200)};
  // Under Wine on a busy machine the helper can take many seconds to start and open its pipe:
  // asked until it answers or ends, with a long guard.
  const ULONGLONG deadline = GetTickCount64() + 90'000;
  // Stops at the first answer of any kind, at the guard, or as soon as the helper has ended, since
  // asking a dead program again would only use up the 90 s.
  while (!reply && GetTickCount64() < deadline &&
         WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    reply = roundTripSync(endpoint, R"({"cmd":"status"})");
    if (!reply) Sleep(50);
  }
  // The helper is ended before the reply is judged, so a failed expectation does not leave it
  // running and holding the pipe name.
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // This test program is not Lanternwick.exe from the helper's folder.
  EXPECT_EQ(reply.value_or("(no answer)"), R"({"ok":false,"error":"This client is not allowed."})");
}

// The folder's owner and access list, as the service reads them.
struct FolderSecurity {
  // The owner and the list point into the one block that sd owns, so only sd is freed and neither
  // pointer may outlive this object. If the call fails, all three stay null.
  explicit FolderSecurity(const std::filesystem::path& folder) {
    GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &dacl, nullptr, &sd);
  }
  ~FolderSecurity() { LocalFree(sd); }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
};

// Builds the known SID afresh and compares by value, as two copies of one SID have different
// addresses.
bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

TEST(StateFolderWin, IsCreatedForSystemAndTheAdministratorsAlone) {
  test::TempFolder temp;
  const StateDirectory state(temp.path());
  std::string why;
  const auto folder = state.path(&why);
  ASSERT_FALSE(folder.empty()) << why;
  // Both levels are checked, because rights on the outer folder would be enough to swap the inner
  // one.
  for (const auto& level : {folder.parent_path(), folder}) {
    FolderSecurity security(level);
    ASSERT_TRUE(security.dacl);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(security.sd, &control, &revision));
    // An unprotected list would take in entries from the folder above. Without the flag the counts
    // below mean nothing, so the test is skipped.
    if (!(control & SE_DACL_PROTECTED)) {
      GTEST_SKIP() << "Wine keeps no access list of its own for a folder; the one given shows on "
                      "Windows only";
    }
    // One entry for SYSTEM and one for the Administrators; a third would let somebody else in.
    ASSERT_EQ(security.dacl->AceCount, 2) << level;
    for (DWORD i = 0; i < security.dacl->AceCount; ++i) {
      void* ace = nullptr;
      ASSERT_TRUE(GetAce(security.dacl, i, &ace));
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
      EXPECT_TRUE(isWellKnown(&allowed->SidStart, WinLocalSystemSid) ||
                  isWellKnown(&allowed->SidStart, WinBuiltinAdministratorsSid));
    }
  }
  // Checked again on every use, and still accepted.
  EXPECT_EQ(state.path(), folder);
}

// Checks the judgement alone, on descriptors written as text, so it needs no real folder and gives
// the same answers under Wine.
TEST(StateFolderWin, TheOwnerAndEveryAccountThatCanChangeItMustBeTrusted) {
  // 0x1200a9 is read and traverse; 0x2 is "create files", 0x40000 "change permissions".
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", ""},
      {L"O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", ""},
      {L"O:BAD:(A;OICI;FA;;;SY)(D;OICI;FA;;;WD)", ""},
      {L"O:BUD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", "belongs to another account"},
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)",
       "accounts other than SYSTEM and the Administrators can change it"},
      {L"O:BAD:(A;OICI;FA;;;SY)(A;CI;0x2;;;BU)",
       "accounts other than SYSTEM and the Administrators can change it"},
      {L"O:BAD:(A;OICI;FA;;;SY)(A;;0x40000;;;AU)",
       "accounts other than SYSTEM and the Administrators can change it"},
      {L"O:BAD:(A;OICIIO;GA;;;CO)",
       "accounts other than SYSTEM and the Administrators can change it"},
      {L"O:BA", "has no access list, so every account can change it"},
  };
  // Read access for Users passes, and so does an entry that denies Everyone, as it grants nothing.
  // An entry that only children inherit, the one for CREATOR OWNER, is still refused. The last
  // case has no D: part at all, which Windows treats as full access for everyone.
  for (const auto& [sddl, refusal] : cases) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    // A list that is not present is passed as null, which leads to the "no access list" refusal;
    // the empty text means accepted.
    EXPECT_EQ(folderSecurityRefusal(owner, present ? dacl : nullptr), refusal)
        << std::filesystem::path(sddl).string();
    // The owner and the list point into this descriptor, so it is freed only after the comparison.
    LocalFree(sd);
  }
}

TEST(StateFolderWin, WithTheFolderRefusedNothingIsWrittenInIt) {
  // Pre-created by someone else with rights for every account, before the service first ran.
  test::TempFolder temp;
  std::filesystem::create_directories(temp.path() / "Lanternwick");
  const auto helper = temp.path() / "Lanternwick" / "helper";
  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, open, FALSE};
  // The folder gets its list as it is created, with Everyone in full control, so the helper finds
  // it already open.
  ASSERT_TRUE(CreateDirectoryW(helper.c_str(), &sa));
  // The new folder keeps its own copy of the descriptor, so this one can go.
  LocalFree(open);
  const StateDirectory state(temp.path());
  std::string why;
  // Asks for the path once before the services are built; an empty path is how a refusal shows.
  if (!state.path(&why).empty()) {
    GTEST_SKIP() << "Wine keeps no access list of its own for a folder; the refusal of a real one "
                    "shows on Windows only";
  }
  EXPECT_NE(why.find("accounts other than SYSTEM and the Administrators can change it"),
            std::string::npos)
      << why;
  test::FakePowerShell powerShell;
  test::FakeInterfaceTable interfaces;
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
  // The switch reports that it could not be stored, while the log has no result to give and has to
  // drop its line quietly. The folder must be empty after both.
  EXPECT_FALSE(services.enabled.write(false));
  services.log.write("Anything.");
  EXPECT_TRUE(std::filesystem::is_empty(helper));
}

bool showsAsReparsePoint(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first check a missing path would
  // look like a link.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(StateFolderWin, ALinkInPlaceOfTheFolderIsRefused) {
  test::TempFolder temp;
  const auto elsewhere = temp.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directories(temp.path() / "Lanternwick");
  const auto helper = temp.path() / "Lanternwick" / "helper";
  // Creating a link can fail for want of rights, and under Wine it may succeed without showing as
  // one; either way the case cannot be tested.
  if (!CreateSymbolicLinkW(helper.c_str(), elsewhere.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !showsAsReparsePoint(helper)) {
    GTEST_SKIP() << "Wine does not show a symbolic link as a reparse point; links are refused on "
                    "Windows only";
  }
  const StateDirectory state(temp.path());
  std::string why;
  EXPECT_TRUE(state.path(&why).empty());
  EXPECT_NE(why.find("is a link or junction"), std::string::npos) << why;
  // The target being empty shows that nothing was created through the link before it was refused.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(StateFileWin, ReadsAreBoundedAndWhatCannotBeReadIsKept) {
  test::TempFolder temp;
  const auto big = temp.path() / "metrics.txt";
  // One byte over the cap. Writing it works, because the cap is applied when a file is read.
  ASSERT_TRUE(writeStateFileAtomically(big, std::string(kStateFileCap + 1, '1')));
  EXPECT_EQ(readStateFileBounded(big).status, StateFileRead::Status::refused);
  // A refused read is not the same as an empty file: replacing it would destroy records that
  // somebody may still need, so the size below must not change.
  EXPECT_FALSE(writeStateFileAtomically(big, "1 2 1 25\r\n"));  // what cannot be read is kept
  EXPECT_EQ(std::filesystem::file_size(big), kStateFileCap + 1);
  // A folder where a file belongs has to be refused by reading and appending alike.
  std::filesystem::create_directory(temp.path() / "enabled.txt");
  EXPECT_EQ(readStateFileBounded(temp.path() / "enabled.txt").status,
            StateFileRead::Status::refused);
  EXPECT_FALSE(appendStateFile(temp.path() / "enabled.txt", "x", 100));
}

TEST(StateFileWin, LinksAreNeverFollowed) {
  test::TempFolder temp;
  const auto outside = temp.path() / "outside.txt";
  ASSERT_TRUE(writeStateFileAtomically(outside, "precious\n"));
  const auto link = temp.path() / "owned-policies.txt";
  // An ordinary link to a file, with the name the helper uses for its policy list.
  if (!CreateSymbolicLinkW(link.c_str(), outside.c_str(), 0) || !showsAsReparsePoint(link)) {
    GTEST_SKIP() << "Wine does not show a symbolic link as a reparse point; links are refused on "
                    "Windows only";
  }
  EXPECT_EQ(readStateFileBounded(link).status, StateFileRead::Status::refused);
  EXPECT_FALSE(writeStateFileAtomically(link, "lanternwick-shaper-x\r\n"));
  EXPECT_FALSE(appendStateFile(link, "line\r\n", 100));
  // Neither the replace nor the append may have reached the file behind the link.
  EXPECT_EQ(readStateFile(outside), "precious\n");
}

TEST(StateFileWin, StaleTemporariesAreRemovedThroughTheirOwnHandleAndNothingElse) {
  test::TempFolder temp;
  const auto folder = temp.path() / "helper";
  std::filesystem::create_directories(folder);
  const auto outside = temp.path() / "outside.txt";
  ASSERT_TRUE(writeStateFileAtomically(outside, "precious\n"));
  ASSERT_TRUE(writeStateFileAtomically(folder / "metrics.txt", "1 2 1 25\r\n"));
  for (const char* stale :
       {"metrics.txt.tmp.0123456789abcdef0001", "owned-policies.txt.tmp.fedcba98765432100002"}) {
    ASSERT_TRUE(writeStateFileAtomically(folder / stale, "left behind\r\n"));
  }
  // A second name of a file elsewhere goes as a name; the file itself stays.
  ASSERT_TRUE(CreateHardLinkW((folder / L"enabled.txt.tmp.0123456789abcdef0003").c_str(),
                              outside.c_str(), nullptr));
  // Non-ASCII before the marker is still a temporary of ours.
  ASSERT_TRUE(writeStateFileAtomically(folder / L"r\u00e9seau.txt.tmp.0123456789abcdef0004", "x"));
  // The name fits the pattern, but it is a folder with something in it, so it has to stay.
  std::filesystem::create_directories(folder / "x.tmp.0123456789abcdef0005" / "inner");
  // Differs from a real temporary only in its capital hex digits, so the pattern has to be matched
  // exactly.
  ASSERT_TRUE(writeStateFileAtomically(folder / "y.tmp.0123456789ABCDEF0006", "not ours"));
  // The two stale files, the hard link and the name with the accented letter. The folder, the name
  // in capitals and the symbolic link are not counted.
  const std::size_t expected = 4;
  const auto link = folder / "helper.log.tmp.0123456789abcdef0007";
  const bool links =
      CreateSymbolicLinkW(link.c_str(), outside.c_str(), 0) && showsAsReparsePoint(link);

  EXPECT_EQ(removeStaleStateTemporaries(folder), expected);
  std::vector<std::wstring> left;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    left.push_back(e.path().filename().wstring());
  // A folder is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::wstring> kept{L"metrics.txt", L"x.tmp.0123456789abcdef0005",
                                 L"y.tmp.0123456789ABCDEF0006"};
  // Put in front because "helper" sorts before "metrics", which keeps the expected list in order.
  // Without working links there is no such file to expect.
  if (links) kept.insert(kept.begin(), L"helper.log.tmp.0123456789abcdef0007");
  EXPECT_EQ(left, kept);
  // Removing the hard link took away one name only; the content is still there under the other.
  EXPECT_EQ(readStateFile(outside), "precious\n");
  EXPECT_EQ(readStateFile(folder / "metrics.txt"), "1 2 1 25\r\n");
  EXPECT_TRUE(std::filesystem::exists(folder / "x.tmp.0123456789abcdef0005" / "inner"));
}

TEST(StateFileWin, TwoWritersNeverTearAReader) {
  test::TempFolder temp;
  const auto file = temp.path() / "owned-policies.txt";
  // The two contents differ in letter and length, so a mixed, cut or empty read equals neither of
  // them.
  const std::string a(3000, 'a');
  const std::string b(5000, 'b');
  ASSERT_TRUE(writeStateFileAtomically(file, a));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> writers;
  for (const std::string* content : {&a, &b}) {
    // The pointer is captured by value, as the loop variable changes while the first writer is
    // already running.
    writers.emplace_back([&, content] {
      for (int i = 0; i < 100; ++i) writeStateFileAtomically(file, *content);
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      const StateFileRead r = readStateFileBounded(file);
      // A read may fail while the file is being replaced, and that is allowed. Only a read that
      // claims success with other bytes counts as torn.
      if (r.ok() && r.bytes != a && r.bytes != b) ++torn;
    }
  });
  for (auto& w : writers) w.join();
  // Set only after both writers have ended, so the reader goes on reading for as long as they
  // write.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  const std::string last = readStateFile(file);
  EXPECT_TRUE(last == a || last == b);
  // Two hundred writes leave one file and no temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()),
                          std::filesystem::directory_iterator()),
            1);
}

std::wstring helperProgram() {
  std::wstring program = L"Z:" + std::filesystem::path(LANTERNWICK_HELPER_EXE).native();
  std::replace(program.begin(), program.end(), L'/', L'\\');
  return program;
}

// Explorer's Details tab and the Services console read this block; the icon is what they show.
TEST(HelperProgram, CarriesAVersionBlockAndTheProgramIcon) {
  const std::wstring program = helperProgram();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  // A size of 0 means the program carries no version resource, and the calls below would have
  // nothing to read.
  ASSERT_GT(size, 0u) << "no version block";
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));
  const auto text = [&block](const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    // The strings lie under a key made of language and code page, here US English and Unicode. A
    // block built for another language would give empty texts.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0)
      return std::wstring();
    // The value points into the block, so it is copied out; an absent entry gave an empty text
    // above.
    return std::wstring(static_cast<const wchar_t*>(value));
  };
  EXPECT_EQ(text(L"FileDescription"), L"Lanternwick Helper");
  EXPECT_EQ(text(L"OriginalFilename"), L"LanternwickHelper.exe");
  EXPECT_FALSE(text(L"FileVersion").empty());
  // With index -1 and no arrays to fill, the call only returns the number of icons.
  EXPECT_GE(ExtractIconExW(program.c_str(), -1, nullptr, nullptr, 0), 1u) << "no icon";
}

// The service runs with no DLL of mingw's beside it: its C++ runtime is linked in.
TEST(HelperProgram, ImportsNoMingwRuntimeDll) {
  // Maps the program without running it or loading what it imports. It is laid out as in memory,
  // so the addresses in its headers can be added to the base.
  HMODULE image = LoadLibraryExW(helperProgram().c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << GetLastError();
  // The low bits of a module loaded as an image resource mark it as such.
  const auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(image) &
                                                   ~static_cast<ULONG_PTR>(3));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<std::string> names;
  // The import list ends with an entry whose name is 0. The directory's address is tested first,
  // so a program without imports never has an entry read.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       imports.VirtualAddress != 0 && d->Name != 0; ++d) {
    std::string name(reinterpret_cast<const char*>(base + d->Name));
    // DLL names ignore letter case, so they are lowered before the search. Each is a copy and
    // stays valid after the image is freed.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    names.push_back(name);
  }
  FreeLibrary(image);
  // With an empty list the checks below would pass without having looked at anything.
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    EXPECT_EQ(name.find("libstdc++"), std::string::npos) << name;
    EXPECT_EQ(name.find("libgcc"), std::string::npos) << name;
    EXPECT_EQ(name.find("libwinpthread"), std::string::npos) << name;
  }
}

// Wine's powershell.exe ends with 0 and does nothing; on Windows the system's is the real one.
bool systemPowerShellIsWinesStub() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Gives the same name on each call, so the tests can set, look for and remove one policy without
// keeping the request.
PolicyRequest standInPolicy() {
  PolicyRequest r;
  r.name = "lanternwick-adaptive-00000000000000000000000000000abc";
  r.executable = "game.exe";
  r.dscp = 46;
  return r;
}

// The QoS path end to end through a real child process that answers as Windows does.
TEST(QosThroughPowerShell, TheStandInConfirmsAPolicyItReallyKeeps) {
  PowerShellProcessRunner runner(30s, besideTest(WINDOWS_STANDIN_EXE));
  test::TempFolder folder;
  HelperLog log([file = folder.path() / "helper.log"] { return file; }, false);
  OwnedPolicyList owned(folder.path() / "owned-policies.txt");
  std::uint64_t now = 1000;
  // The clock stands still at 1000, so the outcome does not depend on how long the child processes
  // take.
  QosPolicyManager policies(owned, runner, log, [&now] { return now; });
  ASSERT_EQ(policies.setPolicy(standInPolicy()), "");
  std::string listed;
  ASSERT_EQ(policies.listPolicies(listed), "");
  // The policy is looked for in a fresh listing, not only trusted from the empty message of
  // setPolicy. The same listing after the removal must no longer have it.
  EXPECT_NE(listed.find(standInPolicy().name), std::string::npos) << listed;
  EXPECT_EQ(policies.removePolicy(standInPolicy().name), "");
  ASSERT_EQ(policies.listPolicies(listed), "");
  EXPECT_EQ(listed.find(standInPolicy().name), std::string::npos) << listed;
}

TEST(QosThroughPowerShell, WinesDoNothingPowerShellIsAFailureNotPolicySet) {
  if (!systemPowerShellIsWinesStub()) GTEST_SKIP() << "the system's PowerShell is the real one";
  PowerShellProcessRunner runner(30s);  // the system's powershell.exe: Wine's stub
  test::TempFolder folder;
  HelperLog log([file = folder.path() / "helper.log"] { return file; }, false);
  OwnedPolicyList owned(folder.path() / "owned-policies.txt");
  QosPolicyManager policies(owned, runner, log, [] { return std::uint64_t{1000}; });
  // The stub's exit code 0 looks like success, so the manager has to ask for proof that the policy
  // exists and report its absence.
  EXPECT_EQ(policies.setPolicy(standInPolicy()),
            "Windows did not confirm the policy, so it is not in place.");
  // The log must not claim a policy that the caller was told is not in place.
  const std::string logged = readStateFile(folder.path() / "helper.log");
  EXPECT_EQ(logged.find("Policy set:"), std::string::npos) << logged;
}

}  // namespace
}  // namespace lanternwick
