#include "engine/in_process_messenger.h"

#include "engine/reply_monitor.h"

#include <QMetaObject>
#include <QPointer>
#include <QtGlobal>

#include <exception>
#include <map>

namespace lanternwick {

namespace {

// Runs a handler or a reply callback from the event loop, where nothing may escape.
template <typename F>
void runGuarded(const std::string& channel, const char* what, F&& function) {
  try {
    function();
  } catch (const std::exception& error) {
    qWarning("%s on channel \"%s\" threw: %s", what, channel.c_str(), error.what());
  } catch (...) {
    qWarning("%s on channel \"%s\" threw", what, channel.c_str());
  }
}

// Shared by every copy of one reply function: the first answer goes back to the sender, a second
// one is refused, and the last copy going away unanswered answers for the handler.
class ReplyGuard {
 public:
  ReplyGuard(std::string channel, QObject* context, std::weak_ptr<int> alive, BinaryReply onReply)
      : channel_(std::move(channel)),
        context_(context),
        alive_(std::move(alive)),
        onReply_(std::move(onReply)) {}

  ReplyGuard(const ReplyGuard&) = delete;
  ReplyGuard& operator=(const ReplyGuard&) = delete;

  ~ReplyGuard() {
    // After the messenger is gone its queued deliveries are dropped on purpose: not a fault.
    if (answered_ || alive_.expired()) return;
    ReplyMonitor::report(ReplyMonitor::Fault::DroppedUnanswered, channel_);
    deliver({});
  }

  void answer(MessageBytes bytes) {
    if (answered_) {
      ReplyMonitor::report(ReplyMonitor::Fault::AnsweredTwice, channel_);
      return;
    }
    answered_ = true;
    deliver(std::move(bytes));
  }

 private:
  void deliver(MessageBytes bytes) {
    if (!onReply_ || alive_.expired() || context_.isNull()) return;
    QMetaObject::invokeMethod(
        context_.data(),
        [channel = channel_, callback = std::move(onReply_), bytes = std::move(bytes)]() mutable {
          runGuarded(channel, "Reply callback", [&] { callback(std::move(bytes)); });
        },
        Qt::QueuedConnection);
  }

  std::string channel_;
  QPointer<QObject> context_;
  std::weak_ptr<int> alive_;
  BinaryReply onReply_;
  bool answered_ = false;
};

}  // namespace

class InProcessMessenger::Side final : public BinaryMessenger {
 public:
  Side(QObject* context, std::weak_ptr<int> alive) : context_(context), alive_(std::move(alive)) {}

  void connectTo(Side* peer) { peer_ = peer; }

  void send(const std::string& channel, MessageBytes message, BinaryReply onReply) override {
    auto guard = std::make_shared<ReplyGuard>(channel, context_, alive_, std::move(onReply));
    BinaryReply reply = [guard](MessageBytes bytes) { guard->answer(std::move(bytes)); };
    QMetaObject::invokeMethod(
        context_,
        [peer = peer_, channel, message = std::move(message), reply = std::move(reply)]() mutable {
          peer->deliver(channel, std::move(message), std::move(reply));
        },
        Qt::QueuedConnection);
  }

  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    if (handler) {
      handlers_[channel] = std::move(handler);
    } else {
      handlers_.erase(channel);
    }
  }

 private:
  void deliver(const std::string& channel, MessageBytes message, BinaryReply reply) {
    const auto found = handlers_.find(channel);
    if (found == handlers_.end()) {
      reply({});
      return;
    }
    // A copy, since the handler may replace or remove itself while it runs.
    BinaryMessageHandler handler = found->second;
    runGuarded(channel, "Message handler", [&] { handler(std::move(message), std::move(reply)); });
  }

  QObject* context_;
  std::weak_ptr<int> alive_;
  Side* peer_ = nullptr;
  std::map<std::string, BinaryMessageHandler> handlers_;
};

InProcessMessenger::InProcessMessenger()
    : alive_(std::make_shared<int>(0)),
      context_(std::make_unique<QObject>()),
      host_(std::make_unique<Side>(context_.get(), alive_)),
      app_(std::make_unique<Side>(context_.get(), alive_)) {
  host_->connectTo(app_.get());
  app_->connectTo(host_.get());
}

InProcessMessenger::~InProcessMessenger() {
  // Quiet first, then drop whatever is still queued, then the handlers.
  alive_.reset();
  context_.reset();
}

BinaryMessenger& InProcessMessenger::hostSide() {
  return *host_;
}
BinaryMessenger& InProcessMessenger::appSide() {
  return *app_;
}

}  // namespace lanternwick
