/*
 * Declares a client that condenses connection test history into a request and awaits the backend's
 * trend verdict as a coroutine. buildRequest prepares what analyze takes, and
 * TrendAnalysisException pairs its message with a failure kind, so callers can branch without
 * parsing text.
 */
#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/net/http_client.h"
#include "app/records/connection_test_models.h"

#include <QCoroTask>
#include <QUrl>

#include <memory>

#include <stdexcept>
#include <string>
#include <vector>

namespace lanternwick {

struct TrendAnalysisRequest {
  std::vector<Json> points;  // oldest first
  int windowDays = 30;
  Json toJson() const;
};

enum class TrendAnalysisDirection { improving, stable, degrading, unclear };

struct TrendAnalysisResult {
  TrendAnalysisDirection direction = TrendAnalysisDirection::unclear;
  std::string summary;
  std::vector<std::string> findings;
  std::vector<std::string> recommendations;
  static TrendAnalysisResult fromJson(const Json& value);
};

enum class TrendAnalysisFailure {
  insufficientHistory,
  rateLimited,
  temporarilyUnavailable,
  unknown
};

class TrendAnalysisException : public std::runtime_error {
 public:
  TrendAnalysisException(TrendAnalysisFailure failure, const std::string& error)
      : std::runtime_error(error), failure_(failure) {}
  TrendAnalysisFailure failure() const { return failure_; }

 private:
  TrendAnalysisFailure failure_;
};

// Sends the recent test history to the backend's trend analysis.
class TrendAnalysisApiClient {
 public:
  TrendAnalysisApiClient(QUrl apiBaseUrl, std::string appKey, HttpClient& http);
  // With an HTTP client of its own.
  TrendAnalysisApiClient(QUrl apiBaseUrl, std::string appKey);
  static TrendAnalysisRequest buildRequest(
      const std::vector<ConnectionTestResult>& history, int windowDays = 30,
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  // The arguments come by value, so the coroutine keeps its own copies while suspended; the client
  // itself is not copied and must outlive the task.
  QCoro::Task<TrendAnalysisResult> analyze(TrendAnalysisRequest request,
                                           std::optional<std::string> subscriberId);

 private:
  QUrl apiBaseUrl_;
  std::string appKey_;
  // Must stay above http_: members are initialised in declaration order, and the reference can be
  // bound to an owned client only once that client exists.
  std::unique_ptr<HttpClient> ownedHttp_;
  HttpClient& http_;
};

}  // namespace lanternwick
