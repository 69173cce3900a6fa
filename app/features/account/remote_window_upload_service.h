#pragma once

#include "app/core/date_time.h"
#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/features/monitoring/incident_models.h"
#include "app/features/path_monitor/path_run.h"

#include <QByteArray>
#include <QCoroTask>

#include "app/core/json.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

class HttpClient;

// Copies each closed monitoring incident and each path-monitor run to the user's account so they
// can be seen from the web.
// Fire and forget: the caller learns true or false, nothing is retried. Nothing is sent while the
// user's sharing choice (the one result uploads follow) is off.
class RemoteWindowUploadService {
 public:
  static constexpr const char* kIncidentPath = "/api/desktop/incident";
  static constexpr const char* kPathRunPath = "/api/desktop/path-run";

  RemoteWindowUploadService(std::string baseUrl,
                            std::shared_ptr<DesktopBillingIdentityStore> identity,
                            std::string appKey, std::function<bool()> sharingAllowed,
                            std::chrono::milliseconds timeout = std::chrono::seconds(15));
  virtual ~RemoteWindowUploadService();
  RemoteWindowUploadService(const RemoteWindowUploadService&) = delete;
  RemoteWindowUploadService& operator=(const RemoteWindowUploadService&) = delete;

  bool isConfigured() const { return !baseUrl_.empty(); }
  const std::optional<DateTime>& lastSuccessfulUpload() const { return lastSuccess_; }

  // True only for a 200 reply; every failure is false.
  virtual QCoro::Task<bool> uploadIncident(Incident incident,
                                           std::optional<std::string> primaryCause);
  virtual QCoro::Task<bool> uploadPathRun(PathRun run);

  static nlohmann::ordered_json incidentPayload(const Incident& incident,
                                                const std::optional<std::string>& primaryCause);
  // The run's figures; private hop addresses are left out (null).
  static nlohmann::ordered_json pathRunPayload(const PathRun& run);

 protected:
  // For stand-ins in tests.
  RemoteWindowUploadService();

 private:
  bool mayPost() const;
  QCoro::Task<bool> post(std::string path, nlohmann::ordered_json body);
  QCoro::Task<bool> postBytes(std::string path, QByteArray body);

  std::string baseUrl_;
  std::shared_ptr<DesktopBillingIdentityStore> identity_;
  std::string appKey_;
  std::function<bool()> sharingAllowed_;
  std::chrono::milliseconds timeout_{15'000};
  std::unique_ptr<HttpClient> client_;
  std::optional<DateTime> lastSuccess_;
};

}  // namespace lanternwick
