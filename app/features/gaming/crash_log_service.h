#pragma once

#include "app/features/gaming/crash_analysis_models.h"
#include "app/features/monitoring/windows_event_log_reader.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// Where a game leaves its log files: a folder with environment variables and a file pattern.
struct GameLogLocation {
  const char* gameId;
  const char* folder;
  const char* filePattern;
};

// The evidence of a game's crash, read through PowerShell: whether the game's process ended in
// an application error or hang, the newest log file of the game, the recent Critical and Error
// events and a short description of the computer. Every read has a time-out; nothing here fails:
// each operation answers its neutral value instead (clean, none, no entries, nothing known).
class CrashLogService {
 public:
  static constexpr std::chrono::seconds kScriptTimeout{30};
  static constexpr int kLogTailCharacters = 5000;

  CrashLogService(DesktopCommandRunner& runner, WindowsEventLogReader& events)
      : runner_(runner), events_(events) {}
  virtual ~CrashLogService() = default;

  // `name` is a process name or a game id; one that fails `isSafeProcessName` is never run.
  virtual QCoro::Task<GameExitType> detectExitType(std::string name);
  virtual QCoro::Task<SystemContext> collectSystemContext();
  virtual QCoro::Task<std::optional<GameCrashLog>> collectGameCrashLog(std::string gameId);
  virtual QCoro::Task<std::vector<EventLogEntry>> collectEventLogs(int lookbackMinutes = 30,
                                                                   int maxEntries = 20);

  // 1 to 64 letters, digits, blanks, dots, underscores or hyphens: nothing a script could read
  // as its own syntax.
  static bool isSafeProcessName(const std::string& name);
  static std::string exitTypeScript(const std::string& safeName);
  static GameExitType parseExitType(const std::string& output);
  static std::string systemContextScript();
  // None known unless the output is one JSON object; then every field is set.
  static SystemContext parseSystemContext(const std::string& output);
  static const std::vector<GameLogLocation>& logLocations();
  static const GameLogLocation* logLocationFor(const std::string& gameId);
  static std::string crashLogScript(const GameLogLocation& location);
  // The script's answer: its own "NOTFOUND" line, or the header lines, "CONTENT_START" and the
  // file's text as it is (whatever that text holds).
  static std::optional<GameCrashLog> parseCrashLog(const std::string& gameId,
                                                   const std::string& output);

 private:
  QCoro::Task<DesktopCommandResult> runScript(std::string script);

  DesktopCommandRunner& runner_;
  WindowsEventLogReader& events_;
};

}  // namespace lanternwick
