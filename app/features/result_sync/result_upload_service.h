#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/net/http_client.h"
#include "app/net/http_request.h"
#include "app/records/connection_test_models.h"
#include "app/records/result_sync_models.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// The "result" object of an upload: the figures the public averages are built from, keys in the
// backend's order. The test's time goes out in UTC.
Json resultUploadPayload(const ConnectionTestResult& result);

// Sends each finished test to the maker's backend, signed with this installation's identity,
// and keeps the state of that upload. Uploads never overlap; the last result that was not
// accepted can be retried. Nothing is sent while the user does not share anonymous results.
// Lives on the UI thread for the whole process.
class ResultUploadService {
 public:
  // The installation's identity headers ("authorization", "x-lanternwick-installation-id"),
  // loaded (or created) at the first send; may throw when the identity cannot be had.
  using IdentityHeadersLoader = std::function<QCoro::Task<HttpHeaders>()>;
  // The user's "Share anonymous results" switch, asked before every send.
  using ContributionConsent = std::function<bool()>;
  using StatusListener = std::function<void(ResultSyncStatus)>;

  static constexpr std::chrono::seconds kRequestTimeout{10};

  // `backendBaseUrl` empty: every upload ends as `unavailable` without a request. The
  // application key is the build's.
  ResultUploadService(std::string backendBaseUrl, IdentityHeadersLoader identityHeaders,
                      ContributionConsent contributeAnonymousResults,
                      std::chrono::milliseconds requestTimeout = kRequestTimeout);
  ~ResultUploadService();
  ResultUploadService(const ResultUploadService&) = delete;
  ResultUploadService& operator=(const ResultUploadService&) = delete;

  // The id the backend gave the result, or none. Never fails: every failure is a status. The
  // same result while it is being sent joins that upload instead of sending it twice.
  QCoro::Task<std::optional<std::string>> upload(ConnectionTestResult result);
  // `upload` of the pending result; none, and no change, when there is none.
  QCoro::Task<std::optional<std::string>> retry();

  ResultSyncStatus status() const { return status_; }
  // Told of every change of `status`, on the UI thread. Returns a handle for removal.
  int addStatusListener(StatusListener listener);
  void removeStatusListener(int handle);

  // The last result handed to `upload` that the backend has not accepted yet.
  const std::optional<ConnectionTestResult>& pendingResult() const { return pendingResult_; }
  // Time of the last result handed to `upload`; `status` belongs next to that result only.
  const std::optional<DateTime>& lastUploadTimestamp() const { return lastUploadTimestamp_; }

 private:
  struct InFlight;

  QCoro::Task<std::optional<std::string>> send(ConnectionTestResult result);
  void setStatus(ResultSyncStatus status);

  std::string baseUrl_;
  std::string appKey_;
  IdentityHeadersLoader loadIdentityHeaders_;
  ContributionConsent consent_;
  std::chrono::milliseconds requestTimeout_;
  HttpClient http_;
  ResultSyncStatus status_ = ResultSyncStatus::idle;
  std::map<int, StatusListener> listeners_;
  int nextListener_ = 1;
  std::optional<ConnectionTestResult> pendingResult_;
  std::optional<DateTime> lastUploadTimestamp_;
  std::shared_ptr<InFlight> inFlight_;
  std::optional<HttpHeaders> identityHeaders_;  // loaded once, then reused
};

// Asks the maker's backend for the averages of recent tests in the user's city. Anonymous: no
// identity, no key. Lives on the UI thread for the whole process.
class CityStatsService {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{12};

  explicit CityStatsService(std::string backendBaseUrl,
                            std::chrono::milliseconds requestTimeout = kRequestTimeout);

  // Throws CityStatsException ("Local averages are temporarily unavailable." for a status other
  // than 200, "Invalid city statistics response." for a reply that is not a proper object, the
  // decoder's text for one that is not JSON) or HttpFailure (transport, time-out).
  QCoro::Task<CityStatsSnapshot> fetch(std::string city, std::optional<std::string> country);

 private:
  std::string baseUrl_;
  std::chrono::milliseconds requestTimeout_;
  HttpClient http_;
};

}  // namespace lanternwick
