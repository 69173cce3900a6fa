/*
 * Draws the Settings section as a heading over three columns of switches and value rows, and
 * carries each press back to the model. Each build reads the model's getters afresh; a handler
 * calls a setter, the model notifies its listeners, and the listener here builds the whole tree
 * again, so widgets hold no settings of their own. The performance sharing switch is the
 * exception: a second listener updates it in place. Work that must report back (export, deletion,
 * beta features, update check) runs in coroutines that may outlive the widget, so each checks a
 * QPointer after waiting and before touching the surface again.
 */
#include "app/features/settings/ui/settings_surface.h"

#include "app/core/background_work.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/platform/build_info.h"
#include "app/platform/platform_capabilities.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/language_picker.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace lanternwick {
namespace {

// A fixed text, not detected at run time; the build line at the top, the architecture row and the
// capability footer all show it.
constexpr const char* kSettingsArchitecture = "x64";

// Version "1.4.0" with build number "27" reads "1.4.0 (27)". The capability footer puts the same
// form together itself, so a change of format has to be made in both places.
QString settingsVersionWithBuild() {
  return qs(BuildInfo::version() + " (" + BuildInfo::buildNumber() + ")");
}

// A group's heading, in capitals, with a gap of 0 or 8 above it.
QWidget* settingsHeading(const AppLocalizations& s, const std::string& text, int topGap) {
  auto stack = column();
  if (topGap > 0) stack.space(topGap);
  stack.add(styledText(upperFor(s, text), LanternwickType::monoLabelWide()));
  // The gap below belongs to the heading, so callers add the group's first row straight after it
  // without a space of their own.
  stack.space(10);
  return stack.widget();
}

// A switch whose handler is absent while it is disabled. `apply` runs the change.
ToggleWithConsequence* settingsSwitch(const QString& name, const std::string& title,
                                      const std::string& consequence, bool value, bool enabled,
                                      std::function<void(bool)> apply, bool compact) {
  // The toggle gets no separate enabled flag: an empty function is the only sign that it cannot be
  // changed. The value is passed either way, so a disabled switch can still read on.
  auto* toggle =
      new ToggleWithConsequence(qs(title), qs(consequence), value,
                                enabled ? std::move(apply) : std::function<void(bool)>(), compact);
  toggle->setObjectName(name);
  return toggle;
}

// A label at the left and a value at the right.
QWidget* settingsValueRow(const QString& label, const QString& value, const QString& name) {
  auto line = row();
  line.add(styledText(label, LanternwickType::listRow()), 1);
  line.add(styledText(value, LanternwickType::monoValue(), 1, name));
  return line.widget();
}

// The answer given here is what awaiting dialogAnswer yields when the button is pressed; the
// deletion dialog uses false for cancel and true for clear.
ShellDialog::Button settingsDialogButton(const QString& label, bool answer, bool emphasised,
                                         const QString& objectName) {
  return ShellDialog::Button::answering(label, answer, emphasised, objectName);
}

}  // namespace

SettingsSurface::SettingsSurface(SettingsViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("settings-surface"));
  layout_->setContentsMargins(0, 0, 0, 0);
  // A running test's progress changes nothing shown here.
  ChangeSource::Listener onChange = [this](Changes changes) {
    // The test is for changes that are nothing but progress: a notification that carries progress
    // together with another change still rebuilds.
    if (!changes.onlyWithin(Change::testProgress)) rebuild();
  };
  // The returned number is the only handle for removing the listener later, so it has to be kept
  // until retire().
  listener_ = model_.addListener(std::move(onChange));
  // The monitor may switch sharing on its own (a failed report, the account): only that switch
  // follows it, without rebuilding the section.
  performanceListener_ = model_.performanceChanges().addListener([this] {
    // The pointer is null before the first build and becomes null when the switch it points to is
    // deleted, hence the check. Only the value is set; the sentence under the switch stays as the
    // last build chose it.
    if (performanceSwitch_) performanceSwitch_->setValue(model_.performanceSharingEnabled());
  });
  // The listeners only react to later changes, so the first content has to be built here.
  rebuild();
}

// Covers an owner that never called retire(). After an earlier retire() both numbers are 0 and the
// model is not touched, so it may already be gone by then; otherwise it must still be alive here.
SettingsSurface::~SettingsSurface() {
  retire();
}

