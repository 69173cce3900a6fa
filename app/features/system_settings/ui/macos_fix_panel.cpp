/*
 * Draws one guided macOS fix as a panel and runs its measure and apply steps against the
 * optimization controller. The content is not updated in place: a change of state goes through
 * rebuild, which replaces the whole content with one built from the current review, outcome and
 * flags. A button press enters run, which marks the panel busy and starts a detached coroutine;
 * the coroutine hands its result to setState, which ends the busy phase. Apply is offered only
 * once a review with a proposal is held.
 */
#include "app/features/system_settings/ui/macos_fix_panel.h"

#include "app/core/background_work.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_panel.h"

#include <QVBoxLayout>

#include <cmath>

namespace lanternwick {
namespace {

using C = LanternwickColors;

StyledText* macPanelText(const QString& text, const TextStyle& style, const QString& name = {}) {
  auto* label = styledText(text, style);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// Rounds to whole milliseconds, so 12.6 reads as 13 followed by the unit; a latency that was not
// measured gets its own wording instead of a zero.
QString macPanelLatency(const AppLocalizations& s, const std::optional<double>& ms) {
  if (!ms) return qs(s.macFixNoMeasurement());
  return QString::number(std::llround(*ms)) + QStringLiteral(" ") + qs(s.unitMilliseconds());
}

StyledText* macPanelPair(const QString& label, const QString& value) {
  return macPanelText(label + QStringLiteral(": ") + value, LanternwickType::bodyPanel(),
                      QStringLiteral("mac-fix-line"));
}

}  // namespace

MacosFixPanel::MacosFixPanel(FixViewModel& model, MacosFixKind kind, QWidget* parent)
    : QWidget(parent), model_(model), kind_(kind) {
  // Passes the name without a length, so it must end in a null character.
  setObjectName(QStringLiteral("mac-fix-") + QString::fromUtf8(macosFixKindName(kind).data()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuild();
  // Apply depends on whether another macOS change runs elsewhere.
  listener_ = model_.fixChanges().addListener([this] { rebuild(); });
}

// The listener captures this, so it must be gone before the panel is.
MacosFixPanel::~MacosFixPanel() {
  model_.fixChanges().removeListener(listener_);
}

void MacosFixPanel::setState(std::optional<MacosFixReview> review,
                             std::optional<MacosFixOutcome> outcome, bool failed) {
  review_ = std::move(review);
  outcome_ = std::move(outcome);
  failed_ = failed;
  busy_ = false;
  rebuild();
}

// Builds the new content completely before touching the old one. On the first call, from the
// constructor, there is nothing to replace and the widget is simply added.
void MacosFixPanel::rebuild() {
  const auto strings = appStrings(parentWidget() ? parentWidget() : this);
  QWidget* next = build(*strings);
  if (content_) {
    // replaceWidget returns the layout item that held the old content and leaves its ownership to
    // the caller; deleting that item does not delete the widget.
    delete layout()->replaceWidget(content_, next);
    // The old content may hold the very button whose click led here through run, so it is retired
    // rather than deleted on the spot.
    retireWidget(content_, this);
  } else {
    layout()->addWidget(next);
  }
  content_ = next;
}

QWidget* MacosFixPanel::build(const AppLocalizations& s) {
  const bool dns = kind_ == MacosFixKind::dns;
  auto box = column(new QWidget);
  box.add(macPanelText(qs(dns ? s.macFixDnsTitle() : s.macFixConnectionTitle()),
                       LanternwickType::cardTitle()))
      .space(6)
      .add(macPanelText(qs(dns ? s.macFixDnsIntro() : s.macFixConnectionIntro()),
                        LanternwickType::bodyPanel().withColor(C::textMuted)));
  if (review_) {
    box.space(10);
    if (dns) {
      const QString current =
          review_->current == "MISSING" ? qs(s.macFixAutomaticDns()) : qs(review_->current);
      box.add(macPanelPair(qs(review_->service), current));
    } else {
      for (const auto& link : review_->links)
        box.add(macPanelPair(qs(link.service), macPanelLatency(s, link.latencyMs)));
    }
    if (!review_->proposed) {
      box.add(macPanelText(qs(s.macFixNoProposal()), LanternwickType::bodyPanel(),
                           QStringLiteral("mac-fix-no-proposal")));
    } else if (!outcome_) {
      if (dns) {
        box.add(macPanelPair(qs(s.macFixProposedDns()), qs(*review_->proposed)));
      } else if (!review_->links.empty()) {
        // The connection proposal is shown as the first link's service, so the order of the
        // review's links matters here.
        box.add(macPanelPair(qs(s.macFixProposedConnection()), qs(review_->links.front().service)));
      }
    }
    // Once there is an outcome, its own before value is shown below, and this line would repeat
    // the label.
    if (!outcome_)
      box.add(macPanelPair(qs(s.macFixBefore()), macPanelLatency(s, review_->latencyMs)));
  }
  if (outcome_) {
    box.space(10)
        .add(macPanelPair(qs(s.macFixBefore()), macPanelLatency(s, outcome_->before)))
        .add(macPanelPair(qs(s.macFixAfter()), macPanelLatency(s, outcome_->after)));
    if (outcome_->activeService) {
      box.add(macPanelPair(qs(s.diagnosticsMetricActiveInterface()), qs(*outcome_->activeService)));
    }
    box.add(
        macPanelText(qs(s.macFixRecorded()), LanternwickType::bodyPanel().withColor(C::textMuted)));
  }
  if (failed_) {
    box.space(8).add(macPanelText(qs(s.macFixFailed()),
                                  LanternwickType::bodyPanel().withColor(C::bad),
                                  QStringLiteral("mac-fix-failed")));
  }
  auto buttons = row(new QWidget);
  std::function<void()> measure;
  // While a step runs the callback stays empty, so the button carries no action.
  if (!busy_) measure = [this] { run(false); };
  auto* measureButton =
      new KitButton(KitButton::Kind::outlined, qs(busy_ ? s.deskRunning() : s.macFixMeasure()),
                    QIcon(), std::move(measure), 36);
  measureButton->setObjectName(QStringLiteral("mac-fix-measure"));
  buttons.add(measureButton);
  // An outcome removes Apply; a new successful measurement clears the outcome and can bring the
  // button back.
  if (review_ && review_->proposed && !outcome_) {
    std::function<void()> apply;
    if (!busy_ && !model_.optimization().macFixRunning()) apply = [this] { run(true); };
    auto* applyButton =
        new KitButton(KitButton::Kind::filled, qs(s.macFixApply()), QIcon(), std::move(apply), 36);
    applyButton->setObjectName(QStringLiteral("mac-fix-apply"));
    buttons.space(12).add(applyButton);
  }
  buttons.stretch();
  box.space(14).add(buttons.widget());
  return new SurfacePanel(box.widget());
}

namespace {

// Works on its own copies of the review and outcome, since the panel may be destroyed while a step
// is awaited. The controller is a plain pointer and has to outlive the task.
QCoro::Task<void> macPanelRun(QPointer<MacosFixPanel> panel, OptimizationController* controller,
                              MacosFixKind kind, std::optional<MacosFixReview> review,
                              std::optional<MacosFixOutcome> outcome, bool apply) {
  bool failed = false;
  try {
    if (apply && review) {
      outcome = co_await controller->applyMacosFix(*review);
    } else {
      review = co_await controller->reviewMacosFix(kind);
      // Cleared only after the review has arrived, so a failed or cancelled measurement leaves the
      // earlier review and outcome on show.
      outcome.reset();
    }
  } catch (const MacosAuthorizationCancelled&) {
  } catch (const std::exception&) {
    failed = true;
  }
  // A cancelled authorization also arrives here, with failed still false, so the panel returns to
  // its earlier state without an error line.
  if (panel) panel->setState(std::move(review), std::move(outcome), failed);
}

}  // namespace

void MacosFixPanel::run(bool apply) {
  if (busy_) return;
  busy_ = true;
  failed_ = false;
  // Shows the running state before the step starts; setState later rebuilds again with the result.
  rebuild();
  QPointer<MacosFixPanel> self(this);
  startDetached(macPanelRun(self, &model_.optimization(), kind_, review_, outcome_, apply));
}

}  // namespace lanternwick
