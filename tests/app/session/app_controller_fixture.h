#pragma once

#include "app_core_fakes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace lanternwick::test {

inline ConnectionTestResult figures(double download, double idle, double loadedDown,
                                    double loadedUp) {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(std::chrono::system_clock::now());
  r.platform = "windows";
  r.downloadMbps = download;
  r.uploadMbps = 20;
  r.idleLatencyMs = idle;
  r.loadedLatencyDownMs = loadedDown;
  r.loadedLatencyUpMs = loadedUp;
  r.jitterMs = 2;
  r.idleSamplesMs = {idle, idle};
  r.loadedDownSamplesMs = {loadedDown};
  r.loadedUpSamplesMs = {loadedUp};
  return r;
}

class ControllerTest : public ::testing::Test {
 protected:
  std::filesystem::path stateFile() const { return dir_.path() / "lanternwick" / "app-state.json"; }

  // The factory the controller is built with; a fixture that needs other components or
  // another command runner makes its own.
  virtual std::unique_ptr<TestComponentFactory> makeFactory() {
    return std::make_unique<TestComponentFactory>(factorySettings(dir_.path()));
  }

  // Builds a controller over the test folder; `answer` scripts its connection tests.
  AppController& start(
      std::function<ConnectionTestResult(const ConnectionTestConfig&)> answer = nullptr) {
    auto factory = makeFactory();
    factory_ = factory.get();
    factory->makeTestService = [this, answer] {
      auto runner = std::make_unique<ScriptedTestRunner>();
      runner->answer =
          answer ? answer : [](const ConnectionTestConfig&) { return figures(90, 15, 30, 40); };
      runner_ = runner.get();
      return runner;
    };
    controller_ = std::make_unique<AppController>(env_.make(dir_.path()), std::move(factory));
    EXPECT_TRUE(waitForIdle(*controller_));
    return *controller_;
  }

  // The controller goes here, before the members a derived fixture handed its factory.
  void TearDown() override {
    if (controller_) {
      EXPECT_TRUE(waitForIdle(*controller_));
    }
    controller_.reset();
  }

  TempDir dir_;
  ControllerEnvironment env_;
  TestComponentFactory* factory_ = nullptr;
  ScriptedTestRunner* runner_ = nullptr;
  std::unique_ptr<AppController> controller_;
};

}  // namespace lanternwick::test
