/*
 * Sends finished test results to the backend as JSON and reads back the averages for a city. An
 * upload waits for its turn, asks for consent, records the result as pending and hands it to send,
 * which maps the answer to a status and clears the pending result once an id comes back. A retry
 * takes the same path with the pending result. The two services treat failure differently: uploads
 * turn it into a status told to the listeners, while the city fetch throws to its caller.
 */
#include "app/features/result_sync/result_upload_service.h"

#include "app/core/json_fields.h"
#include "app/core/rounding.h"
#include "app/net/http_failure.h"
#include "app/records/bufferbloat_grade.h"

#include "lanternwick/build_settings.h"

#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <limits>
#include <utility>

namespace lanternwick {
namespace {

constexpr const char* kInvalidCityReply = "Invalid city statistics response.";

// Takes off one slash at most, so that a base ending in "/" does not give "//api/..." when the
// path is appended.
std::string withoutTrailingSlash(std::string url) {
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

template <typename T>
Json orNull(const std::optional<T>& value) {
  // An absent value is written as an explicit null, so its key stays in the payload.
  return value ? Json(*value) : Json(nullptr);
}

// Probes lost beside the received ones, from the loss percentage: the received count and the
// percentage give back the number sent.
std::int64_t lostProbes(std::int64_t received, double lossPercent) {
  // The negated comparisons also catch NaN, which fails every ordering test. A loss of 100 is
  // turned away because the formula below would divide by zero.
  if (received < 1 || !(lossPercent > 0) || !(lossPercent < 100)) return 0;
  // The received probes are (100 - loss) percent of those sent: 95 received at 5 percent loss
  // gives 95 * 5 / 95 = 5 lost, so 100 sent.
  return roundHalfAwayFromZero(static_cast<double>(received) * lossPercent / (100.0 - lossPercent));
}

Json bufferbloatJson(const ConnectionTestResult& r) {
  // The baseline is preferred; the plain idle latency steps in when the baseline is zero or less.
  const double base = r.idleBaselineMs > 0 ? r.idleBaselineMs : r.idleLatencyMs;
  const double worst = r.worstLoadedLatencyMs();
  const double increaseMs = r.latencyIncreaseMs();

  std::string method;
  // Names the kind of load behind the worst latency. Combined wins when its figure equals the
  // worst one, otherwise the larger direction does, and a tie goes to download. With 80 ms down,
  // 120 ms up and no combined figure the method is "http-upload".
  if (r.loadedLatencyCombinedMs && *r.loadedLatencyCombinedMs == worst) {
    method = "combined";
  } else if (r.loadedLatencyDownMs >= r.loadedLatencyUpMs) {
    method = "http";
  } else {
    method = "http-upload";
  }

  Json overall = Json::object();
  overall["method"] = method;
  overall["grade"] = std::string(bufferbloatGradeLabel(r.bufferbloatGrade()));
  overall["score"] = r.bufferbloatScore();
  overall["baseLatency"] = base;
  overall["loadedLatency"] = worst;
  overall["increaseMs"] = increaseMs;
  // The rise as a percentage of the base: 30 ms over a base of 20 ms gives 150. A base of zero
  // gives 0 instead of a division by zero.
  overall["increase"] = base > 0 ? increaseMs / base * 100.0 : 0.0;

  Json http = Json::object();
  http["method"] = "http";
  http["baseLatency"] = base;
  http["loadedLatency"] = r.loadedLatencyDownMs;

  Json httpUpload = Json::object();
  httpUpload["method"] = "http-upload";
  httpUpload["baseLatency"] = base;
  httpUpload["loadedLatency"] = r.loadedLatencyUpMs;

  Json out = Json::object();
  out["overall"] = std::move(overall);
  out["http"] = std::move(http);
  if (r.loadedLatencyCombinedMs) {
    Json combined = Json::object();
    combined["method"] = "combined";
    combined["baseLatency"] = base;
    combined["loadedLatency"] = *r.loadedLatencyCombinedMs;
    // Held at zero when the combined latency came out below the base.
    combined["increaseMs"] = std::max(0.0, *r.loadedLatencyCombinedMs - base);
    out["combined"] = std::move(combined);
  }
  out["httpUpload"] = std::move(httpUpload);
  return out;
}

// Reads of the city reply: a missing key or null takes the default, a value of another kind
// fails the whole reply.
using json_fields::present;

// Being noreturn, it lets the readers below go straight on to use the value after their kind
// check.
[[noreturn]] void invalidCityReply() {
  throw CityStatsException(kInvalidCityReply);
}

std::optional<double> cityNumber(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) invalidCityReply();
  return v->get<double>();
}

// Any JSON number, truncated toward zero; beyond the integer range it saturates.
std::optional<std::int64_t> cityInteger(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) invalidCityReply();
  // Unsigned values are tested first because is_number_integer is true for them too, and reading a
  // large one as signed would wrap. 9223372036854775808 becomes the largest signed value, one
  // less.
  if (v->is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(v->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  // Truncation drops the fraction on both sides of zero: 12.9 gives 12 and -12.9 gives -12.
  const double d = std::trunc(v->get<double>());
  if (std::isnan(d)) return 0;
  // The bounds are checked before the cast because converting a double outside the integer range
  // is undefined. The upper literal rounds to 2^63 as a double, so the >= below catches the first
  // value that does not fit.
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(d);
}

std::optional<std::string> cityText(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) invalidCityReply();
  return v->get<std::string>();
}

std::optional<bool> cityBool(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) invalidCityReply();
  return v->get<bool>();
}

// Gives null for a missing key or a JSON null; a pointer that is not null points to an object.
const Json* cityObject(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (v && !v->is_object()) invalidCityReply();
  return v;
}

CityMetricSummary citySummary(const Json& object, const char* key) {
  const Json* v = cityObject(object, key);
  // A missing summary is not an error: the caller gets an empty one. When just one of the two
  // figures is missing, the other is still kept.
  if (!v) return {};
  return CityMetricSummary{cityNumber(*v, "avg"), cityNumber(*v, "median")};
}

// Keys the backend sends that the screens do not show: checked for their kind, not kept.
void checkIgnoredSummary(const Json& object, const char* key,
                         std::initializer_list<const char*> numbers) {
  if (const Json* v = cityObject(object, key)) {
    for (const char* number : numbers) cityNumber(*v, number);
  }
}

}  // namespace

