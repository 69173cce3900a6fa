#pragma once

#include "app/core/clock.h"
#include "app/features/gaming/crash_analysis_models.h"
#include "app/features/telemetry/telemetry_redactor.h"
#include "app/net/http_client.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace lanternwick {

enum class CrashAnalysisFailure { rateLimited, temporarilyUnavailable, unknown };

// A reply the backend refused; the message is for the user.
class CrashAnalysisException : public std::runtime_error {
 public:
  CrashAnalysisException(CrashAnalysisFailure kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  CrashAnalysisFailure kind() const { return kind_; }

 private:
  CrashAnalysisFailure kind_;
};

// Asks the maker's backend to explain a session that ended badly. What leaves the computer is
// redacted first (user and computer names, paths, addresses, tokens).
class CrashAnalysisApiClient {
 public:
  static constexpr std::chrono::seconds kTimeout{60};

  CrashAnalysisApiClient(std::string apiBaseUrl, std::string appKey, HttpClient& http,
                         TelemetryRedactor redactor, const Clock& clock);
  // With an HTTP client of its own.
  CrashAnalysisApiClient(std::string apiBaseUrl, std::string appKey, TelemetryRedactor redactor,
                         const Clock& clock);
  virtual ~CrashAnalysisApiClient();

  // Throws CrashAnalysisException for a refusing reply, the transport's failure otherwise.
  virtual QCoro::Task<CrashAnalysisResult> analyze(CrashAnalysisRequest request);

  // The body as it is sent.
  QByteArray body(const CrashAnalysisRequest& request) const;
  static CrashAnalysisException failureFor(int statusCode, const QByteArray& body);

 private:
  std::string endpoint_;
  std::string appKey_;
  std::unique_ptr<HttpClient> ownedHttp_;
  HttpClient& http_;
  TelemetryRedactor redactor_;
  const Clock& clock_;
};

}  // namespace lanternwick
