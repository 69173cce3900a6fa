#pragma once

#include "app/features/monitoring/watch_view_model.h"

#include <QWidget>

namespace lanternwick {

class AppLocalizations;

// The marked moments card: the mark-lag action, the last marker with the measurements before it,
// and its retest and clear actions.
QWidget* watchMarkedMoments(WatchViewModel& model, const AppLocalizations& s);

}  // namespace lanternwick
