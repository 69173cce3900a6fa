#pragma once

#include "app/core/clock.h"
#include "app/features/diagnostics/ecn_path_result.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

class HttpClient;

// Asks the ECN check server whether this device's connection to it negotiated ECN and whether
// its packets arrived marked. Never fails: every problem is no result.
class EcnServerCheck {
 public:
  static constexpr std::chrono::seconds kTimeout{5};

  // `address` is the build's check-server address (empty in this build: not configured).
  EcnServerCheck(std::shared_ptr<HttpClient> http, const Clock& clock, std::string address);
  virtual ~EcnServerCheck() = default;

  bool configured() const { return url_.has_value(); }
  virtual QCoro::Task<std::optional<EcnServerResult>> run();

  // The address when it can be used: https, or http on localhost or 127.0.0.1 only.
  static std::optional<QUrl> configuredUrl(const std::string& address);

 private:
  std::shared_ptr<HttpClient> http_;
  const Clock& clock_;
  std::optional<QUrl> url_;
};

}  // namespace lanternwick
