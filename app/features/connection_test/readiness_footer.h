#pragma once

#include "app/features/connection_test/network_health_score.h"

#include <string>

namespace lanternwick {

class AppLocalizations;

// The sentence under the three readiness sub-scores: what holds the score back, or that it is
// balanced. The speed test and the Gaming section show it.
std::string readinessFooter(const AppLocalizations& strings, const HealthScoreBreakdown& scores);

}  // namespace lanternwick
