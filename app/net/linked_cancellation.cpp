/*
 * Follows an optional parent token by subscribing a callback that cancels a copy of this object's
 * own token, and drops that subscription on destruction.
 */
#include "app/net/linked_cancellation.h"

#include <utility>

namespace lanternwick {

LinkedCancellation::LinkedCancellation(std::optional<CancellationToken> parent)
    : parent_(std::move(parent)) {
  if (!parent_) return;
  subscription_ = parent_->subscribe([token = token_] { token.cancel(); });
  if (subscription_ == 0) token_.cancel();  // the parent was cancelled already
}

LinkedCancellation::~LinkedCancellation() {
  if (parent_ && subscription_ != 0) parent_->unsubscribe(subscription_);
}

}  // namespace lanternwick
