#pragma once

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"

#include <optional>
#include <string>

namespace lanternwick {

// The answer to one incoming method call. Answer it exactly once, now or later (it can be moved
// into a coroutine). A second answer is ignored and reported; a result destroyed without an
// answer replies with the not-implemented reply and is reported (ReplyMonitor), so the caller
// always gets its reply.
class MethodResult {
 public:
  MethodResult(std::string channel, BinaryReply reply);
  MethodResult(MethodResult&& other) noexcept;
  MethodResult& operator=(MethodResult&& other) noexcept;
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;
  ~MethodResult();

  void success(const EncodableValue& result = EncodableValue());
  void error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
             const EncodableValue& details = EncodableValue());
  void notImplemented();

  bool answered() const { return answered_; }
  const std::string& channel() const { return channel_; }

 private:
  void answer(MessageBytes bytes);
  void answerIfDropped();

  std::string channel_;
  BinaryReply reply_;
  bool answered_ = false;
};

}  // namespace lanternwick