void SettingsSurface::retire() {
  // Zero stands for "not listening". Setting it back after the removal lets retire() run twice
  // without removing anything a second time.
  if (listener_ != 0) model_.removeListener(listener_);
  listener_ = 0;
  // This source is reached through the model, which is one more reason why the model must be alive
  // when retire() first runs.
  if (performanceListener_ != 0) model_.performanceChanges().removeListener(performanceListener_);
  performanceListener_ = 0;
}

void SettingsSurface::rebuild() {
  // build() is an argument, so the new tree is complete before swapContent starts on the old one.
  // By then performanceSwitch_ already points to the switch in the new tree.
  swapContent(*layout_, content_, build(), this);
}

QWidget* SettingsSurface::build() {
  // s refers to what strings holds, so strings has to stay in scope for the whole build. No
  // handler may capture s: it would be used long after this function has returned. The coroutines
  // fetch their own strings for the same reason.
  const auto strings = appStrings(this);
  const AppLocalizations& s = *strings;
  // Read once and handed down, so every part of one build uses the same layout.
  const bool compact = model_.compactLayout();

  auto intro = column();
  intro.add(
      styledText(upperFor(s, s.settingsBuildMeta(BuildInfo::version(), kSettingsArchitecture)),
                 LanternwickType::monoLabelWide(), 1, QStringLiteral("settings-build-meta")));
  intro.space(8);
  intro.add(styledText(qs(s.settingsIntroHeadline()), LanternwickType::sectionHeading(), 2,
                       QStringLiteral("settings-headline")));

  auto* columns =
      new DetailRow({columnOne(s, compact), columnTwo(s, compact), columnThree(s, compact)},
                    {1.0, 1.0, 1.0}, compact);
  columns->setObjectName(QStringLiteral("settings-columns"));
  std::vector<SurfaceRow> rows;
  rows.push_back({intro.widget()});
  rows.push_back({columns, true, 380});
  return new SurfaceBody(std::move(rows), compact);
}

QWidget* SettingsSurface::columnOne(const AppLocalizations& s, bool compact) {
  // The handlers copy this pointer instead of capturing the surface. They need nothing from the
  // widget, but the model has to be alive whenever a switch is pressed.
  SettingsViewModel* m = &model_;
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("settings-column-testing"));
  stack.add(settingsHeading(s, s.settingsGroupTesting(), 0));
  // Said beside the switch: with monitoring on, a check runs at the first start either way.
  std::string onLaunch = s.deskTestOnFirstLaunchDescription();
  if (model_.scheduledChecksOn()) onLaunch += " " + s.deskTestOnFirstLaunchMonitoringNote();
  // Setters that return nothing are called directly in the handler. Those that return a task, such
  // as setLaunchAtLogin below, go through startDetached, because a plain handler cannot await
  // them.
  stack.add(settingsSwitch(
      QStringLiteral("settings-test-on-launch"), s.deskTestOnFirstLaunch(), onLaunch,
      model_.runTestOnLaunch(), true, [m](bool v) { m->setRunTestOnLaunch(v); }, compact));
  stack.space(12);
  stack.add(settingsSwitch(
      QStringLiteral("settings-adaptive-connections"), s.deskAdaptiveConnections(),
      s.deskAdaptiveConnectionsDescription(), model_.speedTestAdaptive(), true,
      [m](bool v) { m->setSpeedTestAdaptive(v); }, compact));
  stack.space(12);
  // Its consequence names the system's own settings, so the platform's profile words it.
  stack.add(settingsSwitch(
      QStringLiteral("settings-confirm-optimization"), s.deskConfirmBeforeOptimization(),
      PlatformCapabilities::forTarget(s, model_.platform()).confirmChangesConsequence,
      model_.confirmBeforeOptimization(), true, [m](bool v) { m->setConfirmBeforeOptimization(v); },
      compact));
  stack.space(12);
  // The order of the cases matters: the "switched on by the application" sentence is reached only
  // when the system neither lacks support nor leaves the matter to the store.
  const LaunchAtLoginSupport support = model_.launchAtLoginSupport();
  std::string loginConsequence;
  if (support == LaunchAtLoginSupport::unsupported)
    loginConsequence = s.deskLaunchAtLoginUnsupported();
  else if (support == LaunchAtLoginSupport::storeManaged)
    loginConsequence = s.deskLaunchAtLoginStoreManaged();
  else if (model_.launchAtLoginDefaulted())
    loginConsequence = s.deskLaunchAtLoginDefaulted();
  else
    loginConsequence = s.deskLaunchAtLoginConsequence();
  // The value comes from the model whatever the support is, while the handler exists only for
  // supported. With storeManaged and start at login on, the switch reads on, names the store as
  // the reason and cannot be changed.
  stack.add(settingsSwitch(
      QStringLiteral("settings-launch-at-login"), s.deskLaunchAtLogin(), loginConsequence,
      model_.launchAtLoginEnabled(), support == LaunchAtLoginSupport::supported,
      [m](bool v) { startDetached(m->setLaunchAtLogin(v)); }, compact));
  if (model_.platform() == TargetPlatform::windows) {
    stack.space(12);
    // Read once so that the sentence and the switch's position cannot disagree.
    const bool tray = model_.closeToTray();
    stack.add(settingsSwitch(
        QStringLiteral("settings-close-to-tray"), s.deskCloseToTray(),
        tray ? s.deskCloseToTrayOnConsequence() : s.deskCloseToTrayOffConsequence(), tray, true,
        [m](bool v) { startDetached(m->setCloseToTray(v)); }, compact));
  }
  stack.stretch();
  return stack.widget();
}

