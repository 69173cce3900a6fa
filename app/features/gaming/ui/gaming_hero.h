#pragma once

#include "app/features/gaming/gaming_view_model.h"
#include "app/l10n/app_strings.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace lanternwick {

// The hero's text: status line, headline, body, stall line, the report's actions and the crash
// analysis of the shown report.
QWidget* gamingHeroText(const std::optional<GamingSessionReport>& report, GamingViewModel& model,
                        const AppLocalizations& s, const std::function<void()>& openWatch);
// The hero's right-hand column while no game runs.
QWidget* gamingReadinessColumn(const GamingViewModel& model, const AppLocalizations& s);

}  // namespace lanternwick
