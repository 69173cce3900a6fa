/*
 * Builds the page of one section and keeps it in step with the controller. A DashboardPage chooses
 * its view in buildView(), holds it in view_ and replaces it when the controller enters or leaves
 * initialization. Controller changes arrive through a listener at onNotify(), which on a page that
 * is not embedded also announces a finished operation and schedules the update prompt. retire()
 * removes that listener, so the controller must still exist when the page is destroyed. The free
 * functions build the Fix section and the texts and keys used for messages and prompts.
 */
#include "app/ui/shell/dashboard_page.h"

#include "app/features/monitoring/ui/devices_card.h"
#include "app/l10n/number_text.h"
#include "app/ui/shell/ai_doctor_tools.h"
#include "app/ui/shell/ai_fix_flow.h"
#include "app/ui/shell/investigate_path_tools.h"
#include "app/ui/shell/shaper_settings_dialog.h"

#include "app/core/background_work.h"
#include "app/features/account/ui/account_surface.h"
#include "app/features/ai_doctor/ui/ai_doctor_page.h"
#include "app/features/device_care/ui/device_care_surface.h"
#include "app/features/device_care/ui/smart_care_surface.h"
#include "app/features/diagnostics/ui/investigate_surface.h"
#include "app/features/elevation/ui/admin_permission_flows.h"
#include "app/features/gaming/ui/gaming_surface.h"
#include "app/features/monitoring/ui/watch_surface.h"
#include "app/features/settings/ui/settings_surface.h"
#include "app/features/system_settings/ui/fix_surface.h"
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app/features/traffic_control/traffic_control_screens.h"
#include "app/features/traffic_control/ui/adaptive_traffic_panel.h"
#include "app/features/traffic_control/ui/connection_priority_panel.h"
#include "app/features/updates/ui/desktop_update_flow.h"
#include "app/l10n/app_strings.h"
#include "app/platform/build_info.h"
#include "app/session/app_controller.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"
#include "app/ui/shell/global_dialogs.h"
#include "app/ui/shell/home/home_surface.h"
#include "app/ui/shell/icon_rail.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace lanternwick {
namespace {

using C = LanternwickColors;

}  // namespace

FixPermission fixPermission(AppController& controller) {
  // The returned callable keeps the controller's address, so the controller must outlive every
  // copy of it.
  AppController* c = &controller;
  return [c](QWidget* context, std::string intent) -> QCoro::Task<bool> {
    co_return co_await ensureOptimizerPermission(context, c->elevationView(), std::move(intent));
  };
}

namespace {

// Boost's run from the window: the first-use consent once, then the rights are read again and
// Boost runs.
QCoro::Task<void> dashboardRunBoost(QPointer<QWidget> context, AppController* controller) {
  // The widget is needed only to carry the consent dialog. Once the warning has been accepted,
  // Boost runs even when the context is null.
  if (!controller->firstUseWarningAccepted()) {
    if (!context) co_return;
    QPointer<ShellDialog> consent = showConsentDialog(context.data());
    const bool agreed = co_await dialogAnswer(consent);
    if (!agreed) co_return;
    controller->acceptFirstUseWarning();
  }
  // Awaited before the run, so that Boost starts with the rights as they are now and not as they
  // were last read.
  if (controller->platform().windows()) co_await controller->refreshElevation();
  co_await controller->boostController().run();
}

}  // namespace

