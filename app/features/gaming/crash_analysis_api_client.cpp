/*
 * Sends a crash report to the backend and turns the reply into a result or an exception. The
 * request is serialised and redacted in one step, posted with the app key in a header, and only
 * then does the status decide the path: 200 is parsed into a CrashAnalysisResult, anything else
 * becomes a CrashAnalysisException with text for the user. Both constructors lead to the same path
 * and differ only in who owns the HTTP client.
 */
#include "app/features/gaming/crash_analysis_api_client.h"

#include "app/core/bounded_text.h"

#include "app/core/tolerant_json_reader.h"

#include <QString>

namespace lanternwick {

namespace {

// HttpResponse keeps no reason phrase: the standard one of the status, empty when unusual.
std::string crashReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 504:
      return "Gateway Timeout";
    default:
      return {};
  }
}

// Drops a single trailing slash so that the join has exactly one: "host/" and "host" both give
// "host/api/crash-analysis". An empty base leaves just the path.
std::string crashEndpoint(std::string base) {
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/crash-analysis";
}

}  // namespace

// Only references to http and clock are kept, so both must outlive this client; ownedHttp_ stays
// null here.
CrashAnalysisApiClient::CrashAnalysisApiClient(std::string apiBaseUrl, std::string appKey,
                                               HttpClient& http, TelemetryRedactor redactor,
                                               const Clock& clock)
    : endpoint_(crashEndpoint(std::move(apiBaseUrl))),
      appKey_(std::move(appKey)),
      http_(http),
      redactor_(std::move(redactor)),
      clock_(clock) {}

// http_ refers to the object held by ownedHttp_, which works because the header declares
// ownedHttp_ before http_ and members are initialised in that order. Swapping the declarations
// would dereference a null pointer.
CrashAnalysisApiClient::CrashAnalysisApiClient(std::string apiBaseUrl, std::string appKey,
                                               TelemetryRedactor redactor, const Clock& clock)
    : endpoint_(crashEndpoint(std::move(apiBaseUrl))),
      appKey_(std::move(appKey)),
      ownedHttp_(std::make_unique<HttpClient>()),
      http_(*ownedHttp_),
      redactor_(std::move(redactor)),
      clock_(clock) {}

CrashAnalysisApiClient::~CrashAnalysisApiClient() = default;

QByteArray CrashAnalysisApiClient::body(const CrashAnalysisRequest& request) const {
  // Event messages, log text, file paths and machine names may name the user or their
  // addresses: every text of the request goes through the redactor, numbers stay as they are.
  return QByteArray::fromStdString(redactor_.redactValue(request.toJson()).dump());
}

// The backend's own "error" text wins when the body is a JSON object holding it as a string; with
// any other body the status alone picks the message. The kind depends on the status only.
CrashAnalysisException CrashAnalysisApiClient::failureFor(int statusCode, const QByteArray& body) {
  std::optional<std::string> message;
  const auto parsed = parseJsonTolerant(body.toStdString());
  if (parsed && parsed->is_object()) {
    const auto error = parsed->find("error");
    if (error != parsed->end() && error->is_string()) {
      message = boundedDisplayText(error->get<std::string>(), kCrashAnalysisMaxTextChars);
    }
  }
  if (statusCode == 429) {
    return {CrashAnalysisFailure::rateLimited,
            message.value_or("Crash analysis limit reached. Try again later.")};
  }
  if (statusCode == 503) {
    return {CrashAnalysisFailure::temporarilyUnavailable,
            message.value_or("Crash analysis is temporarily unavailable.")};
  }
  // A status without a known phrase would leave a trailing space, which trimmed() removes: 418
  // gives "Crash analysis failed: 418", 500 gives "Crash analysis failed: 500 Internal Server
  // Error".
  const std::string fallback =
      QString::fromStdString("Crash analysis failed: " + std::to_string(statusCode) + " " +
                             crashReasonPhrase(statusCode))
          .trimmed()
          .toStdString();
  return {CrashAnalysisFailure::unknown, message.value_or(fallback)};
}

// The request is taken by value so that it lives in the coroutine's frame across the wait. The
// client must outlive the call too, since clock_ is read after the reply arrives.
QCoro::Task<CrashAnalysisResult> CrashAnalysisApiClient::analyze(CrashAnalysisRequest request) {
  HttpRequest http;
  http.method = HttpMethod::post;
  http.url = QUrl(QString::fromStdString(endpoint_));
  http.headers = {{"Content-Type", "application/json; charset=utf-8"},
                  {"X-Lanternwick-App-Key", QByteArray::fromStdString(appKey_)}};
  http.body = body(request);
  http.timeout = kTimeout;
  // Refusing replies have to come back as responses, because failureFor needs their status and
  // body.
  http.throwOnHttpError = false;
  auto send = http_.send(std::move(http));
  const HttpResponse response = co_await std::move(send);
  // Other success codes count as failures too: a 204 ends as kind unknown.
  if (response.statusCode != 200) throw failureFor(response.statusCode, response.body);
  const auto parsed = parseJsonTolerant(response.body.toStdString());
  if (!parsed || !parsed->is_object()) {
    throw std::runtime_error("the reply is not a JSON object");
  }
  // The local time is only a stand-by for a reply that carries no timestamp.
  co_return CrashAnalysisResult::fromJson(*parsed, DateTime::local(clock_.now()));
}

}  // namespace lanternwick
