/*
 * Draws the adaptive traffic settings, session buttons and before/during measurements from one
 * state snapshot, and turns clicks into calls on the view model. Nothing is updated in place: a
 * change notice triggers rebuild(), and build() makes a new widget tree from the state it reads
 * then. Availability is settled in that pass, where a callback left empty marks an action that
 * cannot be taken now. Edits to single settings go through configureSafely(), while starting a
 * session and adding a rule first await a dialog's answer in a detached coroutine. The one piece
 * of display state kept here is whether the VLAN help is open.
 */
#include "app/features/traffic_control/ui/adaptive_traffic_panel.h"

#include "app/core/background_work.h"
#include "app/features/traffic_control/traffic_failure.h"
#include "app/l10n/number_text.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>

#include <set>

namespace lanternwick {

namespace {

// The button kinds are cast once here because trafficButton() is handed the kind as a plain int.
constexpr int kAdaptiveFilled = static_cast<int>(KitButton::Kind::filled);
constexpr int kAdaptiveOutlined = static_cast<int>(KitButton::Kind::outlined);
constexpr int kAdaptiveText = static_cast<int>(KitButton::Kind::text);

// A check row: the kit's check box showing a value; disabled without a callback.
KitCheckBox* adaptiveCheck(const QString& title, std::optional<QString> subtitle, bool value,
                           std::function<void(bool)> onChanged, const QString& name) {
  auto* box = new KitCheckBox(title, std::move(subtitle));
  box->setObjectName(name);
  box->setChecked(value);
  // Must follow the same test as the connection below: a box without a callback that stayed
  // enabled would flip on a click and change nothing in the model.
  box->setEnabled(static_cast<bool>(onChanged));
  if (onChanged) {
    // Listens to clicked rather than toggled, because Qt does not emit clicked for setChecked().
    // Showing a stored value can therefore never be sent back as a user's change.
    QObject::connect(box, &QAbstractButton::clicked, box, [onChanged](bool on) { onChanged(on); });
  }
  return box;
}

// Formats a median and stars it when it rests on one or two samples, the same limit of three that
// comparison() uses. In an English locale 12.34 from 2 samples reads "12.3*" and from 3 samples
// "12.3"; a missing value is a dash without a star, whatever the count.
QString adaptiveOneDecimal(std::optional<double> value, int count) {
  if (!value) return QStringLiteral("—");
  return localeDecimal(*value, 1) + (count <= 2 ? QStringLiteral("*") : QString());
}

}  // namespace

AdaptiveTrafficPanel::AdaptiveTrafficPanel(AdaptiveTrafficViewModel& model, QWidget* parent)
    : RebuildingPanel(parent), model_(model) {
  setObjectName(QStringLiteral("adaptive-traffic-panel"));
  // The callback captures this, so the id is kept for the destructor to unregister it.
  listener_ = model_.adaptiveTrafficChanges().addListener([this] { rebuild(); });
  // The first build has to be asked for here: during the base class constructor a virtual call
  // would not yet reach this class's build().
  rebuild();
}

AdaptiveTrafficPanel::~AdaptiveTrafficPanel() {
  // Without this the next change notice would call rebuild() on a destroyed panel. It also means
  // that the view model has to outlive the panel, which holds it by reference.
  model_.adaptiveTrafficChanges().removeListener(listener_);
}

// Takes a Configuration in which the caller has set just the field being edited. Exceptions
// derived from std::exception end here, so callers get no result and learn of a new value only
// when the panel is rebuilt from the model's state.
void AdaptiveTrafficPanel::configureSafely(const AdaptiveTrafficController::Configuration& c) {
  try {
    model_.configureAdaptiveTraffic(c);
  } catch (const std::exception&) {
    // A refused value changes nothing; the controls only offer valid ones.
  }
}

QWidget* AdaptiveTrafficPanel::build() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  // One snapshot serves the whole pass, so all the conditions below agree with each other. It dies
  // when build() returns, which is why the callbacks capture this or their own copies and never
  // refer to st.
  const auto st = model_.adaptiveTrafficState();
  // Settings are frozen during a session, a transition and a measurement. The session buttons
  // further down do not use this flag alone, since stopping and measuring must stay possible while
  // a session is active.
  const bool locked = st.active || st.busy || st.measuring;
  const auto muted = LanternwickType::consequence();
  auto body = column(new QWidget);

