#pragma once

#include "app/core/date_time.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace lanternwick {

// One recorded incident as Home's week-of-incidents card shows it.
struct HomeIncident {
  DateTime startedAt;
  std::optional<DateTime> endedAt;  // none while open
  QStringList kindLabels;           // fixed English labels of its kinds
  QString summary;                  // shown when it has no kinds
};

}  // namespace lanternwick
