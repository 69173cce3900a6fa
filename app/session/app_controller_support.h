#pragma once

#include <QCoroTask>

#include <exception>
#include <string>
#include <utility>

namespace lanternwick {

// The text of a failure as the user sees it: the exception's message.
std::string errorText(std::exception_ptr error);

// The key a user's test is filed under when the result names no measurement method.
std::string userTestMethodKey(int durationSeconds, int maxConnections, bool adaptive);

// Waits for a task and drops its value, for work started without waiting.
template <typename T>
QCoro::Task<void> ignoreValue(QCoro::Task<T> task) {
  co_await std::move(task);
}

}  // namespace lanternwick
