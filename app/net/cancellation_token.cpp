#include "app/net/cancellation_token.h"

#include <utility>

namespace lanternwick {

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  // Listeners run under the lock, so an owner that unsubscribes before it goes away can never be
  // reached by a listener that is half-way through.
  const std::lock_guard lock(state_->mutex);
  if (state_->cancelled.exchange(true)) return;
  auto listeners = std::exchange(state_->listeners, {});
  for (auto& [id, listener] : listeners) listener();
}

bool CancellationToken::isCancelled() const {
  return state_->cancelled.load();
}

quint64 CancellationToken::subscribe(std::function<void()> listener) const {
  const std::lock_guard lock(state_->mutex);
  if (state_->cancelled.load()) return 0;
  const quint64 id = state_->nextId++;
  state_->listeners.emplace(id, std::move(listener));
  return id;
}

void CancellationToken::unsubscribe(quint64 id) const {
  if (id == 0) return;
  const std::lock_guard lock(state_->mutex);
  state_->listeners.erase(id);
}

}  // namespace lanternwick