// The switch has no default, so a compiler can warn when a new status is not handled. The last
// return serves unavailable and any value outside the enumeration.
std::string_view resultSyncStatusName(ResultSyncStatus status) {
  switch (status) {
    case ResultSyncStatus::idle:
      return "idle";
    case ResultSyncStatus::saving:
      return "saving";
    case ResultSyncStatus::saved:
      return "saved";
    case ResultSyncStatus::rejected:
      return "rejected";
    case ResultSyncStatus::invalidResponse:
      return "invalidResponse";
    case ResultSyncStatus::timeout:
      return "timeout";
    case ResultSyncStatus::offline:
      return "offline";
    case ResultSyncStatus::unavailable:
      break;
  }
  return "unavailable";
}

// Absent values are treated in two ways: peaks and the connection type leave their key out, while
// the provider and client location fields are sent as null.
Json resultUploadPayload(const ConnectionTestResult& r) {
  Json payload = Json::object();
  payload["timestamp"] = formatIso8601(r.timestamp.toUtc());

  Json download = Json::object();
  download["speed"] = r.downloadMbps;
  if (r.downloadPeakMbps) download["peak"] = *r.downloadPeakMbps;
  payload["download"] = std::move(download);

  Json upload = Json::object();
  upload["speed"] = r.uploadMbps;
  if (r.uploadPeakMbps) upload["peak"] = *r.uploadPeakMbps;
  payload["upload"] = std::move(upload);

  Json latency = Json::object();
  latency["avg"] = r.idleLatencyMs;
  // minmax_element on an empty range returns the end iterator, which must not be dereferenced, so
  // without samples the average stands in for both extremes.
  if (r.idleSamplesMs.empty()) {
    latency["min"] = r.idleLatencyMs;
    latency["max"] = r.idleLatencyMs;
  } else {
    const auto [low, high] = std::minmax_element(r.idleSamplesMs.begin(), r.idleSamplesMs.end());
    latency["min"] = *low;
    latency["max"] = *high;
  }
  latency["jitter"] = r.jitterMs;
  payload["latency"] = std::move(latency);

  Json loss = Json::object();
  loss["percentage"] = r.packetLossPercent;
  // latencySamples counts the probes that were answered. Without any, the counts are left out and
  // just the percentage is sent.
  if (r.latencySamples > 0) {
    const std::int64_t lost = lostProbes(r.latencySamples, r.packetLossPercent);
    loss["sent"] = r.latencySamples + lost;
    loss["received"] = r.latencySamples;
    loss["lost"] = lost;
  }
  payload["packetLoss"] = std::move(loss);

  payload["bufferbloat"] = bufferbloatJson(r);
  payload["os"] = r.platform;
  payload["deviceType"] = "desktop";
  if (r.context.interfaceType) payload["connectionType"] = *r.context.interfaceType;
  payload["isp"] = orNull(r.context.isp);
  payload["clientCity"] = orNull(r.context.city);
  payload["clientRegion"] = orNull(r.context.region);
  payload["clientCountry"] = orNull(r.context.country);
  payload["clientAsn"] = orNull(r.context.asn);
  return payload;
}

