#pragma once

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_call.h"
#include "engine/method_outcome.h"
#include "engine/method_result.h"

#include <QCoroTask>

#include <functional>
#include <string>

namespace lanternwick {

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;
using MethodReplyCallback = std::function<void(MethodOutcome outcome)>;

// A named channel of method calls in the standard method encoding, usable from either side of
// the messenger. Calls and replies run on the UI thread.
class MethodChannel {
 public:
  MethodChannel(BinaryMessenger& messenger, std::string name);
  // Removes the handler this channel set, if any.
  ~MethodChannel();
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& name() const { return name_; }

  // Handles calls arriving from the other side; an empty handler removes it. A call that cannot
  // be decoded is answered with the error "malformed_call" without reaching the handler.
  void setMethodCallHandler(MethodCallHandler handler);

  // Sends a call. `onReply` (optional) receives what came back, once, from the event loop;
  // without it the call is sent without waiting for a reply.
  void invokeMethod(const std::string& method, const EncodableValue& arguments = EncodableValue(),
                    MethodReplyCallback onReply = {});

  // Sends a call and gives the success value. Throws PlatformException for an error reply,
  // MissingPluginException for the not-implemented reply and CodecError for a malformed one.
  // The messenger must outlive the call; the channel itself need not.
  QCoro::Task<EncodableValue> callMethod(std::string method,
                                         EncodableValue arguments = EncodableValue());

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  bool handlerSet_ = false;
};

}  // namespace lanternwick
