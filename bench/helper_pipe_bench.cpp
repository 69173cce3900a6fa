// Load on the helper's pipe (a local socket on Linux): several clients send requests through
// the real server and the application's pipe client for a few seconds, one connection per
// request as the application does. Prints requests per second and the process's handle (file
// descriptor) count and memory before and after, to show that neither grows with the load.
//
//   helper_pipe_bench [seconds=5] [clients=4]
#include "app/features/helper_client/helper_pipe_round_trip.h"
#include "helper_service/helper_host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

using namespace lanternwick;
using namespace std::chrono_literals;

namespace {

class QuietPowerShell : public PowerShellRunner {
 public:
  int run(const std::string&, std::string& output) override {
    output.clear();
    return 0;
  }
};

class NoTrace : public TraceSession {
 public:
  bool open(EventSink, EndedSink) override { return false; }
  void close() override {}
  std::uint64_t eventsLost() override { return 0; }
};

std::filesystem::path ownExe() {
#if defined(_WIN32)
  wchar_t path[520];
  const DWORD n = GetModuleFileNameW(nullptr, path, 520);
  return std::wstring(path, n);
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

struct Usage {
  long handles = 0;
  long residentKiB = 0;
};

Usage usage() {
  Usage u;
#if defined(_WIN32)
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  u.handles = static_cast<long>(count);
  PROCESS_MEMORY_COUNTERS pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  u.residentKiB = static_cast<long>(pmc.WorkingSetSize / 1024);
#else
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    ++u.handles;
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  u.residentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
#endif
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 4;
  const std::filesystem::path state =
      std::filesystem::temp_directory_path() / "lanternwick-helper-bench";
  std::filesystem::create_directories(state);
  QuietPowerShell powerShell;
  SystemInterfaceTable interfaces;
  PipeServerConfig pipe;
#if defined(_WIN32)
  pipe.name = "\\\\.\\pipe\\LanternwickHelperBench-" + std::to_string(GetCurrentProcessId());
#else
  pipe.name = (state / "bench.sock").string();
#endif
  pipe.allowedClient = ownExe();
  pipe.retryBusy = 5ms;
  pipe.maxPerClient = 64;  // every client of the bench is this one process
  HelperServices services({StateDirectory(state), powerShell, interfaces,
                           [](HelperLog&) { return std::unique_ptr<TraceSession>(new NoTrace); },
                           imagePathForProcess, windowsEpochSeconds, monotonicTicks, pipe, false});
  std::thread server([&services] { services.server.serve(); });
  const HelperPipeEndpoint endpoint{pipe.name, ownExe(), 1000ms};
  const char* requests[] = {R"({"cmd":"status"})", R"({"cmd":"lease"})",
                            R"({"cmd":"traffic","seconds":3})", R"({"cmd":"metric_list"})"};
  // Warm up: thread stacks, allocator pools and the first connections exist before measuring.
  for (int i = 0; i < 200; ++i) roundTripSync(endpoint, requests[i % 4]);
  std::this_thread::sleep_for(200ms);
  const Usage before = usage();

  std::atomic<long> answered{0}, missed{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  const auto began = std::chrono::steady_clock::now();
  for (int c = 0; c < clients; ++c) {
    workers.emplace_back([&, c] {
      for (int i = c; !stop.load(); ++i) {
        const auto reply = roundTripSync(endpoint, requests[i % 4]);
        (reply && reply->rfind("{\"ok\":true", 0) == 0 ? answered : missed)++;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop.store(true);
  for (auto& w : workers) w.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::this_thread::sleep_for(300ms);  // connection threads finish their teardown
  const Usage after = usage();
  services.server.requestStop();
  server.join();
  std::filesystem::remove_all(state);

  std::printf(
      "clients %d, %.1f s: %ld answered (%.0f requests/s), %ld without answer (all instances "
      "busy)\n",
      clients, elapsed, answered.load(), answered.load() / elapsed, missed.load());
  std::printf("handles %ld -> %ld, resident memory %ld KiB -> %ld KiB\n", before.handles,
              after.handles, before.residentKiB, after.residentKiB);
  const bool handlesGrew = after.handles > before.handles + 4;
  if (handlesGrew) std::printf("FAIL: handles grew under load\n");
  return handlesGrew ? 1 : 0;
}