  body.add(trafficText(qs(s.adaptiveTitle()), LanternwickType::panelTitle()));
  body.space(6).add(trafficText(qs(s.adaptiveBody()), LanternwickType::bodyPanel()));
  body.space(4).add(trafficText(qs(s.adaptiveConfigurationHelp()), muted));

  // The pattern for the controls below: the callback starts empty and is filled in only when the
  // action is allowed, so the widget is told of a lock by receiving an empty function.
  std::function<void(bool)> onAutomatic;
  if (!locked) {
    onAutomatic = [this](bool v) {
      AdaptiveTrafficController::Configuration c;
      c.automatic = v;
      configureSafely(c);
    };
  }
  auto* automatic = new ToggleWithConsequence(
      qs(s.adaptiveAutomatic()), qs(s.adaptiveAutomaticHelp()), st.automatic, onAutomatic);
  automatic->setObjectName(QStringLiteral("adaptive-automatic"));
  body.space(12).add(automatic);

  auto profileRow = row(new QWidget);
  profileRow.add(trafficText(qs(s.deskProfileTitle()), LanternwickType::cardTitle())).space(8);
  std::function<void(UsageProfile)> onProfile;
  // Automatic mode picks the profile itself, so a manual choice is withheld there as well as under
  // the lock. The chooser still shows the stored selection.
  if (!locked && !st.automatic) {
    onProfile = [this](UsageProfile p) {
      AdaptiveTrafficController::Configuration c;
      c.selected = p;
      configureSafely(c);
    };
  }
  auto* chooser = profileChooser(s, st.selected, onProfile);
  chooser->setObjectName(QStringLiteral("adaptive-profile"));
  profileRow.add(chooser).space(8);
  std::function<void()> defaults;
  if (!locked) defaults = [this] { model_.useAdaptiveDefaults(); };
  profileRow.add(trafficButton(kAdaptiveText, qs(s.adaptiveDefaults()), defaults,
                               QStringLiteral("adaptive-defaults")));
  // The chip names the profile in force, activeProfile, which is a separate field from the
  // selection shown in the chooser. The recognized game is appended when there is one.
  if (st.active) {
    QString chip = usageLabel(s, st.activeProfile);
    if (st.gameName) chip += QStringLiteral(" · ") + qs(*st.gameName);
    profileRow.space(8).add(
        trafficText(chip, LanternwickType::monoLabel().withColor(LanternwickColors::accent),
                    QStringLiteral("adaptive-active-chip")));
  }
  profileRow.stretch();
  body.space(10).add(profileRow.widget());

  // Builds the callback for any boolean setting from a pointer to its Configuration member, so the
  // three check boxes share one path. The returned function holds copies of this and the member
  // pointer, not of this helper, and so stays valid after build() returns. When locked it returns
  // an empty function, which adaptiveCheck() turns into a disabled box.
  const auto flag = [this, locked](auto member) -> std::function<void(bool)> {
    if (locked) return {};
    return [this, member](bool v) {
      AdaptiveTrafficController::Configuration c;
      c.*member = v;
      configureSafely(c);
    };
  };
  using Conf = AdaptiveTrafficController::Configuration;
  body.space(10).add(adaptiveCheck(qs(s.adaptivePriority()), qs(s.adaptivePriorityHelp()),
                                   st.markPriority, flag(&Conf::markPriority),
                                   QStringLiteral("adaptive-priority")));
  body.space(6).add(adaptiveCheck(qs(s.adaptiveGames()), std::nullopt, st.recognizeGames,
                                  flag(&Conf::recognizeGames), QStringLiteral("adaptive-games")));
  body.space(6).add(adaptiveCheck(qs(s.adaptiveLimit()), qs(s.adaptiveLimitHelp()),
                                  st.limitBackgroundUploads, flag(&Conf::limitBackgroundUploads),
                                  QStringLiteral("adaptive-limit")));
  if (st.limitBackgroundUploads) {
    // Adding the stored limit guarantees that the current value can be selected, even when it is
    // not a preset. The set sorts and drops duplicates: a stored 30 gives 1, 2, 5, 10, 20, 30, 50,
    // 100, while a stored 20 leaves the seven presets as they are.
    std::set<int> choices = {1, 2, 5, 10, 20, 50, 100, st.uploadLimitMbps};
    auto* limit = new QComboBox;
    limit->setObjectName(QStringLiteral("adaptive-limit-mbps"));
    limit->setFixedWidth(220);
    for (const int v : choices) {
      limit->addItem(QString::number(v), v);
      if (v == st.uploadLimitMbps) limit->setCurrentIndex(limit->count() - 1);
    }
    limit->setEnabled(!locked);
    // Qt emits activated when the user picks an entry, not for setCurrentIndex(), so filling the
    // list sends nothing. The number is read from the item data, which keeps it independent of the
    // displayed text.
    QObject::connect(limit, &QComboBox::activated, limit, [this, limit](int i) {
      AdaptiveTrafficController::Configuration c;
      c.uploadLimitMbps = limit->itemData(i).toInt();
      configureSafely(c);
    });
    auto limitRow = row(new QWidget);
    limitRow
        .add(
            trafficText(qs(s.deskUpload()) + QStringLiteral(" Mbps"), LanternwickType::cardTitle()))
        .space(8)
        .add(limit)
        .stretch();
    body.space(6).add(limitRow.widget());
  }

