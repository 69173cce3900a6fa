#pragma once

#include "tools/dev_worker/loopback_worker.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace lanternwick::test {

// Starts a fresh loopback speed-test worker on a free port for every test, with no faults and
// the default "/__geo" answer. The worker serves on its own threads, so the test's thread may
// block or run its event loop as it likes. Test programs using it link
// lanternwick_dev_worker_lib.
class LoopbackWorkerFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(worker_.start()) << worker_.errorString().toStdString(); }
  void TearDown() override { worker_.stop(); }

  LoopbackWorker& worker() { return worker_; }
  quint16 workerPort() const { return worker_.port(); }
  // "http://127.0.0.1:PORT"
  QUrl workerBaseUrl() const { return worker_.baseUrl(); }

  LoopbackWorker worker_;
};

}  // namespace lanternwick::test
