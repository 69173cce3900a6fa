// A hostile local program for the pipe server's tests: holds `count` connections to the pipe and
// writes one byte to each every `interval` ms for `duration` ms, connecting again whenever one is
// closed. Arguments: pipe-name count interval-ms duration-ms.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const wchar_t* name = argv[1];
  const int count = _wtoi(argv[2]);
  const DWORD interval = static_cast<DWORD>(_wtoi(argv[3]));
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[4]));
  std::vector<HANDLE> pipes(static_cast<std::size_t>(count), INVALID_HANDLE_VALUE);
  while (GetTickCount64() < end) {
    for (HANDLE& pipe : pipes) {
      if (pipe == INVALID_HANDLE_VALUE) {
        pipe =
            CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      }
      DWORD done = 0;
      if (pipe != INVALID_HANDLE_VALUE && !WriteFile(pipe, "{", 1, &done, nullptr)) {
        CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
      }
    }
    Sleep(interval);
  }
  for (HANDLE pipe : pipes) {
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  }
  return 0;
}
