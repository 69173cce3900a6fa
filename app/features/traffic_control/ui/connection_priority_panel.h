#pragma once

#include "app/features/traffic_control/traffic_control_view_models.h"
#include "app/features/traffic_control/ui/traffic_panel_support.h"

namespace lanternwick {

class AppLocalizations;

// For a computer connected two ways at once: compares the links' connect times side by side,
// shows the verdict and the measurements, and offers to prefer the better link (and undo it).
// A pure view of its view model.
class ConnectionPriorityPanel : public RebuildingPanel {
 public:
  ConnectionPriorityPanel(ConnectionPriorityViewModel& model, bool compact,
                          QWidget* parent = nullptr);
  ~ConnectionPriorityPanel() override;

 protected:
  QWidget* build() override;

 private:
  ConnectionPriorityViewModel& model_;
  bool compact_;
  ChangeSource::ListenerId listener_;
};

// What a refused connection-priority command says: the program's own words for the helper's
// code, or the helper's sentence when it gave no code this program knows.
QString priorityFailureText(const AppLocalizations& strings, const std::optional<std::string>& code,
                            const std::string& sentence);

// A connect time: whole milliseconds from 10 up, one decimal below, then " ms"; "—" when none.
QString priorityTime(std::optional<double> ms);

}  // namespace lanternwick