// Wires the Fix section to the controller. The callbacks have to be built before the surface they
// refer to, so they share a holder that is empty at first and is filled once the surface exists.
// The holder is a QPointer, so it turns null again when the surface is destroyed.
QWidget* makeFixSurface(AppController& controller, SectionSelectCallback select,
                        std::optional<DesktopTarget> target, QWidget* parent) {
  AppController* c = &controller;
  // The section, once it exists: actions that finish after it left the screen do nothing.
  auto surface = std::make_shared<QPointer<QWidget>>();
  TrafficControlScreens& screens = controller.trafficControl().screens();
  // The screens belong to the controller's traffic control and not to this surface, so these two
  // callbacks can be called after the surface is gone. They then answer false, which the caller
  // sees as a refusal.
  screens.setPermission([surface, c](std::string intent) -> QCoro::Task<bool> {
    if (!*surface) co_return false;
    co_return co_await ensureOptimizerPermission(surface->data(), c->elevationView(),
                                                 std::move(intent));
  });
  screens.setConsent([surface]() -> QCoro::Task<bool> {
    if (!*surface) co_return false;
    QPointer<ShellDialog> consent = showConsentDialog(surface->data());
    co_return co_await dialogAnswer(consent);
  });
  FixSurfaceActions actions;
  actions.runBoost = [surface, c]() -> QCoro::Task<void> {
    co_await dashboardRunBoost(*surface, c);
  };
  actions.permission = fixPermission(controller);
  actions.afterAutoBoostOn = [c](QWidget* context) -> QCoro::Task<void> {
    co_await offerAdminForAutoBoost(context, c->elevationView());
  };
  TrafficControlScreens* models = &screens;
  actions.adaptiveTrafficPanel = [models] { return new AdaptiveTrafficPanel(*models); };
  actions.shaperSettings = [c](QWidget* context) { return showShaperSettings(context, *c, {}); };
  actions.connectionPriorityPanel = [models, c] {
    return new ConnectionPriorityPanel(*models, c->compactLayout());
  };
  actions.select = std::move(select);
  // The strings come from the parent because the surface does not exist yet.
  const auto strings = appStrings(parent);
  // The proposals and the reason are computed once, here, and handed over as plain values, unlike
  // the callbacks around them, which read the controller when they run.
  actions.hostFixes = fixHostFixViews(*strings, controller.aiDoctorView());
  actions.applyDisabledReason = aiFixApplyDisabledReason(*strings, controller);
  actions.applyHostFix = [surface, c](std::string operationId) -> QCoro::Task<void> {
    co_await applyAiFix(*surface, c, std::move(operationId));
  };
  actions.openSetting = [](const std::string& settingId) {
    return openOptimizerSetting(settingId);
  };
  auto* fix = new FixSurface(controller.fixView(), std::move(actions), std::move(target), parent);
  *surface = fix;
  return fix;
}

// Stands in for a section that has no view of its own: title, description and a dashed box in one
// panel. The section's name is part of the object name, which tells the placeholders of different
// sections apart.
SectionPlaceholder::SectionPlaceholder(const QString& title, const QString& description,
                                       DesktopSection section, bool compact, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("section-placeholder-") + qs(desktopSectionName(section)));
  auto content = column();
  content.add(styledText(title, LanternwickType::sectionHeading(), 2,
                         QStringLiteral("section-placeholder-title")));
  content.space(8);
  content.add(styledText(description, LanternwickType::body()));
  content.space(20);
  content.add(new DashedPlaceholder(140));
  auto* panel = new SurfacePanel(content.widget(), std::nullopt, std::nullopt, nullptr,
                                 QMargins(22, 22, 22, 22));
  auto* body = new SurfaceBody({SurfaceRow{panel, true, std::nullopt}}, compact);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(body);
}

QString operationSnackText(const AppLocalizations& s, const OperationEvent& event) {
  // Two wordings cover the operation types: optimize has its own, and any other type reads as a
  // restore.
  const std::string kind =
      event.type == OperationType::optimize ? s.deskActionOptimize() : s.deskActionRestore();
  if (event.result == OperationResult::success) {
    // Dividing by 1000.0 keeps the fraction: 12340 ms gives 12.34, which is then formatted with
    // one decimal.
    const QString seconds = localeDecimal(static_cast<double>(event.durationMs) / 1000.0, 1);
    return qs(s.deskOperationCompleted(kind, seconds.toStdString()));
  }
  // Every result other than success ends here, and an event without a message gets the generic
  // error text.
  return qs(s.deskOperationFailed(kind, event.errorMessage.value_or(s.deskUnknownError())));
}

// Identifies an update for the prompt. Results without a manifest share one key, so several of
// them in a row prompt once.
std::string updatePromptKey(const DesktopUpdateResult& result) {
  return result.manifest ? result.manifest->latestVersion : std::string("unknown");
}

