/*
 * Picks one sentence by testing in order: bufferbloat as the lone problem, all three scores high,
 * no clear weakest, and last the weakest by name.
 */
#include "app/features/connection_test/readiness_footer.h"

#include "app/core/rounding.h"
#include "app/l10n/generated/app_localizations.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lanternwick {

std::string readinessFooter(const AppLocalizations& s, const HealthScoreBreakdown& scores) {
  // Latency 90, jitter 81 and bufferbloat 40 land here, with an average of 85.5 shown as 86.
  if (scores.bufferbloat < 50 && scores.latency > 69 && scores.jitter > 69) {
    const auto average =
        roundHalfAwayFromZero((static_cast<double>(scores.latency) + scores.jitter) / 2.0);
    return s.speedReadinessBloatHolding(static_cast<std::int64_t>(average));
  }
  std::vector<std::pair<int, std::string>> pairs = {
      {scores.latency, s.speedReadinessWeakestLatency()},
      {scores.jitter, s.speedReadinessWeakestJitter()},
      {scores.bufferbloat, s.speedReadinessWeakestBufferbloat()},
  };
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (pairs[0].first >= 80) return s.speedReadinessBalanced();
  // Sorted scores of 60, 70 and 90 give "several"; 60, 75 and 90 name the weakest.
  if (pairs[1].first - pairs[0].first < 15) return s.speedReadinessSeveral();
  return pairs[0].second;
}

}  // namespace lanternwick
