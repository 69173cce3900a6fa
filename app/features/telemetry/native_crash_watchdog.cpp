#include "app/features/telemetry/native_crash_watchdog.h"

#include "app/core/json_salvage.h"
#include "app/core/path_text.h"
#include "app/core/text.h"
#include "app/platform/build_info.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <system_error>

namespace lanternwick {
namespace {

constexpr std::size_t kMarkerFileCap = 64 * 1024;

// A member in its text form: texts as they are, other values as JSON; none when missing or null.
std::optional<std::string> textForm(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

QCoro::Task<void> nameQuietly(NativeCrashWatchdog::MarkerNamer namer, std::string path) {
  try {
    if (namer) co_await namer(std::move(path));
  } catch (...) {
    // The main program may not be listening; the marker works without it.
  }
}

}  // namespace

WindowsFaultDetail parseWindowsFaultMessage(const std::string& output) {
  if (text::trimmed(output, text::kBlanksAndLineEnds).empty())
    return {"no_event", std::nullopt, std::nullopt};
  static const QRegularExpression modulePattern(
      QStringLiteral("Faulting module name:\\s*([^\\s,]+)"));
  static const QRegularExpression codePattern(
      QStringLiteral("Exception code:\\s*(0x[0-9a-fA-F]+)"));
  const QString text = QString::fromStdString(output);
  WindowsFaultDetail detail;
  if (const auto match = modulePattern.match(text); match.hasMatch()) {
    detail.faultingModule = match.captured(1).toStdString();
  }
  if (const auto match = codePattern.match(text); match.hasMatch()) {
    detail.exceptionCode = match.captured(1).toStdString();
  }
  detail.faultLookup = detail.faultingModule || detail.exceptionCode ? "matched" : "unparsed";
  return detail;
}

NativeCrashWatchdog::NativeCrashWatchdog(std::filesystem::path appSupportDirectory,
                                         DesktopCommandRunner& runner, MarkerNamer nameMarker,
                                         const Clock& clock, FaultLookup lookup, FileOps& fileOps)
    : marker_(std::move(appSupportDirectory) / kMarkerFileName, {}, kMarkerFileCap, fileOps),
      runner_(runner),
      nameMarker_(std::move(nameMarker)),
      clock_(clock),
      lookup_(std::move(lookup)) {
  if (!lookup_) {
    DesktopCommandRunner* r = &runner_;
    lookup_ = [r](DateTime heartbeatAt) { return eventLogFaultLookup(*r, heartbeatAt); };
  }
  heartbeatTimer_.setInterval(
      std::chrono::duration_cast<std::chrono::milliseconds>(kHeartbeatInterval));
  QObject::connect(&heartbeatTimer_, &QTimer::timeout, [this] { auto beat = heartbeat(); });
}

void NativeCrashWatchdog::writeMarker() {
  if (ended_) return;
  try {
    const auto now = clock_.now();
    if (!sessionStart_) sessionStart_ = now;
    Json marker = Json::object();
    marker["pid"] = QCoreApplication::applicationPid();
    marker["startedAt"] = formatLocalIso8601(*sessionStart_);
    marker["heartbeatAt"] = formatLocalIso8601(now);
    marker["appVersion"] = BuildInfo::version();
    marker["buildNumber"] = BuildInfo::buildNumber();
    marker["activity"] = activity_;
    // In place before the call returns: a crash of the process from here on leaves it for the
    // next start. The wait for the device (a power cut) is a worker's, not the UI thread's.
    if (marker_.writeBlocking(marker.dump(), Durability::later)) marker_.startFlush();
  } catch (...) {
  }
}

QCoro::Task<void> NativeCrashWatchdog::begin() {
  ended_ = false;
  activity_ = "starting";
  writeMarker();
  // Not awaited: an unanswered naming call must not hold up start-up.
  auto naming = nameQuietly(nameMarker_, pathToUtf8(markerPath()));
  co_return;
}

QCoro::Task<void> NativeCrashWatchdog::heartbeat() {
  activity_ = "running";
  writeMarker();
  co_return;
}

QCoro::Task<void> NativeCrashWatchdog::end() {
  ended_ = true;
  std::error_code ignored;
  std::filesystem::remove(markerPath(), ignored);
  co_return;
}

void NativeCrashWatchdog::startHeartbeat() {
  auto beat = heartbeat();
  heartbeatTimer_.start();
}

void NativeCrashWatchdog::stopHeartbeat() {
  heartbeatTimer_.stop();
}

QCoro::Task<std::optional<UncleanShutdown>> NativeCrashWatchdog::takePreviousCrash() {
  const auto bytes = marker_.readBytes();
  // Nothing there, or something that is not a file of ours (a link or folder stays as it is).
  if (!bytes) {
    if (bytes.failure() == ReadFailure::tooLarge) marker_.keepAside();
    co_return std::nullopt;
  }
  const auto whole = parseJsonTolerant(*bytes);
  const bool damaged = !whole || !whole->is_object();
  // What a cut marker still says: its start time is enough to know the run did not end.
  const auto json = damaged ? salvageJsonObject(*bytes) : whole;
  std::optional<UncleanShutdown> result;
  try {
    const auto startedText = json ? textForm(*json, "startedAt") : std::nullopt;
    const auto startedAt = startedText ? parseIso8601(*startedText) : std::nullopt;
    if (startedAt) {
      const auto heartbeatText = textForm(*json, "heartbeatAt");
      auto heartbeatAt = heartbeatText ? parseIso8601(*heartbeatText) : std::nullopt;
      if (!heartbeatAt) heartbeatAt = startedAt;
      UncleanShutdown shutdown;
      shutdown.startedAt = *startedAt;
      shutdown.heartbeatAt = *heartbeatAt;
      shutdown.previousVersion = textForm(*json, "appVersion").value_or("unknown");
      shutdown.previousBuild = textForm(*json, "buildNumber").value_or("unknown");
      shutdown.lastActivity = textForm(*json, "activity").value_or("unknown");
      auto lookup = lookup_(*heartbeatAt);
      shutdown.windowsFault = co_await std::move(lookup);
      result = std::move(shutdown);
    }
  } catch (...) {
    result.reset();
  }
  // A marker this version did not write whole, or one that said nothing usable, is kept aside
  // rather than lost; a whole one has been told and goes.
  if (damaged || !result) {
    marker_.keepAside();
  } else {
    std::error_code ignored;
    std::filesystem::remove(markerPath(), ignored);
  }
  co_return result;
}

QCoro::Task<WindowsFaultDetail> eventLogFaultLookup(DesktopCommandRunner& runner,
                                                    DateTime heartbeatAt) {
  // The event-log times are local; so are the marker's.
  const auto since = heartbeatAt.instant - std::chrono::seconds(120);
  const std::string start = formatIso8601(DateTime{since, false});
  const std::string script =
      "Get-WinEvent -FilterHashtable @{LogName='Application';ProviderName='Application "
      "Error';StartTime='" +
      start +
      "'} -MaxEvents 200 -ErrorAction SilentlyContinue | Where-Object { $_.Message -like "
      "'*lanternwick*' } | Select-Object -First 1 -ExpandProperty Message";
  std::string output;
  bool ran = false;
  try {
    std::vector<std::string> arguments{"-NoProfile", "-Command", script};
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        NativeCrashWatchdog::kFaultLookupTimeout);
    const auto result = co_await runner.run("powershell", std::move(arguments), timeout);
    output = result.stdoutText;
    ran = true;
  } catch (...) {
  }
  if (!ran) co_return WindowsFaultDetail{"failed", std::nullopt, std::nullopt};
  co_return parseWindowsFaultMessage(output);
}

}  // namespace lanternwick
