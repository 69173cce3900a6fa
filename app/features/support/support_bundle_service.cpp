/*
 * Gathers facts about the program and the machine into one redacted JSON text and saves it as a
 * time-stamped file. `write` reads the clock once, has `content` build the text and `stampFor` the
 * name part, then hands both to a worker and resumes when the worker reports back. `content`
 * itself touches no file and takes its time as a parameter, so its shape can be checked without a
 * disk.
 */
#include "app/features/support/support_bundle_service.h"

#include "app/core/atomic_file_writer.h"
#include "app/core/date_time.h"
#include "app/core/path_text.h"
#include "app/core/private_folder.h"
#include "app/core/worker_pool.h"

#include <QCoroFuture>
#include <QLocale>
#include <QSysInfo>
#include <QThread>

#include <system_error>

namespace lanternwick {
namespace {

using Json = nlohmann::ordered_json;

// The six members a bundle keeps of one timeline record, whatever else the record carries.
Json bundleOperation(const Json& event) {
  // The six keys are present even when the record lacks them: a record holding just "type" gives
  // that value and five nulls, and a record that is not an object gives six nulls.
  Json out = Json::object();
  for (const char* key :
       {"type", "result", "startedAt", "durationMs", "errorCode", "errorMessage"}) {
    const auto found = event.is_object() ? event.find(key) : event.end();
    out[key] = (event.is_object() && found != event.end()) ? *found : Json(nullptr);
  }
  return out;
}

}  // namespace

SupportPlatformFacts SupportPlatformFacts::ofThisMachine() {
  SupportPlatformFacts facts;
  facts.osVersion = QSysInfo::productVersion().toStdString();
  facts.locale = QLocale::system().name().toStdString();
  facts.processors = QThread::idealThreadCount();
  return facts;
}

// Leaves `clock_` null, which `write` dereferences, so an object built this way has to override
// `write`.
SupportBundleService::SupportBundleService() = default;

// The clock is kept as a pointer, not copied, so it must outlive the service.
SupportBundleService::SupportBundleService(std::filesystem::path supportFolder,
                                           TelemetryRedactor redactor, const Clock& clock,
                                           SupportPlatformFacts platform)
    : folder_(std::move(supportFolder)),
      redactor_(std::move(redactor)),
      clock_(&clock),
      platform_(std::move(platform)) {}

std::string SupportBundleService::stampFor(std::chrono::system_clock::time_point now) {
  std::string text = formatIso8601(DateTime::utc(now));
  for (char& c : text)
    if (c == ':' || c == '.') c = '-';
  // Six "-"-separated pieces: date (3), hour, minute, seconds with their fraction.
  int pieces = 0;
  // A text such as 2026-12-13T15-12-50-123Z holds five dashes, so the count stays below six and
  // the whole text is returned; a sixth dash would cut off what follows it.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-' && ++pieces == 6) return text.substr(0, i);
  }
  return text;
}

std::string SupportBundleService::content(const SupportBundleRequest& request,
                                          std::chrono::system_clock::time_point now) const {
  Json app = Json::object();
  app["version"] = request.version;
  app["buildNumber"] = request.buildNumber;
  app["architecture"] = "x64";
  app["systemWritesEnabled"] = true;
  app["diagnosticsEnabled"] = request.diagnosticsEnabled;
  // A bundle never identifies the installation.
  app["installationId"] = nullptr;

  Json platform = Json::object();
  platform["operatingSystem"] = "windows";
  platform["version"] = platform_.osVersion;
  platform["locale"] = platform_.locale;
  platform["numberOfProcessors"] = platform_.processors;

  Json operations = Json::array();
  if (request.operations.is_array()) {
    for (const Json& event : request.operations) {
      // Keeps the first `kMaxOperations` records in the caller's order: of 150 records, the last
      // 50 are dropped before they are redacted.
      if (operations.size() == kMaxOperations) break;
      operations.push_back(redactor_.redactValue(bundleOperation(event)));
    }
  }
  Json results = Json::array();
  if (request.recentResults.is_array()) {
    for (const Json& result : request.recentResults) {
      if (results.size() == kMaxResults) break;
      results.push_back(redactor_.redactValue(result));
    }
  }

  Json bundle = Json::object();
  bundle["generatedAt"] = formatIso8601(DateTime::utc(now));
  bundle["schema"] = 1;
  bundle["app"] = std::move(app);
  bundle["platform"] = std::move(platform);
  bundle["lastError"] = redactor_.redact(request.lastError);
  bundle["settings"] = redactor_.redactValue(request.settings);
  bundle["operations"] = std::move(operations);
  bundle["recentResults"] = std::move(results);
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw and lose the whole bundle over one bad string.
  return bundle.dump(2, ' ', false, Json::error_handler_t::replace);
}

QCoro::Task<SupportBundle> SupportBundleService::write(SupportBundleRequest request) {
  // One reading serves both the "generatedAt" member and the file name, so the two agree.
  const auto now = clock_->now();
  std::string text = content(request, now);
  const std::filesystem::path folder = folder_;
  const std::filesystem::path path = folder / ("lanternwick-support-" + stampFor(now) + ".json");
  // The flush runs on a worker so the window never waits on the disk.
  auto writing = runOnWorker([folder, path, text = std::move(text)]() -> std::string {
    // The worker reports by text: empty means success, anything else is the reason. The folder
    // comes first because the file is written inside it.
    if (std::string reason = ensurePrivateFolder(folder); !reason.empty()) return reason;
    const FileWriteOutcome outcome = writeFileAtomically(path, text);
    return outcome.ok ? std::string() : (outcome.error.empty() ? "unknown error" : outcome.error);
  });
  const std::string failure = co_await std::move(writing);
  if (!failure.empty())
    throw SupportBundleException("Could not write the support bundle: " + failure);
  // Asks for the size just to confirm that the file can be found under its final path before that
  // path is handed out.
  std::error_code error;
  static_cast<void>(std::filesystem::file_size(path, error));
  if (error)
    throw std::filesystem::filesystem_error("Could not read the support bundle", path, error);
  co_return SupportBundle{pathToUtf8(path)};
}

}  // namespace lanternwick
