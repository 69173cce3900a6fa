/*
 * Asks PowerShell for recent Critical and Error events and turns its JSON into entries. collect
 * builds the script, waits for the run and hands the output to parse, together with the clock's
 * time for entries whose own time is unreadable. The limits on count and message length are
 * applied in the script and once more on this side, so a change to either belongs in both places.
 * A failed run ends as an empty list, which a caller cannot tell from a quiet log.
 */
#include "app/features/monitoring/windows_event_log_reader.h"

#include "app/core/tolerant_json_reader.h"

#include <QString>

#include <algorithm>

namespace lanternwick {

namespace {

// A missing key, a null and a value of another type all come out as an empty text, which parse
// then drops, replaces or keeps, depending on the field.
std::string eventLogText(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The first `limit` characters (UTF-16 units, as Windows counts them) of the text.
std::string eventLogCut(const std::string& text, std::size_t limit) {
  const QString wide = QString::fromStdString(text);
  // Compares UTF-16 units, not bytes: 1500 two-byte letters take 3000 bytes but pass a limit of
  // 2000 uncut.
  if (static_cast<std::size_t>(wide.size()) <= limit) return text;
  return wide.left(static_cast<qsizetype>(limit)).toStdString();
}

}  // namespace

std::string WindowsEventLogReader::script(int lookbackMinutes, int maxEntries) {
  // Both numbers are this program's own; nothing from outside is placed into the script.
  const std::string minutes = std::to_string(std::max(1, lookbackMinutes));
  // Used twice in the script. -MaxEvents applies to each log, so a count of 20 can gather 40
  // events; they are then sorted together and the 20 newest kept. Get-WinEvent also reports an
  // error when nothing matches, which SilentlyContinue keeps quiet.
  const std::string count = std::to_string(std::max(1, maxEntries));
  return "[Console]::OutputEncoding=[System.Text.UTF8Encoding]::new($false);"
         "$start=(Get-Date).AddMinutes(-" +
         minutes +
         ");"
         "$all=@();"
         "foreach($log in @('Application','System')){"
         "$all+=@(Get-WinEvent -FilterHashtable @{LogName=$log;Level=1,2;StartTime=$start} "
         "-MaxEvents " +
         count +
         " -ErrorAction SilentlyContinue)};"
         "$all | Sort-Object TimeCreated -Descending | Select-Object -First " +
         count +
         " | ForEach-Object {"
         "$m=if($_.Message){[string]$_.Message}else{''};"
         "if($m.Length -gt 2000){$m=$m.Substring(0,2000)};"
         "[pscustomobject]@{Source=$_.ProviderName;EventId=$_.Id;Level=$_.LevelDisplayName;"
         "Timestamp=$_.TimeCreated.ToString('o');Message=$m}"
         "} | ConvertTo-Json -Compress -Depth 3";
}

std::vector<EventLogEntry> WindowsEventLogReader::parse(const std::string& output,
                                                        const DateTime& now) {
  std::vector<EventLogEntry> entries;
  const auto parsed = parseJsonTolerant(output);
  if (!parsed) return entries;
  // ConvertTo-Json writes a single piped event as a bare object; wrapping it lets one loop serve
  // both shapes.
  const Json list = parsed->is_array() ? *parsed : Json::array({*parsed});
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    EventLogEntry entry;
    entry.source = eventLogText(element, "Source");
    if (entry.source.empty()) continue;
    const auto id = element.find("EventId");
    if (id != element.end() && id->is_number_integer()) entry.eventId = id->get<int>();
    entry.level = eventLogText(element, "Level");
    if (entry.level.empty()) entry.level = "Error";
    const auto at = parseIso8601(eventLogText(element, "Timestamp"));
    entry.timestamp = at ? *at : now;
    entry.message = eventLogCut(eventLogText(element, "Message"), kMessageLimit);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The task uses the runner and the clock by reference after it resumes, so both, and this reader,
// must outlive it.
QCoro::Task<std::vector<EventLogEntry>> WindowsEventLogReader::collect(int lookbackMinutes,
                                                                       int maxEntries) {
  try {
    std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-Command",
                                  script(lookbackMinutes, maxEntries)};
    auto run = runner_.run("powershell", std::move(args), kTimeout);
    const DesktopCommandResult result = co_await std::move(run);
    if (result.exitCode != 0) co_return std::vector<EventLogEntry>{};
    auto entries = parse(result.stdoutText, DateTime::local(clock_.now()));
    // Cuts from the end, which drops the oldest entries as the script sorts newest first. The
    // floor is 0 here but 1 in the script: with maxEntries 0, one event is asked for and then
    // removed.
    if (entries.size() > static_cast<std::size_t>(std::max(0, maxEntries))) {
      entries.resize(static_cast<std::size_t>(std::max(0, maxEntries)));
    }
    co_return entries;
  } catch (...) {
    co_return std::vector<EventLogEntry>{};
  }
}

}  // namespace lanternwick
