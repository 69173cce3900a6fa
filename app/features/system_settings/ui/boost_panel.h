#pragma once

#include "app/features/system_settings/fix_view_model.h"
#include "app/features/system_settings/ui/changes_list.h"

#include <QCoroTask>
#include <QString>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <set>

namespace lanternwick {

class AppLocalizations;

QString boostItemTitle(const AppLocalizations& strings, BoostItemId id);
QString boostItemHelp(const AppLocalizations& strings, BoostItemId id);

// What the Boost panel's buttons do beyond Boost itself (the section builds them).
struct BoostPanelActions {
  std::function<QCoro::Task<void>()> run;
  std::function<QCoro::Task<void>()> undo;
  // After Auto-Boost was switched on: offers administrator rights for the tweaks it would skip.
  std::function<QCoro::Task<void>(QWidget* context)> afterAutoBoostOn;
  // Offers administrator rights after an item's undo was refused them.
  FixPermission permission;
  // The settings to review, shown inside the open Advanced group (built under the panel, whose
  // language it takes).
  std::function<QWidget*(QWidget* parent)> systemReviews;
};

// The face of Boost: what a run will do and the run, undo and reset actions, the fourteen items
// as toggle tiles in three groups, and the result of the last run. Holds no Boost state; it
// rebuilds on every notification of the model.
class BoostPanel : public QWidget {
 public:
  BoostPanel(FixViewModel& model, BoostPanelActions actions, QWidget* parent = nullptr);
  ~BoostPanel() override;

  void rebuild();

 private:
  QWidget* build();
  QWidget* header(const AppLocalizations& s);
  QWidget* group(const AppLocalizations& s, BoostGroup group, const std::vector<BoostPlanEntry>& entries);
  QWidget* tile(const AppLocalizations& s, const BoostPlanEntry& entry);
  QWidget* result(const AppLocalizations& s);

  FixViewModel& model_;
  BoostPanelActions actions_;
  ChangeSource::ListenerId listener_ = 0;
  QPointer<QWidget> content_;
  std::set<BoostGroup> closed_{BoostGroup::advanced};
};

}  // namespace lanternwick
