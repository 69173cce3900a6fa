#pragma once

#include "app/platform/desktop_command_runner.h"

#include <chrono>
#include <deque>
#include <string>
#include <variant>
#include <vector>

namespace lanternwick::test {

// What one scripted command does: answer with a result, or fail the way the real runner does.
struct ScriptedStep {
  enum class Kind { result, unavailable, timeout };
  Kind kind = Kind::result;
  DesktopCommandResult result;

  static ScriptedStep answer(int exitCode, std::string out = {}, std::string err = {}) {
    return {Kind::result, {exitCode, std::move(out), std::move(err)}};
  }
  static ScriptedStep missingTool() { return {Kind::unavailable, {}}; }
  static ScriptedStep timedOut() { return {Kind::timeout, {}}; }
};

struct RecordedCommand {
  std::string executable;
  std::vector<std::string> arguments;
  std::chrono::milliseconds timeout;
};

// Answers commands from a script in order and records each; a command past the end of the
// script is treated as a missing tool.
class ScriptedCommandRunner final : public DesktopCommandRunner {
 public:
  using DesktopCommandRunner::run;

  void then(ScriptedStep step) { script_.push_back(std::move(step)); }

  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds timeout) override {
    calls.push_back({executable, arguments, timeout});
    ScriptedStep step = ScriptedStep::missingTool();
    if (!script_.empty()) {
      step = std::move(script_.front());
      script_.pop_front();
    }
    switch (step.kind) {
      case ScriptedStep::Kind::unavailable:
        throw DesktopCommandUnavailable(executable);
      case ScriptedStep::Kind::timeout:
        throw DesktopCommandTimeout(executable, timeout);
      case ScriptedStep::Kind::result:
        break;
    }
    co_return step.result;
  }

  std::vector<RecordedCommand> calls;

 private:
  std::deque<ScriptedStep> script_;
};

}  // namespace lanternwick::test