// The send in flight: a second caller for the same result waits here for its outcome, and a
// caller with another result waits here for its turn.
struct ResultUploadService::InFlight {
  bool done = false;
  std::optional<std::string> outcome;
  std::vector<std::coroutine_handle<>> waiters;

  // The outcome is stored before the waiters are scheduled, because await_resume reads it when
  // they run. A caller that awaits after this point finds done set and does not suspend.
  void finish(std::optional<std::string> value) {
    done = true;
    outcome = std::move(value);
    // Waiters resume from the event loop, in the order they came, never inside this frame.
    for (const auto waiter : std::exchange(waiters, {})) {
      QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }
  }

  struct Awaiter {
    // Shared ownership keeps the outcome alive for a waiter that resumes after the service has
    // dropped inFlight_.
    std::shared_ptr<InFlight> flight;
    bool await_ready() const noexcept { return flight->done; }
    void await_suspend(std::coroutine_handle<> waiter) { flight->waiters.push_back(waiter); }
    std::optional<std::string> await_resume() const { return flight->outcome; }
  };
};

ResultUploadService::ResultUploadService(std::string backendBaseUrl,
                                         IdentityHeadersLoader identityHeaders,
                                         ContributionConsent contributeAnonymousResults,
                                         std::chrono::milliseconds requestTimeout)
    : baseUrl_(withoutTrailingSlash(std::move(backendBaseUrl))),
      appKey_(build_settings::kAppKey),
      loadIdentityHeaders_(std::move(identityHeaders)),
      consent_(std::move(contributeAnonymousResults)),
      requestTimeout_(requestTimeout) {}

ResultUploadService::~ResultUploadService() = default;

int ResultUploadService::addStatusListener(StatusListener listener) {
  // Handles count upward and are not given out again, so removing with an old handle cannot hit a
  // newer listener.
  const int handle = nextListener_++;
  listeners_.emplace(handle, std::move(listener));
  return handle;
}

void ResultUploadService::removeStatusListener(int handle) {
  listeners_.erase(handle);
}

void ResultUploadService::setStatus(ResultSyncStatus status) {
  // Stored before the listeners run, so one that reads status() sees the new value.
  status_ = status;
  // A listener may remove itself (or others) while being told.
  const auto listeners = listeners_;
  // Walks a copy, since erasing from the map during the loop could invalidate its iterator. The
  // lookup skips a listener removed by an earlier one, and a listener added meanwhile is first
  // told at the next call.
  for (const auto& [handle, listener] : listeners) {
    if (listener && listeners_.count(handle) != 0) listener(status);
  }
}

