#include "helper_service/powershell_runner.h"
#include "win32/utf16.h"

#include <windows.h>

namespace lanternwick {
namespace {}  // namespace

int PowerShellProcessRunner::run(const std::string& script, std::string& output) {
  std::wstring program = program_.native();
  if (program.empty()) {
    wchar_t system[260];
    const UINT len = GetSystemDirectoryW(system, 260);
    if (len == 0 || len >= 260) return -1;
    program = std::wstring(system, len) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  }
  // The script travels inside double quotes; every value in it was quoted or validated, so it
  // holds none.
  if (script.find('"') != std::string::npos) return -1;
  std::wstring commandLine = L"\"" + program +
                             L"\" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command \"" +
                             win32::utf8ToWideReplacing(script) + L"\"";

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return -1;
  }
  CloseHandle(writeEnd);
  CloseHandle(pi.hThread);

  // One clock bounds the whole run, reading included: the pipe is polled, so neither a child
  // that keeps writing nor one that holds the pipe open without ending can hold the service.
  std::string collected;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_.count());
  bool ended = false;
  for (;;) {
    DWORD available = 0;
    bool pipeOpen = PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) != FALSE;
    while (pipeOpen && available > 0) {
      char chunk[4096];
      DWORD got = 0;
      if (!ReadFile(readEnd, chunk, available < sizeof chunk ? available : sizeof chunk, &got,
                    nullptr) ||
          got == 0) {
        pipeOpen = false;
        break;
      }
      // Past the cap the output is read and dropped, so the child is not blocked on a full pipe.
      if (collected.size() <= kOutputCap) collected.append(chunk, got);
      pipeOpen = PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) != FALSE;
    }
    if (ended || !pipeOpen) break;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    const DWORD slice = static_cast<DWORD>(deadline - now < 20 ? deadline - now : 20);
    // After the child ended, one more pass takes what it wrote last.
    ended = WaitForSingleObject(pi.hProcess, slice) == WAIT_OBJECT_0;
  }
  int result = -1;
  if (WaitForSingleObject(pi.hProcess, ended ? 0
                                             : static_cast<DWORD>(deadline > GetTickCount64()
                                                                      ? deadline - GetTickCount64()
                                                                      : 0)) == WAIT_OBJECT_0) {
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    result = static_cast<int>(code);
  } else {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  CloseHandle(readEnd);
  CloseHandle(pi.hProcess);
  while (!collected.empty() && (collected.back() == '\r' || collected.back() == '\n'))
    collected.pop_back();
  output = collected;
  return result;
}

}  // namespace lanternwick
