#pragma once

#include "app/ui/kit/desktop_target.h"
#include "app/ui/shell/live_ping.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include <optional>
#include <set>

class QShortcut;
class QStackedLayout;

namespace lanternwick {

class AppController;
class DashboardPage;
class FeedbackHost;
class IconRail;
class NetworkOverlayPanel;
class SurfaceHeader;

// The one screen that fills the window: the navigation rail, the header, the section page, the
// AI Doctor side panel, the network overlay and the feedback button, with the keyboard shortcuts.
// It turns the tray's one-shot requests into navigation and dialogs and offers a crash report
// after an unclean shutdown. It listens to the controller for its whole life.
class DesktopShell : public QWidget {
 public:
  // Below this width the header is compact.
  static constexpr int kCompactHeaderBelow = 1040;

  // `pingSource` is the shared ping monitor, or null while the product has none to give.
  explicit DesktopShell(AppController& controller, LivePingSource* pingSource = nullptr,
                        QWidget* parent = nullptr);
  ~DesktopShell() override;

  DesktopSection selectedSection() const { return selected_; }
  const std::optional<DesktopTarget>& currentTarget() const { return currentTarget_; }
  bool aiPanelOpen() const { return aiPanelOpen_; }
  const QString& aiPanelEvidence() const { return aiPanelEvidence_; }
  bool compactHeader() const;
  // How far the feedback button stands left of the window's right edge beyond its margin.
  int feedbackRightInset() const;

  DashboardPage* page() const;
  SurfaceHeader* header() const { return header_; }
  IconRail* rail() const { return rail_; }
  FeedbackHost* feedback() const { return feedback_; }

  // Shows a section (rail, shortcuts, section views).
  void select(DesktopSection section);
  // Shows the target's section and keeps the target for it.
  void go(const DesktopTarget& target);
  void toggleAiPanel();
  void closeAiPanel();
  // Stops following the controller: the shell is being replaced and is deleted later.
  void retire();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void noteVisit(DesktopSection section);
  void rebuild();
  void showPage();
  void placeOverlays();
  void openAiPanel();
  QString aiEvidenceFor(DesktopSection section) const;
  // While an incident is open the rail marks Watch.
  bool watchNeedsAttention() const;
  void onNotify();
  void maybeOpenHome();
  void maybeOpenBoost();
  void maybeUndoAll();
  void maybeAskAboutClose();
  void maybeOfferCrashReport();
  void maybeTellStartupFailure();
  void placeShortcuts();

  AppController& controller_;
  LivePingSource* pingSource_;
  std::unique_ptr<LivePingSource> ownPingSource_;
  DesktopSection selected_ = DesktopSection::home;
  std::optional<DesktopTarget> currentTarget_;
  std::set<DesktopSection> visitedSections_;
  bool closeQuestionOpen_ = false;
  bool aiPanelOpen_ = false;
  QString aiPanelEvidence_;
  bool crashOfferScheduled_ = false;

  IconRail* rail_ = nullptr;
  SurfaceHeader* header_ = nullptr;
  QWidget* pageHolder_ = nullptr;
  QPointer<DashboardPage> page_;
  QPointer<QWidget> aiPanel_;
  QPointer<NetworkOverlayPanel> overlay_;
  FeedbackHost* feedback_ = nullptr;
  QShortcut* escape_ = nullptr;
  std::uint64_t listenerId_ = 0;
};

}  // namespace lanternwick
