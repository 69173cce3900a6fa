#pragma once

#include <QCoreApplication>

namespace lanternwick::test {

// Runs everything already queued, and what that queues in turn, without waiting for time.
inline void drainEvents() {
  for (int pass = 0; pass < 8; ++pass) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

}  // namespace lanternwick::test
