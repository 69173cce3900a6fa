#pragma once

#include "engine/binary_messenger.h"

#include <QObject>

#include <memory>

namespace lanternwick {

// The messenger pair of one engine. The main program (and its plugins) use `hostSide()`, the
// application code uses `appSide()`; a message sent on one side reaches the handler that the
// other side set for that channel. Both sides live on the UI thread: every delivery and every
// reply goes through its event loop, in the order sent.
//
// Every reply is answered exactly once: a second answer is ignored, and a reply that its handler
// lets go of unanswered is answered with the empty (not-implemented) reply; both are reported to
// ReplyMonitor. Messages and replies still queued when the messenger is destroyed are dropped
// quietly.
class InProcessMessenger {
 public:
  InProcessMessenger();
  ~InProcessMessenger();
  InProcessMessenger(const InProcessMessenger&) = delete;
  InProcessMessenger& operator=(const InProcessMessenger&) = delete;

  BinaryMessenger& hostSide();
  BinaryMessenger& appSide();

 private:
  class Side;

  std::shared_ptr<int> alive_;
  std::unique_ptr<QObject> context_;
  std::unique_ptr<Side> host_;
  std::unique_ptr<Side> app_;
};

}  // namespace lanternwick
