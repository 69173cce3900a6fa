/*
 * Joins two method channels of the same name through an in-process messenger, so that a call made
 * on one side reaches the handler set on the other and its reply travels back through the codec.
 * Calls are made in two forms: an awaited task, run to its end by runTask, which turns a failed
 * outcome into an exception, and a callback, which gets a MethodOutcome once the event loop has
 * turned. Tests of malformed traffic go beneath a channel and send or answer raw bytes on the
 * messenger.
 */
#include "engine/method_channel.h"
#include "engine/codec_error.h"
#include "engine/in_process_messenger.h"
#include "engine/missing_plugin_exception.h"
#include "engine/platform_exception.h"
#include "engine/standard_method_codec.h"
#include "event_pump.h"
#include "hex.h"
#include "reply_fault_recorder.h"
#include "support/run_task.h"

#include <QCoroSignal>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace lanternwick::test {
namespace {

using namespace std::chrono_literals;
using Fault = ReplyMonitor::Fault;

class MethodChannelTest : public ::testing::Test {
 protected:
  // Must stay the first member: the channels are built on its two sides, and members are destroyed
  // in reverse order, so the messenger outlives both of them.
  InProcessMessenger messenger_;
  MethodChannel host_{messenger_.hostSide(), "lanternwick_test/channel"};
  MethodChannel app_{messenger_.appSide(), "lanternwick_test/channel"};
};

TEST_F(MethodChannelTest, CallsRoundTripFromEitherSide) {
  app_.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    result.success(EncodableMap{{"method", call.method}, {"echo", call.arguments}});
  });
  host_.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    result.success(EncodableValue("host answered " + call.method));
  });

  const EncodableValue fromApp =
      runTask(host_.callMethod("tray.runQuickTest", EncodableMap{{"n", 1}}));
  EXPECT_EQ(fromApp, EncodableValue(EncodableMap{{"method", "tray.runQuickTest"},
                                                 {"echo", EncodableMap{{"n", 1}}}}));
  EXPECT_EQ(runTask(app_.callMethod("updateStatus")), EncodableValue("host answered updateStatus"));
}

TEST_F(MethodChannelTest, CallbackFormGetsTheOutcomeOnceFromTheEventLoop) {
  app_.setMethodCallHandler(
      [](const MethodCall&, MethodResult result) { result.error("E", "went wrong", 42); });
  std::vector<MethodOutcome> outcomes;
  host_.invokeMethod("m", {}, [&](MethodOutcome o) { outcomes.push_back(std::move(o)); });
  // The handler answers at once, yet nothing may arrive inside invokeMethod itself; a caller can
  // finish its own set-up before the callback runs.
  EXPECT_TRUE(outcomes.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }));
  // Gives a second delivery the chance to arrive, without which the count of one below would prove
  // little.
  drainEvents();
  ASSERT_EQ(outcomes.size(), 1U);
  EXPECT_EQ(outcomes[0].kind, MethodOutcome::Kind::Error);
  EXPECT_EQ(outcomes[0].error.code, "E");
}

TEST_F(MethodChannelTest, ErrorReplyThrowsPlatformException) {
  app_.setMethodCallHandler([](const MethodCall&, MethodResult result) {
    result.error("ERR_INVALID_STATUS", "Desktop status payload was missing.",
                 EncodableList{1, "x"});
  });
  // Caught by hand because the fields of the exception are checked too, which EXPECT_THROW alone
  // does not allow.
  try {
    runTask(host_.callMethod("updateStatus"));
    FAIL() << "no exception";
  } catch (const PlatformException& error) {
    EXPECT_EQ(error.code(), "ERR_INVALID_STATUS");
    EXPECT_EQ(error.message(), "Desktop status payload was missing.");
    EXPECT_EQ(error.details(), EncodableValue(EncodableList{1, "x"}));
  }
}

TEST_F(MethodChannelTest, NotImplementedReplyThrowsMissingPluginException) {
  // No handler on the other side at all.
  EXPECT_THROW(runTask(host_.callMethod("anything")), MissingPluginException);
  // A handler that does not know the method.
  app_.setMethodCallHandler(
      [](const MethodCall&, MethodResult result) { result.notImplemented(); });
  try {
    runTask(host_.callMethod("unknown"));
    FAIL() << "no exception";
  } catch (const MissingPluginException& error) {
    EXPECT_EQ(error.channel(), "lanternwick_test/channel");
    EXPECT_EQ(error.method(), "unknown");
  }
}

TEST_F(MethodChannelTest, AHandlerThatNeverRepliesIsCaughtAndTheCallerIsNotLeftWaiting) {
  ReplyFaultRecorder recorder;
  // The monitor's counters are static and keep what earlier tests added, so only the difference is
  // compared.
  const auto before = ReplyMonitor::count(Fault::DroppedUnanswered);
  // The result is taken by value and destroyed unanswered once the handler is done. That is what
  // gets reported, and the caller sees the same exception as for a method nobody implements.
  app_.setMethodCallHandler([](const MethodCall&, MethodResult) {});
  EXPECT_THROW(runTask(host_.callMethod("forgotten")), MissingPluginException);
  EXPECT_EQ(ReplyMonitor::count(Fault::DroppedUnanswered), before + 1);
  ASSERT_EQ(recorder.faults.size(), 1U);
  EXPECT_EQ(recorder.faults[0],
            std::make_pair(Fault::DroppedUnanswered, std::string("lanternwick_test/channel")));
}

