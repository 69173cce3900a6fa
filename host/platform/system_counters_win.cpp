// System and process counters (Win32 only, no Qt).
#include "host/platform/system_counters.h"
#include "win32/utf16.h"

#include <windows.h>

#include <psapi.h>

#include <vector>

namespace lanternwick {
namespace {

// Builds a snapshot of system and process counters from Win32 calls whenever read() runs, keeping
// no state between calls. A figure whose call fails stays at its default while the others are
// still filled in. Times arrive as FILETIME halves, which fromFileTime joins into one 64-bit count
// of 100 ns units. The process list, which opens each process in turn, is built only on request.
std::int64_t fromFileTime(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<std::int64_t>(value.QuadPart);
}

BOOL CALLBACK addPagesInUse(LPVOID runningTotal, PENUM_PAGE_FILE_INFORMATION information, LPCWSTR) {
  *static_cast<std::uint64_t*>(runningTotal) += information->TotalInUse;
  // TRUE keeps the enumeration going, so the total covers each page file.
  return TRUE;
}

std::optional<std::vector<ProcessMemory>> listProcesses() {
  std::vector<DWORD> ids(kMaxListedProcesses);
  DWORD bytesReturned = 0;
  if (!::EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)),
                       &bytesReturned)) {
    return std::nullopt;
  }
  // The call reports bytes, not entries: 1200 bytes give 300 ids. Processes beyond the buffer's
  // capacity are not listed.
  ids.resize(bytesReturned / sizeof(DWORD));
  std::vector<ProcessMemory> processes;
  std::wstring path(32768, L'\0');
  for (const DWORD id : ids) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    // A process that has ended or refuses access is skipped, and the list goes on without it.
    if (process == nullptr) continue;
    PROCESS_MEMORY_COUNTERS counters{};
    // Holds the buffer's capacity going in and the path's length coming out, so it is set afresh
    // for each process.
    DWORD pathLength = static_cast<DWORD>(path.size());
    if (::GetProcessMemoryInfo(process, &counters, sizeof(counters)) &&
        ::QueryFullProcessImageNameW(process, 0, path.data(), &pathLength)) {
      ProcessMemory entry;
      entry.id = win32::wideToUtf8(std::wstring_view(path.data(), pathLength));
      entry.name = processNameFromPath(entry.id);
      entry.bytes = static_cast<std::int64_t>(counters.WorkingSetSize);
      processes.push_back(std::move(entry));
    }
    ::CloseHandle(process);
  }
  return processes;
}

class WindowsSystemCounterReader final : public SystemCounterReader {
 public:
  SystemCounters read(bool includeProcesses) override {
    SystemCounters counters;
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);

    counters.uptimeMicros = static_cast<std::int64_t>(::GetTickCount64()) * 1000;
    if (const DWORD cores = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); cores > 0) {
      counters.cores = cores;
    }

    FILETIME idle, kernel, user;
    // With several processor groups the ticks stay unset, as GetSystemTimes may cover just one.
    // Example: user 10, kernel 90, idle 70 gives {10, 20, 70, 0}.
    if (::GetActiveProcessorGroupCount() == 1 && ::GetSystemTimes(&idle, &kernel, &user)) {
      // The system's kernel time includes its idle time.
      counters.cpuTicks = std::array<std::int64_t, 4>{
          fromFileTime(user), fromFileTime(kernel) - fromFileTime(idle), fromFileTime(idle), 0};
    }

    FILETIME created, exited, selfKernel, selfUser;
    if (::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &selfKernel, &selfUser)) {
      // From 100 ns units to microseconds: 25,000,000 units are 2,500,000.
      counters.selfCpuMicros = (fromFileTime(selfKernel) + fromFileTime(selfUser)) / 10;
    }

    MEMORYSTATUSEX memory{};
    // GlobalMemoryStatusEx fails unless the length is set first.
    memory.dwLength = sizeof(memory);
    if (::GlobalMemoryStatusEx(&memory) && memory.ullTotalPhys > 0) {
      counters.physicalBytes = static_cast<std::int64_t>(memory.ullTotalPhys);
      counters.pressure = memoryPressureLevel(memory.ullAvailPhys, memory.ullTotalPhys);
    }

    std::uint64_t pagesInUse = 0;
    if (::EnumPageFilesW(&addPagesInUse, &pagesInUse)) {
      // The callback counted pages: 1000 pages of 4096 bytes are 4,096,000 bytes.
      counters.swapBytes = static_cast<std::int64_t>(pagesInUse * system.dwPageSize);
    }

    if (includeProcesses) counters.apps = listProcesses();
    return counters;
  }
};

}  // namespace

std::unique_ptr<SystemCounterReader> createSystemCounterReader() {
  return std::make_unique<WindowsSystemCounterReader>();
}

}  // namespace lanternwick
