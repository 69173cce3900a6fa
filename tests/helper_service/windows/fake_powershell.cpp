// Stands in for powershell.exe in the runner's tests. The script after -Command says what to do:
// "exit N" prints a line and ends with N, "flood" writes 3 MiB, "hang" never ends.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  std::wstring script;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wcscmp(argv[i], L"-Command") == 0) script = argv[i + 1];
  }
  if (script.rfind(L"exit ", 0) == 0) {
    std::printf("ran: %ls\r\n\r\n", script.c_str());
    return _wtoi(script.c_str() + 5);
  }
  if (script == L"flood") {
    std::string block(4096, 'x');
    for (int i = 0; i < 768; ++i) std::fwrite(block.data(), 1, block.size(), stdout);
    return 0;
  }
  if (script == L"hang") {
    std::printf("partial output\n");
    std::fflush(stdout);
    Sleep(INFINITE);
  }
  return 9;
}
