/*
 * Passes uploads and retries to an optional uploader and keeps the averages of one city at a time.
 * loadCityStats records the city before it fetches, and forgetThinCityStats clears that record so
 * the next load asks again.
 */
#include "app/features/result_sync/result_sync_controller.h"

#include <cstdint>

namespace lanternwick {
namespace {

constexpr std::size_t kCityStatsMinimumTests = 30;

}  // namespace

ResultSyncController::ResultSyncController(std::shared_ptr<ports::ResultUploader> uploader,
                                           ports::CityStatsSource& cityStats)
    : uploader_(std::move(uploader)), cityStatsSource_(cityStats) {}

QCoro::Task<bool> ResultSyncController::upload(ConnectionTestResult result) {
  if (!uploader_) co_return false;
  co_await uploader_->upload(std::move(result));
  co_return true;
}

QCoro::Task<bool> ResultSyncController::retry() {
  if (!uploader_) co_return false;
  co_await uploader_->retry();
  co_return true;
}

QCoro::Task<void> ResultSyncController::loadCityStats(
    std::shared_ptr<const ConnectionTestResult> newest, std::function<void()> changed) {
  if (!newest) co_return;
  const auto& context = newest->context;
  const auto city = context.city;
  // Both the loading flag and the remembered city are set before the await below, so a call made
  // meanwhile returns here.
  if (!city || city->empty() || cityStatsLoading_ || city == cityStatsCity_) co_return;
  cityStatsCity_ = city;
  cityStatsLoading_ = true;
  if (changed) changed();
  try {
    cityStats_ = co_await cityStatsSource_.fetch(*city, context.country);
  } catch (...) {
    cityStats_.reset();
    // Forgetting the city after a failure lets the next call try it again.
    cityStatsCity_.reset();
  }
  cityStatsLoading_ = false;
  if (changed) changed();
}

void ResultSyncController::forgetThinCityStats() {
  // 29 tests are forgotten and 30 are kept. Only the city is cleared, so the old averages stay
  // readable until the next load replaces them.
  if (!cityStats_ || cityStats_->testCount < static_cast<std::int64_t>(kCityStatsMinimumTests)) {
    cityStatsCity_.reset();
  }
}

}  // namespace lanternwick
