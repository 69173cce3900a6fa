/*
 * Builds PowerShell scripts, runs them through the command runner and turns their text output into
 * crash evidence. Each script builder is paired with a parser that expects exactly the words, JSON
 * keys or header lines the script prints, so the two must change together. The collecting
 * coroutines join such a pair around runScript and answer a neutral value when the run throws.
 * Recent events take another path, through the event reader, with no script built here. Builders
 * and parsers keep no state and can be called on their own.
 */
#include "app/features/gaming/crash_log_service.h"

#include "app/core/text.h"
#include "app/core/tolerant_json_reader.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace lanternwick {

namespace {

// Must stay the first statement of a script: text printed before it would leave in the console's
// own code page, and names or log text beyond ASCII would arrive garbled. The $false leaves out
// the byte order mark.
constexpr const char* kCrashScriptPrelude =
    "[Console]::OutputEncoding=[System.Text.UTF8Encoding]::new($false);";

// A missing key, a JSON null or a value of another type gives the empty text, so one absent
// property does not spoil the rest of the description.
std::string crashContextText(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double crashContextNumber(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

// The value is pasted between single quotes into a script, so quotes, dollar signs, semicolons and
// the wildcards of -like must fail here. The length counts bytes. The cast comes before isalnum
// because a negative char is undefined behaviour there, and the 0x80 test keeps the locale from
// admitting further letters.
bool CrashLogService::isSafeProcessName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x80 && std::isalnum(u)) || c == ' ' || c == '.' || c == '_' || c == '-';
  });
}

// The name is inserted without escaping, so callers pass it through isSafeProcessName first.
// Windows logs an application error as event 1000 and a hang as 1002. Only the ten newest such
// events of the last five minutes are searched for the name, which may stand anywhere in the
// message.
std::string CrashLogService::exitTypeScript(const std::string& safeName) {
  return std::string(kCrashScriptPrelude) +
         "$e=Get-WinEvent -FilterHashtable @{LogName='Application';Id=1000,1002;"
         "StartTime=(Get-Date).AddMinutes(-5)} -MaxEvents 10 -ErrorAction SilentlyContinue | "
         "Where-Object { $_.Message -like '*" +
         safeName +
         "*' } | Select-Object -First 1;"
         "if($e){if($e.Id -eq 1000){'crash'}else{'hang'}}else{'clean'}";
}

// A hang counts as a crash. Empty or unexpected output reads as clean, so a script that printed
// nothing useful never reports a crash.
GameExitType CrashLogService::parseExitType(const std::string& output) {
  const std::string word = text::asciiLower(text::trimmed(output, text::kBlanksAndLineEnds));
  return word == "crash" || word == "hang" ? GameExitType::crash : GameExitType::clean;
}

// Windows gives both memory figures in kilobytes, hence the division: 16777216 / 1024 = 16384 MB.
// The property names of the printed object are the keys parseSystemContext looks up.
std::string CrashLogService::systemContextScript() {
  return std::string(kCrashScriptPrelude) +
         "$os=Get-CimInstance Win32_OperatingSystem;"
         "$cpu=Get-CimInstance Win32_Processor | Select-Object -First 1;"
         "$gpu=Get-CimInstance Win32_VideoController | Select-Object -First 1;"
         "$g=if($gpu){$gpu.Name+' (Driver: '+$gpu.DriverVersion+')'}else{'Unknown'};"
         "[pscustomobject]@{OsVersion=($os.Caption+' '+$os.Version);"
         "TotalRamMb=[math]::Round($os.TotalVisibleMemorySize/1024);"
         "AvailableRamMb=[math]::Round($os.FreePhysicalMemory/1024);"
         "CpuName=$cpu.Name;GpuDriver=$g;"
         "UptimeHours=[math]::Round(((Get-Date)-$os.LastBootUpTime).TotalHours,1)} | "
         "ConvertTo-Json -Compress";
}

