#include "helper_service/helper_log.h"

#include "helper_service/state_file.h"

#include <cstdio>
#include <ctime>
#include <system_error>

namespace lanternwick {

HelperLog::HelperLog(std::function<std::filesystem::path()> logFile, bool toStandardError,
                     WallClock clock)
    : logFile_(std::move(logFile)), toStandardError_(toStandardError), clock_(std::move(clock)) {}

std::string HelperLog::stampLine(std::chrono::system_clock::time_point when,
                                 std::string_view message) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02uZ ",
                static_cast<unsigned>(utc.tm_year + 1900), static_cast<unsigned>(utc.tm_mon + 1),
                static_cast<unsigned>(utc.tm_mday), static_cast<unsigned>(utc.tm_hour),
                static_cast<unsigned>(utc.tm_min), static_cast<unsigned>(utc.tm_sec));
  std::string line(stamp);
  line.append(message);
  line += "\r\n";
  return line;
}

void HelperLog::write(std::string_view message) {
  std::lock_guard lock(mutex_);
  const std::string line = stampLine(clock_(), message);
  if (toStandardError_) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  try {
    // Appended through a handle that is checked to be a plain file; past the size limit the
    // file is emptied through that handle, never deleted by name.
    appendStateFile(logFile_(), line, kMaxBytes);
  } catch (...) {
    // The log never reports its own failures.
  }
}

}  // namespace lanternwick
