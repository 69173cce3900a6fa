#pragma once

// What the screenshots show: a seeded week of results of a line whose latency rises under
// upload, its recorded incidents, and a home folder for the storage view to measure.

#include "app/records/connection_test_models.h"

#include <filesystem>
#include <vector>

namespace lanternwick::screenshots {

// A week of results of a line whose latency rises under upload.
std::vector<ConnectionTestResult> seededWeek();
// A home folder with caches, downloads and trash for the storage view to measure.
void seedHome(const std::filesystem::path& home);
// Two recorded incidents of the seeded week for the Watch section: a long evening one with loss
// and a short one from this morning.
void seedIncidents(const std::filesystem::path& folder);
// The week of the scheduled monitor: a check every six hours, the one two hours ago found the
// line cut (no answer) and the latest answered; the next is not due yet.
void seedMonitorState(const std::filesystem::path& folder);
// The live log of a line that dropped: three short drops in the last hour and a two-minute
// outage twenty minutes ago.
void seedLiveIncidents(const std::filesystem::path& folder);

}  // namespace lanternwick::screenshots
