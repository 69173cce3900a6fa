/*
 * Answers three questions from Windows calls, with no shared state: the seconds since 1601, a
 * process's program file and a steady millisecond count.
 */
#include "helper_service/helper_host.h"
#include "win32/utf16.h"

#include <windows.h>

namespace lanternwick {

std::int64_t windowsEpochSeconds() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts 100 ns steps, so 10,000,000 of them make one second.
  return static_cast<std::int64_t>(t / 10000000ULL);
}

std::string imagePathForProcess(std::uint32_t processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return {};
  wchar_t image[520];
  DWORD length = 520;
  // length goes in as the buffer's capacity and comes back as the characters written, without the
  // ending null.
  const BOOL ok = QueryFullProcessImageNameW(process, 0, image, &length);
  CloseHandle(process);
  if (!ok || length == 0) return {};
  return win32::wideToUtf8(std::wstring_view(image, length));
}

std::uint64_t monotonicTicks() {
  return GetTickCount64();
}

}  // namespace lanternwick
