/*
 * Delivers the answer to one method call, with every path ending in answer(), which lets just the
 * first one through to the reply function. Moving a result hands over the right to answer and
 * leaves the source counted as answered. Destroying or overwriting a result that is still
 * unanswered reports it and sends the empty reply.
 */
#include "engine/method_result.h"

#include "engine/reply_monitor.h"
#include "engine/standard_method_codec.h"

namespace lanternwick {

MethodResult::MethodResult(std::string channel, BinaryReply reply)
    : channel_(std::move(channel)), reply_(std::move(reply)) {}

MethodResult::MethodResult(MethodResult&& other) noexcept
    : channel_(other.channel_),  // kept by the moved-from result for its reports
      reply_(std::move(other.reply_)),
      answered_(other.answered_) {
  // A moved-from result has nothing left to answer; answering it counts as a second answer.
  other.reply_ = nullptr;
  other.answered_ = true;
}

MethodResult& MethodResult::operator=(MethodResult&& other) noexcept {
  if (this != &other) {
    // The result being overwritten may still owe its own caller a reply, so this comes before
    // channel_ and reply_ are replaced.
    answerIfDropped();
    channel_ = other.channel_;
    reply_ = std::move(other.reply_);
    answered_ = other.answered_;
    other.reply_ = nullptr;
    other.answered_ = true;
  }
  return *this;
}

MethodResult::~MethodResult() {
  answerIfDropped();
}

void MethodResult::answerIfDropped() {
  if (answered_) return;
  ReplyMonitor::report(ReplyMonitor::Fault::DroppedUnanswered, channel_);
  answer({});
}

void MethodResult::success(const EncodableValue& result) {
  answer(StandardMethodCodec::encodeSuccessEnvelope(result));
}

void MethodResult::error(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) {
  answer(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
}

void MethodResult::notImplemented() {
  answer({});
}

void MethodResult::answer(MessageBytes bytes) {
  if (answered_) {
    ReplyMonitor::report(ReplyMonitor::Fault::AnsweredTwice, channel_);
    return;
  }
  // State is settled before the call, so a reply function that reaches this object again finds it
  // answered.
  answered_ = true;
  BinaryReply reply = std::move(reply_);
  reply_ = nullptr;
  if (reply) reply(std::move(bytes));
}

}  // namespace lanternwick
