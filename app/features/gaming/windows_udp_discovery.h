#pragma once

#include "app/core/tolerant_json_reader.h"
#include "app/features/gaming/game_endpoint_models.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace lanternwick {

// The busiest public UDP peers of one process, at most 8, busiest first.
struct WindowsUdpDiscoveryResult {
  std::vector<GameEndpoint> endpoints;
  // The capture hit one of its caps, or the result is full.
  bool incomplete = false;
  // Send and receive events per endpoint of `endpoints` (each at least 1).
  std::unordered_map<GameEndpoint, int> events;
};

// A capture report that is missing, oversized, a failure report, or of the wrong shape.
class UdpDiscoveryFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Finds the UDP peers of one process by a 10 s kernel network event trace, which only an
// elevated Windows PowerShell can take: the elevation request shows Windows' consent prompt.
class WindowsUdpDiscovery {
 public:
  static constexpr std::size_t kMaxEndpoints = 8;
  static constexpr std::size_t kMaxReportEntries = 64;
  static constexpr std::uintmax_t kMaxReportBytes = 64000;
  static constexpr std::chrono::seconds kTimeout{55};
#ifdef _WIN32
  static constexpr bool kOnWindows = true;
#else
  static constexpr bool kOnWindows = false;
#endif

  // `tempRoot`: where the capture folder is made (the system's temporary folder). `onWindows`:
  // whether an elevated PowerShell can run here (tests play Windows with it).
  explicit WindowsUdpDiscovery(
      DesktopCommandRunner& runner,
      std::filesystem::path tempRoot = std::filesystem::temp_directory_path(),
      bool onWindows = kOnWindows);
  virtual ~WindowsUdpDiscovery() = default;

  bool busy() const {
    return busy_;
  }
  // Fails (std::invalid_argument for an id outside 1 to 4294967295, std::logic_error while a
  // capture runs, UdpDiscoveryFailed for a missing or bad report, the runner's errors) rather than
  // answering with part of a result.
  virtual QCoro::Task<WindowsUdpDiscoveryResult> capture(std::int64_t processId);

  // The elevated script for that process and capture folder.
  static std::string captureScript(std::int64_t processId, const std::string& directory);
  // The unelevated script that asks Windows to run the encoded capture script elevated and
  // exits with its exit code (1 when the start was refused).
  static std::string launcherScript(const std::string& encodedCapture);
  // The launcher's whole command line, which Windows caps at kMaxCommandLine characters.
  static std::size_t launcherCommandLength(const std::string& encodedLauncher);
  static constexpr std::size_t kMaxCommandLine = 32767;

 private:
  QCoro::Task<WindowsUdpDiscoveryResult> runCapture(std::int64_t processId,
                                                    std::filesystem::path folder);

  DesktopCommandRunner& runner_;
  std::filesystem::path tempRoot_;
  bool onWindows_;
  bool busy_ = false;
};

// The decoded report as a result; UdpDiscoveryFailed("Invalid UDP report") for the wrong shape
// or another process.
WindowsUdpDiscoveryResult parseWindowsUdpReport(const Json& report, std::int64_t processId);

// An entry's "events" when it is an integer, else 1.
long long udpReportEvents(const Json& entry);

}  // namespace lanternwick
