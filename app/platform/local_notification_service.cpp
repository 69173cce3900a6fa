/*
 * Sends notification requests through an injected channel function and reduces each answer to a
 * bool. Both public calls meet in call(), where an empty Invoker, an error answer or a value that
 * is no boolean gives false.
 */
#include "app/platform/local_notification_service.h"

namespace lanternwick {

LocalNotificationService::LocalNotificationService(Invoker invoke) : invoke_(std::move(invoke)) {}

// Static, with the Invoker taken by value: the coroutine keeps its own copy while suspended and
// does not reach back into the service.
QCoro::Task<bool> LocalNotificationService::call(Invoker invoke, std::string method,
                                                 nlohmann::ordered_json arguments) {
  if (!invoke) co_return false;
  const auto answer = co_await invoke(std::move(method), std::move(arguments));
  if (answer.kind != NotificationChannelAnswer::Kind::value) co_return false;
  co_return answer.value.value_or(false);
}

QCoro::Task<bool> LocalNotificationService::requestPermission() {
  return call(invoke_, "requestPermission", nullptr);
}

QCoro::Task<bool> LocalNotificationService::show(std::string title, std::string body) {
  if (!isSupported()) co_return false;
  nlohmann::ordered_json arguments = nlohmann::ordered_json::object();
  arguments["title"] = std::move(title);
  arguments["body"] = std::move(body);
  co_return co_await call(invoke_, "show", std::move(arguments));
}

}  // namespace lanternwick
