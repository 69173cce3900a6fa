// The feedback button and its dialog over a stand-in feedback service: one dialog at a time,
// the text's limits, the screenshot, and what sending shows and reports.
#include "app/features/feedback/ui/feedback_host.h"
#include "app/core/signal_wait.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_dialog.h"
#include "support/desktop_ui_harness.h"

#include <QAbstractButton>
#include <QImage>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick::test {
namespace {

// What the stand-in service saw, and how it answers. Outlives the service.
struct FeedbackLog {
  struct Send {
    std::string screen;
    std::optional<QByteArray> screenshot;
    std::string text;
  };
  std::vector<Send> sends;
  // Counts the services built, to show that the host makes one and keeps it.
  int made = 0;
  bool disposed = false;
  // The answer once the gate opens: whether the screenshot was accepted, or a failure.
  bool accepted = true;
  bool fail = false;
  // Each send waits for it; `release` lets them finish.
  QTimer gate;
  // Restarts the gate with no delay. The timeout still comes from the event loop, so nothing
  // finishes inside this call.
  void release() { gate.start(0); }
};

class FakeFeedbackService final : public FeedbackService {
 public:
  explicit FakeFeedbackService(std::shared_ptr<FeedbackLog> log) : log_(std::move(log)) {
    ++log_->made;
  }
  // Records the call before it suspends, so a test can read what was sent while the dialog is
  // still busy. It then waits for the gate and answers or throws as the log says at that moment.
  QCoro::Task<bool> send(std::string screen, std::optional<QByteArray> screenshot,
                         std::string text) override {
    // The coroutine keeps its own share of the log, so it does not need the service's member once
    // the wait ends.
    auto log = log_;
    log->sends.push_back({std::move(screen), std::move(screenshot), std::move(text)});
    // An hour stands for no end: the send stays pending until `release()` restarts the timer at
    // zero. A gate already started is left alone, so a release is not put off.
    if (!log->gate.isActive()) log->gate.start(3'600'000);
    SignalWait released(std::chrono::milliseconds(-1));
    released.wakeOn(&log->gate, &QTimer::timeout);
    co_await released;
    if (log->fail) throw FeedbackException();
    co_return log->accepted;
  }
  void dispose() override { log_->disposed = true; }

 private:
  std::shared_ptr<FeedbackLog> log_;
};

class FeedbackDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start("");
    h.window->resize(1280, 720);
    h.window->show();
    settle();
    // A repeating timer would stay active after a release, and the next send would then find the
    // gate open.
    log->gate.setSingleShot(true);
    host = std::make_unique<FeedbackHost>(
        h.window.get(), [] { return QStringLiteral("home"); },
        [this](const std::string& e) { events.push_back(e); },
        [log = log] { return std::make_unique<FakeFeedbackService>(log); });
  }
  // Takes the host down while the window it was given still exists.
  void TearDown() override { host.reset(); }

  int count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }
  ShellDialog* open() {
    host->button()->click();
    settle();
    return host->dialog();
  }
  // False for a hidden widget and for a missing one alike. `isVisibleTo` judges visibility
  // relative to the dialog, not whether the window is on screen. The dialog must be open.
  bool shown(const char* key) const {
    auto* widget = host->dialog()->findChild<QWidget*>(QString::fromLatin1(key));
    return widget != nullptr && widget->isVisibleTo(host->dialog());
  }
  QAbstractButton* button(const char* key) const {
    auto* found = host->dialog()->findChild<QAbstractButton*>(QString::fromLatin1(key));
    EXPECT_NE(found, nullptr) << key;
    return found;
  }
  QPlainTextEdit* field() const {
    return host->dialog()->findChild<QPlainTextEdit*>(QStringLiteral("feedback-text"));
  }
  // The dialog's progress bar is shown while it is busy.
  bool busy() const {
    for (QWidget* widget : host->dialog()->findChildren<QWidget*>()) {
      if (dynamic_cast<LinearProgress*>(widget) != nullptr) {
        return widget->isVisibleTo(host->dialog());
      }
    }
    ADD_FAILURE() << "no progress bar";
    return false;
  }

  ScreenHarness h;
  std::shared_ptr<FeedbackLog> log = std::make_shared<FeedbackLog>();
  std::vector<std::string> events;
  std::unique_ptr<FeedbackHost> host;
};

TEST_F(FeedbackDialog, TheButtonOpensOneDialogThatGuardsItsText) {
  EXPECT_EQ(events, (std::vector<std::string>{"feedback.shown"}));
  // Two clicks with no events handled between them: the second must not open another dialog or
  // count another opening.
  host->button()->click();
  host->button()->click();
  settle();
  EXPECT_EQ(h.window->findChildren<ShellDialog*>(QStringLiteral("feedback-dialog")).size(), 1);
  EXPECT_EQ(count("feedback.opened"), 1);

  ASSERT_NE(host->dialog(), nullptr);
  QAbstractButton* send = button("feedback-send");
  EXPECT_FALSE(send->isEnabled());
  field()->setPlainText(QStringLiteral("   "));
  EXPECT_FALSE(send->isEnabled());  // blanks only
  // One character over the limit: 2001 go in and the field keeps 2000, which can still be sent.
  field()->setPlainText(QString(2001, QLatin1Char('x')));
  EXPECT_EQ(field()->toPlainText().size(), 2000);
  EXPECT_TRUE(send->isEnabled());
  // Counted once for this dialog, though the text was set twice.
  EXPECT_EQ(count("feedback.started"), 1);

  button("feedback-close")->click();
  settle();
  EXPECT_FALSE(host->dialogOpen());
  EXPECT_TRUE(log->sends.empty());
}