  body.space(12).add(trafficText(qs(s.adaptiveAssignedHelp()), muted));
  // Counts by index because the callbacks must know which entry of the list to replace or erase.
  for (std::size_t i = 0; i < st.rules.size(); ++i) {
    const auto rule = st.rules[i];
    // Each row's callbacks own a copy of the full list taken from the same snapshot as i, so the
    // index always fits the list it is applied to. The model receives a whole new list, never a
    // change to one entry.
    const auto rules = st.rules;
    auto ruleRow = row(new QWidget);
    ruleRow.widget()->setObjectName(QStringLiteral("adaptive-rule-") + qs(rule.executable));
    std::function<void(bool)> onEnabled;
    std::function<void(UsageProfile)> onRuleProfile;
    std::function<void()> onRemove;
    if (!locked) {
      // Shared by the enable box and the profile chooser: it puts the edited rule at position i
      // and sends the complete list. Both edits start from a copy of the stored rule, so the
      // fields they do not touch are carried over.
      const auto replace = [this, rules, i](ApplicationTrafficRule next) {
        auto list = rules;
        try {
          // The name is validated again before the list is changed, and the returned form is what
          // gets stored. If it is refused, the edit is dropped and the model is not called.
          next.executable = validateApplication(next.executable);
        } catch (const TrafficFailure&) {
          return;
        }
        list[i] = next;
        AdaptiveTrafficController::Configuration c;
        c.rules = list;
        configureSafely(c);
      };
      onEnabled = [replace, rule](bool on) {
        auto next = rule;
        next.enabled = on;
        replace(next);
      };
      onRuleProfile = [replace, rule](UsageProfile p) {
        auto next = rule;
        next.profile = p;
        replace(next);
      };
      // Removal needs no validation, since the remaining rules are passed on as they were and in
      // the same order.
      onRemove = [this, rules, i] {
        auto list = rules;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        AdaptiveTrafficController::Configuration c;
        c.rules = list;
        configureSafely(c);
      };
    }
    auto* check = adaptiveCheck(qs(rule.executable), std::nullopt, rule.enabled, onEnabled,
                                QStringLiteral("adaptive-rule-enabled"));
    check->setFixedWidth(260);
    ruleRow.add(check).space(8).add(profileChooser(s, rule.profile, onRuleProfile)).space(8);
    auto* remove = trafficButton(kAdaptiveText, QStringLiteral("×"), onRemove,
                                 QStringLiteral("adaptive-rule-remove"));
    remove->setToolTip(qs(s.deskClear()));
    ruleRow.add(remove).stretch();
    body.space(6).add(ruleRow.widget());
  }
  std::function<void()> add;
  // The list holds at most 32 rules from here: with 31 one more can be added, with 32 the callback
  // stays empty. The lock applies as well.
  if (!locked && st.rules.size() < 32) add = [this] { openAddDialog(); };
  body.space(6).add(trafficButton(kAdaptiveText, QStringLiteral("+ ") + qs(s.adaptiveAdd()), add,
                                  QStringLiteral("adaptive-add")),
                    0, Qt::AlignLeft);

