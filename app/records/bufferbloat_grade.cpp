/*
 * Turns a latency rise in milliseconds into a grade or a score, and a grade label back into a
 * typical rise. The functions keep no state and read the constant tables, whose rows must stay in
 * rising order because each search stops at the first row that reaches the value.
 */
#include "app/records/bufferbloat_grade.h"

#include "app/core/text.h"
#include "app/records/bufferbloat_tables.h"

#include <cctype>
#include <cmath>

namespace lanternwick {
namespace {

using generated::kBufferbloatGradeThresholds;
using generated::kBufferbloatScoreAnchors;

// Used when the grade label is unknown: the upper limit of B.
constexpr double kUnknownGradeIncreaseMs = kBufferbloatGradeThresholds[2].upperLimitMs;

}  // namespace

std::string_view bufferbloatGradeLabel(BufferbloatGrade grade) {
  return kBufferbloatGradeThresholds[static_cast<std::size_t>(grade)].label;
}

BufferbloatGrade gradeBufferbloat(double increaseMs) {
  double value = increaseMs;
  // Comes before the clamp, so negative infinity also grades F instead of counting as 0.
  if (!std::isfinite(value)) value = std::numeric_limits<double>::infinity();
  if (value < 0) value = 0;
  for (std::size_t i = 0; i < kBufferbloatGradeThresholds.size(); ++i) {
    // Limits are inclusive: 60 ms is still B, 60.1 ms is C.
    if (kBufferbloatGradeThresholds[i].upperLimitMs >= value) {
      return static_cast<BufferbloatGrade>(i);
    }
  }
  return BufferbloatGrade::f;
}

double scoreBufferbloat(double increaseMs) {
  if (!std::isfinite(increaseMs)) return 0;
  const double value = increaseMs < 0 ? 0 : increaseMs;
  if (value <= generated::kBufferbloatFullScoreLimitMs) return 100;
  auto kept = kBufferbloatScoreAnchors.front();
  for (std::size_t i = 1; i < kBufferbloatScoreAnchors.size(); ++i) {
    const auto anchor = kBufferbloatScoreAnchors[i];
    if (anchor.increaseMs >= value) {
      // Interpolates between the two anchors around the value. For 130 ms these are 60 ms (70) and
      // 200 ms (40): 70 - 70 / 140 * 30 = 55.
      return kept.score - (value - kept.increaseMs) / (anchor.increaseMs - kept.increaseMs) *
                              (kept.score - anchor.score);
    }
    kept = anchor;
  }
  return kBufferbloatScoreAnchors.back().score;
}

double representativeIncreaseForGradeLabel(const std::optional<std::string>& label) {
  if (!label) return kUnknownGradeIncreaseMs;
  const std::string wanted = text::asciiUpper(*label);
  double previousLimit = 0;
  for (const auto& row : kBufferbloatGradeThresholds) {
    if (row.label == wanted) {
      // The open-ended last band is taken to reach twice the limit before it.
      const double limit = std::isinf(row.upperLimitMs) ? previousLimit * 2 : row.upperLimitMs;
      // B gives (30 + 60) / 2 = 45 ms; F, taken to reach 800, gives (400 + 800) / 2 = 600 ms.
      return (previousLimit + limit) / 2;
    }
    previousLimit = row.upperLimitMs;
  }
  return kUnknownGradeIncreaseMs;
}

}  // namespace lanternwick
