#pragma once

#include "app/features/monitoring/incident_models.h"
#include "app/features/monitoring/watch_view_model.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace lanternwick {

class AppLocalizations;

// The median of the values; none without any.
std::optional<double> watchMedian(std::vector<double> values);

// The two newest incidents of the week as before / during / after columns, then the alert
// thresholds; a note when the week had none, which names the live log's incidents of the week
// (`liveThisWeek`) when it holds any.
QWidget* watchDetail(WatchViewModel& model, const AppLocalizations& s,
                     std::vector<std::shared_ptr<const Incident>> week, bool compact,
                     std::int64_t liveThisWeek = 0);

}  // namespace lanternwick
