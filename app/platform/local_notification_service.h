#pragma once

#include "app/core/json.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// How the main program answered one call on "lanternwick/local_notifications".
struct NotificationChannelAnswer {
  enum class Kind {
    value,           // it answered; `value` is its boolean, none when it gave no boolean
    platformError,   // it answered with an error
    notImplemented,  // no handler for the method
  };
  Kind kind = Kind::value;
  std::optional<bool> value;
};

// Shows short messages as balloons of the main program's notification-area icon. The process
// entry wires `invoke` to the "lanternwick/local_notifications" method channel.
class LocalNotificationService {
 public:
  static constexpr const char* kChannelName = "lanternwick/local_notifications";

  // Calls `method` with `arguments` (null, or a map of texts) on the channel. Any failure other
  // than the two answered kinds is thrown and reaches the caller.
  using Invoker = std::function<QCoro::Task<NotificationChannelAnswer>(
      std::string method, nlohmann::ordered_json arguments)>;

  explicit LocalNotificationService(Invoker invoke);

  bool isSupported() const { return true; }

  // Whether notifications can be shown (the main program has its icon).
  QCoro::Task<bool> requestPermission();
  // Whether the notification was shown.
  QCoro::Task<bool> show(std::string title, std::string body);

 private:
  static QCoro::Task<bool> call(Invoker invoke, std::string method,
                                nlohmann::ordered_json arguments);

  Invoker invoke_;
};

}  // namespace lanternwick
