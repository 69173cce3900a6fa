/*
 * Fits the concrete upload and city averages services to the port interfaces, with no state or
 * decisions of its own. The uploader shares its service with other holders, so listeners and
 * status are those of that one service. The city source owns its service outright and builds it
 * from the backend's base address.
 */
#pragma once

#include "app/features/result_sync/result_upload_service.h"
#include "app/records/result_sync_ports.h"

#include <memory>
#include <string>

namespace lanternwick {

// The result upload and city averages services behind the ports the controller uses.
class ResultUploadServiceUploader final : public ports::ResultUploader {
 public:
  // The service must not be null: status() and the other methods dereference it without a check.
  explicit ResultUploadServiceUploader(std::shared_ptr<ResultUploadService> service)
      : service_(std::move(service)) {}
  QCoro::Task<void> upload(ConnectionTestResult result) override;
  QCoro::Task<void> retry() override;
  ResultSyncStatus status() const override { return service_->status(); }
  std::optional<DateTime> lastUploadTimestamp() const override {
    return service_->lastUploadTimestamp();
  }
  int addStatusListener(StatusListener listener) override {
    return service_->addStatusListener(std::move(listener));
  }
  void removeStatusListener(int handle) override { service_->removeStatusListener(handle); }

 private:
  std::shared_ptr<ResultUploadService> service_;
};

class CityStatsServiceSource final : public ports::CityStatsSource {
 public:
  explicit CityStatsServiceSource(std::string backendBaseUrl)
      : service_(std::move(backendBaseUrl)) {}
  QCoro::Task<CityStatsSnapshot> fetch(std::string city,
                                       std::optional<std::string> country) override {
    // The service's own task is handed back as it is, so its exceptions reach whoever awaits it.
    return service_.fetch(std::move(city), std::move(country));
  }

 private:
  CityStatsService service_;
};

}  // namespace lanternwick
