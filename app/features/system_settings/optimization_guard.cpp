/*
 * Carries a risky change through to a described outcome, turning exceptions from its steps into
 * fields of the result. The steps run strictly in order, and each decides whether the next is
 * reached. Both a failed apply and a lost connection end in the same rollback helper, which also
 * records a failure of the rollback itself.
 */
#include "app/features/system_settings/optimization_guard.h"

#include <stdexcept>

namespace lanternwick {

// A null pointer gives an empty string; rethrowing one would be undefined behaviour, hence the
// check.
std::string failureText(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown error";
  }
}

namespace {

QCoro::Task<OptimizationOutcome> guardRollback(std::string message,
                                               OptimizationGuard::Step rollback,
                                               RollbackTrigger trigger, std::exception_ptr cause) {
  OptimizationOutcome outcome;
  outcome.trigger = trigger;
  outcome.message = std::move(message);
  outcome.cause = cause;
  std::exception_ptr failure;
  // applied stays false even when the rollback fails; rolledBack and rollbackFailure tell the two
  // cases apart.
  try {
    co_await rollback();
    outcome.rolledBack = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    outcome.rollbackFailure = failure;
    outcome.rollbackFailureMessage = "Automatic restore also failed: " + failureText(failure) +
                                     ". System settings may still be modified.";
  }
  co_return outcome;
}

}  // namespace

QCoro::Task<OptimizationOutcome> OptimizationGuard::run(Step capture, Step apply, Step rollback,
                                                        Check connectivity) const {
  std::exception_ptr failure;
  try {
    co_await capture();
  } catch (...) {
    failure = std::current_exception();
  }
  // No trigger is set here, because nothing was applied and no rollback ran.
  if (failure) {
    OptimizationOutcome outcome;
    outcome.message =
        "Could not save a restore point, so no changes were made: " + failureText(failure);
    co_return outcome;
  }
  try {
    co_await apply();
  } catch (...) {
    failure = std::current_exception();
  }
  // Handled outside the catch block because C++ does not allow co_await inside a handler.
  if (failure) {
    std::string message = "Applying settings failed: " + failureText(failure);
    co_return co_await guardRollback(std::move(message), std::move(rollback),
                                     RollbackTrigger::applyFailed, failure);
  }
  bool survived = false;
  try {
    survived = co_await connectivity();
  } catch (...) {
    // A check that throws counts as a lost connection, so the changes are rolled back.
    survived = false;
  }
  if (!survived) {
    std::string message = "The connection stopped working after the changes were applied.";
    co_return co_await guardRollback(std::move(message), std::move(rollback),
                                     RollbackTrigger::connectivityLost, nullptr);
  }
  OptimizationOutcome outcome;
  outcome.applied = true;
  co_return outcome;
}

}  // namespace lanternwick
