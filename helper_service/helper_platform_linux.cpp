#include "helper_service/helper_host.h"
#include "helper_service/powershell_runner.h"

#include <unistd.h>
#include <chrono>
#include <climits>

namespace lanternwick {

std::int64_t windowsEpochSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() +
         11644473600LL;
}

std::string imagePathForProcess(std::uint32_t processId) {
  char image[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(processId) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), image, sizeof image - 1);
  return n > 0 ? std::string(image, static_cast<std::size_t>(n)) : std::string();
}

std::uint64_t monotonicTicks() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// There is no Windows PowerShell with the NetQos cmdlets on Linux: every run counts as one that
// could not start.
int PowerShellProcessRunner::run(const std::string&, std::string&) {
  return -1;
}

}  // namespace lanternwick