  if (st.error) {
    auto* error =
        trafficText(qs(*st.error), LanternwickType::bodyPanel().withColor(LanternwickColors::bad),
                    QStringLiteral("adaptive-error"));
    body.space(8).add(error);
  }
  // Shown only without an active session, when something is still waiting to be recovered. In the
  // same state the start and measure actions below are withheld and stop is offered.
  if (st.recoveryPending && !st.active) {
    body.space(8).add(
        trafficText(qs(s.adaptiveRecovery()),
                    LanternwickType::bodyPanel().withColor(LanternwickColors::warning),
                    QStringLiteral("adaptive-recovery")));
  }
  if (st.active && !st.policiesApplied) {
    body.space(8).add(
        trafficText(qs(s.adaptiveWaiting()), muted, QStringLiteral("adaptive-waiting")));
  }
  if (st.uploadLimiterRunning) {
    // The limiter's whole-PC rule counts as a policy that may cover every program.
    body.space(8).add(trafficText(qs(s.adaptiveShaperExcludes()),
                                  muted.withColor(LanternwickColors::caution),
                                  QStringLiteral("adaptive-shaper-excludes")));
  }
  if (!st.windows) {
    body.space(8).add(trafficText(qs(s.deskAvailableWithWindowsOptimization()), muted));
  }

  auto actions = row(new QWidget);
  std::function<void()> start;
  // Start is the strictest action: besides the lock, a running optimization, a running test or a
  // pending recovery rules it out, as does a system other than Windows. It opens the review dialog
  // and does not start anything directly.
  if (st.windows && !locked && !st.optimizing && !st.testing && !st.recoveryPending) {
    start = [this] { openReviewDialog(); };
  }
  std::function<void()> stop;
  // Stop also covers a pending recovery with no session, so that state has a way out although
  // start is blocked. The flag locked would be wrong here, because it is true for the whole of an
  // active session.
  if (!st.busy && !st.measuring && (st.active || st.recoveryPending)) {
    stop = [this] { startDetached(model_.stopAdaptiveTraffic()); };
  }
  std::function<void()> measure;
  // A pending recovery blocks measuring only while no session is active; during a session a sample
  // can still be taken. The button's label follows st.active, so it tells the user whether the
  // sample is meant for before or during.
  if (!st.busy && !st.measuring && !st.testing && !st.optimizing &&
      !(st.recoveryPending && !st.active)) {
    measure = [this] { startDetached(model_.measureAdaptiveTraffic()); };
  }
  std::function<void()> clear;
  if (!st.busy && !st.measuring) clear = [this] { model_.clearAdaptiveMeasurements(); };
  actions
      .add(trafficButton(kAdaptiveFilled, QStringLiteral("▶ ") + qs(s.adaptiveStart()), start,
                         QStringLiteral("adaptive-start")))
      .space(8)
      .add(trafficButton(kAdaptiveOutlined, qs(s.adaptiveStop()), stop,
                         QStringLiteral("adaptive-stop")))
      .space(8)
      .add(trafficButton(kAdaptiveOutlined,
                         qs(st.active ? s.adaptiveMeasureDuring() : s.adaptiveMeasureBefore()),
                         measure, QStringLiteral("adaptive-measure")))
      .space(8)
      .add(trafficButton(kAdaptiveText, qs(s.deskClear()), clear, QStringLiteral("adaptive-clear")))
      .stretch();
  body.space(14).add(actions.widget());
  if (st.busy || st.measuring) {
    auto* bar = new QProgressBar;
    // An equal minimum and maximum of 0 puts a Qt progress bar in its indeterminate mode, which
    // fits here because the state carries no fraction of completion.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    body.space(6).add(bar);
  }

