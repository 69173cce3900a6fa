// Console attach for a GUI program (Win32 only, no Qt).
#include "host/platform/console_attach.h"

#include <windows.h>

#include <io.h>
#include <cstdio>
#include <iostream>

namespace lanternwick {
namespace {

// Development only: a process started under a debugger without a parent console gets its own,
// with the standard streams pointed at it.
bool openDebugConsole() {
  if (!::AllocConsole()) return false;
  if (std::freopen("CONOUT$", "w", stdout) == nullptr) {
    // Nothing sensible to fall back to for standard output itself.
  }
  if (std::freopen("CONOUT$", "w", stderr) == nullptr) {
    ::_dup2(::_fileno(stdout), 2);
  }
  std::ios::sync_with_stdio();
  return true;
}

}  // namespace

bool attachConsole() {
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) return true;
  if (::IsDebuggerPresent()) return openDebugConsole();
  return false;
}

}  // namespace lanternwick
