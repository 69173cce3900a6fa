#pragma once

#include "app/features/account/account_deletion_service.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace lanternwick {

class AppLocalizations;

// The typed confirmation arms the deletion: the text, trimmed and in capitals, is "DELETE".
bool deleteAccountArmed(const QString& typed);

// The label of a receipt row by its table key; a key the table does not know is shown with each
// "_" replaced by a blank.
QString accountRowLabel(const AppLocalizations& strings, const std::string& key);

// The whole deletion: the confirmation (anything but yes ends it with nothing changed), a
// progress dialog the user cannot dismiss while `deleteAction` runs, then the receipt or the
// failure. Dialogs stop appearing once `context` is gone; the progress dialog is closed whenever
// the action returns.
QCoro::Task<void> showDeleteAccountFlow(
    QWidget* context, std::function<QCoro::Task<AccountDeletionResult>()> deleteAction);

}  // namespace lanternwick
