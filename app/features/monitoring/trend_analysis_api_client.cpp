/*
 * Asks a web service to read a trend from past connection tests and turns its reply into bounded
 * text for display. A request is first built from the history, then sent by the coroutine, which
 * refuses too few points before using the network. A good reply is parsed leniently, while an
 * error status becomes an exception carrying a failure kind and a message. The HTTP client is
 * either borrowed from the caller or owned by this object.
 */
#include "app/features/monitoring/trend_analysis_api_client.h"

#include "app/core/bounded_text.h"

#include "app/core/json_fields.h"
#include "app/net/http_failure.h"

#include <algorithm>

namespace lanternwick {

Json TrendAnalysisRequest::toJson() const {
  Json json = Json::object();
  json["points"] = Json(points);
  json["windowDays"] = windowDays;
  return json;
}

// Fields that are missing leave their defaults, and an unrecognised direction leaves the result's
// initial one, so a partial reply still gives a usable result.
TrendAnalysisResult TrendAnalysisResult::fromJson(const Json& value) {
  TrendAnalysisResult result;
  const std::string direction = json_fields::getString(value, "direction", "");
  if (direction == "improving") result.direction = TrendAnalysisDirection::improving;
  if (direction == "stable") result.direction = TrendAnalysisDirection::stable;
  if (direction == "degrading") result.direction = TrendAnalysisDirection::degrading;
  // What the trend card can show: the rest of a reply is dropped here.
  constexpr std::size_t maxLines = 12;
  constexpr std::size_t maxChars = 400;
  result.summary = boundedDisplayText(json_fields::getString(value, "summary", ""), 2000);
  auto texts = [&value](const char* key) {
    std::vector<std::string> out;
    if (const Json* list = json_fields::optArray(value, key)) {
      for (const auto& item : *list) {
        // Only accepted strings count towards the limit; items of other types are skipped, and a
        // missing list gives an empty one.
        if (out.size() == maxLines) break;
        if (item.is_string()) out.push_back(boundedDisplayText(item.get<std::string>(), maxChars));
      }
    }
    return out;
  };
  result.findings = texts("findings");
  result.recommendations = texts("recommendations");
  return result;
}

TrendAnalysisApiClient::TrendAnalysisApiClient(QUrl apiBaseUrl, std::string appKey,
                                               HttpClient& http)
    : apiBaseUrl_(std::move(apiBaseUrl)), appKey_(std::move(appKey)), http_(http) {}

// The reference binds to the client made just before it, so the owning pointer must stay declared
// ahead of the reference in the class: members are initialised in declaration order.
TrendAnalysisApiClient::TrendAnalysisApiClient(QUrl apiBaseUrl, std::string appKey)
    : apiBaseUrl_(std::move(apiBaseUrl)),
      appKey_(std::move(appKey)),
      ownedHttp_(std::make_unique<HttpClient>()),
      http_(*ownedHttp_) {}

TrendAnalysisRequest TrendAnalysisApiClient::buildRequest(
    const std::vector<ConnectionTestResult>& history, int windowDays,
    std::chrono::system_clock::time_point now) {
  const auto since = DateTime::utc(now - std::chrono::hours(24) * windowDays);
  // Pointers avoid copying whole results while sorting and trimming. They point into the caller's
  // history and are not used after this call.
  std::vector<const ConnectionTestResult*> kept;
  for (const auto& result : history) {
    if (since < result.timestamp) kept.push_back(&result);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto* a, const auto* b) { return a->timestamp < b->timestamp; });
  // Keeps the newest 400 points: with 450 in the window, the oldest 50 are dropped from the front
  // of the sorted list.
  if (kept.size() > 400) kept.erase(kept.begin(), kept.end() - 400);
  TrendAnalysisRequest request;
  request.windowDays = windowDays;
  for (const auto* r : kept) {
    Json point = Json::object();
    point["at"] = formatIso8601(r->timestamp.toUtc());
    point["downloadMbps"] = r->downloadMbps;
    point["uploadMbps"] = r->uploadMbps;
    point["idleLatencyMs"] = r->idleLatencyMs;
    point["loadedLatencyMs"] = r->worstLoadedLatencyMs();
    point["jitterMs"] = r->jitterMs;
    point["packetLossPercent"] = r->packetLossPercent;
    point["grade"] = std::string(bufferbloatGradeLabel(r->bufferbloatGrade()));
    request.points.push_back(std::move(point));
  }
  return request;
}

QCoro::Task<TrendAnalysisResult> TrendAnalysisApiClient::analyze(
    TrendAnalysisRequest request, std::optional<std::string> subscriberId) {
  // Checked before anything is sent, so a short history costs no request. Four points throw here;
  // five go through.
  if (request.points.size() < 5) {
    throw TrendAnalysisException(TrendAnalysisFailure::insufficientHistory,
                                 "At least 5 tests are needed before a trend means anything.");
  }
  HttpRequest http;
  http.method = HttpMethod::post;
  // The leading slash makes this replace any path in the base address, so a base ending in /v2
  // loses that part.
  http.url = apiBaseUrl_.resolved(QUrl(QStringLiteral("/api/trend-analysis")));
  http.headers = {{"Content-Type", "application/json; charset=utf-8"},
                  {"X-Lanternwick-App-Key", QByteArray::fromStdString(appKey_)}};
  if (subscriberId && !subscriberId->empty()) {
    http.headers.emplace_back("X-Lanternwick-Subscriber-Id",
                              QByteArray::fromStdString(*subscriberId));
  }
  http.body = QByteArray::fromStdString(request.toJson().dump());
  http.timeout = std::chrono::seconds(60);
  // Error statuses must come back as ordinary responses, because the code below reads their body
  // and maps the status to a failure kind.
  http.throwOnHttpError = false;
  auto send = http_.send(std::move(http));
  const HttpResponse response = co_await std::move(send);
  const auto body = parseJsonTolerant(response.body.toStdString());
  if (response.statusCode == 200) {
    if (!body || !body->is_object()) {
      // A success status with an unusable body throws a plain runtime_error, without one of the
      // failure kinds used below.
      throw std::runtime_error("The trend analysis reply is not a JSON object.");
    }
    co_return TrendAnalysisResult::fromJson(*body);
  }
  std::optional<std::string> error, code;
  if (body && body->is_object()) {
    error = json_fields::optString(*body, "error");
    code = json_fields::optString(*body, "code");
  }
  TrendAnalysisFailure failure = TrendAnalysisFailure::unknown;
  std::string text = "Trend analysis failed. Please try again.";
  // Status 400 alone is not enough: without this code in the body it stays an unknown failure. The
  // 429 and 503 cases go by status only.
  if (response.statusCode == 400 && code == std::optional<std::string>("insufficient_history")) {
    failure = TrendAnalysisFailure::insufficientHistory;
    text = "Not enough history yet to read a trend.";
  } else if (response.statusCode == 429) {
    failure = TrendAnalysisFailure::rateLimited;
    text = "Daily trend analysis limit reached.";
  } else if (response.statusCode == 503) {
    failure = TrendAnalysisFailure::temporarilyUnavailable;
    text = "Trend analysis is temporarily unavailable.";
  }
  // The service's own error text wins over the default chosen above, but the failure kind stays: a
  // 429 with its own message is still rateLimited.
  throw TrendAnalysisException(failure, error.value_or(text));
}

}  // namespace lanternwick
