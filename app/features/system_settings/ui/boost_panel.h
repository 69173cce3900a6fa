#pragma once

#include "app/features/system_settings/fix_view_model.h"
#include "app/features/system_settings/ui/boost_item_mark.h"
#include "app/features/system_settings/ui/boost_item_texts.h"
#include "app/features/system_settings/ui/boost_result_box.h"
#include "app/features/system_settings/ui/changes_list.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <set>

namespace lanternwick {

class AppLocalizations;

// What the Boost panel's buttons do beyond Boost itself (the section builds them).
struct BoostPanelActions {
  std::function<QCoro::Task<void>()> run;
  std::function<QCoro::Task<void>()> undo;
  // The run after the administrator step, for the items a run skipped for lack of rights.
  std::function<QCoro::Task<void>()> runWithPermission;
  // Opens the upload limiter's settings over the context (the window owns that screen); none:
  // the Shaper's settings buttons show as unavailable.
  std::function<QCoro::Task<void>(QWidget* context)> shaperSettings;
  // Opens a page of the maker's web site; empty: the system browser.
  std::function<bool(const QUrl&)> openPage;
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
  QWidget* group(const AppLocalizations& s, BoostGroup group,
                 const std::vector<BoostPlanEntry>& entries);
  QWidget* tile(const AppLocalizations& s, const BoostPlanEntry& entry);
  QWidget* result(const AppLocalizations& s);
  void explain(BoostItemId id);
  void openShaperSettings();

  FixViewModel& model_;
  BoostPanelActions actions_;
  ChangeSource::ListenerId listener_ = 0;
  QPointer<QWidget> content_;
  std::set<BoostGroup> closed_{BoostGroup::advanced};
};

}  // namespace lanternwick
