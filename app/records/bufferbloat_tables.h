#pragma once

// Bufferbloat grading tables.
//
// A connection's grade comes from how many milliseconds its latency rises while the line is
// loaded. The limits follow what people notice: up to 5 ms the rise is invisible (A+), up to
// 30 ms a call or game stays smooth (A), up to 60 ms it is noticeable but usable (B), and past
// 200 ms and 400 ms interactive use breaks down (D, F). The score curve maps the same rise onto
// 0-100 for the readiness score and the uploaded result: 100 while the rise is invisible, then
// falling through the grade limits to 0 at a full second of added delay.
//
// Every place that grades or scores a rise reads these two tables; change the numbers here only.

#include <array>
#include <limits>
#include <string_view>

namespace lanternwick::generated {

struct BufferbloatGradeThreshold {
  std::string_view label;
  double upperLimitMs;  // inclusive
};

struct BufferbloatScoreAnchor {
  double increaseMs;
  double score;
};

// In grade order, best first; the row order matches `BufferbloatGrade`.
inline constexpr std::array<BufferbloatGradeThreshold, 6> kBufferbloatGradeThresholds{{
    {"A+", 5.0},
    {"A", 30.0},
    {"B", 60.0},
    {"C", 200.0},
    {"D", 400.0},
    {"F", std::numeric_limits<double>::infinity()},
}};

// The score curve, by rising increase.
inline constexpr std::array<BufferbloatScoreAnchor, 6> kBufferbloatScoreAnchors{{
    {5.0, 90.0},
    {30.0, 80.0},
    {60.0, 70.0},
    {200.0, 40.0},
    {400.0, 20.0},
    {1000.0, 0.0},
}};

// A rise up to this many milliseconds scores full marks.
inline constexpr double kBufferbloatFullScoreLimitMs = 5.0;

}  // namespace lanternwick::generated