  QString title = qs(s.adaptiveComparison());
  if (st.gameName) title += QStringLiteral(" · ") + qs(*st.gameName);
  body.space(18).add(comparison(title, st.methodKey));
  // The second comparison appears once there is a sample on either side; the one above is drawn
  // even when it has none.
  if (!model_.savedBeforeFor("monitor").empty() || !model_.afterFor("monitor").empty()) {
    body.space(14).add(comparison(qs(s.adaptiveMonitor()), "monitor"));
  }
  // VLAN tagging is explained, never configured here: closed until the user opens it, and kept
  // open or closed across the panel's rebuilds.
  body.space(18).add(
      trafficButton(
          kAdaptiveText,
          (vlanExpanded_ ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) + qs(s.adaptiveVlanTitle()),
          [this] {
            // This flag lives in the panel and not in the model, so no change notice follows and
            // the rebuild has to be requested by hand.
            vlanExpanded_ = !vlanExpanded_;
            rebuild();
          },
          QStringLiteral("adaptive-vlan")),
      0, Qt::AlignLeft);
  if (vlanExpanded_) {
    body.space(4).add(
        trafficText(qs(s.adaptiveVlanHelp()), muted, QStringLiteral("adaptive-vlan-help")));
  }
  body.stretch();
  return body.widget();
}

// Compares the samples of one method before and during a session, metric by metric. Each line
// shows both medians, then the percentage change if there is one, then a sentence of guidance
// where the samples support it. The caller takes over the returned widget.
QWidget* AdaptiveTrafficPanel::comparison(const QString& title, const std::string& method) {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto recent = model_.beforeFor(method);
  const auto saved = model_.savedBeforeFor(method);
  const auto session = model_.afterFor(method);
  // Recent samples are preferred once there are three; below that the saved ones are shown. With 2
  // recent and 5 saved the saved set is used and 2 < 5 makes it stale. With 4 recent that set is
  // compared with its own size and is not stale. With none on either side nothing is stale.
  const auto& shown = recent.size() >= 3 ? recent : saved;
  const bool stale = recent.size() < shown.size();
  auto box = column(new QWidget);
  box.widget()->setObjectName(QStringLiteral("adaptive-comparison-") + qs(method));
  box.add(trafficText(title, LanternwickType::cardTitle()));
  box.space(4).add(trafficText(qs(s.adaptiveSamples(static_cast<std::int64_t>(saved.size()),
                                                    static_cast<std::int64_t>(session.size()))),
                               LanternwickType::monoLabel()));
  if (stale)
    box.space(4).add(trafficText(qs(s.adaptiveStaleBaseline()), LanternwickType::consequence()));
  box.space(4).add(trafficText(qs(s.adaptiveComparisonHelp()), LanternwickType::consequence()));
  struct Metric {
    QString label;
    const char* unit;
    UsageMetric value;
    bool higherIsBetter;
  };
  // The flag at the end of each entry gives the direction of improvement: delays, jitter and loss
  // should fall, while download and upload rates should rise. A wrong flag would turn an
  // improvement into a regression in the guidance.
  const Metric metrics[] = {
      {qs(s.careIdleLatencyLabel()), "ms",
       [](const ConnectionTestResult& r) { return r.idleLatencyMs; }, false},
      {qs(s.careLatencyThroughTestLabel()), "ms",
       [](const ConnectionTestResult& r) { return r.loadedLatencyUpMs; }, false},
      {qs(s.deskJitter()), "ms", [](const ConnectionTestResult& r) { return r.jitterMs; }, false},
      {qs(s.deskPacketLoss()), "%",
       [](const ConnectionTestResult& r) { return r.packetLossPercent; }, false},
      {qs(s.deskDownload()), "Mbps", [](const ConnectionTestResult& r) { return r.downloadMbps; },
       true},
      {qs(s.deskUpload()), "Mbps", [](const ConnectionTestResult& r) { return r.uploadMbps; },
       true},
  };
  for (const auto& m : metrics) {
    const auto c = compareUsageMetric(shown, session, m.value, m.higherIsBetter);
    QString change;
    // The change is left out when no percentage could be computed. Zero and rises get an explicit
    // plus, and a star marks a figure based on fewer than three samples on either side or on a
    // stale baseline.
    if (c.changePercent) {
      change =
          QStringLiteral(" (") + (*c.changePercent >= 0 ? QStringLiteral("+") : QString()) +
          localePercent(*c.changePercent, 1) +
          ((c.beforeCount < 3 || c.duringCount < 3 || stale) ? QStringLiteral("*") : QString()) +
          QStringLiteral(")");
    }
    const QString line = m.label + QStringLiteral(": ") +
                         adaptiveOneDecimal(c.beforeMedian, c.beforeCount) + QStringLiteral(" → ") +
                         adaptiveOneDecimal(c.duringMedian, c.duringCount) + QStringLiteral(" ") +
                         QString::fromLatin1(m.unit) + change;
    box.space(6).add(trafficText(line, LanternwickType::bodyPanel().withWeight(500)));
    std::optional<std::string> guidance;
    // A stale baseline silences the verdicts of better, worse and no change, because they would
    // rest on old samples. The notice about a different context still gets through, as it warns
    // about the comparison itself and does not judge the result.
    if (c.guidance != ComparisonGuidance::insufficientSamples &&
        (!stale || c.guidance == ComparisonGuidance::differentContext)) {
      switch (c.guidance) {
        case ComparisonGuidance::differentContext:
          guidance = s.adaptiveDifferentContext();
          break;
        case ComparisonGuidance::noClearChange:
          guidance = s.adaptiveNoChange();
          break;
        case ComparisonGuidance::observedImprovement:
          guidance = s.adaptiveBetter();
          break;
        case ComparisonGuidance::observedRegression:
          guidance = s.adaptiveWorse();
          break;
        // Already excluded by the condition above; listed so that the switch covers the whole
        // enum.
        case ComparisonGuidance::insufficientSamples:
          break;
      }
    }
    if (guidance) box.space(2).add(trafficText(qs(*guidance), LanternwickType::consequence()));
  }
  // Looks at the size of the two sample sets as a whole, whereas the stars above depend on the
  // count for each metric.
  if (shown.size() < 3 || session.size() < 3 || stale) {
    box.space(6).add(trafficText(qs(s.adaptiveTooFew()), LanternwickType::consequence()));
  }
  return box.widget();
}

