/*
 * Posts a feedback report, with an optional PNG, as a multipart request and reads from the JSON
 * reply whether the screenshot was kept. The client, the identity store and the time limits live
 * in a shared state that each send copies before it waits, so a send can outlast the service
 * object. A missing client marks the service as closed, and a send checks for that both before and
 * after loading the identity. Two limits follow each other: one up to the reply's header, one for
 * its body.
 */
#include "app/features/feedback/feedback_service.h"

#include "app/core/tolerant_json_reader.h"
#include "app/features/identity/backend_request_headers.h"
#include "app/net/cancellation_token.h"
#include "app/net/http_client.h"
#include "app/platform/build_info.h"

#include <QString>
#include <QTimer>
#include <QUrl>

namespace lanternwick {

using Json = nlohmann::ordered_json;

// Shared by the service and its running sends. A null client means closed or never opened.
struct FeedbackService::State {
  std::string baseUrl;
  std::shared_ptr<DesktopBillingIdentityStore> identityStore;
  Timeouts timeouts;
  std::unique_ptr<HttpClient> client;
};

namespace {

// The reply's body has its own limit once the header block is in; the timer cancels the
// request, and `timedOut` tells that cancellation from a disposed client.
struct BodyWait {
  QTimer timer;
  CancellationToken cancellation;
  bool timedOut = false;
};

// Compact, keys in this order. The trimmed text, or for a blank one a note naming the screen.
std::string reportJson(const std::string& screenName, const std::string& text) {
  const QString trimmed = QString::fromStdString(text).trimmed();
  // The ordered JSON type writes keys in the order of these assignments, so moving a line changes
  // the text that is sent. For the screen "boost" and a text of two spaces, pageUrl is
  // "/app/boost" and the description is "Screenshot feedback from boost".
  Json context = Json::object();
  context["appVersion"] = BuildInfo::version();
  context["platform"] = "windows";
  context["pageUrl"] = "/app/" + screenName;
  Json report = Json::object();
  report["area"] = "desktop_app";
  report["description"] =
      trimmed.isEmpty() ? "Screenshot feedback from " + screenName : trimmed.toStdString();
  report["context"] = std::move(context);
  // A screen name that is not valid UTF-8 must not make the report unsendable.
  return report.dump(-1, ' ', false, Json::error_handler_t::replace);
}

[[noreturn]] void throwClosed() {
  throw HttpFailure(HttpFailureKind::cancelled, "the feedback service was closed");
}

}  // namespace

FeedbackException::FeedbackException()
    : std::runtime_error("The backend did not accept the feedback.") {}

// The state exists even without a client, so dispose and the destructor can reach through it.
FeedbackService::FeedbackService() : state_(std::make_shared<State>()) {}

FeedbackService::FeedbackService(std::string baseUrl,
                                 std::shared_ptr<DesktopBillingIdentityStore> identityStore)
    : FeedbackService(std::move(baseUrl), std::move(identityStore), Timeouts{}) {}

FeedbackService::FeedbackService(std::string baseUrl,
                                 std::shared_ptr<DesktopBillingIdentityStore> identityStore,
                                 Timeouts timeouts)
    : state_(std::make_shared<State>()) {
  // kPath begins with a slash, so one left at the end of the base would double it.
  state_->baseUrl = backend_request::withoutTrailingSlash(std::move(baseUrl));
  state_->identityStore = std::move(identityStore);
  state_->timeouts = timeouts;
  state_->client = std::make_unique<HttpClient>();
}

FeedbackService::~FeedbackService() {
  // A send in flight keeps the state alive; without this its request would outlive the owner.
  state_->client.reset();
}

void FeedbackService::dispose() {
  // Resetting an empty pointer does nothing, so a second call and the destructor after it are
  // harmless.
  state_->client.reset();
}

QCoro::Task<bool> FeedbackService::send(std::string screenName,
                                        std::optional<QByteArray> screenshotPng, std::string text) {
  // From here on only this copy is used, because the service may be destroyed during a wait.
  std::shared_ptr<State> state = state_;
  if (!state->client || !state->identityStore) throwClosed();
  auto loading = state->identityStore->loadOrCreate();
  const DesktopBillingIdentity identity = co_await std::move(loading);
  // Disposed while the identity loaded.
  if (!state->client) throwClosed();

  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = QUrl(QString::fromStdString(state->baseUrl + kPath));
  request.headers = backend_request::identityHeaders(identity);
  request.multipart.push_back(
      MultipartPart{"report", QByteArray::fromStdString(reportJson(screenName, text)), {}, {}});
  if (screenshotPng) {
    request.multipart.push_back(
        MultipartPart{"screenshot", *screenshotPng, "screenshot.png", "application/octet-stream"});
  }
  request.responseTimeout = state->timeouts.reply;
  // Error statuses come back as ordinary responses, so the range check below can turn them into a
  // FeedbackException.
  request.throwOnHttpError = false;

  auto wait = std::make_shared<BodyWait>();
  BodyWait* waiting = wait.get();
  waiting->timer.setSingleShot(true);
  waiting->timer.setInterval(state->timeouts.body);
  // The handler takes the plain pointer because the timer is part of the same object; a shared
  // pointer here would make the object keep itself alive.
  QObject::connect(&waiting->timer, &QTimer::timeout, &waiting->timer, [waiting] {
    waiting->timedOut = true;
    waiting->cancellation.cancel();
  });
  request.cancellation = waiting->cancellation;
  // Runs when the header has arrived and starts the second limit. With the defaults a reply may
  // take 20 seconds to begin and 10 more to finish. The shared pointer keeps the timer alive for
  // as long as the request holds this callback.
  request.responseHeadSink = [wait](int, const HttpHeaders&) {
    wait->timer.start();
    return true;
  };

  HttpResponse response;
  try {
    auto sending = state->client->send(std::move(request));
    response = co_await std::move(sending);
  } catch (const HttpFailure& failure) {
    wait->timer.stop();
    // Both conditions are needed: a cancellation without the flag comes from closing the service
    // and is passed on unchanged, and so is another kind of failure that arrives after the timer
    // fired.
    if (wait->timedOut && failure.kind() == HttpFailureKind::cancelled) {
      throw HttpFailure(
          HttpFailureKind::timeout,
          "no reply body within " + std::to_string(state->timeouts.body.count()) + " ms");
    }
    throw;
  }
  wait->timer.stop();

  if (response.statusCode < 200 || response.statusCode > 299) throw FeedbackException();
  const auto parsed = parseJsonTolerant(response.body.toStdString());
  if (!parsed || !parsed->is_object()) {
    throw std::runtime_error("The feedback reply is not a JSON object.");
  }
  const Json& reply = *parsed;
  if (!screenshotPng) co_return true;
  // Only a real true confirms the screenshot. A missing field, false, or the string "true" all
  // answer false, which tells the caller that the report arrived without its picture.
  const auto confirmed = reply.find("screenshot");
  co_return confirmed != reply.end() && confirmed->is_boolean() && confirmed->get<bool>();
}

}  // namespace lanternwick