QWidget* SettingsSurface::columnTwo(const AppLocalizations& s, bool compact) {
  SettingsViewModel* m = &model_;
  // One reading serves three switches: it takes the handler away from both telemetry switches and
  // swaps their sentence, and it is the beta switch's own value further down. The positions of the
  // telemetry switches still come from the model.
  const bool beta = model_.betaFeaturesEnabled();
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("settings-column-privacy"));
  stack.add(settingsHeading(s, s.settingsGroupPrivacy(), 0));
  // Beta features need both kinds of telemetry: while they are on, both switches read on and
  // cannot be turned off here.
  stack.add(settingsSwitch(
      QStringLiteral("settings-send-diagnostics"), s.deskSendDiagnostics(),
      beta ? s.betaTelemetryRequired() : s.deskDiagnosticsDescription(), model_.telemetryEnabled(),
      !beta, [m](bool v) { startDetached(m->setTelemetryEnabled(v)); }, compact));
  stack.space(12);
  // Kept in a member so that the performance listener can find the switch between builds; each
  // build overwrites it with the new one.
  performanceSwitch_ = settingsSwitch(
      QStringLiteral("settings-share-performance"), s.performanceShareTitle(),
      beta ? s.betaTelemetryRequired() : s.performanceShareDescription(),
      model_.performanceSharingEnabled(), !beta,
      [m](bool v) { startDetached(m->setPerformanceSharingEnabled(v)); }, compact);
  stack.add(performanceSwitch_);
  stack.space(12);
  stack.add(settingsSwitch(
      QStringLiteral("settings-share-results"), s.settingsContributeTitle(),
      s.settingsContributeBody(), model_.contributeAnonymousResults(), true,
      [m](bool v) { m->setContributeAnonymousResults(v); }, compact));
  stack.space(12);
  // Where the system keeps no event log the program can read, the switch says so and stays off.
  const bool systemLog = model_.canReadSystemEvents();
  // Both conditions are needed for "on": with consent granted but no readable log, the switch
  // reads off and has no handler. The consent held by the model is left as it is.
  stack.add(settingsSwitch(
      QStringLiteral("settings-system-log"), s.deskSystemLogToggle(),
      systemLog ? s.deskSystemLogDescription() : s.deskSystemLogUnavailable(),
      systemLog && model_.systemLogConsentGranted(), systemLog,
      [m](bool v) { startDetached(m->setSystemLogConsent(v)); }, compact));
  stack.space(12);
  stack.add(settingsSwitch(
      QStringLiteral("settings-network-stack"), s.deskStackToggle(), s.deskStackToggleDescription(),
      model_.networkStackConsentGranted(), true,
      [m](bool v) { startDetached(m->setNetworkStackConsent(v)); }, compact));
  stack.add(settingsHeading(s, s.settingsGroupApp(), 8));
  const bool windows = model_.platform() == TargetPlatform::windows;
  // Unlike its neighbours this handler captures the surface, because setBetaFeatures may have to
  // show why the change failed. The switch is part of the surface's own content, so the surface
  // exists when it is pressed. Elsewhere than on Windows the handler is dropped and the sentence
  // says why.
  stack.add(settingsSwitch(
      QStringLiteral("settings-beta-features"), s.deskBetaFeatures(),
      windows ? s.deskBetaFeaturesDescription() + " " + s.betaTelemetryRequired()
              : s.deskBetaFeaturesWindowsOnly(),
      beta, windows, [this](bool v) { startDetached(setBetaFeatures(v)); }, compact));
  stack.space(12);
  stack.add(settingsSwitch(
      QStringLiteral("settings-reduce-motion"), s.deskReduceMotion(),
      s.deskReduceMotionDescription(), model_.reduceMotion(), true,
      [m](bool v) { m->setReduceMotion(v); }, compact));
  stack.space(12);
  stack.add(settingsSwitch(
      QStringLiteral("settings-compact-layout"), s.deskCompactLayout(),
      s.deskCompactLayoutDescription(), compact, true, [m](bool v) { m->setCompactLayout(v); },
      compact));
  if (windows) {
    stack.space(12);
    // Fixed English texts, as the product words them.
    const bool admin = model_.alwaysRunAsAdmin();
    stack.add(settingsSwitch(
        QStringLiteral("settings-always-admin"), "Always run as administrator",
        admin
            ? "On. Windows asks for permission each time Lanternwick starts, and Boost and "
              "Auto-Boost can apply every item."
            : "Off. Lanternwick asks for administrator rights only when a feature needs them, and "
              "Auto-Boost skips the Windows tweaks.",
        admin, true, [m](bool v) { startDetached(m->setAlwaysRunAsAdmin(v)); }, compact));
  }
  helperRow(stack, s, compact);
  stack.stretch();
  return stack.widget();
}

