#pragma once

#include "app/core/background_work.h"

#include <QCoroTask>

#include <functional>

namespace lanternwick::gaming_test {

// A host's background starter that counts the work still running, so a test can wait until the
// controller's detached work has finished.
inline std::function<void(QCoro::Task<void>)> countedBackground(int& running) {
  return [&running](QCoro::Task<void> task) {
    ++running;
    auto tracked = [](QCoro::Task<void> inner, int* counter) -> QCoro::Task<void> {
      co_await std::move(inner);
      --*counter;
    };
    startDetached(tracked(std::move(task), &running));
  };
}

}  // namespace lanternwick::gaming_test
