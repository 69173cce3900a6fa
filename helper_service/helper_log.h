#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace lanternwick {

// The service's log: one UTC-stamped line per message, to standard error and to "helper.log" in
// the state folder. The file starts afresh once it has grown past 1 MiB. Never fails.
class HelperLog {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // `logFile` gives the file's path; it is asked for each line, so the folder is made again when
  // someone removed it.
  HelperLog(
      std::function<std::filesystem::path()> logFile, bool toStandardError,
      WallClock clock = [] { return std::chrono::system_clock::now(); });

  void write(std::string_view message);

  static constexpr std::uintmax_t kMaxBytes = 1048576;
  static std::string stampLine(std::chrono::system_clock::time_point when,
                               std::string_view message);

 private:
  std::function<std::filesystem::path()> logFile_;
  bool toStandardError_;
  WallClock clock_;
  std::mutex mutex_;
};

}  // namespace lanternwick
