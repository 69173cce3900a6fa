#pragma once

#include "app/features/elevation/elevation_view_model.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace lanternwick {

// Whether an action that needs administrator rights may run now: true at once when the process
// has them or does not run on Windows. Otherwise, while the context is on screen, offers the
// elevated relaunch (the box for always running as administrator starts ticked with
// `rememberByDefault` or the stored choice); an accepted offer stores a changed choice and
// relaunches with `intent` as the pending review. False in every case where the rights are
// missing: the action that asked does not run now.
QCoro::Task<bool> ensureOptimizerPermission(QWidget* context, ElevationViewModel& controller,
                                            std::optional<std::string> intent,
                                            std::optional<QString> description = std::nullopt,
                                            bool rememberByDefault = false);

// Auto-Boost skips the Windows tweaks without administrator rights: when a checked item of the
// Boost plan is one, offers the relaunch with the box ticked. Nothing on other systems or when
// the program already always runs as administrator.
QCoro::Task<void> offerAdminForAutoBoost(QWidget* context, ElevationViewModel& controller);

// Sets a setting that works only with administrator rights. Switching it on without them offers
// the relaunch; when that does not happen the setting is switched off again. After a launched
// relaunch it stays on, so the elevated copy starts with it.
QCoro::Task<void> setElevatedToggle(QWidget* context, ElevationViewModel& controller, bool value,
                                    std::function<void(bool)> setter);

}  // namespace lanternwick
