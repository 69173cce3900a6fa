#pragma once

#include "app/net/cancellation_token.h"

#include <optional>

namespace lanternwick {

// A token of its own that is also cancelled when `parent` is (a shutdown, say): the owner can end
// its one request without ending everything the parent covers. It stops following the parent
// when destroyed.
class LinkedCancellation {
 public:
  explicit LinkedCancellation(std::optional<CancellationToken> parent = std::nullopt);
  ~LinkedCancellation();
  LinkedCancellation(const LinkedCancellation&) = delete;
  LinkedCancellation& operator=(const LinkedCancellation&) = delete;

  const CancellationToken& token() const { return token_; }

 private:
  CancellationToken token_;
  std::optional<CancellationToken> parent_;
  quint64 subscription_ = 0;
};

}  // namespace lanternwick
