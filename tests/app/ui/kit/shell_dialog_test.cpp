// Waiting for a dialog's answer: every way of closing it ends the wait, also the tap outside
// that deletes the dialog at once.
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace lanternwick {
namespace {

// The coroutine keeps its own copy of the QPointer, which turns null when the dialog is deleted.
// The answer is written through a plain pointer, so the caller's variable must outlive the wait.
QCoro::Task<void> dialogTestWait(QPointer<ShellDialog> dialog, std::optional<bool>* answer) {
  *answer = co_await dialogAnswer(dialog);
}

// Runs the event loop in slices of up to 20 ms for at most about 5 seconds. The condition is asked
// once more at the end, so one met in the last slice still counts.
bool dialogTestUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && !timer.hasExpired(5000))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(DialogAnswer, EveryWayOfClosingEndsTheWait) {
  struct Case {
    const char* name;
    std::function<void(ShellDialog&)> close;
    bool answer;
  };
  const std::vector<Case> cases = {
      {"yes", [](ShellDialog& d) { d.button(QStringLiteral("dialog-yes"))->click(); }, true},
      {"no", [](ShellDialog& d) { d.button(QStringLiteral("dialog-no"))->click(); }, false},
      {"tap outside",
       [](ShellDialog& d) { QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(3, 3)); }, false},
      {"escape", [](ShellDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
      {"destroyed", [](ShellDialog& d) { delete &d; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(800, 600);
    window.show();
    QPointer<ShellDialog> dialog =
        askQuestion(&window, QStringLiteral("Title"), QStringLiteral("Body"), QStringLiteral("No"),
                    QStringLiteral("Yes"), QStringLiteral("question"));
    QCoreApplication::processEvents();
    std::optional<bool> answer;
    // A QCoro task starts at once and runs to its first suspension, so the wait is in place before
    // the dialog is closed.
    auto waiting = dialogTestWait(dialog, &answer);
    EXPECT_FALSE(answer.has_value());
    c.close(*dialog);
    // A timeout must end the test here, because the next line reads the optional without checking
    // it.
    ASSERT_TRUE(dialogTestUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.answer);
  }
}

}  // namespace
}  // namespace lanternwick
