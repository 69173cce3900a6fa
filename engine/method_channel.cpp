/*
 * Carries method calls over a BinaryMessenger as encoded bytes and turns what comes back into a
 * MethodOutcome. An outgoing call's reply passes through envelopeDecoder, which feeds either the
 * caller's callback or the suspended coroutine of callMethod. An incoming call is decoded and
 * handed to the handler together with a MethodResult that owns the reply function. The function
 * registered with the messenger captures copies of the name and handler, not the channel itself.
 */
#include "engine/method_channel.h"

#include "engine/codec_error.h"
#include "engine/missing_plugin_exception.h"
#include "engine/platform_exception.h"
#include "engine/standard_method_codec.h"

#include <QtGlobal>

#include <coroutine>
#include <optional>

namespace lanternwick {

namespace {

// Adapts a callback for decoded outcomes to one for raw reply bytes; undecodable bytes become a
// Malformed outcome, so the callback runs for them too.
BinaryReply envelopeDecoder(MethodReplyCallback onReply) {
  return [onReply = std::move(onReply)](MessageBytes reply) {
    MethodOutcome outcome;
    try {
      outcome = StandardMethodCodec::decodeEnvelope(reply);
    } catch (const CodecError& error) {
      outcome = MethodOutcome::malformed(error.what());
    }
    // Stays outside the try, so that a CodecError thrown by the callback itself is not taken for a
    // malformed reply.
    onReply(std::move(outcome));
  };
}

// Suspends the calling coroutine until the reply arrives. Replies always come from the event
// loop, never inside send(), so resuming from the callback is safe.
struct ReplyAwaiter {
  BinaryMessenger* messenger;
  std::string channel;
  MessageBytes message;
  std::optional<MethodOutcome> outcome;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    // The callback keeps `this`, so the awaiter must stay in place until the reply; as a local of
    // callMethod it lives in the coroutine frame.
    messenger->send(channel, std::move(message), envelopeDecoder([this, waiter](MethodOutcome o) {
                      outcome = std::move(o);
                      // The outcome must be stored before this, since await_resume reads it.
                      // Resuming may end the coroutine and destroy the awaiter, so no member may
                      // be touched afterwards.
                      waiter.resume();
                    }));
  }
  MethodOutcome await_resume() { return std::move(*outcome); }
};

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(&messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
  // A channel that set no handler leaves alone one set under the same name by another channel.
  if (handlerSet_) messenger_->setMessageHandler(name_, {});
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  // Must be read before `handler` is moved into the lambda.
  handlerSet_ = static_cast<bool>(handler);
  if (!handler) {
    messenger_->setMessageHandler(name_, {});
    return;
  }
  messenger_->setMessageHandler(name_, [channel = name_, handler = std::move(handler)](
                                           MessageBytes message, BinaryReply reply) {
    // Built before decoding, so that a malformed call can be answered through it as well.
    MethodResult result(channel, std::move(reply));
    MethodCall call;
    try {
      call = StandardMethodCodec::decodeMethodCall(message);
    } catch (const CodecError& error) {
      qWarning("Malformed method call on channel \"%s\": %s", channel.c_str(), error.what());
      result.error("malformed_call", std::string(error.what()));
      return;
    }
    handler(call, std::move(result));
  });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 MethodReplyCallback onReply) {
  MessageBytes message = StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments});
  // An absent callback stays an empty BinaryReply; wrapped, it would throw when the reply called
  // it.
  messenger_->send(name_, std::move(message),
                   onReply ? envelopeDecoder(std::move(onReply)) : BinaryReply());
}

QCoro::Task<EncodableValue> MethodChannel::callMethod(std::string method,
                                                      EncodableValue arguments) {
  // Everything needed after the wait is copied now: the channel may be gone by then.
  std::string channel = name_;
  // A named awaiter: g++ 12 mishandles temporaries in a co_await expression.
  ReplyAwaiter awaiter{messenger_,
                       channel,
                       StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments}),
                       {}};
  MethodOutcome outcome = co_await awaiter;
  switch (outcome.kind) {
    case MethodOutcome::Kind::Success:
      co_return std::move(outcome.value);
    case MethodOutcome::Kind::Error:
      throw PlatformException(std::move(outcome.error.code), std::move(outcome.error.message),
                              std::move(outcome.error.details));
    case MethodOutcome::Kind::NotImplemented:
      throw MissingPluginException(std::move(channel), std::move(method));
    case MethodOutcome::Kind::Malformed:
      // Goes on to the throw below, where error.message holds the reason given by
      // MethodOutcome::malformed.
      break;
  }
  throw CodecError("malformed reply on channel " + channel + ": " +
                   outcome.error.message.value_or(std::string()));
}

}  // namespace lanternwick