TEST_F(FeedbackDialog, SendingShowsBusyThenThanksAndWhetherTheScreenshotWasAttached) {
  struct Case {
    bool screenshot;
    bool accepted;
    bool notAttachedShown;
  };
  // The notice needs a screenshot that was sent and not accepted. In the second row nothing was
  // attached, so there is nothing to report.
  for (const Case c : {Case{false, true, false}, Case{false, false, false}, Case{true, true, false},
                       Case{true, false, true}}) {
    log->accepted = c.accepted;
    const std::size_t before = log->sends.size();
    ASSERT_NE(open(), nullptr);
    field()->setPlainText(QStringLiteral("  It lags \n"));
    if (c.screenshot) {
      button("feedback-attach")->click();
      ASSERT_TRUE(waitFor([&] { return shown("feedback-preview"); }));
      EXPECT_FALSE(shown("feedback-attach"));
      EXPECT_TRUE(shown("feedback-remove"));
    }

    button("feedback-send")->click();
    // The test handles no events between the click and these checks, so the click itself has to
    // lock the dialog and reach the service.
    EXPECT_TRUE(busy());
    EXPECT_FALSE(field()->isEnabled());
    EXPECT_FALSE(button("feedback-send")->isEnabled());
    EXPECT_FALSE(button("feedback-close")->isEnabled());
    ASSERT_EQ(log->sends.size(), before + 1);
    const FeedbackLog::Send& sent = log->sends.back();
    EXPECT_EQ(sent.screen, "home");
    EXPECT_EQ(sent.text, "  It lags \n");  // as written; the service trims
    ASSERT_EQ(sent.screenshot.has_value(), c.screenshot);
    if (c.screenshot) {
      EXPECT_FALSE(QImage::fromData(*sent.screenshot, "PNG").isNull());
    }

    log->release();
    ASSERT_TRUE(waitFor([&] { return !busy(); }));
    EXPECT_TRUE(shown("feedback-thanks"));
    EXPECT_EQ(shown("feedback-not-attached"), c.notAttachedShown);
    EXPECT_FALSE(shown("feedback-text"));
    EXPECT_FALSE(shown("feedback-error"));
    EXPECT_FALSE(button("feedback-send")->isVisibleTo(host->dialog()));
    EXPECT_TRUE(button("feedback-close")->isEnabled());
    button("feedback-close")->click();
    settle();
  }
  // All four rounds count as sent, even the two that were not accepted; two of the four carried a
  // screenshot.
  EXPECT_EQ(count("feedback.sent"), 4);
  EXPECT_EQ(count("feedback.screenshot_added"), 2);
  EXPECT_EQ(count("feedback.send_failed"), 0);
}

TEST_F(FeedbackDialog, AFailedSendKeepsTheTextAndTheScreenshotForAnotherTry) {
  log->fail = true;
  ASSERT_NE(open(), nullptr);
  field()->setPlainText(QStringLiteral("It lags"));
  button("feedback-attach")->click();
  ASSERT_TRUE(waitFor([&] { return shown("feedback-preview"); }));
  button("feedback-send")->click();
  log->release();
  ASSERT_TRUE(waitFor([&] { return !busy(); }));
  EXPECT_EQ(count("feedback.send_failed"), 1);
  EXPECT_EQ(count("feedback.sent"), 0);
  EXPECT_TRUE(shown("feedback-error"));
  EXPECT_FALSE(shown("feedback-thanks"));
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("It lags"));
  EXPECT_TRUE(shown("feedback-preview"));
  EXPECT_TRUE(button("feedback-send")->isEnabled());

  // The second try goes through the same service and clears the error.
  log->fail = false;
  button("feedback-send")->click();
  // Checked before the release: the error goes when the new try begins, not when it succeeds.
  EXPECT_FALSE(shown("feedback-error"));
  log->release();
  ASSERT_TRUE(waitFor([&] { return shown("feedback-thanks"); }));
  ASSERT_EQ(log->sends.size(), 2u);
  // The picture of the second try must match the first byte for byte.
  EXPECT_EQ(log->sends[0].screenshot, log->sends[1].screenshot);
  EXPECT_EQ(log->made, 1);
}

TEST_F(FeedbackDialog, TheHostOwnsOneServiceAndDisposesOfItWhenItGoes) {
  EXPECT_EQ(log->made, 1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(open(), nullptr);
    button("feedback-close")->click();
    settle();
  }
  EXPECT_EQ(log->made, 1);
  EXPECT_FALSE(log->disposed);
  // Disposal is tied to the end of the host; closing the dialog twice has not caused it.
  host.reset();
  EXPECT_TRUE(log->disposed);
}

TEST_F(FeedbackDialog, TheScreenshotLeavesOutTheButtonAndFitsTheLimit) {
  // Calls the capture on the host directly, with no dialog open. The result can be empty, so it is
  // asserted before its size is read.
  const auto png = runTask(host->capture());
  ASSERT_TRUE(png);
  EXPECT_LE(png->size(), kMaxFeedbackScreenshotBytes);
  EXPECT_TRUE(host->button()->isVisible());
}

}  // namespace
}  // namespace lanternwick::test
