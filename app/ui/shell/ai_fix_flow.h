#pragma once

#include "app/features/system_settings/ui/fix_suggestions.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

class AiDoctorViewModel;
class AppController;
class AppLocalizations;

// The AI doctor's proposals from its last analysis as the Fix section lists them (those without
// a name are left out).
std::vector<FixHostFixView> fixHostFixViews(const AppLocalizations& strings,
                                            const AiDoctorViewModel& model);

// Why applying a proposal is not offered on this system; none where it is.
std::optional<std::string> aiFixApplyDisabledReason(const AppLocalizations& strings,
                                                    const AppController& controller);

// Applies one proposal only after the user reviewed it: the review dialog (name, present and new
// value, what the change does), the first-use consent, administrator rights, then the change.
QCoro::Task<void> applyAiFix(QPointer<QWidget> context, AppController* controller,
                             std::string operationId);

// Opens a setting's Windows Settings page, or the network connections window for adapters.
bool openOptimizerSetting(const std::string& settingId);

}  // namespace lanternwick