void SettingsSurface::helperRow(Stack& stack, const AppLocalizations& s, bool compact) {
  SettingsViewModel* m = &model_;
  // A copy, so the switch, the button and the failure line below are all drawn from one and the
  // same state.
  const SettingsHelperRow helper = model_.settingsHelperRow();
  // The helper is a Windows service: elsewhere there is no row for it.
  if (helper.windows && helper.statusKnown) {
    // The helper's own answer comes first; serviceState is looked at only when there is none. Any
    // state other than missing or stopped is worded as unreachable.
    std::string consequence;
    if (helper.enabled) {
      consequence = *helper.enabled ? s.helperSettingOn() : s.helperSettingOff();
    } else if (helper.serviceState == HelperServiceState::missing) {
      consequence = s.helperSettingMissing();
    } else if (helper.serviceState == HelperServiceState::stopped) {
      consequence = s.helperServiceStopped();
    } else {
      consequence = s.helperServiceUnreachable();
    }
    stack.space(12);
    // An answer of false and no answer both read off, but only the first can be changed: enabled =
    // false gives value false with a handler, enabled = none gives value false without one.
    stack.add(settingsSwitch(
        QStringLiteral("settings-helper"), s.helperSettingLabel(), consequence,
        helper.enabled.value_or(false), helper.enabled.has_value(),
        [m](bool v) { startDetached(m->setHelperEnabled(v)); }, compact));
    // Only a stopped service gets the button; a missing or unreachable one shows its sentence
    // alone. While a start is running the button stays in place with another label, disabled and
    // without a handler, so a second press cannot start it again.
    if (!helper.enabled && helper.serviceState == HelperServiceState::stopped) {
      std::function<void()> start;
      if (!helper.starting) start = [m] { startDetached(m->startHelper()); };
      auto* button =
          new KitButton(KitButton::Kind::text,
                        qs(helper.starting ? s.helperServiceStarting() : s.helperServiceStart()),
                        glyphIcon(KitGlyph::play), std::move(start), 36);
      button->setEnabled(!helper.starting);
      button->setObjectName(QStringLiteral("settings-helper-start"));
      stack.space(4);
      // Aligned left so that the button keeps its own width instead of filling the column.
      stack.add(button, 0, Qt::AlignLeft);
    }
  }
  // Depends on startFailed alone and stands outside the block above, so the message does not need
  // the switch or the start button to be there.
  if (helper.startFailed) {
    stack.space(8);
    stack.add(styledText(qs(s.helperServiceStartFailed()),
                         LanternwickType::consequence().withColor(LanternwickColors::bad), 0,
                         QStringLiteral("settings-helper-start-failed")));
  }
}

