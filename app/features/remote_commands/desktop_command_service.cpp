/*
 * Fetches commands for this desktop from the service by polling, works them off one at a time
 * through the attached handlers and reports each outcome back. poll() adds to queue_ and starts
 * drain(), which takes from the front, reports "started", calls run() and then reports "completed"
 * or "failed". Each of the two has a flag that keeps a second copy from running beside it. Both
 * are detached coroutines that can outlast the service, so after a wait they check a shared alive
 * flag before touching members again.
 */
#include "app/features/remote_commands/desktop_command_service.h"

#include "app/core/background_work.h"
#include "app/core/date_time.h"
#include "app/net/http_client.h"

#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace lanternwick {
namespace {

// The paths appended later begin with a slash, so one at the end of the base is taken off. An
// empty base stays empty and switches polling and reporting off.
std::string commandsBase(std::string base) {
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

// Returns nothing for an entry that is malformed or of an unknown kind, and poll() skips it
// without losing the rest of the reply. createdAt must parse as a date but is not kept.
std::optional<DesktopCommand> DesktopCommand::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto id = json.find("id");
  const auto kind = json.find("kind");
  const auto createdAt = json.find("createdAt");
  if (id == json.end() || !id->is_string() || kind == json.end() || !kind->is_string() ||
      createdAt == json.end() || !createdAt->is_string() ||
      !parseIso8601(createdAt->get<std::string>())) {
    return std::nullopt;
  }
  DesktopCommand command;
  command.id = id->get<std::string>();
  const auto name = kind->get<std::string>();
  if (name == "check_now") {
    command.kind = DesktopCommandKind::checkNow;
  } else if (name == "start_path_run") {
    command.kind = DesktopCommandKind::startPathRun;
  } else if (name == "stop_path_run") {
    command.kind = DesktopCommandKind::stopPathRun;
  } else {
    return std::nullopt;
  }
  const auto target = json.find("target");
  // A missing or null target leaves the field unset; a target of another type rejects the whole
  // command.
  if (target != json.end() && !target->is_null()) {
    if (!target->is_string()) return std::nullopt;
    command.target = target->get<std::string>();
  }
  return command;
}

DesktopCommandService::DesktopCommandService(std::string apiBaseUrl, IdentityHeaders identity,
                                             std::string appKey, std::shared_ptr<HttpClient> client,
                                             std::chrono::milliseconds pollInterval)
    : baseUrl_(commandsBase(std::move(apiBaseUrl))),
      identity_(std::move(identity)),
      appKey_(std::move(appKey)),
      client_(std::move(client)),
      interval_(pollInterval) {}

// Coroutines still waiting hold their own copy of this pointer, so they can read the flag after
// the service is gone.
DesktopCommandService::~DesktopCommandService() {
  *alive_ = false;
}

void DesktopCommandService::startPoller() {
  pollerStarted_ = true;
  // A second call while the timer exists changes nothing, so there is one timer at most.
  if (timer_ || baseUrl_.empty()) return;
  if (!client_) client_ = std::make_shared<HttpClient>();
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(interval_);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { startDetached(poll()); });
  timer_->start();
  // The timer first fires after a full interval, so the first poll is started by hand.
  startDetached(poll());
}

// Ends the ticks only: a poll already under way finishes, and commands in the queue are still
// worked off.
void DesktopCommandService::stop() {
  timer_.reset();
}

// An exception from the identity callback passes through to poll() or report(), which catch it
// with their request errors.
QCoro::Task<HttpHeaders> DesktopCommandService::headers() {
  HttpHeaders result;
  if (identity_) {
    auto loading = identity_();
    result = co_await std::move(loading);
  }
  result.emplace_back("x-lanternwick-app-key", QByteArray::fromStdString(appKey_));
  co_return result;
}