SystemContext CrashLogService::parseSystemContext(const std::string& output) {
  const auto parsed = parseJsonTolerant(text::trimmed(output, text::kBlanksAndLineEnds));
  if (!parsed || !parsed->is_object()) return {};
  SystemContext context;
  context.osVersion = crashContextText(*parsed, "OsVersion");
  context.gpuDriver = crashContextText(*parsed, "GpuDriver");
  context.cpuName = crashContextText(*parsed, "CpuName");
  context.totalRamMb = static_cast<int>(std::lround(crashContextNumber(*parsed, "TotalRamMb")));
  context.availableRamMb =
      static_cast<int>(std::lround(crashContextNumber(*parsed, "AvailableRamMb")));
  // Scaling by ten around the rounding keeps one decimal: 12.34 becomes 123.4, then 123, then
  // 12.3.
  context.uptimeHours = std::round(crashContextNumber(*parsed, "UptimeHours") * 10.0) / 10.0;
  return context;
}

// The folders keep their %NAME% variables, which the script expands on the user's machine. The
// table is static, so pointers into it stay valid for the rest of the program.
const std::vector<GameLogLocation>& CrashLogService::logLocations() {
  static const std::vector<GameLogLocation> table{
      {"valorant", "%LOCALAPPDATA%\\VALORANT\\Saved\\Logs", "*.log"},
      {"fortnite", "%LOCALAPPDATA%\\FortniteGame\\Saved\\Logs", "*.log"},
      {"apex-legends", "%USERPROFILE%\\Saved Games\\Respawn\\Apex\\Logs", "*.txt"},
      {"league-of-legends", "C:\\Riot Games\\League of Legends\\Logs\\GameLogs", "*.log"},
      {"overwatch2", "%LOCALAPPDATA%\\Overwatch\\Logs", "*.log"},
      {"cs2",
       "%PROGRAMFILES(X86)%\\Steam\\steamapps\\common\\Counter-Strike Global "
       "Offensive\\game\\csgo\\logs",
       "*.log"},
      {"minecraft", "%APPDATA%\\.minecraft\\crash-reports", "crash-*.txt"},
      {"tarkov", "%LOCALAPPDATA%\\Battlestate Games\\BsgLauncher\\Logs", "*.log"},
      {"destiny2", "%APPDATA%\\Bungie\\DestinyPC\\logs", "*.log"},
      {"gta5", "%USERPROFILE%\\Documents\\Rockstar Games\\GTA V", "launcher_log.txt"},
  };
  return table;
}

// The id must match exactly, letter case included; null means that no log folder is known for the
// game.
const GameLogLocation* CrashLogService::logLocationFor(const std::string& gameId) {
  for (const auto& location : logLocations()) {
    if (gameId == location.gameId) return &location;
  }
  return nullptr;
}

// A missing folder or file prints NOTFOUND and exits with 0, which keeps "no log" apart from a
// failed run. The headers come before the marker because the parser stops looking for them there.
// The 'o' format prints the time as ISO 8601, and the 5000 matches kLogTailCharacters.
std::string CrashLogService::crashLogScript(const GameLogLocation& location) {
  // Folder and pattern come from the table above only. The file is opened for reading while the
  // game may still hold it open for writing, and read whole before its tail is cut.
  return std::string(kCrashScriptPrelude) + "$d=[Environment]::ExpandEnvironmentVariables('" +
         location.folder +
         "');"
         "if(-not (Test-Path -LiteralPath $d -PathType Container)){'NOTFOUND';exit 0};"
         "$f=Get-ChildItem -LiteralPath $d -Filter '" +
         location.filePattern +
         "' -File -ErrorAction SilentlyContinue | Sort-Object LastWriteTime -Descending | "
         "Select-Object -First 1;"
         "if(-not $f){'NOTFOUND';exit 0};"
         "$s=[System.IO.File]::Open($f.FullName,'Open','Read','ReadWrite');"
         "try{$r=New-Object System.IO.StreamReader($s);$c=$r.ReadToEnd()}finally{$s.Close()};"
         "if($c.Length -gt 5000){$c=$c.Substring($c.Length-5000)};"
         "'PATH:'+$f.FullName;'MODIFIED:'+$f.LastWriteTime.ToString('o');'CONTENT_START';$c";
}

