/*
 * Fits the concrete connection test, upload and city average services to the ports the controller
 * depends on. The adapters mostly forward, and they differ in ownership: the test runner owns its
 * service and readers, the uploader shares its service with others, and the city source holds its
 * service by value.
 */
#pragma once

#include "app/services/connection_test_service.h"
#include "app/services/network_intelligence/link_detail_reader.h"
#include "app/services/network_intelligence/network_identity_service.h"
#include "app/services/result_upload_service.h"
#include "app/state/ports/connection_test_ports.h"

#include <memory>

namespace lanternwick {

// The connection test service with the two readers that complete each result's context: the
// link details (15 s per command) and the network identity.
class ConnectionTestServiceRunner final : public ports::ConnectionTestRunner {
 public:
  ConnectionTestServiceRunner(ConnectionTestServiceOptions options, DesktopCommandRunner& runner);
  ~ConnectionTestServiceRunner() override;

  QCoro::Task<ConnectionTestResult> run(ConnectionTestConfig config) override;
  void setProgressListener(ProgressListener listener) override;
  // Dereferences the service directly, so service_ must be set before this or service() is called.
  std::int64_t lastRunBytes() const override { return service_->lastRunBytes(); }

  ConnectionTestService& service() { return *service_; }

 private:
  // The order of these members matters: they are destroyed in reverse, so the service goes first
  // and the two readers outlive it.
  std::unique_ptr<LinkDetailReader> linkReader_;
  std::unique_ptr<NetworkIdentityService> identity_;
  std::unique_ptr<ConnectionTestService> service_;
  // Empty while no listener id is held, which keeps that state apart from an id of 0.
  std::optional<quint64> listenerId_;
};

class ResultUploadServiceUploader final : public ports::ResultUploader {
 public:
  // The service must not be null, since status() and the listener methods use it without a check.
  explicit ResultUploadServiceUploader(std::shared_ptr<ResultUploadService> service)
      : service_(std::move(service)) {}
  QCoro::Task<void> upload(ConnectionTestResult result) override;
  QCoro::Task<void> retry() override;
  ResultSyncStatus status() const override { return service_->status(); }
  std::optional<DateTime> lastUploadTimestamp() const override {
    return service_->lastUploadTimestamp();
  }
  // The handle is the service's own, so removeStatusListener() can pass it back unchanged.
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
  // Both arguments are taken by value and moved on, so the caller's strings need not outlive the
  // call.
  QCoro::Task<CityStatsSnapshot> fetch(std::string city,
                                       std::optional<std::string> country) override {
    return service_.fetch(std::move(city), std::move(country));
  }

 private:
  CityStatsService service_;
};

}  // namespace lanternwick
