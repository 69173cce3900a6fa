#pragma once

#include "app/features/traffic_control/traffic_control_view_models.h"
#include "app/features/traffic_control/ui/traffic_panel_support.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace lanternwick {

// The upload limiter's view: its switch and live status, the helper service it depends on, and
// the collapsible settings (strength, floor, never- and always-limit lists, pause, and what the
// helper sees). Changes nothing itself: every control goes through the view model. A standalone
// widget that follows its view model's notifications; hosts place it where they like.
class UploadLimitSection : public RebuildingPanel {
 public:
  // Fetches the published build, which brings the helper with it, and hands it to the system
  // once verified; the context is the section, for the flow's dialogs. Given by the window,
  // which owns the update flow.
  using HelperDownload = std::function<QCoro::Task<void>(QWidget* context)>;

  explicit UploadLimitSection(UploadLimiterViewModel& model, HelperDownload download = {},
                              QWidget* parent = nullptr);
  ~UploadLimitSection() override;

  void setSettingsExpanded(bool expanded);
  // Opens the dialog of what the helper sees (its "Show what…" button).
  void showSeenDialog();

 protected:
  QWidget* build() override;

 private:
  QWidget* appList(const QString& id, const QString& label, const QString& help,
                   const std::vector<std::string>& names, bool never);
  void addName(bool never, const QString& typed);
  void downloadHelper();

  UploadLimiterViewModel& model_;
  HelperDownload download_;
  bool downloading_ = false;
  ChangeSource::ListenerId listener_;
  bool expanded_ = false;
  // What the two fields hold, and their error lines, kept across rebuilds.
  QString typed_[2];
  std::optional<QString> listError_[2];
};

}  // namespace lanternwick