QWidget* SettingsSurface::columnThree(const AppLocalizations& s, bool compact) {
  SettingsViewModel* m = &model_;
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("settings-column-app"));
  std::vector<LanguageChoice> languages;
  for (const auto& language : selectableLanguages())
    languages.push_back(LanguageChoice{qs(language.key), qs(language.name)});
  LanguagePickerTexts texts{qs(s.mobileSettingsGroupLanguage()), qs(s.languageFollowDevice()),
                            qs(s.languagePickerHelp()), qs(s.languageSaveFailed())};
  // The language lives in the shared languagePreference() and not in the model, so the picker
  // reads and writes it directly and the model's listener has no part in it.
  auto* picker = new LanguagePicker(
      std::move(texts), std::move(languages), [] { return languagePreference().selection(); },
      [](std::string value) { return languagePreference().select(std::move(value)); });
  picker->setObjectName(QStringLiteral("settings-language"));
  // The picker is the connection's context object: when a rebuild deletes it, Qt drops the
  // connection. Without that, the shared preference would go on calling a deleted picker after
  // each rebuild.
  QObject::connect(&languagePreference(), &LanguagePreference::changed, picker,
                   [picker] { picker->refresh(); });
  stack.add(picker);
  stack.space(14);
  stack.add(settingsHeading(s, s.settingsSpeedDialGroup(), 0));
  // Two arms are mapped onto one switch: on is gauge, off is phaseList. Reading compares with
  // gauge only, so any other arm would show as off.
  stack.add(settingsSwitch(
      QStringLiteral("settings-speed-dial"), s.settingsSpeedDialLabel(),
      s.settingsSpeedDialConsequence(), model_.speedTestHeroArm() == SpeedTestHeroArm::gauge, true,
      [m](bool v) {
        startDetached(
            m->setSpeedTestHeroArm(v ? SpeedTestHeroArm::gauge : SpeedTestHeroArm::phaseList));
      },
      compact));
  stack.add(settingsHeading(s, s.settingsGroupYourData(), 8));
  stack.add(yourData(s));
  stack.add(settingsHeading(s, s.settingsGroupAbout(), 8));
  stack.add(about(s));
  stack.space(14);
  stack.add(capabilities(s));
  stack.stretch();
  return stack.widget();
}

QWidget* SettingsSurface::yourData(const AppLocalizations& s) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("settings-your-data"));
  stack.add(settingsValueRow(qs(s.accountRowSavedTests()), QString::number(model_.savedTestCount()),
                             QStringLiteral("settings-saved-tests")));
  stack.add(settingsValueRow(qs(s.storageRowGamingSessions()),
                             QString::number(model_.gamingSessionCount()),
                             QStringLiteral("settings-gaming-sessions")));
  stack.add(settingsValueRow(qs(s.storageRowTimelineEntries()),
                             QString::number(model_.timelineEntryCount()),
                             QStringLiteral("settings-timeline-entries")));
  stack.space(10);
  // The buttons' handlers start member coroutines, so they check that the surface still exists
  // before calling into it.
  QPointer<SettingsSurface> self(this);
  auto* exportButton = new SecondaryAction(qs(s.deskExportSupportBundle()), QIcon(), [self] {
    if (self) startDetached(self->exportSupportBundle());
  });
  exportButton->setObjectName(QStringLiteral("settings-export-bundle"));
  stack.add(exportButton);
  stack.space(8);
  auto* deleteAction =
      new InlineRowAction(qs(s.storageDeleteAppData()), QIcon(), QIcon(), std::nullopt, [self] {
        if (self) startDetached(self->deleteAppData());
      });
  deleteAction->setObjectName(QStringLiteral("settings-delete-app-data"));
  stack.add(deleteAction);
  return stack.widget();
}