// Lists what is about to be applied and starts the session only after confirmation. The text is a
// snapshot from the moment of opening; nothing from it is passed on, as startAdaptiveTraffic() is
// called without arguments.
void AdaptiveTrafficPanel::openReviewDialog() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto st = model_.adaptiveTrafficState();
  auto lines = column(new QWidget);
  lines.add(trafficText(qs(s.adaptiveReviewBody()), LanternwickType::bodyPanel()));
  lines.space(8).add(
      trafficText(qs(s.deskProfileTitle()) + QStringLiteral(": ") +
                      (st.automatic ? qs(s.adaptiveAutomatic()) : usageLabel(s, st.selected)),
                  LanternwickType::bodyPanel()));
  if (st.markPriority)
    lines.add(trafficText(qs(s.adaptivePriority()), LanternwickType::bodyPanel()));
  if (st.recognizeGames)
    lines.add(trafficText(qs(s.adaptiveGames()), LanternwickType::bodyPanel()));
  if (st.limitBackgroundUploads) {
    lines.add(trafficText(qs(s.adaptiveLimit()) + QStringLiteral(": ") +
                              QString::number(st.uploadLimitMbps) + QStringLiteral(" Mbps"),
                          LanternwickType::bodyPanel()));
  }
  // Disabled rules are skipped, so the list shows just the programs whose rules are switched on.
  for (const auto& rule : st.rules) {
    if (rule.enabled) {
      lines.add(
          trafficText(qs(rule.executable) + QStringLiteral(" · ") + usageLabel(s, rule.profile),
                      LanternwickType::monoValue()));
    }
  }
  QPointer<ShellDialog> dialog =
      new ShellDialog(this, qs(s.adaptiveReviewTitle()), lines.widget(),
                      {ShellDialog::Button{qs(s.deskCancel()),
                                           false,
                                           false,
                                           QStringLiteral("adaptive-review-cancel"),
                                           {},
                                           false,
                                           {}},
                       ShellDialog::Button{qs(s.adaptiveStart()),
                                           true,
                                           true,
                                           QStringLiteral("adaptive-review-start"),
                                           {},
                                           false,
                                           {}}});
  dialog->setObjectName(QStringLiteral("adaptive-review-dialog"));
  // The lambda captures nothing on purpose: its closure is gone after this statement, whereas
  // parameters are copied into the coroutine frame and survive the wait. The panel may be
  // destroyed while the dialog is open, so self is tested before the raw model pointer is used.
  startDetached([](QPointer<ShellDialog> d, QPointer<AdaptiveTrafficPanel> self,
                   AdaptiveTrafficViewModel* model) -> QCoro::Task<void> {
    const bool go = co_await dialogAnswer(d);
    if (go && self) co_await model->startAdaptiveTraffic();
  }(dialog, QPointer<AdaptiveTrafficPanel>(this), &model_));
}

