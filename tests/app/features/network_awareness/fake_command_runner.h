#pragma once

#include "app/platform/desktop_command_runner.h"

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lanternwick::test {

// A command runner that answers from a script, per executable and in order, and records every
// call. An executable with nothing scripted is missing, as every Windows tool is on this machine.
class FakeCommandRunner final : public DesktopCommandRunner {
 public:
  struct Call {
    std::string executable;
    std::vector<std::string> arguments;
    std::chrono::milliseconds timeout;
  };
  using Outcome = std::variant<DesktopCommandResult, std::exception_ptr>;

  void answer(const std::string& executable, int exitCode, std::string stdoutText) {
    script_[executable].push_back(DesktopCommandResult{exitCode, std::move(stdoutText), {}});
  }
  template <typename Error>
  void fail(const std::string& executable, Error error) {
    script_[executable].push_back(std::make_exception_ptr(std::move(error)));
  }

  const std::vector<Call>& calls() const { return calls_; }

  using DesktopCommandRunner::run;
  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds timeout) override {
    calls_.push_back(Call{executable, arguments, timeout});
    auto& queue = script_[executable];
    if (queue.empty()) throw DesktopCommandUnavailable(executable);
    Outcome outcome = std::move(queue.front());
    queue.pop_front();
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
    co_return std::get<DesktopCommandResult>(std::move(outcome));
  }

 private:
  std::map<std::string, std::deque<Outcome>> script_;
  std::vector<Call> calls_;
};

}  // namespace lanternwick::test