QWidget* SettingsSurface::about(const AppLocalizations& s) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("settings-about"));
  const auto profile = PlatformCapabilities::forTarget(s, model_.platform());
  stack.add(settingsValueRow(qs(s.deskVersion()), settingsVersionWithBuild(),
                             QStringLiteral("settings-version")));
  stack.add(settingsValueRow(qs(s.deskArchitecture()), QString::fromLatin1(kSettingsArchitecture),
                             QStringLiteral("settings-architecture")));
  stack.add(settingsValueRow(qs(s.deskPlatform()), qs(profile.label),
                             QStringLiteral("settings-platform")));
  stack.space(8);
  QString line;
  // No result means that no check has finished yet. The manifest is consulted only after current
  // and unavailable are ruled out, so a manifest that comes with a current result does not
  // announce an update. For any other state, a manifest with latestVersion "2.1.0" gives a line
  // naming it beside the running version; without a manifest the general sentence is used.
  const auto& result = model_.updateResult();
  if (!result) {
    line = qs(s.overviewInterpNotMeasured());
  } else if (result->state == DesktopUpdateState::current) {
    line = qs(s.deskAppUpToDate());
  } else if (result->state == DesktopUpdateState::unavailable) {
    line = qs(s.deskUpdateCheckUnavailable());
  } else if (result->manifest) {
    line = qs(s.accountUpdateVersionInfo(result->manifest->latestVersion, BuildInfo::version()));
  } else {
    line = qs(s.deskUpdateAvailable());
  }
  stack.add(styledText(line, LanternwickType::body(), 0, QStringLiteral("settings-update-line")));
  stack.space(8);
  QPointer<SettingsSurface> self(this);
  std::function<void()> check;
  // While a check runs the button is built without a handler, so a second check cannot be started
  // from here. checkForUpdates() rebuilds when the flag changes, which is what brings the handler
  // back.
  if (!updateCheckRunning_)
    check = [self] {
      if (self) startDetached(self->checkForUpdates());
    };
  auto* checkButton = new SecondaryAction(qs(s.deskCheckForUpdates()), QIcon(), check);
  checkButton->setObjectName(QStringLiteral("settings-check-updates"));
  stack.add(checkButton);
  return stack.widget();
}

QWidget* SettingsSurface::capabilities(const AppLocalizations& s) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("settings-capabilities"));
  const auto profile = PlatformCapabilities::forTarget(s, model_.platform());
  stack.add(styledText(qs(s.diagnosticsCapabilityTitle()), LanternwickType::panelTitleSmall()));
  stack.space(8);
  std::size_t shown = 0;
  for (const auto& state : profile.capabilities) {
    // Compares before counting up, so entries 0 to 6 are shown and the eighth ends the loop: a
    // profile with 10 capabilities shows 7, one with 5 shows all 5.
    if (shown++ == 7) break;
    const bool available = state.availability == CapabilityAvailability::available;
    auto line = row();
    auto* mark = new QLabel;
    const QColor color =
        lwColor(available ? LanternwickColors::good : LanternwickColors::textDisabled);
    if (available) {
      mark->setPixmap(glyphPixmap(KitGlyph::check, 16, color, mark->devicePixelRatioF()));
    } else {
      mark->setText(QStringLiteral("\u2212"));
    }
    mark->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    // The check and the minus sign differ in width; a fixed width makes all titles start at the
    // same place.
    mark->setFixedWidth(18);
    // The name ends in the enumerator's number, so a capability with value 3 is found as
    // "settings-capability-mark-3". Reordering the enumeration changes these names.
    mark->setObjectName(
        QStringLiteral("settings-capability-mark-%1").arg(static_cast<int>(state.capability)));
    // The check is a picture with no text, so assistive tools need the state in words.
    mark->setAccessibleName(available ? QStringLiteral("available")
                                      : QStringLiteral("unavailable"));
    line.add(mark);
    line.space(8);
    line.add(styledText(qs(state.title), LanternwickType::listRow(), 1), 1);
    stack.add(line.widget());
  }
  stack.space(8);
  stack.add(styledText(qs(s.diagnosticsCapabilityFooter(
                           profile.label, kSettingsArchitecture,
                           BuildInfo::version() + " (" + BuildInfo::buildNumber() + ")")),
                       LanternwickType::monoMeta(), 0,
                       QStringLiteral("settings-capability-footer")));
  return stack.widget();
}

QCoro::Task<void> SettingsSurface::exportSupportBundle() {
  // The surface can be destroyed while the coroutine is suspended. The pointer lives in the
  // coroutine's own frame, so it can still be asked afterwards.
  QPointer<SettingsSurface> self(this);
  auto exporting = model_.exportSupportBundle();
  const auto path = co_await std::move(exporting);
  if (!self) co_return;
  const auto s = appStrings(self);
  // The last error is read after the export has ended, so that a reason recorded by this very
  // export is the one passed on.
  showSupportBundleOutcome(self, *s, path, model_.lastError());
}

