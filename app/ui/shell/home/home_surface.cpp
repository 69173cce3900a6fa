/*
 * Shows the Home section as a column of keyed rows, either the overview or the speed-test view,
 * and keeps it in step with the view model. Notifications enter through one listener: pure test
 * progress refreshes the live rows, anything else schedules a rebuild. Both paths are deferred to
 * the event loop and coalesced by a flag, and both stop once the surface is retired. A rebuild
 * makes a row plan, tries to update the present body by key and swaps in a new body when that
 * fails. A navigation target is handled apart from this, by scrolling to the full-check card.
 */
#include "app/ui/shell/home/home_surface.h"

#include "app/core/background_work.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/features/connection_test/ui/speed_test_view.h"
#include "app/l10n/app_strings.h"
#include "app/records/bufferbloat_grade.h"
#include "app/ui/kit/charts/charts.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/rich_body.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/shell/home/overview_copy.h"

#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/features/ai_doctor/ui/copilot_analysis_card.h"
#include "app/features/device_care/device_care_view_model.h"
#include "app/features/device_care/ui/memory_surface.h"
#include "app/features/device_care/ui/smart_care_surface.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lanternwick {
namespace {

using std::chrono::system_clock;

// Stands in for the health scan when there is no device care model. The object name is what
// showFullCheck searches for, and the strong focus policy lets the card take the keyboard focus
// after the scroll.
QWidget* fullCheckCard(const AppLocalizations& s) {
  auto body = column();
  body.add(styledText(qs(s.homeFullCheckQuestion()), LanternwickType::body()));
  body.space(14);
  body.add(new DashedPlaceholderRow(84));
  auto* card = new SurfacePanel(body.widget(), qs(s.homeFullCheckTitle()));
  card->setObjectName(QStringLiteral("home-full-check"));
  card->setFocusPolicy(Qt::StrongFocus);
  return card;
}

// The grade explanation shows the analysis as the AI doctor does, without its fixes (they are
// reviewed in Fix).
QWidget* gradeAnalysisCard(const CopilotAnalysis& analysis, bool busy,
                           std::function<void()> explain, QWidget* parent) {
  CopilotAnalysisCardInputs inputs;
  inputs.analysis = analysis;
  inputs.analyzing = busy;
  inputs.hasResults = true;
  inputs.onAnalyze = std::move(explain);
  return new CopilotAnalysisCard(std::move(inputs), parent);
}

// A running or failed test wins regardless of time. Otherwise the newest result must be strictly
// later than the opening time: with Home opened at 10:00, a result from 9:55 gives the overview
// and one from 10:05 the speed-test view.
bool showsSpeedTestView(HomeViewModel& controller) {
  if (controller.isTesting() || controller.lastTestFailure()) return true;
  const auto newest = controller.lastResult();
  return newest && newest->timestamp > HomeSurface::openingTime();
}

}  // namespace

// Gives one row per target in the same order. The category starts as others, so systemIndex, which
// has no counterpart here, keeps that value.
std::vector<RunningBandwidthApp> runningBandwidthAppRows(
    const std::vector<SuspendableTarget>& targets) {
  std::vector<RunningBandwidthApp> rows;
  for (const SuspendableTarget& target : targets) {
    BandwidthAppCategory category = BandwidthAppCategory::others;
    switch (target.category) {
      case SuspendCategory::cloudSync:
        category = BandwidthAppCategory::cloudSync;
        break;
      case SuspendCategory::windowsUpdate:
        category = BandwidthAppCategory::windowsUpdate;
        break;
      case SuspendCategory::communication:
        category = BandwidthAppCategory::communication;
        break;
      case SuspendCategory::gamePlatform:
        category = BandwidthAppCategory::gamePlatform;
        break;
      case SuspendCategory::systemIndex:
        break;
    }
    rows.push_back(
        {QString::fromStdString(target.name), target.type == SuspendTargetType::service, category});
  }
  return rows;
}

DateTime HomeSurface::openingTime() {
  // A function-local static is set on the first call only, so the moment of that call counts for
  // the rest of the process.
  static const DateTime opened = DateTime::local(system_clock::now());
  return opened;
}