// Nothing between the end of the waiting loop and the assignment of inFlight_ may suspend, or
// another waiter could pass the loop as well.
QCoro::Task<std::optional<std::string>> ResultUploadService::upload(ConnectionTestResult result) {
  while (inFlight_) {
    // Two results count as the same when their timestamps match. The comparison is made before the
    // wait because another upload may change lastUploadTimestamp_ meanwhile.
    const bool sameResult = lastUploadTimestamp_ && *lastUploadTimestamp_ == result.timestamp;
    // Named, not a temporary in the co_await: g++ 12 would destroy a temporary awaiter twice.
    InFlight::Awaiter wait{inFlight_};
    std::optional<std::string> joined = co_await wait;
    if (sameResult) co_return joined;
    // Another result was in flight: look again, a third upload may have gone first.
  }
  // The user's choice is asked at the moment of sending, so switching sharing off stops the
  // next upload at once. Nothing is remembered for a later retry either.
  if (!consent_ || !consent_()) co_return std::nullopt;

  // Recorded before the send, so a failure leaves it ready for retry. It replaces an older pending
  // result, which can then no longer be retried.
  pendingResult_ = result;
  lastUploadTimestamp_ = result.timestamp;
  setStatus(ResultSyncStatus::saving);

  const auto flight = std::make_shared<InFlight>();
  inFlight_ = flight;
  std::optional<std::string> outcome;
  try {
    auto sending = send(std::move(result));
    outcome = co_await std::move(sending);
  } catch (...) {
    // send already turns request failures into a status. Catching whatever else escapes lets the
    // clean-up below run; otherwise inFlight_ would stay set and the waiters would stay suspended.
    setStatus(ResultSyncStatus::unavailable);
  }
  // A waiter with another result goes back to the loop and must not find this finished flight
  // there, as awaiting it would return at once, again and again. The local pointer keeps the
  // flight alive for finish.
  inFlight_.reset();
  flight->finish(outcome);
  co_return outcome;
}

QCoro::Task<std::optional<std::string>> ResultUploadService::retry() {
  if (!pendingResult_) co_return std::nullopt;
  // upload takes its argument by value, so it works on a copy while it overwrites pendingResult_.
  // Consent and the wait for a turn apply to a retry too.
  auto again = upload(*pendingResult_);
  co_return co_await std::move(again);
}

