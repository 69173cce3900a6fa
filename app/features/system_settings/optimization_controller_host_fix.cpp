// The AI doctor's proposals: one confirmed proposal goes through the same guarded change as
// every other settings change, so it is captured, backed up and can be undone from the ledger.
#include "app/features/system_settings/ai_host_fixes.h"
#include "app/features/system_settings/optimization_controller.h"

#include <algorithm>

namespace lanternwick {

QCoro::Task<void> OptimizationController::applyHostFix(std::string operationId) {
  const auto& ids = aiHostFixOperationIds();
  if (std::find(ids.begin(), ids.end(), operationId) == ids.end()) co_return;
  if (applyingHostFix_ || isOptimizing_) co_return;
  if (onMacos()) {
    co_await applyMacosHostFix(std::move(operationId));
    co_return;
  }
  std::vector<SettingRecommendation> rows;
  for (const auto& row : recommendations_) {
    if (row.id == operationId) rows.push_back(row);
  }
  if (rows.empty()) co_return;
  applyingHostFix_ = operationId;
  notify();
  // Cleared also when the change fails.
  struct HostFixFinish {
    OptimizationController* self;
    ~HostFixFinish() {
      self->applyingHostFix_.reset();
      self->notify();
    }
  } finish{this};
  co_await optimizeNow(std::move(rows), std::nullopt);
}

}  // namespace lanternwick