HomeSurface::HomeSurface(HomeViewModel& controller, SectionSelectCallback select,
                         NavigateCallback navigate, std::optional<DesktopTarget> target,
                         QWidget* parent, DeviceCareViewModel* deviceCare)
    : QWidget(parent),
      controller_(controller),
      deviceCare_(deviceCare),
      select_(orNoSelect(std::move(select))),
      navigate_(orNoNavigate(std::move(navigate))),
      target_(std::move(target)),
      layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("home-surface"));
  // Fixes the opening time before the first rebuild compares results with it. Left to a later
  // first call, a test that had already finished could count as older than the opening.
  openingTime();
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // The listener holds a bare this, so it must be removed before the surface goes away; the
  // destructor does so through retire.
  listenerId_ = controller_.addListener([this](Changes changes) { onChange(changes); });
  rebuild();
}

HomeSurface::~HomeSurface() {
  retire();
}

// Can be called more than once: an id of 0 marks the surface as retired, so the destructor does
// nothing after an earlier call. The same 0 keeps new refreshes and rebuilds from being scheduled.
// The listener is removed before the error is dismissed, so a notification caused by the dismissal
// no longer comes back here.
void HomeSurface::retire() {
  if (listenerId_ == 0) return;
  controller_.removeListener(listenerId_);
  listenerId_ = 0;
  // A failed explanation belongs to this screen (not to the next, nor to a rebuilt window in
  // another language).
  controller_.dismissAnalysisError();
}

void HomeSurface::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget is shown again each time its window or section returns; the loading and the landing
  // belong to the first time only.
  if (firstShown_) return;
  firstShown_ = true;
  // After the first frame: the city averages (the controller fetches once per city) and the
  // running programs (listed once per run).
  QPointer<HomeSurface> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    startDetached(self->controller_.loadCityStats());
    startDetached(self->controller_.loadRunningBandwidthApps());
    self->landOnTarget();
  });
}

// An equal target is ignored, so passing the same one again does not pull the user back to the
// card. The landing waits for the next turn of the event loop.
void HomeSurface::setTarget(std::optional<DesktopTarget> target) {
  if (target == target_) return;
  target_ = std::move(target);
  QPointer<HomeSurface> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->landOnTarget();
  });
}

void HomeSurface::landOnTarget() {
  if (target_ && target_->panel == DesktopPanel::homeFullCheck) showFullCheck();
}

void HomeSurface::showFullCheck() {
  // The full-check card stands last; it scrolls into view at a tenth of the viewport (over
  // 220 ms unless motion is reduced) and then takes the focus.
  if (!body_) return;
  QWidget* card = body_->content()->findChild<QWidget*>(QStringLiteral("home-full-check"));
  if (!card) return;
  QScrollBar* bar = body_->verticalScrollBar();
  const int y = card->mapTo(body_->content(), QPoint(0, 0)).y();
  const int viewport = body_->viewport()->height();
  // The distance from the top is a tenth of the space the card leaves free. With the card at 1500,
  // 200 high, in a viewport of 800, that is 60, so the aim is 1440. If the content ends at 1700
  // the bar stops at 900, and the clamp gives 900.
  const int target = std::clamp(
      y - static_cast<int>(std::lround(0.1 * (viewport - card->height()))), 0, bar->maximum());
  QPointer<QWidget> focus(card);
  if (controller_.reduceMotion() || bar->value() == target) {
    bar->setValue(target);
    card->setFocus(Qt::OtherFocusReason);
    return;
  }
  // The bar owns the animation, which also deletes itself when it stops. If a rebuild removes the
  // card during the scroll, the connection goes with it and no focus is moved.
  auto* scroll = new QPropertyAnimation(bar, "value", bar);
  scroll->setDuration(220);
  scroll->setStartValue(bar->value());
  scroll->setEndValue(target);
  scroll->setEasingCurve(QEasingCurve::InOutCubic);
  QObject::connect(scroll, &QPropertyAnimation::finished, card, [focus] {
    if (focus) focus->setFocus(Qt::OtherFocusReason);
  });
  scroll->start(QAbstractAnimation::DeleteWhenStopped);
}

// Progress arrives often while a test runs, so it is kept away from the full rebuild. A change set
// that holds anything besides progress takes the rebuild path.
void HomeSurface::onChange(Changes changes) {
  // The overview shows no progress (it gives way to the speed-test view while a test runs).
  if (changes.onlyWithin(Change::testProgress)) {
    if (showsSpeedTest_) scheduleLiveRefresh();
    return;
  }
  scheduleRebuild();
}

void HomeSurface::scheduleLiveRefresh() {
  // Many notifications in one turn lead to one refresh, because the flag stays set until the timer
  // fires.
  if (liveRefreshScheduled_ || listenerId_ == 0) return;
  liveRefreshScheduled_ = true;
  QPointer<HomeSurface> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    // Cleared before the work, so a notification raised during the refresh can schedule the next
    // one.
    self->liveRefreshScheduled_ = false;
    self->refreshLive();
  });
}

