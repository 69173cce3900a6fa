#pragma once

#include "engine/message_bytes.h"

#include <functional>
#include <string>

namespace lanternwick {

// Receives the reply to one message. An empty reply means that nobody handled the message.
using BinaryReply = std::function<void(MessageBytes reply)>;

// Handles one incoming message. The handler must call `reply` exactly once, now or later.
using BinaryMessageHandler = std::function<void(MessageBytes message, BinaryReply reply)>;

// Named channels between the main program and the application code. Messages and replies are
// delivered on the UI thread through its event loop, never inside the call that sent them.
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends a message to the other side's handler for `channel`. `onReply` (optional) receives the
  // answer exactly once; it gets the empty reply when no handler is set there.
  virtual void send(const std::string& channel, MessageBytes message, BinaryReply onReply = {}) = 0;

  // Sets this side's handler for `channel`, replacing any earlier one; an empty handler removes it.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace lanternwick