std::optional<GameCrashLog> CrashLogService::parseCrashLog(const std::string& gameId,
                                                           const std::string& output) {
  // The whole output is compared, so a log that merely contains this word is still read.
  if (text::trimmed(output, text::kBlanksAndLineEnds) == "NOTFOUND") return std::nullopt;
  std::optional<std::string> path;
  std::optional<DateTime> modified;
  std::size_t at = 0;
  std::optional<std::size_t> contentStart;
  while (at < output.size()) {
    const std::size_t end = output.find('\n', at);
    // A last line without a line end stops at the end of the output, so the position still
    // advances and the loop ends.
    const std::size_t next = end == std::string::npos ? output.size() : end + 1;
    const std::string line = text::trimmed(output.substr(at, next - at), text::kBlanksAndLineEnds);
    at = next;
    // Stopping at the first marker keeps a log line that itself begins with "PATH:" or "MODIFIED:"
    // from replacing the real header.
    if (line == "CONTENT_START") {
      contentStart = at;
      break;
    }
    if (line.rfind("PATH:", 0) == 0) {
      path = text::trimmed(line.substr(5), text::kBlanksAndLineEnds);
    } else if (line.rfind("MODIFIED:", 0) == 0) {
      modified = parseIso8601(text::trimmed(line.substr(9), text::kBlanksAndLineEnds));
    }
  }
  // An empty log is accepted, but a missing marker, path or readable time makes the whole answer
  // none.
  if (!contentStart || !path || path->empty() || !modified) return std::nullopt;
  // QString counts UTF-16 units as PowerShell does, so both limits agree: 5000 letters "é" take
  // 10000 bytes in UTF-8 yet are not cut. Cutting the std::string could split a character.
  QString content =
      QString::fromStdString(text::trimmed(output.substr(*contentStart), text::kBlanksAndLineEnds));
  if (content.size() > kLogTailCharacters) content = content.right(kLogTailCharacters).trimmed();
  return GameCrashLog{gameId, *path, content.toStdString(), *modified};
}

// Exceptions of the runner pass through; the callers turn them into their neutral values.
QCoro::Task<DesktopCommandResult> CrashLogService::runScript(std::string script) {
  std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-Command", std::move(script)};
  auto run = runner_.run("powershell", std::move(args), kScriptTimeout);
  co_return co_await std::move(run);
}

// The exit code is not consulted: the printed word alone decides.
QCoro::Task<GameExitType> CrashLogService::detectExitType(std::string name) {
  if (!isSafeProcessName(name)) co_return GameExitType::clean;
  try {
    auto run = runScript(exitTypeScript(name));
    const DesktopCommandResult result = co_await std::move(run);
    co_return parseExitType(result.stdoutText);
  } catch (...) {
    co_return GameExitType::clean;
  }
}

QCoro::Task<SystemContext> CrashLogService::collectSystemContext() {
  try {
    auto run = runScript(systemContextScript());
    const DesktopCommandResult result = co_await std::move(run);
    if (result.exitCode != 0) co_return SystemContext{};
    co_return parseSystemContext(result.stdoutText);
  } catch (...) {
    co_return SystemContext{};
  }
}

QCoro::Task<std::optional<GameCrashLog>> CrashLogService::collectGameCrashLog(std::string gameId) {
  // The pointer may be held across the wait below because the table it points into is static.
  const GameLogLocation* location = logLocationFor(gameId);
  if (location == nullptr) co_return std::nullopt;
  try {
    auto run = runScript(crashLogScript(*location));
    const DesktopCommandResult result = co_await std::move(run);
    if (result.exitCode != 0) co_return std::nullopt;
    co_return parseCrashLog(gameId, result.stdoutText);
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::vector<EventLogEntry>> CrashLogService::collectEventLogs(int lookbackMinutes,
                                                                          int maxEntries) {
  // Both limits go to the reader unchanged.
  auto collect = events_.collect(lookbackMinutes, maxEntries);
  co_return co_await std::move(collect);
}

}  // namespace lanternwick