void HomeSurface::refreshLive() {
  // A whole rebuild on its way draws the progress too.
  if (rebuildScheduled_ || !body_ || !showsSpeedTest_ || listenerId_ == 0) return;
  // The two lists run in parallel: current[i] is the widget that stands at row places[i] of the
  // body.
  std::vector<std::size_t> places;
  std::vector<QWidget*> current;
  for (std::size_t i = 0; i < body_->rows().size(); ++i) {
    if (isSpeedTestLiveRow(body_->rows()[i].child)) {
      places.push_back(i);
      current.push_back(body_->rows()[i].child);
    }
  }
  // Mostly the rows follow the progress as they are; built anew only when they cannot.
  if (updateSpeedTestLiveRows(current, this, controller_)) return;
  const std::vector<QWidget*> fresh = speedTestLiveRows(this, controller_, select_);
  // A different count means the new rows can't be matched to the old places, for example three new
  // rows for two places. The new ones have not been put in the body, so they are deleted here
  // before everything is rebuilt.
  if (fresh.size() != places.size()) {
    for (QWidget* row : fresh) delete row;
    rebuild();
    return;
  }
  for (std::size_t i = 0; i < fresh.size(); ++i) body_->replaceRow(places[i], fresh[i]);
}

void HomeSurface::scheduleRebuild() {
  if (rebuildScheduled_ || listenerId_ == 0) return;
  rebuildScheduled_ = true;
  QPointer<HomeSurface> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->rebuildScheduled_ = false;
    self->rebuild();
  });
}

// Decides the view first, since the plan and the body's name depend on it. Rows are only described
// in the plan; widgets are built for those that need it.
void HomeSurface::rebuild() {
  showsSpeedTest_ = showsSpeedTestView(controller_);
  std::vector<KeyedRow> plan;
  if (showsSpeedTest_) {
    plan = speedTestRowPlan(this, controller_, select_, navigate_, gradeAnalysisCard);
  } else {
    // The callback can be kept by a row and run long after this call, hence the guarded pointer
    // instead of this.
    QPointer<HomeSurface> self(this);
    plan = overviewRowPlan(
        this, controller_,
        [self] {
          if (self) self->showFullCheck();
        },
        select_, controller_.recentIncidents(),
        runningBandwidthAppRows(controller_.runningBandwidthApps()));
  }
  // The plan is built within this call: its builders may hold `this`. The last row's key is the
  // language alone: the memory banner and the health scan follow their models themselves.
  const std::string language = appStrings(this)->localeName();
  if (deviceCare_) {
    // The memory banner (empty unless pressure is high) holds the memory monitor while Home is
    // shown; the full check follows it.
    DeviceCareViewModel* care = deviceCare_;
    SectionSelectCallback select = select_;
    plan.push_back({"home-device-care", RowKey().add(language).text(), [this, care, select] {
                      auto card = column();
                      card.add(new MemorySurface(
                          care->memoryMonitor(), true,
                          [care, select] {
                            // The tab is set before the section is selected, so the page already
                            // finds the memory tab chosen when it opens.
                            care->setThisPcMemoryTab(true);
                            select(DesktopSection::thisPc);
                          },
                          this));
                      card.add(new SmartCareFullCheck(*care, this));
                      return SurfaceRow{card.widget()};
                    }});
  } else {
    plan.push_back({"home-full-check", RowKey().add(language).text(),
                    [this] { return SurfaceRow{fullCheckCard(*appStrings(this))}; }});
  }
  const bool compact = controller_.compactLayout();
  // The body is kept only if it exists, has the same compactness and accepts the update by key.
  // The order of the checks matters: the update is not tried on a missing body or on one with the
  // wrong layout.
  if (body_ && body_->compact() == compact && updateKeyedRows(*body_, rowNames_, rowKeys_, plan)) {
    return;
  }
  // From here on a whole new body is built, so the stored names and keys are replaced by those of
  // the plan. They must describe the body's rows in order, because the next rebuild compares
  // against them.
  rowNames_.clear();
  rowKeys_.clear();
  for (const KeyedRow& row : plan) {
    rowNames_.push_back(row.name);
    rowKeys_.push_back(row.key);
  }
  auto* body = new SurfaceBody(buildRows(plan), compact, this);
  body->setObjectName(showsSpeedTest_ ? QStringLiteral("speed-test-view")
                                      : QStringLiteral("home-overview"));
  swapContent(*layout_, body_, body, this);
}

}  // namespace lanternwick
