/*
 * Shows how two simultaneous connections compare and offers to run the comparison, prefer the
 * better link or undo that preference. A change notice from the view model leads to rebuild(), and
 * build() derives the buttons, verdict, error line and measurement table from one state snapshot.
 * Clicks start detached tasks on the model, whose results come back through a later rebuild and
 * not through a return value. The two free functions turn failure codes and connect times into
 * display text.
 */
#include "app/features/traffic_control/ui/connection_priority_panel.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
#include "app/l10n/number_text.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_panel.h"

#include <QGridLayout>

#include <algorithm>
#include <cmath>

namespace lanternwick {

// Codes are matched exactly, including case. An unknown code falls through to the same return as a
// missing one, so a new code still yields a readable message before it gets its own text here.
QString priorityFailureText(const AppLocalizations& s, const std::optional<std::string>& code,
                            const std::string& sentence) {
  if (code) {
    if (*code == "helper_off") return qs(s.priorityFailureHelperOff());
    if (*code == "not_running") return qs(s.priorityFailureNotRunning());
    if (*code == "adapter_missing") return qs(s.priorityFailureAdapterMissing());
    if (*code == "adapter_not_eligible") return qs(s.priorityFailureAdapterNotEligible());
    if (*code == "adapter_unreadable") return qs(s.priorityFailureAdapterUnreadable());
    if (*code == "not_saved") return qs(s.priorityFailureNotSaved());
    if (*code == "windows_refused") return qs(s.priorityFailureWindowsRefused());
    if (*code == "restore_refused") return qs(s.priorityFailureRestoreRefused());
    if (*code == "bad_request") return qs(s.priorityFailureBadRequest());
    if (*code == "not_allowed") return qs(s.priorityFailureNotAllowed());
  }
  // A helper that gave no code, or one this program does not know: its own sentence.
  return qs(sentence);
}

QString priorityTime(std::optional<double> ms) {
  if (!ms) return QStringLiteral("—");
  // The limit is tested before rounding: 12.5 becomes "13 ms", while 9.5 keeps its decimal and
  // 9.96 is still handled by the branch below.
  if (*ms >= 10) return QString::number(roundHalfAwayFromZero(*ms)) + QStringLiteral(" ms");
  return localeDecimal(*ms, 1) + QStringLiteral(" ms");
}

ConnectionPriorityPanel::ConnectionPriorityPanel(ConnectionPriorityViewModel& model, bool compact,
                                                 QWidget* parent)
    : RebuildingPanel(parent), model_(model), compact_(compact) {
  setObjectName(QStringLiteral("connection-priority-panel"));
  listener_ = model_.connectionPriorityChanges().addListener([this] { rebuild(); });
  // Called from this constructor so that build() resolves to this class. compact_ is already set
  // by then, and build() reads it.
  rebuild();
}

ConnectionPriorityPanel::~ConnectionPriorityPanel() {
  // The listener captures this, so it must be gone before the panel is; the model has to live at
  // least that long.
  model_.connectionPriorityChanges().removeListener(listener_);
}

QWidget* ConnectionPriorityPanel::build() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto st = model_.connectionPriorityState();
  const auto bodyStyle =
      compact_ ? LanternwickType::bodyPanel().withSize(LanternwickType::bodyPanel().size - 1)
               : LanternwickType::bodyPanel();
  auto body = column(new QWidget);
  if (compact_)
    body.add(trafficText(qs(s.deskPriorityTitle()), LanternwickType::panelTitle())).space(6);
  body.add(trafficText(qs(s.deskPriorityIntro()), bodyStyle));

  // A changed metric means that a preference is in force. It switches the panel from offering the
  // better link to offering the undo, so the two buttons never appear together.
  const bool outstanding = !st.changedMetrics.empty();
  // Without a result the verdict counts as notApplicable, which keeps the prefer button and the
  // verdict section away without further null checks.
  const auto verdict = st.result ? st.result->verdict : PriorityVerdict::notApplicable;
  auto actions = row(new QWidget);
  std::function<void()> compare;
  if (!st.comparing && st.canCompare)
    compare = [this] { startDetached(model_.compareConnections()); };
  // Progress is a fraction, turned into whole percent for the label: 0.256 becomes 26.
  const QString compareLabel =
      st.comparing ? qs(s.deskPriorityRunning(roundHalfAwayFromZero(st.progress * 100), 1))
                   : qs(s.deskPriorityRun());
  auto* compareButton = new SecondaryAction(compareLabel, QIcon(), compare, 36);
  compareButton->setObjectName(QStringLiteral("priority-compare"));
  actions.add(compareButton).space(8);
  if (verdict == PriorityVerdict::switchRecommended && !outstanding && st.helperAvailable &&
      st.result->better) {
    // The link is copied because the callback runs long after st is gone. The presence of better
    // was checked in the condition above, so it can be read here.
    const NetworkLink better = st.result->better->link;
    std::function<void()> prefer;
    if (!st.comparing) prefer = [this, better] { startDetached(model_.preferConnection(better)); };
    auto* button = new SecondaryAction(qs(s.deskPriorityApply(better.name)), QIcon(), prefer, 36);
    button->setObjectName(QStringLiteral("priority-prefer"));
    actions.add(button).space(8);
  }
  if (outstanding) {
    std::function<void()> undo;
    // Undo does not ask for the helper to be available, unlike the prefer button; only a running
    // comparison holds it back.
    if (!st.comparing) undo = [this] { startDetached(model_.restoreConnectionPriority()); };
    auto* button = new SecondaryAction(qs(s.deskPriorityUndo()), QIcon(), undo, 36);
    button->setObjectName(QStringLiteral("priority-undo"));
    actions.add(button);
  }
  actions.stretch();
  body.space(12).add(actions.widget());

