#include "app/features/helper_client/helper_pipe_round_trip.h"

#include <windows.h>

#include <vector>

namespace lanternwick {
namespace {

std::wstring wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Identification-level impersonation only: the server may learn who the client is, never act
// as the client.
HANDLE openPipe(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

bool serverIs(HANDLE pipe, const std::filesystem::path& expected) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  wchar_t image[520];
  DWORD length = 520;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, image, &length);
  CloseHandle(process);
  if (!ok) return false;
  const std::wstring& want = expected.native();
  return CompareStringOrdinal(image, static_cast<int>(length), want.c_str(),
                              static_cast<int>(want.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

HelperPipeEndpoint installedHelperEndpoint() {
  wchar_t path[520];
  const DWORD n = GetModuleFileNameW(nullptr, path, 520);
  std::wstring folder(path, n);
  const auto cut = folder.find_last_of(L"\\/");
  folder = cut == std::wstring::npos ? std::wstring(L".") : folder.substr(0, cut);
  return {"\\\\.\\pipe\\LanternwickHelper", std::filesystem::path(folder) / L"LanternwickHelper.exe"};
}

std::optional<std::string> roundTripSync(const HelperPipeEndpoint& endpoint, std::string_view line) {
  const std::wstring name = wide(endpoint.name);
  const auto wait = static_cast<DWORD>(endpoint.busyWait.count());
  HANDLE pipe = openPipe(name);
  if (pipe == INVALID_HANDLE_VALUE) {
    if (!WaitNamedPipeW(name.c_str(), wait)) return std::nullopt;
    pipe = openPipe(name);
    if (pipe == INVALID_HANDLE_VALUE) {
      WaitNamedPipeW(name.c_str(), wait);
      return std::nullopt;
    }
  }
  if (!serverIs(pipe, endpoint.expectedServer)) {
    CloseHandle(pipe);
    return std::nullopt;
  }
  std::string request(line);
  request += '\n';
  DWORD written = 0;
  if (!WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr)) {
    CloseHandle(pipe);
    return std::nullopt;
  }
  std::string reply;
  std::vector<char> chunk(65536);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) || got == 0) break;
    reply.append(chunk.data(), got);
    if (std::string_view(chunk.data(), got).find('\n') != std::string_view::npos) break;
    if (reply.size() > kHelperReplyCap) {
      CloseHandle(pipe);
      return std::nullopt;
    }
  }
  CloseHandle(pipe);
  return replyLineFrom(reply);
}

}  // namespace lanternwick
