#pragma once

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

enum class RollbackTrigger { applyFailed, connectivityLost };

// The result of a guarded change, instead of an error.
struct OptimizationOutcome {
  bool applied = false;
  bool rolledBack = false;
  std::optional<RollbackTrigger> trigger;
  std::optional<std::string> message;
  std::optional<std::string> rollbackFailureMessage;
  std::exception_ptr cause;
  std::exception_ptr rollbackFailure;
};

// Runs a change in four steps: capture (which writes the restore point), apply, connectivity
// check, and rollback when the apply failed or the connection was lost. Nothing is applied when
// the capture step fails. Never throws.
class OptimizationGuard {
 public:
  using Step = std::function<QCoro::Task<void>()>;
  using Check = std::function<QCoro::Task<bool>()>;

  QCoro::Task<OptimizationOutcome> run(Step capture, Step apply, Step rollback,
                                       Check connectivity) const;
};

std::string failureText(const std::exception_ptr& failure);

}  // namespace lanternwick
