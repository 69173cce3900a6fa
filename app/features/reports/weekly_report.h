#pragma once

#include "app/core/clock.h"
#include "app/records/bufferbloat_grade.h"

#include <string>

namespace lanternwick {

// The last seven days summed up; built by monitoring from the history, the incidents and the
// network changes, and computed afresh whenever it is needed.
struct WeeklyReport {
  DateTime periodStart;
  DateTime periodEnd;
  int tests = 0;
  double typicalDownloadMbps = 0;
  double typicalUploadMbps = 0;
  double typicalIdleLatencyMs = 0;
  int testsWithPacketLoss = 0;
  int incidents = 0;
  int networkChanges = 0;
  BufferbloatGrade mostCommonGrade = BufferbloatGrade::aPlus;
  std::string mostCommonGradeLabel() const;
  // Reports of one or two tests are marked preliminary when written out.
  bool preliminary() const { return tests <= 2; }

  std::string toMarkdown() const;
  // "lanternwick-weekly_<first day>_to_<last day>", the name of both exported files.
  std::string baseName() const;
};

// "YYYY-MM-DD" of the local calendar date.
std::string localDateText(const DateTime& time);
// A figure with one decimal, as both forms of the weekly report write it.
std::string weeklyOneDecimal(double value);

}  // namespace lanternwick