QCoro::Task<std::optional<std::string>> ResultUploadService::send(ConnectionTestResult result) {
  if (baseUrl_.empty()) {
    setStatus(ResultSyncStatus::unavailable);
    co_return std::nullopt;
  }
  // The status for failures not told apart further; the HttpFailure handler below narrows it to
  // timeout or offline.
  ResultSyncStatus failure = ResultSyncStatus::unavailable;
  try {
    // The headers are cached only after the loader succeeds, so a failed load is tried again at
    // the next send.
    if (!identityHeaders_) {
      if (!loadIdentityHeaders_) throw std::runtime_error("no installation identity");
      auto loading = loadIdentityHeaders_();
      HttpHeaders loaded = co_await std::move(loading);
      identityHeaders_ = std::move(loaded);
    }

    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = QUrl(QString::fromStdString(baseUrl_ + "/api/submit-result"));
    request.headers = *identityHeaders_;
    request.headers.emplace_back("x-lanternwick-app-key", QByteArray::fromStdString(appKey_));
    request.headers.emplace_back("content-type", "application/json");
    Json body = Json::object();
    body["source"] = "desktop";
    body["result"] = resultUploadPayload(result);
    // Invalid UTF-8 in a text field is replaced with U+FFFD; the library's default handling would
    // throw and the result could not be sent. The -1 asks for compact output.
    request.body = QByteArray::fromStdString(
        body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    request.timeout = requestTimeout_;
    request.throwOnHttpError = false;
    request.maxBodyBytes = kAcknowledgementMaxBodyBytes;

    const HttpResponse response = co_await http_.send(std::move(request));
    // Only 200 is accepted: another success code such as 201 or 204 also ends as rejected.
    if (response.statusCode != 200) {
      setStatus(ResultSyncStatus::rejected);
      co_return std::nullopt;
    }
    const auto decoded = parseJsonTolerant(response.body.toStdString());
    // A 200 counts as saved only with a non-empty string under "id". A reply that does not parse,
    // is not an object or carries a numeric id falls through to invalidResponse.
    if (decoded && decoded->is_object()) {
      const auto id = decoded->find("id");
      if (id != decoded->end() && id->is_string() && !id->get<std::string>().empty()) {
        // The one place where the pending result is cleared; a rejected, unreadable or failed send
        // leaves it for retry.
        pendingResult_.reset();
        setStatus(ResultSyncStatus::saved);
        co_return id->get<std::string>();
      }
    }
    setStatus(ResultSyncStatus::invalidResponse);
    co_return std::nullopt;
  } catch (const HttpFailure& error) {
    if (error.kind() == HttpFailureKind::timeout) {
      failure = ResultSyncStatus::timeout;
    } else if (error.kind() == HttpFailureKind::connection) {
      failure = ResultSyncStatus::offline;
    }
  } catch (...) {
    // No identity, an unusable address, anything else: the result waits for a retry.
  }
  setStatus(failure);
  co_return std::nullopt;
}

CityStatsSnapshot CityStatsSnapshot::fromJson(const Json& value) {
  if (!value.is_object()) invalidCityReply();
  CityStatsSnapshot snapshot;
  snapshot.city = cityText(value, "city").value_or("");
  snapshot.hasData = cityBool(value, "hasData").value_or(false);
  snapshot.testCount = cityInteger(value, "testCount").value_or(0);
  // A reply without this key falls back to 30, the same threshold the controller uses to decide
  // which averages to fetch again.
  snapshot.minimumSampleCount = cityInteger(value, "minimumSampleCount").value_or(30);
  snapshot.download = citySummary(value, "download");
  snapshot.upload = citySummary(value, "upload");
  snapshot.latency = citySummary(value, "latency");
  checkIgnoredSummary(value, "jitter", {"avg"});
  checkIgnoredSummary(value, "packetLoss", {"avg"});

  if (const Json* rankings = present(value, "ispRankings")) {
    if (!rankings->is_array()) invalidCityReply();
    for (const Json& row : *rankings) {
      // A row that is not an object is skipped, but a value of the wrong kind inside an object row
      // still fails the whole reply.
      if (!row.is_object()) continue;
      LocalIspAverage isp;
      isp.rank = cityInteger(row, "rank").value_or(0);
      // The fallback covers a missing or null name; an empty string is kept as it came.
      isp.name = cityText(row, "name").value_or("Unknown ISP");
      isp.testCount = cityInteger(row, "testCount").value_or(0);
      isp.download = citySummary(row, "download");
      checkIgnoredSummary(row, "upload", {"avg", "median"});
      checkIgnoredSummary(row, "latency", {"avg", "median"});
      checkIgnoredSummary(row, "jitter", {"avg"});
      checkIgnoredSummary(row, "packetLoss", {"avg"});
      checkIgnoredSummary(row, "gaming", {"avgScore"});
      snapshot.ispRankings.push_back(std::move(isp));
    }
  }
  return snapshot;
}

CityStatsService::CityStatsService(std::string backendBaseUrl,
                                   std::chrono::milliseconds requestTimeout)
    : baseUrl_(withoutTrailingSlash(std::move(backendBaseUrl))), requestTimeout_(requestTimeout) {}

QCoro::Task<CityStatsSnapshot> CityStatsService::fetch(std::string city,
                                                       std::optional<std::string> country) {
  // Every byte outside the unreserved set is escaped, so "&", "+" and "=" in a name stay text.
  QByteArray query = "city=" + QUrl::toPercentEncoding(QString::fromStdString(city));
  // "São Paulo" with "BR" gives city=S%C3%A3o%20Paulo&country=BR. An absent or empty country
  // leaves the key out.
  if (country && !country->empty()) {
    query += "&country=" + QUrl::toPercentEncoding(QString::fromStdString(*country));
  }
  HttpRequest request;
  request.method = HttpMethod::get;
  // The query is already percent-encoded, so the address is read as encoded text and the escapes
  // are not escaped again. Strict mode makes a malformed address invalid instead of repairing it.
  request.url = QUrl::fromEncoded(QByteArray::fromStdString(baseUrl_ + "/api/city-stats?") + query,
                                  QUrl::StrictMode);
  request.timeout = requestTimeout_;
  // Error statuses are to arrive as a response, so that the check below can turn them into the
  // message for the user.
  request.throwOnHttpError = false;

  const HttpResponse response = co_await http_.send(std::move(request));
  if (response.statusCode != 200) {
    throw CityStatsException("Local averages are temporarily unavailable.");
  }
  // Through the guarded reader: a reply nested millions deep is refused, not walked.
  const auto decoded = parseJsonTolerant(response.body.toStdString());
  if (!decoded) throw CityStatsException("The city statistics reply could not be parsed.");
  // Valid JSON can still fail here: an array or a bare number is not an object, and fromJson
  // throws for it.
  co_return CityStatsSnapshot::fromJson(*decoded);
}

}  // namespace lanternwick
