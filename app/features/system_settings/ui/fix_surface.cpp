/*
 * Assembles the system settings page as a column of rows chosen by platform, and keeps it in step
 * with the model. build() creates the rows, records the widgets that can be scrolled to, and swaps
 * the finished body in for the previous one. The model's listener then decides between a full
 * rebuild, when the rows themselves would differ, and replacing just the outcome notice. Scrolling
 * to a requested panel is put off to the event loop and looks the widget up at that moment, so it
 * works on whichever body is current. The coroutines at the top ask for administrator rights where
 * needed before handing over to the Boost actions.
 */
#include "app/features/system_settings/ui/fix_surface.h"

#include "app/features/system_settings/ui/macos_fix_panel.h"

#include "app/core/background_work.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/user_failure.h"
#include "app/platform/platform_capabilities.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/rich_body.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"

#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace lanternwick {
namespace {

using C = LanternwickColors;

StyledText* fixText(const QString& text, const TextStyle& style, const QString& name = {}) {
  auto* label = styledText(text, style);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// Reports only a relaunch that failed for a reason other than the user cancelling it, and only
// while the page still exists. The context is a QPointer because the page may be destroyed during
// the wait; the model is a plain pointer and has to outlive it.
QCoro::Task<void> fixRelaunch(QPointer<QWidget> context, FixViewModel* model) {
  const bool launched = co_await model->relaunchElevated(std::string("optimize"));
  if (!launched && !model->elevationCancelled() && context) {
    const auto strings = appStrings(context.data());
    showSnackBar(context.data(),
                 qs(model->elevationSaveFailed() ? strings->optimizerRelaunchSaveFailed()
                                                 : strings->optimizerRelaunchFailed()));
  }
}

// The failed put-back of an optimisation: the code of the command that refused it, so the
// window's language can say it.
UserFailure rollbackFailureOf(const OptimizationOutcome& outcome) {
  // The message travels with either code, and a missing one becomes an empty string.
  const std::string message = outcome.rollbackFailureMessage.value_or("");
  if (outcome.rollbackFailure) {
    try {
      // Rethrowing is the way to get at the exception held in an exception_ptr, whose code is then
      // read. Anything not derived from std::exception falls through to the generic
      // rollback_failed below.
      std::rethrow_exception(outcome.rollbackFailure);
    } catch (const std::exception& error) {
      return UserFailure(operationErrorCode(error), message);
    } catch (...) {
    }
  }
  return UserFailure("rollback_failed", message);
}

// Boost's undo: administrator rights first when a live Boost entry needs them.
QCoro::Task<void> fixBoostUndo(QPointer<QWidget> context, FixViewModel* model,
                               FixPermission permission) {
  // The ledger is scanned to the end before the first co_await, so no iterator into it is held
  // across a suspension. An entry counts when it is live, needs administrator rights and belongs
  // to Boost; other entries don't cause a prompt.
  bool needsAdmin = false;
  for (const auto& entry : model->optimization().changes().ledger().entries()) {
    if (entry.live() && entry.needsAdmin && OptimizationController::isBoostChange(entry))
      needsAdmin = true;
  }
  if (needsAdmin && permission) {
    // A refusal ends the undo before anything is put back. Without a permission callback the undo
    // goes ahead unasked.
    const bool allowed = co_await permission(context.data(), "restore");
    if (!allowed) co_return;
  }
  co_await model->optimization().boost().undo();
}

// Boost's run for the items a run skipped for lack of rights: the administrator step first.
QCoro::Task<void> fixBoostRunWithPermission(QPointer<QWidget> context, FixPermission permission,
                                            std::function<QCoro::Task<void>()> run) {
  // The context is tested again after the wait, since the page can close while the user is being
  // asked; the run is then not started. Both callbacks are taken by value, so they live in the
  // coroutine frame for as long as it is suspended.
  if (!context) co_return;
  if (permission) {
    const bool allowed = co_await permission(context.data(), "boost");
    if (!allowed || !context) co_return;
  }
  if (run) co_await run();
}

}  // namespace

// Gives a key only when the target is the changes panel and some entry needs attention; a boost
// target or an untroubled ledger gives none. The key is copied out, so the result doesn't depend
// on the ledger entry staying in place.
std::optional<std::string> FixSurface::focusKeyFor(const ChangeLedger& ledger,
                                                   const std::optional<DesktopTarget>& target) {
  if (!target || target->panel != DesktopPanel::changes) return std::nullopt;
  const ChangeEntry* entry = ledger.firstNeedingAttention();
  if (!entry) return std::nullopt;
  return entry->key;
}

FixSurface::FixSurface(FixViewModel& model, FixSurfaceActions actions,
                       std::optional<DesktopTarget> target, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)), target_(std::move(target)) {
  setObjectName(QStringLiteral("fix-surface"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  build();
  // Registered after the first build(), so the recorded values it compares with are already set. A
  // change in the proposal being applied or in the connection panel's visibility alters the rows
  // and needs a full rebuild; any other notification leaves the panels alone and refreshes just
  // the notice.
  listener_ = model_.fixChanges().addListener([this] {
    // Without proposals there is no such block and applyingShown_ is not recorded, so the
    // comparison is skipped.
    const bool aiChanged =
        !actions_.hostFixes.empty() && model_.optimization().applyingHostFix() != applyingShown_;
    if (aiChanged || (model_.platform() == TargetPlatform::windows &&
                      model_.showConnectionPriority() != connectionShown_)) {
      build();
      return;
    }
    if (notice_) {
      QWidget* next = outcomeNotice();
      if (auto* holder = notice_->parentWidget(); holder && holder->layout()) {
        // replaceWidget() hands back the layout item of the old notice, which the caller must
        // delete. It doesn't delete the widget itself, so that is retired separately.
        delete holder->layout()->replaceWidget(notice_, next);
        retireWidget(notice_, this);
        notice_ = next;
      }
    }
  });
  scrollToTarget();
}

FixSurface::~FixSurface() {
  // The listener captures this, so it must be gone before the surface is. The model is held by
  // reference and has to outlive the surface.
  model_.fixChanges().removeListener(listener_);
}

void FixSurface::setTarget(std::optional<DesktopTarget> target) {
  // Setting the same target again does nothing, so it doesn't bring the view back to a panel the
  // user has scrolled away from.
  if (target == target_) return;
  target_ = std::move(target);
  // A rebuild is needed because the changes list takes its focus key at construction, and that key
  // depends on the target.
  build();
  scrollToTarget();
}

void FixSurface::build() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  // The anchors point into the body about to be replaced, so they are dropped before the new rows
  // register theirs.
  anchors_.clear();
  std::vector<SurfaceRow> rows;
  QPointer<QWidget> self(this);
  // A jump, the panel's top at the top of the view.
  auto openAppPriorities = [this] {
    if (adaptiveAnchor_ && body_) scrollTo(adaptiveAnchor_, 0.0, false);
  };
  const auto& ledger = model_.optimization().changes().ledger();
  // Built inside the section so that they find the window's language from their first build.
  auto* changes = new ChangesList(model_, focusKeyFor(ledger, target_), openAppPriorities,
                                  actions_.permission, this);
  // Created before the platform is known and given no parent here, so each branch below must
  // either put it in a row or delete it.
  auto* changesBlock = new DetailBlock(qs(s.changesTitle()), changes);
  changesBlock->setObjectName(QStringLiteral("fix-changes"));
  if (model_.platform() == TargetPlatform::windows) {
    BoostPanelActions boost;
    boost.run = actions_.runBoost;
    boost.permission = actions_.permission;
    boost.afterAutoBoostOn = actions_.afterAutoBoostOn;
    OpenSettingAction open = actions_.openSetting;
    boost.systemReviews = [open](QWidget* parent) { return new SystemReviewsBlock(open, parent); };
    boost.undo = [self, this]() -> QCoro::Task<void> {
      co_await fixBoostUndo(self, &model_, actions_.permission);
    };
    boost.runWithPermission = [self, this]() -> QCoro::Task<void> {
      co_await fixBoostRunWithPermission(self, actions_.permission, actions_.runBoost);
    };
    boost.shaperSettings = actions_.shaperSettings;
    auto boostRow = column(new QWidget);
    boostRow.add(new BoostPanel(model_, std::move(boost), this));
    // Sits directly under the Boost panel in the same row. This is the one branch that sets a
    // notice; the listener's notice update does nothing where there is none.
    notice_ = outcomeNotice();
    boostRow.add(notice_);
    anchors_[DesktopPanel::boost] = boostRow.widget();
    rows.push_back({boostRow.widget()});
    if (actions_.adaptiveTrafficPanel) {
      QWidget* adaptive = actions_.adaptiveTrafficPanel();
      adaptiveAnchor_ = adaptive;
      rows.push_back({adaptive});
    }
    // Recorded even when no panel callback was supplied. Otherwise the listener would keep seeing
    // a difference and rebuild the page on every notification.
    connectionShown_ = model_.showConnectionPriority();
    if (connectionShown_ && actions_.connectionPriorityPanel) {
      QWidget* connection = actions_.connectionPriorityPanel();
      anchors_[DesktopPanel::connection] = connection;
      rows.push_back({connection});
    }
    addAiSuggestions(rows);
    anchors_[DesktopPanel::changes] = changesBlock;
    rows.push_back({changesBlock});
  } else if (model_.optimization().onMacos()) {
    auto* connection = new MacosFixPanel(model_, MacosFixKind::connection, this);
    anchors_[DesktopPanel::connection] = connection;
    rows.push_back({connection});
    rows.push_back({new MacosFixPanel(model_, MacosFixKind::dns, this)});
    rows.push_back({platformActions()});
    addAiSuggestions(rows);
    // An empty ledger shows no changes block here, and no anchor is registered either, so a target
    // naming that panel leaves the scroll position as it is. The Windows branch shows the block
    // even when empty.
    if (!ledger.entries().empty()) {
      anchors_[DesktopPanel::changes] = changesBlock;
      rows.push_back({changesBlock});
    } else {
      delete changesBlock;
    }
  } else {
    rows.push_back({platformLimited()});
    addAiSuggestions(rows);
    if (!ledger.entries().empty()) {
      anchors_[DesktopPanel::changes] = changesBlock;
      rows.push_back({changesBlock});
    } else {
      delete changesBlock;
    }
  }
  auto* body = new SurfaceBody(std::move(rows), model_.compactLayout());
  // The cast holds because the constructor installs a QVBoxLayout before its first build().
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  swapContent(*layout, body_, body, this);
}

void FixSurface::addAiSuggestions(std::vector<SurfaceRow>& rows) {
  if (actions_.hostFixes.empty()) return;
  // Remembers which proposal this block was drawn for. The listener compares it with the model and
  // rebuilds when applying starts, ends or moves to another proposal, since the block can't update
  // itself.
  applyingShown_ = model_.optimization().applyingHostFix();
  auto* block = new AiSuggestionsBlock(actions_.hostFixes, model_.optimization().applyingHostFix(),
                                       actions_.applyDisabledReason, actions_.applyHostFix, this);
  anchors_[DesktopPanel::aiSuggestions] = block;
  rows.push_back({block});
}

void FixSurface::scrollToTarget() {
  // Boost needs no scrolling, as its row is the first one on the page.
  if (!target_ || !target_->panel || *target_->panel == DesktopPanel::boost) return;
  const DesktopPanel panel = *target_->panel;
  QPointer<FixSurface> self(this);
  // The new body has no final geometry until the event loop has run its layout, so positions read
  // now would be wrong. The panel is captured rather than its widget: if another build() comes
  // first, the lookup finds the new widget, and a panel that isn't on the page is ignored.
  QTimer::singleShot(0, this, [self, panel] {
    if (!self || !self->body_) return;
    const auto anchor = self->anchors_.find(panel);
    if (anchor == self->anchors_.end() || !anchor->second) return;
    // Its top a tenth of the way down the view: a short glide, or a jump for less motion.
    self->scrollTo(anchor->second, 0.1, !self->model_.reduceMotion());
  });
}

// alignment is the share of the view's height left above the panel: 0.0 puts its top at the top
// edge.
void FixSurface::scrollTo(QWidget* panel, double alignment, bool glide) {
  if (!body_ || !body_->widget() || !panel) return;
  QScrollBar* bar = body_->verticalScrollBar();
  const int top = panel->mapTo(body_->widget(), QPoint(0, 0)).y();
  // With a panel top at 900, a view 600 high and alignment 0.1, the bar goes to 900 - 60 = 840. A
  // top at 30 would give -30 and is held at 0, and a panel near the end stops at the bar's
  // maximum.
  const int wanted = std::clamp(top - static_cast<int>(body_->viewport()->height() * alignment), 0,
                                bar->maximum());
  // A glide still running is stopped first, even before a jump, or it would go on moving the bar
  // away from the new position.
  if (glide_) glide_->stop();
  if (!glide || bar->value() == wanted) {
    bar->setValue(wanted);
    return;
  }
  glide_ = new QPropertyAnimation(bar, "value", this);
  glide_->setObjectName(QStringLiteral("fix-scroll-glide"));
  glide_->setDuration(220);
  glide_->setStartValue(bar->value());
  glide_->setEndValue(wanted);
  glide_->setEasingCurve(QEasingCurve::OutCubic);
  // The animation deletes itself when it finishes or is stopped, so nothing here frees it.
  glide_->start(QAbstractAnimation::DeleteWhenStopped);
}

// Returns a widget in every case, empty when there is nothing to say, so that the listener has
// something to replace later. The cases are tried in order and the first match wins: a run in
// progress shows nothing, then a pending review, then a failed put-back, then the last failure.
QWidget* FixSurface::outcomeNotice() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  auto box = column(new QWidget);
  box.widget()->setObjectName(QStringLiteral("fix-outcome"));
  auto& optimization = model_.optimization();
  if (optimization.isOptimizing()) return box.widget();
  if (const auto& intent = model_.pendingOptimizationReview()) {
    const bool ai = *intent == "ai_fix";
    // Only the ai_fix intent has its own wording; any other intent's text is put into the sentence
    // unchanged.
    const std::string what = ai ? s.fixPendingReviewAiFix() : *intent;
    const std::string how = ai ? s.fixPendingReviewAiFixNext() : s.fixPendingReviewOtherNext();
    box.space(16).add(fixText(qs(s.fixPendingReview(what, how)), LanternwickType::bodyPanel(),
                              QStringLiteral("fix-pending-review")));
    return box.widget();
  }
  // Needs a rollback message, not just an outcome. It comes before the last failure, so a put-back
  // that failed isn't hidden behind an ordinary error.
  if (const auto& outcome = optimization.lastOutcome();
      outcome && outcome->rollbackFailureMessage) {
    auto* callout = new WhatToDoCallout(false, qs(s.optimizerRecoveryTitle()),
                                        qs(s.optimizerRecoveryBody()) + QStringLiteral("\n\n") +
                                            qs(userFailureText(s, rollbackFailureOf(*outcome))));
    callout->setObjectName(QStringLiteral("fix-recovery-callout"));
    box.space(20).add(callout);
    return box.widget();
  }
  const auto failure = model_.lastOperationFailure();
  if (!failure) return box.widget();
  // The code in the window's language; an event of an older version without one, as it was kept.
  const std::string text =
      failure->errorCode && !failure->errorCode->empty()
          ? userFailureText(s, UserFailure(*failure->errorCode, failure->errorMessage.value_or("")))
          : failure->errorMessage.value_or("");
  // With neither a code nor a message there is nothing to show, and the relaunch button below is
  // left out too.
  if (text.empty()) return box.widget();
  box.space(16).add(fixText(qs(s.optimizerLastAttemptFailed()) + QStringLiteral(" ") + qs(text),
                            LanternwickType::bodyPanel().withColor(C::bad),
                            QStringLiteral("fix-last-failure")));
  // A failure without a code compares unequal here, so the button appears for this exact code
  // alone.
  if (failure->errorCode == std::string("ERR_NOT_ELEVATED")) {
    QPointer<QWidget> self(this);
    auto* relaunch = new KitButton(
        KitButton::Kind::text, qs(s.optimizerRelaunchElevated()), QIcon(),
        [self, this] { startDetached(fixRelaunch(self, &model_)); }, 32);
    relaunch->setObjectName(QStringLiteral("fix-relaunch-elevated"));
    box.add(relaunch, 0, Qt::AlignLeft);
  }
  return box.widget();
}

