#pragma once

#include <QCoroTask>

#include <exception>
#include <functional>

namespace lanternwick {

// Where an error goes that escaped work nobody waits for. The process entry routes it to
// telemetry as a fatal error; until then (and in tests) it is printed.
using UncaughtErrorHandler = std::function<void(std::exception_ptr)>;
void setUncaughtErrorHandler(UncaughtErrorHandler handler);
void reportUncaughtError(std::exception_ptr error);

// Starts `task` without waiting for it. Whatever it throws is reported as uncaught instead of
// being lost with the dropped task.
void startDetached(QCoro::Task<void> task);

}  // namespace lanternwick
