#pragma once

#include <QCoroTask>

#include <exception>
#include <string>
#include <utility>

namespace lanternwick {

class AppLocalizations;

// The text of a failure as the user sees it: the exception's message.
std::string errorText(std::exception_ptr error);

// The balloon's text for a finished test: the download in the catalogue's number form and the
// bufferbloat grade, in the catalogue's language.
std::string testCompleteNotificationBody(const AppLocalizations& strings, double downloadMbps,
                                         const std::string& grade);

// The key a user's test is filed under when the result names no measurement method.
std::string userTestMethodKey(int durationSeconds, int maxConnections, bool adaptive);

// Waits for a task and drops its value, for work started without waiting.
template <typename T>
QCoro::Task<void> ignoreValue(QCoro::Task<T> task) {
  co_await std::move(task);
}

}  // namespace lanternwick
