/*
 * Answers from the explanation already attached to a diagnostic while that is current, and
 * otherwise posts the diagnostic's descriptor to the backend and checks the reply. The checks run
 * in order: status and JSON shape, then the record's member types, then key, expiry and length. A
 * reply that fails one of them becomes a StorageExplanationError whose text can be shown to the
 * user. Nothing is stored here, so keeping the result is up to the caller.
 */
#include "app/features/device_care/storage_explanation_service.h"

#include "app/core/bounded_text.h"
#include "app/core/text.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/device_care/storage_assessment_policy.h"
#include "app/features/identity/backend_request_headers.h"
#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/net/http_client.h"

#include <QStringDecoder>

#include <algorithm>
#include <cctype>

namespace lanternwick {

namespace {

constexpr const char* kExplanationNotLoaded = "The explanation could not be loaded.";

// The body as text by the charset its content type names; UTF-8 for JSON without one, else
// Latin-1.
std::string explanationBodyText(const HttpResponse& response) {
  std::string contentType = response.header("content-type").value_or(QByteArray()).toStdString();
  contentType = text::asciiLower(contentType);
  std::string charset;
  if (const auto at = contentType.find("charset="); at != std::string::npos) {
    charset = contentType.substr(at + 8);
    charset = charset.substr(0, charset.find_first_of("; "));
    charset.erase(std::remove(charset.begin(), charset.end(), '"'), charset.end());
  }
  if (charset.empty()) {
    charset = contentType.find("json") != std::string::npos ? "utf-8" : "iso-8859-1";
  }
  QStringDecoder decoder(charset.c_str());
  if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Latin1);
  const QString text = decoder.decode(response.body);
  return text.toStdString();
}

// Counts code points, not bytes or UTF-16 units, so "é" and an emoji made of one code point count
// as 1 each.
std::size_t explanationCharCount(const std::string& utf8) {
  return static_cast<std::size_t>(QString::fromStdString(utf8).toUcs4().size());
}

}  // namespace

StorageExplanationService::StorageExplanationService(
    std::string apiBaseUrl, std::shared_ptr<DesktopBillingIdentityStore> identity,
    const Clock& clock)
    : baseUrl_(backend_request::withoutTrailingSlash(std::move(apiBaseUrl))),
      identity_(std::move(identity)),
      clock_(clock) {}

StorageExplanationService::~StorageExplanationService() = default;

// The diagnostic is taken by value because the coroutine still needs it for the key check after
// the reply arrives.
QCoro::Task<StorageAiExplanation> StorageExplanationService::explain(StorageDiagnostic diagnostic) {
  if (auto current = StorageAssessmentPolicy::currentExplanation(diagnostic, clock_.now())) {
    co_return *current;
  }
  const auto descriptor = StorageAssessmentPolicy::descriptor(diagnostic);
  if (!descriptor)
    throw StorageExplanationError("This finding has no reusable knowledge rule yet.");
  // Checked only now, so a current explanation is still returned when there is no identity store.
  if (!identity_) throw StorageExplanationError(kExplanationNotLoaded);

  const DesktopBillingIdentity identity = co_await identity_->loadOrCreate();
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = QUrl(QString::fromStdString(baseUrl_ + "/api/storage-explanation"));
  request.headers = backend_request::identityHeaders(identity);
  request.headers.emplace_back("content-type", "application/json");
  Json body = Json::object();
  body["finding"] = *descriptor;
  body["allowGenerate"] = true;
  request.body = QByteArray::fromStdString(body.dump());
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
  // A refused request must come back as a response, since its body may carry the error text read
  // below.
  request.throwOnHttpError = false;

  if (!client_) client_ = std::make_unique<HttpClient>();
  auto sending = client_->send(std::move(request));
  const HttpResponse response = co_await std::move(sending);

  // A body that does not parse becomes a discarded value, which is not an object and so takes the
  // failure branch below.
  const Json parsed =
      parseJsonTolerant(explanationBodyText(response)).value_or(Json(Json::value_t::discarded));
  const bool isObject = parsed.is_object();
  // Only status 200 is accepted, so even a 201 with a good body is refused. The backend's own
  // error text is preferred, cut to 300 characters, and the general message covers a missing,
  // non-text or empty one.
  if (response.statusCode != 200 || !isObject) {
    if (isObject) {
      const auto error = parsed.find("error");
      if (error != parsed.end() && error->is_string()) {
        const std::string shown = boundedDisplayText(error->get<std::string>(), kMaxErrorChars);
        if (!shown.empty()) throw StorageExplanationError(shown);
      }
    }
    throw StorageExplanationError(kExplanationNotLoaded);
  }

  constexpr const char* kMismatch = "The explanation does not match this finding.";
  StorageAiExplanation explanation;
  try {
    explanation = StorageAiExplanation::fromJson(parsed);
  } catch (const StorageRecordError&) {
    throw StorageExplanationError(kMismatch);
  }
  const auto key = StorageAssessmentPolicy::key(diagnostic);
  // The time is read again after the reply, so time spent waiting counts against the expiry. An
  // expiry equal to now is already too late, and a missing one, read as 1970, is refused here as
  // well.
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(clock_.now());
  if (!key || explanation.key != *key || !(explanation.expiresAt.instant > now) ||
      text::unicodeTrimmed(explanation.explanation).empty() ||
      explanationCharCount(explanation.explanation) > kMaxExplanationChars) {
    throw StorageExplanationError(kMismatch);
  }
  co_return explanation;
}

}  // namespace lanternwick
