#pragma once

#include "app/features/traffic_control/traffic_control_view_models.h"
#include "app/features/traffic_control/ui/traffic_panel_support.h"

namespace lanternwick {

// Per-program traffic priorities: the configuration of the next session, start and stop,
// baseline and in-session measurements, and the before/during comparison. Every control is
// disabled while a session runs, starts, stops or measures; the view model owns all state.
class AdaptiveTrafficPanel : public RebuildingPanel {
 public:
  explicit AdaptiveTrafficPanel(AdaptiveTrafficViewModel& model, QWidget* parent = nullptr);
  ~AdaptiveTrafficPanel() override;

  // The add dialog; answers the rule, or nothing when cancelled.
  void openAddDialog();
  void openReviewDialog();

 protected:
  QWidget* build() override;

 private:
  QWidget* comparison(const QString& title, const std::string& method);
  void configureSafely(const AdaptiveTrafficController::Configuration& c);

  AdaptiveTrafficViewModel& model_;
  ChangeSource::ListenerId listener_;
  bool vlanExpanded_ = false;
};

}  // namespace lanternwick
