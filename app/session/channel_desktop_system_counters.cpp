/*
 * Asks the main program for performance counters with one method call and returns its answer as
 * JSON. The callback converts the reply and fires a signal, on which read() waits for a limited
 * time. Failure, silence and a reply of the wrong shape all give an empty object, so callers
 * cannot tell them apart.
 */
#include "app/session/channel_desktop_system_counters.h"

#include "app/core/async_signal.h"
#include "engine/method_channel.h"

#include <memory>

namespace lanternwick {

Json encodableToJson(const EncodableValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          Json list = Json::array();
          for (const auto& element : v) list.push_back(encodableToJson(element));
          return list;
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          Json map = Json::object();
          for (const auto& [key, element] : v) {
            // JSON keys must be text, so entries with other keys are dropped: {"a": 1, 2: 3}
            // becomes {"a": 1}.
            if (const auto* name = key.template getIf<std::string>()) {
              map[*name] = encodableToJson(element);
            }
          }
          return map;
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          Json list = Json::array();
          for (const float f : v) list.push_back(static_cast<double>(f));
          return list;
        } else {
          // The remaining alternatives must convert to Json directly; a new one that cannot will
          // fail to compile here.
          return Json(v);
        }
      },
      value.variant());
}

ChannelDesktopSystemCounters::ChannelDesktopSystemCounters(BinaryMessenger& messenger)
    : messenger_(messenger) {}

QCoro::Task<Json> ChannelDesktopSystemCounters::read(bool processes) {
  AsyncSignal<Json> reply;
  {
    MethodChannel channel(messenger_, kChannelName);
    // The signal is captured by value, so an answer that arrives after the wait has ended still
    // has something to fire.
    channel.invokeMethod(processes ? "memory" : "sample", EncodableValue(),
                         [reply](MethodOutcome outcome) {
                           Json value = Json::object();
                           if (outcome.kind == MethodOutcome::Kind::Success) {
                             Json decoded = encodableToJson(outcome.value);
                             if (decoded.is_object()) value = std::move(decoded);
                           }
                           reply.fire(std::move(value));
                         });
  }
  const auto answered = co_await reply.waitFor(std::chrono::seconds(3));
  co_return answered ? *answered : Json::object();
}

}  // namespace lanternwick