QCoro::Task<void> SettingsSurface::deleteAppData() {
  QPointer<SettingsSurface> self(this);
  // Whatever is needed after the first wait is held in locals, so the later steps do not go
  // through this.
  SettingsViewModel* vm = &model_;
  const auto s = appStrings(self);
  // The counts as they are when the action is pressed.
  const int tests = vm->savedTestCount();
  const int sessions = vm->gamingSessionCount();
  const int entries = vm->timelineEntryCount();
  auto content = column();
  content.add(styledText(qs(s->storageDeleteAppDataBody()), LanternwickType::body()));
  content.space(10);
  // Number first, then the same label as in the section's own rows: 12 saved tests give "12 "
  // followed by that label. The texts are fixed once the dialog is built and do not follow later
  // changes.
  content.add(styledText(QString::number(tests) + QLatin1Char(' ') + qs(s->accountRowSavedTests()),
                         LanternwickType::monoValue(), 1, QStringLiteral("settings-delete-tests")));
  content.add(
      styledText(QString::number(sessions) + QLatin1Char(' ') + qs(s->storageRowGamingSessions()),
                 LanternwickType::monoValue(), 1));
  content.add(
      styledText(QString::number(entries) + QLatin1Char(' ') + qs(s->storageRowTimelineEntries()),
                 LanternwickType::monoValue(), 1));
  content.space(10);
  content.add(styledText(qs(s->storageDeleteAppDataFooter()), LanternwickType::interpretation()));
  std::vector<ShellDialog::Button> buttons = {
      settingsDialogButton(qs(s->deskCancelScan()), false, false,
                           QStringLiteral("settings-delete-cancel")),
      settingsDialogButton(qs(s->deskClear()), true, true,
                           QStringLiteral("settings-delete-confirm")),
  };
  QPointer<ShellDialog> dialog =
      new ShellDialog(self, qs(s->storageDeleteAppData()), content.widget(), std::move(buttons));
  dialog->setObjectName(QStringLiteral("settings-delete-dialog"));
  const bool yes = co_await dialogAnswer(dialog);
  // The only gate before the deletion: nothing is cleared unless the answer was yes and the
  // surface is still there.
  if (!yes || !self) co_return;
  auto clearing = vm->clearLocalHistory();
  const bool cleared = co_await std::move(clearing);
  // If the surface went away during the clearing, only the message is lost; the clearing has
  // already finished by this point.
  if (!self) co_return;
  const auto after = appStrings(self);
  // "Cleared" is said only once the history really went; otherwise the reason the controller
  // recorded for the failure.
  if (cleared) {
    showSnackBar(self, qs(after->deskLocalHistoryCleared()), SnackBarTone::success);
  } else {
    // The dash fills the sentence's place for a reason when no failure text is available.
    const std::string reason = userFailureText(*after, vm->lastError()).value_or("—");
    showSnackBar(self, qs(after->settingsDeleteAppDataFailed(reason)), SnackBarTone::failure,
                 std::chrono::seconds(8));
  }
}

QCoro::Task<void> SettingsSurface::setBetaFeatures(bool on) {
  QPointer<SettingsSurface> self(this);
  SettingsViewModel* vm = &model_;
  auto setting = vm->setBetaFeaturesEnabled(on);
  co_await std::move(setting);
  // Turning them on needs the diagnostics switched on first; when that failed the switch is
  // back off, and the reason is said here.
  if (!self || !on || vm->betaFeaturesEnabled()) co_return;
  // Without a recorded failure nothing is shown; the switch being off again is then the only sign.
  if (const auto reason = vm->lastError())
    showSnackBar(self, qs(userFailureText(*appStrings(self), *reason)), SnackBarTone::failure,
                 std::chrono::seconds(8));
}

QCoro::Task<void> SettingsSurface::checkForUpdates() {
  QPointer<SettingsSurface> self(this);
  // Set before the rebuild, because about() reads it to decide whether the button gets a handler.
  updateCheckRunning_ = true;
  rebuild();
  // An exception is held back so that the flag is reset on failure too. If it left the function at
  // the wait, the flag would stay true and the button would remain without a handler for as long
  // as this surface exists.
  std::exception_ptr failure;
  try {
    auto checking = model_.checkForUpdatesNow();
    co_await std::move(checking);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    // The flag has to be cleared first; rebuilding before that would draw the button without its
    // handler again.
    self->updateCheckRunning_ = false;
    self->rebuild();
  }
  // Passed on only after the surface is back in order, and outside the check above, so whoever
  // runs the task learns of the failure even when the surface is gone.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lanternwick
