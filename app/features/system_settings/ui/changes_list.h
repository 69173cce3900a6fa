#pragma once

#include "app/features/system_settings/fix_view_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

class AppLocalizations;

// Asks for administrator rights before an action that needs them, with the relaunch intent;
// true when the action may go on now.
using FixPermission = std::function<QCoro::Task<bool>(QWidget* context, std::string intent)>;

// The display name of a ledger entry.
QString changeEntryName(const AppLocalizations& strings, FixViewModel& model,
                        const ChangeEntry& entry);

// Every entry of the change ledger with its state, who made it and how to put it back: undo,
// retry, keep, forget, and undo all. Rebuilds on every notification of the model.
class ChangesList : public QWidget {
 public:
  ChangesList(FixViewModel& model, std::optional<std::string> focusKey,
              std::function<void()> openAppPriorities, FixPermission permission,
              QWidget* parent = nullptr);
  ~ChangesList() override;

  void rebuild();

 private:
  QWidget* build();
  QWidget* entryRow(const AppLocalizations& strings, const ChangeEntry& entry);

  FixViewModel& model_;
  std::optional<std::string> focusKey_;
  std::function<void()> openAppPriorities_;
  FixPermission permission_;
  ChangeSource::ListenerId listener_ = 0;
  QPointer<QWidget> content_;
  bool focused_ = false;
};

// Shows what undo all would put back and, once confirmed, runs it and reports the counts. The
// tray's "Undo all changes" comes here too.
QCoro::Task<void> confirmUndoAll(QWidget* context, FixViewModel& model, FixPermission permission);

}  // namespace lanternwick
