/*
 * Turns incidents and path runs into JSON and posts them to the account backend, answering true
 * only for a 200. An incident is built and dumped where the task runs, a path run on a worker;
 * both then go through postBytes, which loads the identity and sends. mayPost guards each stage,
 * so consent withdrawn while a body is being built still stops the request. The service must
 * outlive its tasks, which read its members after they resume.
 */
#include "app/features/account/remote_window_upload_service.h"

#include "app/core/worker_pool.h"
#include "app/features/account/account_request.h"
#include "app/features/identity/backend_request_headers.h"
#include "app/features/monitoring/monitor_models.h"
#include "app/features/path_monitor/path_monitor_controller.h"
#include "app/net/http_client.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QString>
#include <QUrl>

#include <cmath>

namespace lanternwick {

using Json = nlohmann::ordered_json;

RemoteWindowUploadService::RemoteWindowUploadService() = default;

// The trailing slash is taken off because postBytes joins base and path by plain concatenation.
RemoteWindowUploadService::RemoteWindowUploadService(
    std::string baseUrl, std::shared_ptr<DesktopBillingIdentityStore> identity, std::string appKey,
    std::function<bool()> sharingAllowed, std::chrono::milliseconds timeout)
    : baseUrl_(backend_request::withoutTrailingSlash(std::move(baseUrl))),
      identity_(std::move(identity)),
      appKey_(std::move(appKey)),
      sharingAllowed_(std::move(sharingAllowed)),
      timeout_(timeout),
      client_(std::make_unique<HttpClient>()) {}

RemoteWindowUploadService::~RemoteWindowUploadService() = default;

Json RemoteWindowUploadService::incidentPayload(const Incident& incident,
                                                const std::optional<std::string>& primaryCause) {
  Json payload = Json::object();
  payload["id"] = incident.id;
  payload["startedAt"] = formatIso8601(incident.startedAt.toUtc());
  // An incident still open sends an explicit null, so the key is there either way.
  payload["endedAt"] = incident.endedAt ? Json(formatIso8601(incident.endedAt->toUtc())) : Json();
  Json kinds = Json::array();
  for (const auto kind : incident.kinds) kinds.push_back(monitorAlertKindName(kind));
  payload["kinds"] = std::move(kinds);
  payload["truncated"] = incident.truncated;
  // Counts every sample, also those whose figures are passed over for "worst" below.
  payload["sampleCount"] = incident.samplesDuring.size();
  if (incident.baseline) {
    // These figures are not filtered as the samples are; a NaN or infinity among them is written
    // as null when the body is dumped.
    payload["baseline"] = Json{{"idleLatencyMs", incident.baseline->idleLatencyMs},
                               {"loadedIncreaseMs", incident.baseline->latencyIncreaseMs},
                               {"downloadMbps", incident.baseline->downloadMbps},
                               {"packetLossPercent", incident.baseline->packetLossPercent}};
  } else {
    payload["baseline"] = nullptr;
  }
  // Only finite, non-negative values count.
  std::optional<double> worstIdle, worstDownload;
  // Worst means the highest idle latency and the lowest download, each found on its own, so the
  // two may come from different samples. Idle values 20, NaN, 35 with downloads 90, -1, 40 give 35
  // and 40. A NaN let in first would stay, since every comparison with it is false.
  for (const auto& result : incident.samplesDuring) {
    const double idle = result.idleBaselineMs;
    if (std::isfinite(idle) && idle >= 0 && (!worstIdle || idle > *worstIdle)) worstIdle = idle;
    const double down = result.downloadMbps;
    if (std::isfinite(down) && down >= 0 && (!worstDownload || down < *worstDownload))
      worstDownload = down;
  }
  // A figure with no usable sample is left out of the object; with neither, "worst" is null.
  if (worstIdle || worstDownload) {
    Json worst = Json::object();
    if (worstIdle) worst["idleLatencyMs"] = *worstIdle;
    if (worstDownload) worst["downloadMbps"] = *worstDownload;
    payload["worst"] = std::move(worst);
  } else {
    payload["worst"] = nullptr;
  }
  payload["primaryCause"] = primaryCause ? Json(*primaryCause) : Json();
  return payload;
}

QCoro::Task<bool> RemoteWindowUploadService::uploadIncident(
    Incident incident, std::optional<std::string> primaryCause) {
  Json body = Json::object();
  body["incident"] = incidentPayload(incident, primaryCause);
  auto posting = post(kIncidentPath, std::move(body));
  co_return co_await std::move(posting);
}

Json RemoteWindowUploadService::pathRunPayload(const PathRun& run) {
  return pathRunUploadSummary(run);
}

QCoro::Task<bool> RemoteWindowUploadService::uploadPathRun(PathRun run) {
  // Asked before the run is moved to a worker, so that no report is built that may not be sent.
  if (!mayPost()) co_return false;
  // A day-long run's report is megabytes of JSON, sent once a minute while it runs: built on a
  // worker, so the window keeps drawing.
  auto building = runOnWorker([run = std::move(run)] {
    // Runs off the calling thread and touches only the run it owns, no member of the service.
    Json body = Json::object();
    body["run"] = pathRunPayload(run);
    // Invalid UTF-8 in a string is replaced; the strict handler would throw, and this runs outside
    // the try block of postBytes.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
  });
  QByteArray bytes = co_await std::move(building);
  auto posting = postBytes(kPathRunPath, std::move(bytes));
  co_return co_await std::move(posting);
}

bool RemoteWindowUploadService::mayPost() const {
  // The order matters: calling an empty std::function throws, so it is tested before it is called.
  // Without a callback nothing is posted.
  return isConfigured() && client_ && identity_ && sharingAllowed_ && sharingAllowed_();
}

QCoro::Task<bool> RemoteWindowUploadService::post(std::string path, Json body) {
  if (!mayPost()) co_return false;
  auto posting = postBytes(std::move(path), QByteArray::fromStdString(body.dump(
                                                -1, ' ', false, Json::error_handler_t::replace)));
  co_return co_await std::move(posting);
}

QCoro::Task<bool> RemoteWindowUploadService::postBytes(std::string path, QByteArray body) {
  // The last check before the identity is loaded, which may create one; for a path run, time has
  // passed on the worker since the first check.
  if (!mayPost()) co_return false;
  try {
    auto loading = identity_->loadOrCreate();
    const DesktopBillingIdentity identity = co_await std::move(loading);
    HttpRequest request =
        accountPostRequest(baseUrl_ + path, identity, appKey_, std::move(body), timeout_);
    auto sending = client_->send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    if (response.statusCode != 200) co_return false;
    // Set on a 200 only, so a failed upload keeps the time of the last good one.
    lastSuccess_ = DateTime::local(std::chrono::system_clock::now());
    co_return true;
  } catch (...) {
    // Failures to load the identity or to send end here as a plain false, with no reason passed on
    // and no second try.
    co_return false;
  }
}

}  // namespace lanternwick