DashboardPage::DashboardPage(AppController& controller, DesktopSection section,
                             SectionSelectCallback select, NavigateCallback navigate,
                             std::optional<DesktopTarget> target, bool embedded,
                             std::optional<QString> aiDoctorContext, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      section_(section),
      select_(std::move(select)),
      navigate_(std::move(navigate)),
      target_(std::move(target)),
      embedded_(embedded),
      aiDoctorContext_(std::move(aiDoctorContext)),
      layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("dashboard-page"));
  layout_->setContentsMargins(0, 0, 0, 0);
  // The state found at construction is the baseline for announceOperation(). An operation that
  // ended before the page existed is already the announced one and brings no message.
  wasOptimizing_ = controller_.isOptimizing();
  if (!controller_.operationTimeline().empty())
    announced_ = controller_.operationTimeline().front();
  // The view is built before the listener is added, so onNotify() finds a view to compare with.
  buildView();
  listenerId_ = controller_.addListener([this](Changes changes) {
    // The running test's progress shows only in Home's live rows.
    if (!changes.onlyWithin(Change::testProgress)) onNotify();
  });
  if (!embedded_) {
    QPointer<DashboardPage> self(this);
    // Waits for the event loop, so the dialog cannot open while the page is still being
    // constructed.
    QTimer::singleShot(0, this, [self] {
      if (self) self->maybePromptUpdate();
    });
  }
}

// The child widgets still exist here, because QWidget's own destructor deletes them later, so the
// view can still be retired.
DashboardPage::~DashboardPage() {
  retire();
}

// Cuts the page and its view off from their models, the page's listener first. It can be called
// more than once: the id is zeroed after removal, and the destructor calls it again. A cast gives
// null when the view is missing or of another type, so only the matching surface is retired.
void DashboardPage::retire() {
  if (listenerId_ != 0) controller_.removeListener(listenerId_);
  listenerId_ = 0;
  if (HomeSurface* surface = home()) surface->retire();
  if (auto* investigate = dynamic_cast<InvestigateSurface*>(view_.data())) investigate->retire();
  if (auto* watch = dynamic_cast<WatchSurface*>(view_.data())) watch->retire();
  if (auto* gaming = dynamic_cast<GamingSurface*>(view_.data())) gaming->retire();
  if (auto* doctor = dynamic_cast<AiDoctorPage*>(view_.data())) doctor->retire();
  if (auto* settings = dynamic_cast<SettingsSurface*>(view_.data())) settings->retire();
  if (auto* account = dynamic_cast<AccountSurface*>(view_.data())) account->retire();
}

HomeSurface* DashboardPage::home() const {
  return dynamic_cast<HomeSurface*>(view_.data());
}

void DashboardPage::setTarget(std::optional<DesktopTarget> target) {
  // Kept as well as passed on, because buildView() hands it to the Home or Fix surface it creates
  // later.
  target_ = std::move(target);
  if (HomeSurface* surface = home()) surface->setTarget(target_);
  if (auto* fix = dynamic_cast<FixSurface*>(view_.data())) fix->setTarget(target_);
  landOnGamingTarget();
}

// Does nothing unless Gaming is on screen and the target names its during-game panel. buildView()
// calls it too, so a target that was set while the progress view was showing takes effect once the
// Gaming surface exists.
void DashboardPage::landOnGamingTarget() {
  auto* gaming = dynamic_cast<GamingSurface*>(view_.data());
  if (gaming && target_ && target_->panel == DesktopPanel::gamingDuringGame) {
    gaming->showDuringGame(std::nullopt);
  }
}

