#pragma once

#include "app/features/connection_test/connection_test_ports.h"
#include "app/features/connection_test/connection_test_service.h"
#include "app/features/network_awareness/link_detail_reader.h"
#include "app/features/network_awareness/network_identity_service.h"
#include "app/features/result_sync/result_sync_adapters.h"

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
  std::int64_t lastRunBytes() const override { return service_->lastRunBytes(); }

  ConnectionTestService& service() { return *service_; }

 private:
  std::unique_ptr<LinkDetailReader> linkReader_;
  std::unique_ptr<NetworkIdentityService> identity_;
  std::unique_ptr<ConnectionTestService> service_;
  std::optional<quint64> listenerId_;
};

}  // namespace lanternwick