QCoro::Task<void> DesktopCommandService::poll() {
  // A tick that comes while a slow request is still out is dropped, not queued up.
  if (polling_ || baseUrl_.empty()) co_return;
  polling_ = true;
  auto alive = alive_;
  auto client = client_ ? client_ : (client_ = std::make_shared<HttpClient>());
  // Turned off only when an answer arrives without a command list. After an exception it stays on,
  // so commands already waiting are still worked off.
  bool workOff = true;
  try {
    auto loading = headers();
    HttpRequest request;
    request.url = QUrl(QString::fromStdString(baseUrl_ + "/api/desktop/commands"));
    request.headers = co_await std::move(loading);
    request.timeout = kRequestTimeout;
    request.throwOnHttpError = false;
    auto sending = client->send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    if (!*alive) co_return;
    const auto json =
        response.statusCode == 200 ? parseJsonTolerant(response.body.toStdString()) : std::nullopt;
    const Json* commands = nullptr;
    if (json && json->is_object()) {
      const auto it = json->find("commands");
      if (it != json->end() && it->is_array()) commands = &*it;
    }
    if (!commands) {
      workOff = false;
    } else {
      for (const auto& element : *commands) {
        auto command = DesktopCommand::fromJson(element);
        if (!command) continue;
        // The service may list a command again while it waits here; the id keeps it from being
        // queued twice.
        const bool queued = std::any_of(queue_.begin(), queue_.end(), [&](const DesktopCommand& c) {
          return c.id == command->id;
        });
        if (!queued) queue_.push_back(std::move(*command));
      }
    }
  } catch (const std::exception&) {
    // No identity, no connection, the time-out: the next tick tries again.
  }
  if (!*alive) co_return;
  // Reached after success and after a caught exception alike; left set, it would block every later
  // poll.
  polling_ = false;
  if (workOff) startDetached(drain());
}

QCoro::Task<std::optional<std::string>> DesktopCommandService::run(const DesktopCommand& command) {
  // drain() catches this and reports the command as failed with this text.
  if (!handlers_) throw std::logic_error("Bad state: no handler attached");
  // The copy keeps the callbacks alive during the wait, even if other handlers are attached
  // meanwhile.
  const auto handlers = *handlers_;
  switch (command.kind) {
    case DesktopCommandKind::checkNow: {
      auto running = handlers.checkNow();
      co_return co_await std::move(running);
    }
    case DesktopCommandKind::startPathRun: {
      auto running = handlers.startPathRun(command.target.value_or(kDefaultTarget));
      co_return co_await std::move(running);
    }
    case DesktopCommandKind::stopPathRun: {
      auto running = handlers.stopPathRun();
      co_return co_await std::move(running);
    }
  }
  co_return std::nullopt;
}

QCoro::Task<void> DesktopCommandService::drain() {
  // A poll may add commands while one is running. The loop already under way picks them up, so
  // they run in order and never side by side.
  if (draining_) co_return;
  draining_ = true;
  auto alive = alive_;
  while (*alive && !queue_.empty()) {
    const DesktopCommand command = queue_.front();
    queue_.pop_front();
    // Awaited before the command runs, so "started" is sent ahead of the outcome. report()
    // swallows its errors, so a failed report does not stop the command.
    auto started = report(command.id, "started", std::nullopt, std::nullopt);
    co_await std::move(started);
    if (!*alive) co_return;
    std::optional<std::string> resultRef;
    std::optional<std::string> error;
    try {
      auto running = run(command);
      resultRef = co_await std::move(running);
    } catch (const std::exception& failure) {
      // Shorter messages stay whole; substr only cuts what exceeds the limit.
      error = std::string(failure.what()).substr(0, kMaxErrorLength);
    } catch (...) {
      error = "unknown failure";
    }
    if (!*alive) co_return;
    auto finished = error ? report(command.id, "failed", std::nullopt, error)
                          : report(command.id, "completed", resultRef, std::nullopt);
    co_await std::move(finished);
  }
  // The early returns above leave the flag alone because the service, and the flag with it, no
  // longer exists.
  if (*alive) draining_ = false;
}

QCoro::Task<void> DesktopCommandService::report(std::string id, const char* status,
                                                std::optional<std::string> resultRef,
                                                std::optional<std::string> error) {
  // The local copy keeps the client alive until the request ends.
  auto client = client_;
  if (!client || baseUrl_.empty()) co_return;
  Json body = Json::object();
  body["id"] = id;
  body["status"] = status;
  // Both fields are sent each time, as null where there is nothing to tell.
  body["resultRef"] = resultRef ? Json(*resultRef) : Json(nullptr);
  body["error"] = error ? Json(*error) : Json(nullptr);
  try {
    auto loading = headers();
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = QUrl(QString::fromStdString(baseUrl_ + "/api/desktop/commands"));
    request.headers = co_await std::move(loading);
    request.headers.emplace_back("content-type", "application/json");
    request.body = QByteArray::fromStdString(body.dump());
    request.timeout = kRequestTimeout;
    auto sending = client->send(std::move(request));
    co_await std::move(sending);
  } catch (const std::exception&) {
    // A lost report is not retried.
  }
}

}  // namespace lanternwick
