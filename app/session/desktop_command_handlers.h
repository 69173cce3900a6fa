#pragma once

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// The operations that commands from the user's account run on this computer, one per command
// kind. Each answers the command's result reference, or none.
struct DesktopCommandHandlers {
  std::function<QCoro::Task<std::optional<std::string>>()> checkNow;
  std::function<QCoro::Task<std::optional<std::string>>(std::string target)> startPathRun;
  std::function<QCoro::Task<std::optional<std::string>>()> stopPathRun;
};

namespace ports {

// The client of the account's remote commands: it polls for commands and runs them through the
// handlers. The stand-in holds the handlers and polls nothing.
class DesktopCommandService {
 public:
  virtual ~DesktopCommandService() = default;
  bool hasHandlers() const { return handlers_.has_value(); }
  void attachHandlers(DesktopCommandHandlers handlers) { handlers_ = std::move(handlers); }
  const std::optional<DesktopCommandHandlers>& handlers() const { return handlers_; }
  virtual void startPoller() { pollerStarted_ = true; }
  bool pollerStarted() const { return pollerStarted_; }

 private:
  std::optional<DesktopCommandHandlers> handlers_;
  bool pollerStarted_ = false;
};

}  // namespace ports
}  // namespace lanternwick