void AdaptiveTrafficPanel::openAddDialog() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  auto form = column(new QWidget);
  auto* field = new QLineEdit;
  field->setObjectName(QStringLiteral("adaptive-add-executable"));
  field->setPlaceholderText(qs(s.adaptiveExecutable()));
  auto* error =
      trafficText(QString(), LanternwickType::consequence().withColor(LanternwickColors::bad),
                  QStringLiteral("adaptive-add-error"));
  // The callback does nothing because the choice is read when the user confirms. It is still a
  // real function, since an empty one is what this panel passes for a chooser that may not be
  // used.
  auto* chooser = profileChooser(
      s, UsageProfile::gaming, [](UsageProfile) {}, 360);
  chooser->setObjectName(QStringLiteral("adaptive-add-profile"));
  form.add(field).space(4).add(error).space(8).add(chooser);
  QPointer<QLineEdit> fieldGuard = field;
  QPointer<QComboBox> chooserGuard = chooser;
  QPointer<StyledText> errorGuard = error;
  // Carries the accepted rule from the click handler to the coroutine below. Both run after this
  // method has returned, hence the shared ownership; an empty optional means that nothing was
  // accepted.
  auto rule = std::make_shared<std::optional<ApplicationTrafficRule>>();
  auto* dialog = new ShellDialog(
      this, qs(s.adaptiveAdd()), form.widget(),
      {ShellDialog::Button{
           qs(s.deskCancel()), false, false, QStringLiteral("adaptive-add-cancel"), {}, false, {}},
       ShellDialog::Button{
           qs(s.adaptiveAdd()), true, true, QStringLiteral("adaptive-add-confirm"), {}, true, {}}},
      true, 400);
  dialog->setObjectName(QStringLiteral("adaptive-add-dialog"));
  QPointer<ShellDialog> dialogGuard = dialog;
  if (auto* confirm = dialog->button(QStringLiteral("adaptive-add-confirm"))) {
    // Validates at the moment of confirming and answers the dialog only if every check passes. The
    // captured guards turn null when their widgets are destroyed, so a late click ends at the
    // first test.
    QObject::connect(confirm, &QAbstractButton::clicked, confirm, [=, this] {
      if (!fieldGuard || !chooserGuard || !dialogGuard) return;
      try {
        ApplicationTrafficRule next;
        next.executable = validateApplication(fieldGuard->text().toStdString());
        next.profile = static_cast<UsageProfile>(chooserGuard->currentData().toInt());
        next.enabled = true;
        // The current rules are read again here, not taken from the opening of the dialog. Names
        // are compared after validateApplication(), so what counts is the form it returns, not the
        // raw text typed.
        for (const auto& r : model_.adaptiveTrafficState().rules) {
          if (r.executable == next.executable) {
            throw TrafficFailure::format("This application already has a rule.");
          }
        }
        *rule = next;
        dialogGuard->answer(true);
      } catch (const TrafficFailure& f) {
        // Reached by a refused name and by the duplicate thrown above alike; both leave the rule
        // unset and put their reason under the input field.
        if (errorGuard) errorGuard->setText(qs(f.displayText()));
      }
    });
  }
  startDetached(
      [](QPointer<ShellDialog> d, QPointer<AdaptiveTrafficPanel> self,
         std::shared_ptr<std::optional<ApplicationTrafficRule>> added) -> QCoro::Task<void> {
        // The answer itself is ignored: whether a rule was stored decides. Cancelling leaves it
        // empty, so nothing is added.
        co_await dialogAnswer(d);
        if (!self || !*added) co_return;
        // The list is fetched after the wait, so that rules changed while the dialog was open are
        // kept when the new one is appended.
        auto rules = self->model_.adaptiveTrafficState().rules;
        rules.push_back(**added);
        AdaptiveTrafficController::Configuration c;
        c.rules = rules;
        self->configureSafely(c);
      }(dialogGuard, QPointer<AdaptiveTrafficPanel>(this), rule));
}

}  // namespace lanternwick
