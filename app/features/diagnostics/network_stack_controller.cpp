/*
 * Runs the platform's one reader under the user's consent and keeps its latest result as the
 * source for evidence lines. The reading flag spans the wait, and listeners are notified when it
 * rises and when it falls.
 */
#include "app/features/diagnostics/network_stack_controller.h"

#include <exception>

namespace lanternwick {

QCoro::Task<void> NetworkStackController::read(std::optional<DateTime> afterTestAt) {
  if (reading_ || !deps_.consentGranted()) co_return;
  reading_ = true;
  deps_.notify();
  try {
    if (deps_.windows) {
      WindowsTransferActivity activity = co_await windowsReader_.read();
      // The check at the top is out of date once the read has suspended, hence a second one before
      // storing.
      if (deps_.consentGranted()) {
        activity_ = afterTestAt ? activity.copyWith(*afterTestAt) : std::move(activity);
      }
    } else {
      QdiscSnapshot snapshot = co_await linuxReader_.read();
      if (deps_.consentGranted()) qdisc_ = std::move(snapshot);
    }
  } catch (const std::exception&) {
    // Nothing is stored for a read that broke off.
  }
  // Placed after the catch so that a failed read also frees the way for the next one.
  reading_ = false;
  deps_.notify();
}

void NetworkStackController::dropReads() {
  activity_.reset();
  qdisc_.reset();
}

std::vector<std::string> NetworkStackController::evidenceLines() const {
  std::vector<std::string> lines = windowsTransferAiEvidenceLines(activity_, deps_.newestTestAt());
  for (auto& line : qdiscAiEvidenceLines(qdisc_)) lines.push_back(std::move(line));
  return lines;
}

bool NetworkStackController::readFailed() const {
  return (activity_ || qdisc_) && evidenceLines().empty();
}

}  // namespace lanternwick
