/*
 * Runs a task nobody awaits and hands whatever escapes it to one process-wide handler, or prints
 * it while none is set.
 */
#include "app/core/background_work.h"

#include <QtGlobal>

#include <stdexcept>
#include <utility>

namespace lanternwick {
namespace {

UncaughtErrorHandler& handlerSlot() {
  // Built on first use, so the slot exists however early it is asked for.
  static UncaughtErrorHandler handler;
  return handler;
}

void printUncaught(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    qWarning("Uncaught error: %s", e.what());
  } catch (...) {
    qWarning("Uncaught error of an unknown type");
  }
}

// `task` is taken by value: the coroutine frame owns it across suspensions, after `startDetached`
// has returned.
QCoro::Task<void> runDetached(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    reportUncaughtError(std::current_exception());
  }
}

}  // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler handler) {
  handlerSlot() = std::move(handler);
}

void reportUncaughtError(std::exception_ptr error) {
  // Rethrowing a null pointer is undefined.
  if (!error) return;
  auto& handler = handlerSlot();
  if (handler) {
    handler(error);
  } else {
    printUncaught(error);
  }
}

void startDetached(QCoro::Task<void> task) {
  runDetached(std::move(task));
}

}  // namespace lanternwick
