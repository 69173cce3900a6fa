/*
 * Gives the AI Doctor tests a fixed identity, a predictable test result and a chat service wired
 * to a loopback server. A test passes its request handler to the backend, which starts the server
 * first and builds the service from its port.
 */
#pragma once

#include "app/features/ai_doctor/diagnostic_chat_service.h"
#include "app/features/identity/desktop_billing_identity_store.h"
#include "tests/support/loopback_http_server.h"

#include <chrono>
#include <memory>
#include <string>

namespace lanternwick::test {

class DoctorIdentityStore final : public DesktopBillingIdentityStore {
 public:
  QCoro::Task<DesktopBillingIdentity> loadOrCreate() override {
    ++loads;
    co_return DesktopBillingIdentity("11111111-2222-4333-8444-555555555555", "secret-token");
  }
  int loads = 0;
};

// A result on network `fingerprint`, `minutes` after a fixed start.
inline ConnectionTestResult doctorResult(int minutes,
                                         std::optional<std::string> fingerprint = "home") {
  using namespace std::chrono;
  ConnectionTestResult r;
  // Zero minutes is 2026-03-14 09:00 UTC and 5 is 09:05, so larger arguments give newer results.
  r.timestamp = DateTime::utc(sys_days(year{2026} / 3 / 14) + 9h + std::chrono::minutes(minutes));
  r.platform = "linux";
  r.downloadMbps = 250.04;
  r.uploadMbps = 20.0;
  r.idleLatencyMs = 12.5;
  r.idleBaselineMs = 11.0;
  r.loadedLatencyDownMs = 60.4;
  r.loadedLatencyUpMs = 31.0;
  r.jitterMs = 1.25;
  r.packetLossPercent = 0.0;
  r.context.networkFingerprint = std::move(fingerprint);
  return r;
}

// A chat service against a loopback stub of the backend.
struct DoctorBackend {
  explicit DoctorBackend(LoopbackHttpServer::Handler handler)
      : server(std::move(handler)),
        identity(std::make_shared<DoctorIdentityStore>()),
        service("http://127.0.0.1:" + std::to_string(server.port()) + "/", identity, "app-key-1") {}
  // Members are initialised in this order, and `service` needs the port and the identity, so it
  // has to stay last.
  LoopbackHttpServer server;
  std::shared_ptr<DoctorIdentityStore> identity;
  DiagnosticChatService service;
};

}  // namespace lanternwick::test
