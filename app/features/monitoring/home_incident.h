#pragma once

#include "app/core/date_time.h"
#include "app/features/monitoring/monitor_models.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace lanternwick {

// One recorded incident as Home's week-of-incidents card shows it.
struct HomeIncident {
  DateTime startedAt;
  std::optional<DateTime> endedAt;      // none while open
  std::vector<MonitorAlertKind> kinds;  // named in the language shown
  QStringList kindLabels;               // labels given as they are (when it has no kinds)
  QString summary;                      // shown when it has neither; else a general sentence
};

}  // namespace lanternwick
