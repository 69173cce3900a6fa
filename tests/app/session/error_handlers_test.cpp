/*
 * Checks that the telemetry handed to `installErrorHandlers` receives critical Qt log lines and
 * exceptions that escape detached tasks, both as fatal errors, while a warning adds nothing. The
 * handlers outlast the call that installs them, so the test takes them out again at its end.
 */
#include "app/main/error_handlers.h"
#include "app/core/background_work.h"
#include "app_core_fakes.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

namespace lanternwick::test {
namespace {

Q_LOGGING_CATEGORY(screenBuild, "lanternwick.screens")

QCoro::Task<void> failingWork() {
  throw std::runtime_error("lost in the background");
  // Never reached, but it makes the function a coroutine; without it the exception would be thrown
  // at the call instead of into the task.
  co_return;
}

TEST(ErrorHandlers, ToolkitErrorsAndUncaughtErrorsAreReportedAsFatal) {
  auto telemetry = std::make_shared<RecordingTelemetry>();
  installErrorHandlers(telemetry);

  qCCritical(screenBuild) << "layout failed";
  ASSERT_EQ(telemetry->errors.size(), 1u);
  EXPECT_TRUE(telemetry->errors[0].fatal);
  EXPECT_EQ(telemetry->errors[0].context["library"], "lanternwick.screens");
  EXPECT_NE(telemetry->errors[0].error.message.find("layout failed"), std::string::npos);

  qWarning("only a warning");
  EXPECT_EQ(telemetry->errors.size(), 1u);

  startDetached(failingWork());
  ASSERT_EQ(telemetry->errors.size(), 2u);
  EXPECT_TRUE(telemetry->errors[1].fatal);
  EXPECT_EQ(telemetry->errors[1].error.message, "lost in the background");
  EXPECT_TRUE(telemetry->errors[1].context.empty());

  installErrorHandlers(nullptr);
  setUncaughtErrorHandler(nullptr);
}

}  // namespace
}  // namespace lanternwick::test
