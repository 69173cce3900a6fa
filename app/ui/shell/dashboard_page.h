#pragma once

#include "app/features/elevation/ui/admin_dialog.h"
#include "app/features/system_settings/ui/changes_list.h"
#include "app/features/updates/ui/update_available_dialog.h"
#include "app/session/app_state_models.h"
#include "app/ui/kit/desktop_target.h"
#include "app/ui/shell/global_dialogs.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace lanternwick {

class AppController;
class AppLocalizations;
class HomeSurface;

// The page of a section that a later part of the product fills in: the section's title and
// description over an empty chart area, in the kit's look.
class SectionPlaceholder : public QWidget {
 public:
  SectionPlaceholder(const QString& title, const QString& description, DesktopSection section,
                     bool compact, QWidget* parent = nullptr);
};

// The permission step the Fix section's actions take first (administrator rights on Windows).
FixPermission fixPermission(AppController& controller);
// The Fix section over the controller, with the traffic panels it hosts.
QWidget* makeFixSurface(AppController& controller, SectionSelectCallback select,
                        std::optional<DesktopTarget> target, QWidget* parent);

// The text of the snack bar that tells how an optimisation or restore ended.
QString operationSnackText(const AppLocalizations& strings, const OperationEvent& event);

// The key an update prompt is remembered under: the latest version, or "unknown".
std::string updatePromptKey(const DesktopUpdateResult& result);

// Turns the selected section into its view, hands the view its callbacks and, as the main page,
// runs the flows that must work whatever section is shown: the operation snack bar and the
// update prompt. The shell makes a new page at each change of section.
class DashboardPage : public QWidget {
 public:
  DashboardPage(AppController& controller, DesktopSection section, SectionSelectCallback select,
                NavigateCallback navigate, std::optional<DesktopTarget> target,
                bool embedded = false, std::optional<QString> aiDoctorContext = std::nullopt,
                QWidget* parent = nullptr);
  ~DashboardPage() override;

  DesktopSection section() const { return section_; }
  // The shell passes the target again after a navigation within the same section.
  void setTarget(std::optional<DesktopTarget> target);
  QWidget* view() const { return view_; }
  HomeSurface* home() const;
  // Scrolls the Gaming section to its during-game block when the target names it.
  void landOnGamingTarget();
  // Stops following the controller: the page is leaving the window and is deleted later.
  void retire();
  // The main page's operation snack bar, given the controller's optimising flag and operation
  // timeline (newest first) at a notification: an optimisation that has just ended announces
  // the timeline's newest entry once.
  void announceOperation(bool optimizing, const std::vector<OperationEvent>& timeline);

 private:
  void onNotify();
  void buildView();
  void maybePromptUpdate();

  AppController& controller_;
  DesktopSection section_;
  SectionSelectCallback select_;
  NavigateCallback navigate_;
  std::optional<DesktopTarget> target_;
  bool embedded_;
  std::optional<QString> aiDoctorContext_;
  QVBoxLayout* layout_;
  QPointer<QWidget> view_;
  bool showingProgress_ = false;
  bool wasOptimizing_ = false;
  std::optional<OperationEvent> announced_;
  std::optional<std::string> promptedVersion_;
  std::uint64_t listenerId_ = 0;
};

}  // namespace lanternwick
