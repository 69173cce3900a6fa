#pragma once

#include "app/features/system_settings/boost_models.h"

#include <QString>
#include <QStringList>

namespace lanternwick {

class AppLocalizations;

// The Boost items' names and their "What this does" texts.
QString boostItemTitle(const AppLocalizations& strings, BoostItemId id);
QString boostItemHelp(const AppLocalizations& strings, BoostItemId id);
// The lines of the last run's result box below its before-and-after reading: the failed items,
// then at most two distinct failure texts (codes of settings that did not take are left out).
QStringList boostFailureLines(const AppLocalizations& strings, const BoostRun& run);
// Megabits per second with one decimal, in the catalogue's number format ("8.5", "8,5").
QString boostMbps(const AppLocalizations& strings, double bitsPerSecond);

}  // namespace lanternwick
