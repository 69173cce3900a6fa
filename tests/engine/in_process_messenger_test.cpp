/*
 * Checks the two-sided messenger that links host and application inside one process. A send on one
 * side is queued, the event loop hands it to the handler of the same channel on the other side,
 * and the answer travels back the same way. A BinaryReply is meant to be used once, and
 * ReplyMonitor counts the handlers that break this, while the caller still gets one reply. The
 * tests therefore pump the event loop before they look at results.
 */
#include "engine/in_process_messenger.h"
#include "event_pump.h"
#include "hex.h"
#include "reply_fault_recorder.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace lanternwick::test {
namespace {

using Fault = ReplyMonitor::Fault;

TEST(InProcessMessenger, DeliversEachSideToTheOtherThroughTheEventLoop) {
  InProcessMessenger messenger;
  std::vector<std::string> received;
  messenger.appSide().setMessageHandler("c", [&](MessageBytes message, BinaryReply reply) {
    received.push_back("app got " + std::to_string(message.at(0)));
    reply(hex("0a"));
  });
  messenger.hostSide().setMessageHandler("c", [&](MessageBytes message, BinaryReply reply) {
    received.push_back("host got " + std::to_string(message.at(0)));
    reply(hex("0b"));
  });
  std::vector<MessageBytes> replies;
  messenger.hostSide().send("c", hex("01"), [&](MessageBytes r) { replies.push_back(r); });
  messenger.appSide().send("c", hex("02"), [&](MessageBytes r) { replies.push_back(r); });
  // Sent without a reply callback; the handler answers all the same, so three messages arrive but
  // only two replies.
  messenger.hostSide().send("c", hex("03"));
  // Nothing runs inside send().
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 2 && received.size() == 3; }));
  // Delivery keeps the order of sending even across the two sides.
  EXPECT_EQ(received, (std::vector<std::string>{"app got 1", "host got 2", "app got 3"}));
  EXPECT_EQ(replies, (std::vector<MessageBytes>{hex("0a"), hex("0b")}));
}

TEST(InProcessMessenger, AChannelWithoutHandlerAnswersEmpty) {
  InProcessMessenger messenger;
  ReplyFaultRecorder recorder;
  std::optional<MessageBytes> reply;
  messenger.hostSide().send("nobody", hex("01"), [&](MessageBytes r) { reply = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }));
  // An empty reply is how the caller learns that nobody listens. It is an ordinary answer, so no
  // fault is recorded.
  EXPECT_TRUE(reply->empty());
  EXPECT_TRUE(recorder.faults.empty());
}

struct FaultyHandlerCase {
  const char* name;
  BinaryMessageHandler handler;
  MessageBytes expectedReply;
  Fault expectedFault;
};

TEST(InProcessMessenger, FaultyHandlersAreCaughtAndTheCallerStillGetsOneReply) {
  // A handler that throws counts as unanswered, because its reply is destroyed unused. Copies of a
  // reply share one state: the first answer, 01, reaches the caller and the second is only
  // counted.
  const std::vector<FaultyHandlerCase> cases = {
      {"drops the reply", [](MessageBytes, BinaryReply) {}, {}, Fault::DroppedUnanswered},
      {"throws",
       [](MessageBytes, BinaryReply) { throw std::runtime_error("handler bug"); },
       {},
       Fault::DroppedUnanswered},
      {"answers twice",
       [](MessageBytes, BinaryReply reply) {
         BinaryReply copy = reply;
         reply(hex("01"));
         copy(hex("02"));
       },
       hex("01"), Fault::AnsweredTwice},
  };
  for (const auto& c : cases) {
    InProcessMessenger messenger;
    ReplyFaultRecorder recorder;
    // The count is static and runs on across cases, so only its increase by one is checked.
    const auto before = ReplyMonitor::count(c.expectedFault);
    messenger.appSide().setMessageHandler("faulty", c.handler);
    std::vector<MessageBytes> replies;
    messenger.hostSide().send("faulty", hex("00"), [&](MessageBytes r) { replies.push_back(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.empty(); })) << c.name;
    drainEvents();  // a wrong second delivery would show up here
    EXPECT_EQ(replies, std::vector<MessageBytes>{c.expectedReply}) << c.name;
    EXPECT_EQ(ReplyMonitor::count(c.expectedFault), before + 1) << c.name;
    ASSERT_EQ(recorder.faults.size(), 1U) << c.name;
    EXPECT_EQ(recorder.faults[0], std::make_pair(c.expectedFault, std::string("faulty"))) << c.name;
  }
}

TEST(InProcessMessenger, AnswerLaterFromAStoredReply) {
  InProcessMessenger messenger;
  // A handler may keep its reply and return. As long as a copy lives the message is not dropped,
  // and the caller simply waits.
  BinaryReply stored;
  messenger.appSide().setMessageHandler("later",
                                        [&](MessageBytes, BinaryReply reply) { stored = reply; });
  std::optional<MessageBytes> reply;
  messenger.hostSide().send("later", hex("00"), [&](MessageBytes r) { reply = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(stored); }));
  drainEvents();
  EXPECT_FALSE(reply.has_value());
  stored(hex("07"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, hex("07"));
}

TEST(InProcessMessenger, MessagesStillQueuedAtDestructionAreDroppedQuietly) {
  // The recorder outlives the messenger, so it would see faults raised while the queue is torn
  // down.
  ReplyFaultRecorder recorder;
  bool replied = false;
  bool handled = false;
  {
    InProcessMessenger messenger;
    messenger.appSide().setMessageHandler("c", [&](MessageBytes, BinaryReply) { handled = true; });
    // The event loop does not run before the scope ends, so the message is still queued when the
    // messenger is destroyed.
    messenger.hostSide().send("c", hex("00"), [&](MessageBytes) { replied = true; });
  }
  drainEvents();
  EXPECT_FALSE(handled);
  EXPECT_FALSE(replied);
  EXPECT_TRUE(recorder.faults.empty());
}

}  // namespace
}  // namespace lanternwick::test
