#pragma once

#include "app/features/system_settings/fix_view_model.h"
#include "app/features/system_settings/ui/boost_panel.h"
#include "app/features/system_settings/ui/changes_list.h"
#include "app/features/system_settings/ui/fix_suggestions.h"
#include "app/ui/kit/desktop_target.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

namespace lanternwick {

class SurfaceBody;
struct SurfaceRow;

// What the Fix section receives from the window: Boost's run with its consent step, the
// permission step, and the traffic panels it hosts (built by the window over their own view
// models; none when the window has none).
struct FixSurfaceActions {
  std::function<QCoro::Task<void>()> runBoost;
  FixPermission permission;
  std::function<QCoro::Task<void>(QWidget* context)> afterAutoBoostOn;
  std::function<QWidget*()> adaptiveTrafficPanel;
  // Opens the upload limiter's settings (Boost's Shaper and Upload Hogs tiles lead there).
  std::function<QCoro::Task<void>(QWidget* context)> shaperSettings;
  std::function<QWidget*()> connectionPriorityPanel;
  SectionSelectCallback select;
  // The AI doctor's labelled proposals from its last analysis, the flow that reviews one with
  // the user and applies it, and why applying is not offered here (none where it is).
  std::vector<FixHostFixView> hostFixes;
  std::function<QCoro::Task<void>(std::string operationId)> applyHostFix;
  std::optional<std::string> applyDisabledReason;
  OpenSettingAction openSetting;
};

// The Fix section: Boost with the outcome of the last optimisation, traffic priorities,
// connection priority and the changes list on Windows; elsewhere the note that system changes
// are Windows-only, and the changes list when the ledger holds entries. Lands on the panel that
// the navigation target names.
class FixSurface : public QWidget {
 public:
  FixSurface(FixViewModel& model, FixSurfaceActions actions, std::optional<DesktopTarget> target,
             QWidget* parent = nullptr);
  ~FixSurface() override;

  void setTarget(std::optional<DesktopTarget> target);
  // The focus key the changes list gets for a target: the first entry needing attention when
  // the target is the changes panel.
  static std::optional<std::string> focusKeyFor(const ChangeLedger& ledger,
                                                const std::optional<DesktopTarget>& target);

 private:
  void build();
  void scrollToTarget();
  // Scrolls so that `panel`'s top stands `alignment` of the view's height below its top.
  void scrollTo(QWidget* panel, double alignment, bool glide);
  void addAiSuggestions(std::vector<SurfaceRow>& rows);
  QWidget* outcomeNotice();
  QWidget* platformLimited();
  QWidget* platformActions();

  FixViewModel& model_;
  FixSurfaceActions actions_;
  std::optional<DesktopTarget> target_;
  QPointer<SurfaceBody> body_;
  std::map<DesktopPanel, QPointer<QWidget>> anchors_;
  QPointer<QWidget> adaptiveAnchor_;
  QPointer<QWidget> notice_;
  QPointer<QPropertyAnimation> glide_;
  ChangeSource::ListenerId listener_ = 0;
  bool connectionShown_ = false;
  std::optional<std::string> applyingShown_;
};

}  // namespace lanternwick