  // Links are matched to the changed metrics by interface index. The loop stops at the first
  // match, so one confirmation line appears even if several metrics were changed, and none if no
  // listed link matches.
  for (const auto& link : st.links) {
    if (std::find(st.changedMetrics.begin(), st.changedMetrics.end(), link.index) !=
        st.changedMetrics.end()) {
      body.space(8).add(trafficText(qs(s.deskPriorityApplied(link.name)), bodyStyle,
                                    QStringLiteral("priority-applied")));
      break;
    }
  }

  if (st.result && verdict != PriorityVerdict::notApplicable) {
    // Gives the rounded median for the sentence below, or 0 when the link or its median is
    // missing.
    const auto ms = [](const std::optional<LinkMeasurement>& m) -> std::int64_t {
      const auto median = m ? m->medianMs() : std::nullopt;
      return median ? roundHalfAwayFromZero(*median) : 0;
    };
    const std::string inUse = st.result->inUse ? st.result->inUse->link.name : std::string();
    const std::string better = st.result->better ? st.result->better->link.name : std::string();
    QString head;
    QString text;
    // Green is the default for the verdicts that ask nothing of the user; only a recommended
    // switch changes the dot to the warning colour.
    QRgb dot = LanternwickColors::good;
    switch (verdict) {
      case PriorityVerdict::alreadyBest:
        head = qs(s.deskPriorityBestHead());
        text = qs(s.deskPriorityBestBody(inUse));
        break;
      case PriorityVerdict::tooClose:
        head = qs(s.deskPriorityCloseHead());
        text = qs(s.deskPriorityCloseBody());
        break;
      case PriorityVerdict::switchRecommended:
        dot = LanternwickColors::warning;
        head = qs(s.deskPrioritySwitchHead(better, inUse));
        text = qs(
            s.deskPrioritySwitchBody(better, ms(st.result->better), inUse, ms(st.result->inUse)));
        break;
      // Cannot occur here because of the enclosing condition; it keeps the switch complete.
      case PriorityVerdict::notApplicable:
        break;
    }
    auto headRow = row(new QWidget);
    auto* statusDot = new QWidget;
    statusDot->setFixedSize(8, 8);
    // A radius of 4 on a square of 8 pixels draws a full circle.
    statusDot->setStyleSheet(
        QStringLiteral("background:%1;border-radius:4px;").arg(lwColor(dot).name()));
    headRow.add(statusDot, 0, Qt::AlignVCenter)
        .space(8)
        .add(trafficText(head, bodyStyle.withWeight(600), QStringLiteral("priority-verdict")), 1);
    body.space(12).add(headRow.widget());
    body.space(4).add(trafficText(text, bodyStyle));
    // Takes the place of the prefer button: the verdict and the absence of a change are the same,
    // but the helper that would apply it is not available.
    if (verdict == PriorityVerdict::switchRecommended && !outstanding && !st.helperAvailable) {
      body.space(6).add(trafficText(qs(s.deskPriorityNeedsHelper()), bodyStyle,
                                    QStringLiteral("priority-needs-helper")));
    }
  }
  if (st.error) {
    body.space(8).add(trafficText(priorityFailureText(s, st.errorCode, *st.error),
                                  bodyStyle.withColor(LanternwickColors::warning),
                                  QStringLiteral("priority-error")));
  }
  // Independent of the verdict, so the measured values remain visible even when no recommendation
  // applies.
  if (st.result && !st.result->measurements.empty()) {
    auto* table = new QWidget;
    table->setObjectName(QStringLiteral("priority-measurements"));
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    // The name column gets 22 of 52 parts of the spare width, about 42 percent, and the three
    // number columns share the rest equally.
    const int stretches[] = {22, 10, 10, 10};
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, stretches[c]);
    const QString heads[] = {qs(s.deskPriorityConnection()), qs(s.deskRouterStallTypical()),
                             qs(s.deskRouterStallWorst()), qs(s.deskPriorityFailed())};
    for (int c = 0; c < 4; ++c)
      grid->addWidget(trafficText(heads[c], LanternwickType::monoLabel()), 0, c);
    // Row 0 holds the headings.
    int r = 1;
    for (const auto& m : st.result->measurements) {
      // Compared by index, so two links with the same name are still told apart.
      const bool inUse = st.result->inUse && st.result->inUse->link.index == m.link.index;
      const auto got = m.got();
      const QString cells[] = {
          inUse ? qs(s.deskPriorityInUse(m.link.name)) : qs(m.link.name),
          priorityTime(m.medianMs()),
          priorityTime(got.empty() ? std::nullopt : std::optional<double>(got.back())),
          QString::number(m.failed()) + QStringLiteral("/") + QString::number(m.samples.size())};
      for (int c = 0; c < 4; ++c)
        grid->addWidget(trafficText(cells[c], LanternwickType::monoValue()), r, c);
      ++r;
    }
    body.space(12).add(table);
  }
  body.stretch();
  // The compact form returns the bare column, which already carries its own title from the top of
  // this method. The full form leaves the title to the surrounding SurfacePanel, so it is not
  // shown twice.
  if (compact_) return body.widget();
  return new SurfacePanel(body.widget(), qs(s.deskPriorityTitle()), qs(s.deskPrioritySubtitle()));
}

}  // namespace lanternwick