QWidget* FixSurface::platformLimited() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const PlatformCapabilityProfile profile = PlatformCapabilities::forTarget(s, model_.platform());
  auto box = column(new QWidget);
  box.widget()->setObjectName(QStringLiteral("fix-platform-limited"));
  auto* status = new StatusLine(SurfaceStatus::notMeasured, qs(s.deskStatusUnknown()));
  status->setObjectName(QStringLiteral("fix-platform-status"));
  box.add(status).space(10);
  box.add(fixText(qs(s.deskOptimizerWindowsOnlyTitle()), LanternwickType::verdict())).space(8);
  // The detail line is left out when the profile has no state for system optimisation.
  if (const auto optimisation = profile.stateFor(AppCapability::systemOptimization)) {
    box.add(fixText(qs(optimisation->detail),
                    LanternwickType::bodyPanel().withColor(C::textSecondary),
                    QStringLiteral("fix-platform-detail")))
        .space(6);
  }
  box.add(fixText(qs(s.deskOptimizerWindowsOnlySupporting(profile.label)),
                  LanternwickType::bodyPanel()))
      .space(14);
  box.add(platformActions()).space(16);
  box.add(new SurfaceRule).space(14);
  box.add(fixText(upperFor(s, s.diagnosticsCapabilityTitle()), LanternwickType::monoLabelWide()))
      .space(8);
  for (const auto& state : profile.capabilities) {
    const bool available = state.availability == CapabilityAvailability::available;
    auto line = row(new QWidget);
    // The capability's number goes into the name, so value 3 gives fix-capability-3.
    line.widget()->setObjectName(
        QStringLiteral("fix-capability-%1").arg(static_cast<int>(state.capability)));
    auto* mark = new QLabel;
    mark->setObjectName(available ? QStringLiteral("fix-capability-available")
                                  : QStringLiteral("fix-capability-unavailable"));
    // The pixmap is sized in device pixels but drawn in logical ones: at a ratio of 2 it holds 32
    // by 32 pixels, while the coordinates below still run from 0 to 16. This keeps the mark sharp
    // on dense screens.
    QPixmap pixmap(QSize(16, 16) * mark->devicePixelRatioF());
    pixmap.setDevicePixelRatio(mark->devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    {
      // The inner scope ends the painter before the pixmap is handed to the label; a pixmap
      // shouldn't be copied while it is still being painted on.
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      if (available) {
        paintGlyph(painter, KitGlyph::check, QRectF(0, 0, 16, 16), lwColor(C::good));
      } else {
        painter.setPen(QPen(lwColor(C::textFaint), 1.6, Qt::SolidLine, Qt::RoundCap));
        // An unavailable capability gets a short dash, 8 units wide and centred in the 16-unit
        // square.
        painter.drawLine(QPointF(4, 8), QPointF(12, 8));
      }
    }
    mark->setPixmap(pixmap);
    mark->setFixedSize(16, 16);
    line.add(mark, 0, Qt::AlignVCenter).space(10);
    line.add(fixText(qs(state.title), LanternwickType::listRow()), 1, Qt::AlignVCenter);
    box.add(line.widget()).space(6);
  }
  return box.widget();
}

// The two actions offered where system changes are not: diagnose, and the router guide.
QWidget* FixSurface::platformActions() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  auto actions = row(new QWidget);
  SectionSelectCallback select = orNoSelect(actions_.select);
  // The callback keeps its own copy of select, as the button outlives this method.
  auto* diagnose = new PrimaryAction(qs(s.optimizerPlatformActionDiagnose()), QIcon(),
                                     [select] { select(DesktopSection::investigate); });
  actions.add(diagnose).space(12);
  actions.add(new SecondaryAction(
      qs(s.optimizerPlatformActionGuide()), QIcon(),
      [] {
        // If no page address comes back, the press does nothing.
        if (const auto page = makerWebPage(QStringLiteral("/troubleshooting")))
          openWebAddress(*page);
      },
      44));
  actions.stretch();
  return actions.widget();
}

}  // namespace lanternwick
