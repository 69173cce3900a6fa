/*
 * Builds one JSON record per event or error and posts it on its own to the ingest endpoint.
 * recordEvent() and recordError() do the redaction, the time stamp and the session id
 * synchronously, then hand the finished record to send(), which asks the preference, loads the
 * identity if needed, adds the device block and waits for the reply.
 */
#include "app/features/telemetry/http_app_telemetry_service.h"

#include "app/core/date_time.h"
#include "app/features/identity/backend_request_headers.h"
#include "app/features/identity/file_desktop_billing_identity_store.h"
#include "app/features/identity/secure_desktop_billing_identity_store.h"
#include "app/features/identity/secure_random_ids.h"
#include "app/features/telemetry/file_telemetry_preference_store.h"
#include "app/net/http_client.h"
#include "app/platform/build_info.h"
#include "app/platform/platform_capabilities.h"
#include "app/platform/qt_keychain_secure_key_storage.h"

#include <QDateTime>
#include <QLocale>
#include <QSysInfo>
#include <QUrl>

namespace lanternwick {

using Json = nlohmann::ordered_json;

// Owned jointly by the service and each running coroutine, which keeps the client and the stores
// alive until the last send ends. identity is empty until a load succeeds and is then reused for
// the rest of the run.
struct HttpAppTelemetryService::State {
  std::string baseUrl;
  std::string appKey;
  std::string sessionId;
  std::shared_ptr<DesktopBillingIdentityStore> identityStore;
  std::unique_ptr<TelemetryPreferenceStore> preferences;
  HttpClient client;
  std::optional<DesktopBillingIdentity> identity;
};

namespace {

std::string platformName() {
#ifdef Q_OS_WIN
  return "windows";
#else
  return QSysInfo::kernelType().toStdString();
#endif
}

std::string architectureName() {
  const QString arch = QSysInfo::currentCpuArchitecture();
  // Qt's name for 64-bit x86 is the one name mapped; others, such as arm64, pass unchanged.
  if (arch == QStringLiteral("x86_64")) return "x64";
  return arch.toStdString();
}

Json deviceBlock(const std::string& sessionId) {
  Json device = Json::object();
  device["platform"] = platformName();
  device["platformVersion"] = QSysInfo::prettyProductName().toStdString();
  device["architecture"] = architectureName();
  device["appVersion"] = BuildInfo::version();
  device["buildNumber"] = BuildInfo::buildNumber();
  device["locale"] = QLocale::system().name().toStdString();
  device["timezone"] = QDateTime::currentDateTime().timeZoneAbbreviation().toStdString();
  // True only for exactly 1; an unset variable or a value such as true gives false.
  device["internal"] = qgetenv("LANTERNWICK_INTERNAL") == QByteArrayLiteral("1");
  device["capabilities"] = DesktopCapabilities::forWindows().toTelemetry();
  Json state = Json::object();
  state["sessionId"] = sessionId;
  device["state"] = std::move(state);
  return device;
}

std::shared_ptr<DesktopBillingIdentityStore> defaultIdentityStore(
    const std::filesystem::path& appSupportDirectory) {
  return std::make_shared<SecureDesktopBillingIdentityStore>(
      std::make_shared<QtKeychainSecureKeyStorage>(),
      std::make_shared<FileDesktopBillingIdentityStore>(appSupportDirectory));
}

}  // namespace

// No argument moves appSupportDirectory: two of them use it, and their evaluation order is not
// fixed, so a move could leave the other with an emptied path.
HttpAppTelemetryService::HttpAppTelemetryService(
    std::string apiBaseUrl, std::filesystem::path appSupportDirectory,
    std::shared_ptr<DesktopBillingIdentityStore> identityStore, const Clock& clock)
    : HttpAppTelemetryService(
          std::move(apiBaseUrl),
          identityStore ? std::move(identityStore) : defaultIdentityStore(appSupportDirectory),
          FileTelemetryPreferenceStore::telemetry(appSupportDirectory, clock),
          TelemetryRedactor::forThisMachine(), clock, backend_request::buildAppKey()) {}

HttpAppTelemetryService::HttpAppTelemetryService(
    std::string apiBaseUrl, std::shared_ptr<DesktopBillingIdentityStore> identityStore,
    std::unique_ptr<TelemetryPreferenceStore> preferences, TelemetryRedactor redactor,
    const Clock& clock, std::string appKey)
    : state_(std::make_shared<State>()), redactor_(std::move(redactor)), clock_(clock) {
  // send() appends a path that starts with a slash, so a base ending in one would give a double
  // slash.
  state_->baseUrl = backend_request::withoutTrailingSlash(std::move(apiBaseUrl));
  state_->appKey = std::move(appKey);
  state_->sessionId = newUuidV4();
  state_->identityStore = std::move(identityStore);
  state_->preferences = std::move(preferences);
}

HttpAppTelemetryService::~HttpAppTelemetryService() = default;

const std::string& HttpAppTelemetryService::sessionId() const {
  return state_->sessionId;
}

QCoro::Task<bool> HttpAppTelemetryService::isEnabled() {
  // The copy lives in the coroutine frame: if the service is destroyed during the wait, the
  // preference store stays alive.
  auto state = state_;
  co_return co_await state->preferences->isEnabled();
}

QCoro::Task<void> HttpAppTelemetryService::setEnabled(bool enabled) {
  auto state = state_;
  co_await state->preferences->setEnabled(enabled);
}

// Not a coroutine itself: the record is complete before send() starts, so redactor_ and clock_ are
// not touched after a wait. occurredAt is therefore the time of the call, even when loading the
// identity takes long.
QCoro::Task<void> HttpAppTelemetryService::recordEvent(std::string name, Json properties,
                                                       std::string severity) {
  Json record = Json::object();
  record["name"] = std::move(name);
  record["severity"] = std::move(severity);
  record["sessionId"] = state_->sessionId;
  record["occurredAt"] = formatUtcIso8601(clock_.now());
  record["properties"] = redactor_.redactMetadata(properties);
  return send(state_, std::move(record), /*isError=*/false);
}

QCoro::Task<void> HttpAppTelemetryService::recordError(TelemetryError error,
                                                       std::optional<std::string> stackTrace,
                                                       bool fatal, Json context) {
  Json record = Json::object();
  record["type"] = std::move(error.type);
  record["message"] = redactor_.redact(error.message);
  // Without a stack trace the key is still sent, as null.
  record["stackTrace"] = stackTrace ? Json(redactor_.redact(*stackTrace)) : Json(nullptr);
  record["fatal"] = fatal;
  record["sessionId"] = state_->sessionId;
  record["occurredAt"] = formatUtcIso8601(clock_.now());
  record["context"] = redactor_.redactMetadata(context);
  return send(state_, std::move(record), /*isError=*/true);
}

// Static with all arguments by value, so the coroutine frame owns them and nothing refers to the
// service or the caller.
QCoro::Task<void> HttpAppTelemetryService::send(std::shared_ptr<State> state, Json record,
                                                bool isError) {
  try {
    // Asked first, so that with the preference off no identity is loaded or created.
    if (!co_await state->preferences->isEnabled()) co_return;
    if (state->baseUrl.empty()) co_return;
    if (!state->identity) {
      // Not cached when it fails: the next report tries again.
      auto identity = co_await state->identityStore->loadOrCreate();
      state->identity = std::move(identity);
    }
    Json body = Json::object();
    body["device"] = deviceBlock(state->sessionId);
    // Both lists are always present and one holds the single record: for an error, events is empty
    // and errors has one entry.
    body["events"] = Json::array();
    body["errors"] = Json::array();
    body[isError ? "errors" : "events"].push_back(std::move(record));

    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = QUrl(QString::fromStdString(state->baseUrl + "/api/telemetry/ingest"));
    request.headers = backend_request::identityAndKeyHeaders(*state->identity, state->appKey,
                                                             /*jsonBody=*/true);
    // dump() throws on text that is not valid UTF-8; the catch below then drops the report.
    request.body = QByteArray::fromStdString(body.dump());
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kReplyTimeout);
    // The reply's status and body are not looked at.
    request.throwOnHttpError = false;
    request.maxBodyBytes = kAcknowledgementMaxBodyBytes;
    co_await state->client.send(std::move(request));
  } catch (...) {
    // Telemetry never reports its own failures.
  }
}

}  // namespace lanternwick
