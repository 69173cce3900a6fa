/*
 * Carries one request line to the helper over a named pipe and brings one reply line back.
 * roundTripSync opens the pipe, waiting once if the first open fails, and compares the server's
 * program with the expected one before it writes anything. It then reads chunks until one holds a
 * line feed.
 */
#include "app/features/helper_client/helper_pipe_round_trip.h"
#include "win32/unique_handle.h"
#include "win32/utf16.h"

#include <windows.h>

#include <vector>

namespace lanternwick {
namespace {

// Identification-level impersonation only: the server may learn who the client is, never act
// as the client.
win32::UniqueHandle openPipe(const std::wstring& name) {
  return win32::UniqueHandle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING,
                                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
}

bool serverIs(HANDLE pipe, const std::filesystem::path& expected) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
  // Limited query access is enough to read the image path, and is granted for more processes than
  // full query access.
  const win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  wchar_t image[520];
  DWORD length = 520;
  if (!QueryFullProcessImageNameW(process.get(), 0, image, &length)) return false;
  const std::wstring& want = expected.native();
  // Lengths are passed because the call above set length to the characters written. TRUE ignores
  // case, as Windows paths normally do.
  return CompareStringOrdinal(image, static_cast<int>(length), want.c_str(),
                              static_cast<int>(want.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

HelperPipeEndpoint installedHelperEndpoint() {
  wchar_t path[520];
  const DWORD n = GetModuleFileNameW(nullptr, path, 520);
  std::wstring folder(path, n);
  const auto cut = folder.find_last_of(L"\\/");
  // If the module name cannot be read, n is 0 and the empty text has no separator, so the folder
  // falls back to ".".
  folder = cut == std::wstring::npos ? std::wstring(L".") : folder.substr(0, cut);
  return {"\\\\.\\pipe\\LanternwickHelper",
          std::filesystem::path(folder) / L"LanternwickHelper.exe"};
}

std::optional<std::string> roundTripSync(const HelperPipeEndpoint& endpoint,
                                         std::string_view line) {
  const std::wstring name = win32::utf8ToWideReplacing(endpoint.name);
  const auto wait = static_cast<DWORD>(endpoint.busyWait.count());
  win32::UniqueHandle pipe = openPipe(name);
  if (!pipe) {
    // The wait fails at once when no pipe of that name exists, so an absent helper costs no delay.
    if (!WaitNamedPipeW(name.c_str(), wait)) return std::nullopt;
    pipe = openPipe(name);
    // Another client can take the free instance between the wait and this open, so success of the
    // wait guarantees nothing.
    if (!pipe) {
      WaitNamedPipeW(name.c_str(), wait);
      return std::nullopt;
    }
  }
  if (!serverIs(pipe.get(), endpoint.expectedServer)) return std::nullopt;
  std::string request(line);
  request += '\n';
  DWORD written = 0;
  if (!WriteFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), &written,
                 nullptr)) {
    return std::nullopt;
  }
  std::string reply;
  std::vector<char> chunk(65536);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) ||
        got == 0)
      break;
    reply.append(chunk.data(), got);
    // Earlier chunks held no line feed or the loop would have ended, so searching the newest one
    // is enough.
    if (std::string_view(chunk.data(), got).find('\n') != std::string_view::npos) break;
    if (reply.size() > kHelperReplyCap) return std::nullopt;
  }
  return replyLineFrom(reply);
}

}  // namespace lanternwick