// Chooses the view, with initialization taking precedence over the section. Home appears in two
// branches: with a selection callback it becomes the HomeSurface, and without one it falls through
// to the later test. Sections that match no branch get a placeholder. The second half puts the new
// view in the old one's place in the layout.
void DashboardPage::buildView() {
  QWidget* view = nullptr;
  const bool initializing = controller_.initializing();
  if (initializing) {
    auto* holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("page-initializing"));
    auto* layout = new QVBoxLayout(holder);
    layout->addStretch(1);
    layout->addWidget(new CircularProgress(28, 3), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    view = holder;
  } else if (section_ == DesktopSection::home && select_) {
    view = new HomeSurface(controller_.homeView(), select_, navigate_, target_, this,
                           &controller_.deviceCareView());
  } else if (section_ == DesktopSection::investigate) {
    auto* investigate = new InvestigateSurface(controller_.diagnosticsView(), {}, this);
    // The callbacks below capture the controller and not the page, so they stay usable if the page
    // is destroyed first.
    AppController* controller = &controller_;
    InvestigatePathTools path =
        investigatePathTools(controller_.pathMonitorView(), navigate_, SystemClock::instance());
    path.markSymptom = [controller] { startDetached(controller->markSymptom()); };
    path.runLoadTest = [controller] { startDetached(controller->runConnectionTest()); };
    investigate->setPathTools(std::move(path));
    // The surface gets a function and not a finished card, so each call reads the devices, the
    // refreshing flag and the support flag afresh.
    investigate->setDevicesCard([controller](const AppLocalizations& s) {
      MonitoringController& monitoring = controller->monitoring();
      DevicesCardInputs inputs;
      for (const auto& record : monitoring.networkDevices())
        inputs.devices.push_back(record.device);
      inputs.refreshing = monitoring.isRefreshingNetworkDevices();
      inputs.supported = monitoring.networkDevicesSupported();
      inputs.refresh = [controller] {
        startDetached(controller->monitoring().refreshNetworkDevices());
      };
      return buildDevicesCard(s, std::move(inputs));
    });
    view = investigate;
  } else if (section_ == DesktopSection::thisPc) {
    SectionSelectCallback select = select_;
    view = new DeviceCareSurface(
        controller_.deviceCareView(),
        [select] {
          // The callback may be empty, and calling an empty std::function throws.
          if (select) select(DesktopSection::home);
        },
        this);
  } else if (section_ == DesktopSection::home) {
    // Without a section-selection callback Home shows the health scan's own view.
    view = new SmartCareSurface(controller_.deviceCareView(), this);
  } else if (section_ == DesktopSection::watch) {
    view = new WatchSurface(controller_.watchView(), this);
  } else if (section_ == DesktopSection::gaming) {
    SectionSelectCallback select = select_;
    QPointer<DashboardPage> page(this);
    AppController* controller = &controller_;
    // The page, not the switch, carries the rights dialog: a rebuild may replace the switch.
    GamingElevatedToggle elevated = [page, controller](QWidget*, bool value,
                                                       std::function<void(bool)> setter) {
      if (!page) return;
      startDetached(setElevatedToggle(page, controller->elevationView(), value, std::move(setter)));
    };
    auto* gaming = new GamingSurface(
        controller_.gamingView(),
        [select] {
          if (select) select(DesktopSection::watch);
        },
        std::move(elevated), this);
    gaming->setAfterAutoBoostOn([controller](QWidget* context) -> QCoro::Task<void> {
      co_await offerAdminForAutoBoost(context, controller->elevationView());
    });
    view = gaming;
  } else if (section_ == DesktopSection::aiDoctor) {
    std::optional<std::string> context;
    if (aiDoctorContext_) context = aiDoctorContext_->toStdString();
    // The Windows reports are PowerShell scripts: offered where they can run.
    std::function<std::unique_ptr<WindowsEvidenceService>()> makeEvidence;
    std::function<UdpPeerTool()> makeUdpPeers;
    if (controller_.platform().windows()) {
      AppController* c = &controller_;
      makeEvidence = [c] { return c->makeWindowsEvidenceService(); };
      makeUdpPeers = [c] { return c->makeWindowsUdpPeerTool(); };
    }
    // Away from Windows both factories are still empty, and aiDoctorTools() then leaves out the
    // Windows assistance tool.
    view = new AiDoctorPage(
        controller_.aiDoctorView(), std::move(context), navigate_,
        aiDoctorTools(controller_.aiDoctorView(), std::move(makeEvidence), std::move(makeUdpPeers)),
        this);
  } else if (section_ == DesktopSection::settings) {
    view = new SettingsSurface(controller_.settingsView(), this);
  } else if (section_ == DesktopSection::account) {
    view = new AccountSurface(controller_.accountView(), this);
  } else if (section_ == DesktopSection::fix) {
    view = makeFixSurface(controller_, select_, target_, this);
  } else {
    const auto strings = appStrings(this);
    view = new SectionPlaceholder(sectionTitle(*strings, section_),
                                  sectionDescription(*strings, section_), section_,
                                  controller_.compactLayout(), this);
  }
  // Remembers which kind of view was built. onNotify() compares it with the controller to decide
  // whether a rebuild is due.
  showingProgress_ = initializing;
  if (view_) {
    // replaceWidget() returns the old layout item, which the caller owns. Deleting it frees the
    // item but not the widget, which is still a child of the page and is retired below.
    delete layout_->replaceWidget(view_, view);
    // The old surface is detached from its model before the widget is given up. The page's own
    // retire() would not do here, because it would also remove the controller listener that the
    // page still needs.
    if (auto* surface = dynamic_cast<HomeSurface*>(view_.data())) surface->retire();
    if (auto* investigate = dynamic_cast<InvestigateSurface*>(view_.data())) investigate->retire();
    if (auto* watch = dynamic_cast<WatchSurface*>(view_.data())) watch->retire();
    if (auto* gaming = dynamic_cast<GamingSurface*>(view_.data())) gaming->retire();
    if (auto* doctor = dynamic_cast<AiDoctorPage*>(view_.data())) doctor->retire();
    if (auto* settings = dynamic_cast<SettingsSurface*>(view_.data())) settings->retire();
    if (auto* account = dynamic_cast<AccountSurface*>(view_.data())) account->retire();
    retireWidget(view_, this);
  } else {
    layout_->addWidget(view);
  }
  view_ = view;
  view_->show();
  landOnGamingTarget();
}

