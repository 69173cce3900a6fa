/*
 * Makes one method-channel call and waits for its answer for at most timeout_. The channel's
 * callback fires a signal that read() awaits, and the string-keyed entries of the answer are then
 * copied out.
 */
#include "app/features/diagnostics/desktop_system_counters.h"

#include "app/core/async_signal.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"

#include <optional>

namespace lanternwick {

QCoro::Task<std::map<std::string, EncodableValue>> DesktopSystemCounters::read(bool processes) {
  std::map<std::string, EncodableValue> out;
  if (!messenger_) co_return out;
  AsyncSignal<std::optional<EncodableValue>> answered;
  {
    MethodChannel channel(*messenger_, kChannelName);
    channel.invokeMethod(processes ? "memory" : "sample", EncodableValue(),
                         [answered](MethodOutcome outcome) {
                           if (outcome.kind == MethodOutcome::Kind::Success) {
                             answered.fire(std::move(outcome.value));
                           } else {
                             // Firing on an unsuccessful outcome too ends the wait at once instead
                             // of at the timeout.
                             answered.fire(std::nullopt);
                           }
                         });
  }
  const auto outcome = co_await answered.waitFor(timeout_);
  // The outer optional is empty when no answer came in time, the inner one when the call did not
  // succeed.
  if (!outcome || !*outcome) co_return out;
  const auto* map = (*outcome)->getIf<EncodableMap>();
  if (!map) co_return out;
  for (const auto& [key, value] : *map) {
    if (const auto* text = key.getIf<std::string>()) out.emplace(*text, value);
  }
  co_return out;
}

}  // namespace lanternwick