TEST_F(MethodChannelTest, ASecondAnswerIsIgnoredAndReported) {
  ReplyFaultRecorder recorder;
  const auto before = ReplyMonitor::count(Fault::AnsweredTwice);
  // Only the first answer, 1, reaches the caller. The error and the success(3) are one fault each,
  // hence before + 2, while `moved` takes over a result already answered and may be destroyed
  // without a further fault.
  app_.setMethodCallHandler([](const MethodCall&, MethodResult result) {
    result.success(1);
    result.error("late", "second answer");
    MethodResult moved = std::move(result);
    result.success(3);  // a moved-from result is answered too
  });
  std::vector<MethodOutcome> outcomes;
  host_.invokeMethod("twice", {}, [&](MethodOutcome o) { outcomes.push_back(std::move(o)); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }));
  drainEvents();
  ASSERT_EQ(outcomes.size(), 1U);
  EXPECT_EQ(outcomes[0].kind, MethodOutcome::Kind::Success);
  EXPECT_EQ(outcomes[0].value, EncodableValue(1));
  EXPECT_EQ(ReplyMonitor::count(Fault::AnsweredTwice), before + 2);
  EXPECT_EQ(recorder.faults.size(), 2U);
}

// Both parameters are taken by value so that they live in the coroutine's frame. References to the
// handler's own arguments would dangle after the first co_await, when the handler has already
// returned.
QCoro::Task<void> answerAfterAWait(MethodResult result, EncodableValue value) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(1ms);
  co_await qCoro(&timer, &QTimer::timeout);
  result.success(value);
}

TEST_F(MethodChannelTest, AHandlerMayAnswerLaterFromACoroutine) {
  ReplyFaultRecorder recorder;
  app_.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    // The returned task is dropped, and the coroutine still has to run on until the timer fires.
    // Moving the result into it must not count as dropping the result, which the empty fault list
    // confirms.
    answerAfterAWait(std::move(result), call.arguments);
  });
  EXPECT_EQ(runTask(host_.callMethod("later", "value")), EncodableValue("value"));
  EXPECT_TRUE(recorder.faults.empty());
}

TEST_F(MethodChannelTest, AMalformedCallIsAnsweredWithAnErrorWithoutReachingTheHandler) {
  bool handled = false;
  app_.setMethodCallHandler([&](const MethodCall&, MethodResult result) {
    handled = true;
    result.success();
  });
  std::optional<MessageBytes> reply;
  // The bytes are the string "m" with no argument value after it, so they cannot be a whole call.
  // A channel would encode a complete one, hence the direct send.
  messenger_.hostSide().send("lanternwick_test/channel", hex("07 01 6d"),
                             [&](MessageBytes r) { reply = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }));
  EXPECT_FALSE(handled);
  const MethodOutcome outcome = StandardMethodCodec::decodeEnvelope(*reply);
  EXPECT_EQ(outcome.kind, MethodOutcome::Kind::Error);
  EXPECT_EQ(outcome.error.code, "malformed_call");
}

TEST_F(MethodChannelTest, AMalformedReplyIsReportedToTheCaller) {
  // A raw handler takes the place of a channel's. Its reply, 00, announces success but lacks the
  // value that must follow. The awaited form throws CodecError for it, and the callback form
  // reports the Malformed kind.
  messenger_.appSide().setMessageHandler("lanternwick_test/channel",
                                         [](MessageBytes, BinaryReply reply) { reply(hex("00")); });
  EXPECT_THROW(runTask(host_.callMethod("m")), CodecError);
  std::optional<MethodOutcome> outcome;
  host_.invokeMethod("m", {}, [&](MethodOutcome o) { outcome = std::move(o); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->kind, MethodOutcome::Kind::Malformed);
}

TEST_F(MethodChannelTest, DestroyingAChannelRemovesItsHandler) {
  {
    // Has a name of its own, so that the channels of the fixture play no part. The messenger lives
    // on after this block, and a handler left behind in it would still answer the caller below.
    MethodChannel temporary(messenger_.appSide(), "lanternwick_test/temporary");
    temporary.setMethodCallHandler(
        [](const MethodCall&, MethodResult result) { result.success(); });
  }
  MethodChannel caller(messenger_.hostSide(), "lanternwick_test/temporary");
  EXPECT_THROW(runTask(caller.callMethod("m")), MissingPluginException);
}

TEST_F(MethodChannelTest, TheAwaitedCallOutlivesItsChannel) {
  app_.setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(9); });
  auto channel = std::make_unique<MethodChannel>(messenger_.hostSide(), "lanternwick_test/channel");
  QCoro::Task<EncodableValue> pending = channel->callMethod("m");
  // The channel goes before anything waits for the reply, so the pending task may not lean on the
  // MethodChannel object. The messenger and app_ are still there to answer.
  channel.reset();
  EXPECT_EQ(runTask(std::move(pending)), EncodableValue(9));
}

}  // namespace
}  // namespace lanternwick::test