void DashboardPage::onNotify() {
  // A zero id means the page has been retired, so a late call must neither rebuild the view nor
  // open a dialog.
  if (listenerId_ == 0) return;
  // Rebuilds only when initialization starts or ends. With the flag at true and the controller now
  // ready, the progress view gives way to the section; on the next change both are false and the
  // view stays, with what the user did in it.
  if (showingProgress_ != controller_.initializing()) buildView();
  if (embedded_) return;
  announceOperation(controller_.isOptimizing(), controller_.operationTimeline());
  QPointer<DashboardPage> self(this);
  // Deferred so that the dialog does not open inside the controller's notification.
  QTimer::singleShot(0, this, [self] {
    if (self) self->maybePromptUpdate();
  });
}

// Shows one message when an operation ends, which it sees as optimizing going from true to false
// between two calls. If a run ends and the newest entry equals the announced one, the run added
// nothing new and no message appears.
void DashboardPage::announceOperation(bool optimizing,
                                      const std::vector<OperationEvent>& timeline) {
  if (embedded_) return;
  // The newest entry is compared by value, not by the timeline's length, which stops growing
  // once the timeline is full.
  if (wasOptimizing_ && !optimizing && !timeline.empty() &&
      (!announced_ || !(timeline.front() == *announced_))) {
    // Stored before the message is shown, so the same entry is not announced again.
    announced_ = timeline.front();
    const auto strings = appStrings(this);
    const bool succeeded = timeline.front().result == OperationResult::success;
    showSnackBar(this, operationSnackText(*strings, timeline.front()),
                 succeeded ? SnackBarTone::success : SnackBarTone::failure);
  }
  // Updated on every call that gets this far, with or without a message: after true then false, a
  // second false is no longer an ending.
  wasOptimizing_ = optimizing;
}

// Offers an available or critical update once per key. Every notification leads here again, so the
// remembered key is what keeps the dialog from coming back after the user closes it. A different
// version has a different key and prompts anew.
void DashboardPage::maybePromptUpdate() {
  const auto& result = controller_.updateResult();
  if (!result || (result->state != DesktopUpdateState::available &&
                  result->state != DesktopUpdateState::critical)) {
    return;
  }
  const std::string key = updatePromptKey(*result);
  if (promptedVersion_ == key) return;
  // Set before the dialog opens, so a notification that arrives while it is showing does not open
  // a second one.
  promptedVersion_ = key;
  QPointer<DashboardPage> self(this);
  // Copied, because the result belongs to the controller and may have been replaced by the time
  // the user answers. Without a manifest it is empty.
  const std::string latestVersion = result->manifest ? result->manifest->latestVersion : "";
  showUpdateAvailableDialog(
      this, qs(BuildInfo::displayVersion()),
      [self, latestVersion](DesktopUpdateBuild build) {
        // The dialog's callbacks can run after the page is gone, and both need it, here to reach
        // the controller and below to show a message.
        if (!self) return;
        AppController& controller = self->controller_;
        startDetached(installDesktopUpdate(self, std::move(build), controller.watchdogEnd(),
                                           controller.watchdogBegin(), latestVersion,
                                           updateInstallEnvironment(controller.updatesView())));
      },
      [self](QString address) {
        if (!self) return;
        if (!openWebAddress(QUrl(address))) {
          const auto strings = appStrings(self);
          showSnackBar(self, qs(strings->deskCouldNotOpenUrl(address.toStdString())));
        }
      },
      *result);
}

}  // namespace lanternwick
