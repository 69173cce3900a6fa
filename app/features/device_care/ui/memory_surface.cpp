/*
 * Presents a MemoryMonitor's readings, either as a one-line banner or as a full page. The surface
 * listens to the monitor and has its RebuildingHolder build the whole content anew at each
 * notification, so the build methods only read the monitor's present state and keep no widgets to
 * update. It also holds the monitor through acquire and release, but only while the application is
 * active. A lifetime token tells whether the monitor still exists when the surface lets go of it.
 */
#include "app/features/device_care/ui/memory_surface.h"

#include "app/core/background_work.h"
#include "app/features/device_care/storage_models.h"
#include "app/features/device_care/ui/device_care_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_format.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace lanternwick {

namespace {

using MC = LanternwickColors;

// Only a missing value becomes a dash; a measured zero is formatted as a number.
QString memoryBytesOrDash(const AppLocalizations& s, std::optional<std::int64_t> bytes) {
  return bytes ? formatBytes(*bytes, s) : QStringLiteral("—");
}

// One reading of the timeline: 8 × 26 in its pressure colour.
class PressureBar : public QWidget {
 public:
  PressureBar(QColor color, QWidget* parent = nullptr) : QWidget(parent), color_(color) {
    setFixedSize(8, 26);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    // Draws whatever size the widget has, which lets the banner reuse the bar as a 16 × 16 dot.
    p.drawRoundedRect(rect(), 2, 2);
  }

 private:
  QColor color_;
};

// The readings of the timeline as thin bars in their pressure colours, spread over the width the
// card gives: never wider than the card, the newest reading at the right; a reading's time and
// pressure under the pointer.
class PressureTimeline : public QWidget {
 public:
  // Colour and text are worked out by the caller, so painting and tooltips need neither the
  // strings nor the monitor.
  struct Reading {
    QColor color;
    QString tip;
  };
  explicit PressureTimeline(std::vector<Reading> readings, QWidget* parent = nullptr)
      : QWidget(parent), readings_(std::move(readings)) {
    setMinimumHeight(26);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {kSlot * static_cast<int>(readings_.size()), 26}; }
  // A minimum width of zero lets the layout squeeze the widget below its size hint; the bars then
  // get narrower instead of widening the card.
  QSize minimumSizeHint() const override { return {0, 26}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (readings_.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const int n = static_cast<int>(readings_.size());
    // Each reading gets an equal slot, never wider than kSlot. For 60 readings, a width of 330
    // gives slots of 5.5 and bars of 3.85, while a width of 880 gives slots of 11 and bars of 7.7,
    // with the space left over at the right.
    const double slot = std::min<double>(kSlot, static_cast<double>(width()) / n);
    // The floor of one pixel keeps bars visible when slots get very narrow; below a slot of one
    // pixel, neighbours overlap.
    const double bar = std::max(1.0, slot * 0.7);
    for (int i = 0; i < n; ++i) {
      p.setBrush(readings_[static_cast<std::size_t>(i)].color);
      p.drawRoundedRect(QRectF(i * slot, 0, bar, height()), 1.5, 1.5);
    }
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip && !readings_.empty()) {
      auto* help = static_cast<QHelpEvent*>(e);
      // Must stay the same formula as in paintEvent, or the tip would belong to another bar than
      // the one under the pointer.
      const double slot = std::min<double>(
          kSlot, static_cast<double>(width()) / static_cast<double>(readings_.size()));
      // With slots of 5.5, a pointer at x = 38 gives 6.9 and so index 6. The lower bound keeps a
      // negative position from being cast to an unsigned index; a position past the last slot
      // fails the check below and hides the tip.
      const auto index = static_cast<std::size_t>(std::max(0.0, help->pos().x() / slot));
      if (index < readings_.size())
        QToolTip::showText(help->globalPos(), readings_[index].tip, this);
      else
        QToolTip::hideText();
      return true;
    }
    return QWidget::event(e);
  }

 private:
  static constexpr int kSlot = 11;  // 8 pixels of bar and 3 of gap at most
  std::vector<Reading> readings_;
};

QWidget* memoryFigure(const QString& label, const QString& value, const QString& name) {
  auto box = column();
  box.add(careText(label, LanternwickType::monoLabel()));
  box.space(4);
  box.add(careText(value, LanternwickType::monoValue(), name));
  // A fixed width keeps the figures evenly spaced however long their values are.
  box.widget()->setFixedWidth(180);
  return box.widget();
}

}  // namespace

// Unknown leaves the switch and shares the final return, so a value outside the enumeration also
// reads as unknown.
QString pressureLabel(const AppLocalizations& s, MemoryPressure pressure) {
  switch (pressure) {
    case MemoryPressure::normal:
      return qs(s.memoryNormal());
    case MemoryPressure::elevated:
      return qs(s.memoryElevated());
    case MemoryPressure::critical:
      return qs(s.memoryCritical());
    case MemoryPressure::unknown:
      break;
  }
  return qs(s.memoryUnknown());
}

QColor pressureColor(MemoryPressure pressure) {
  switch (pressure) {
    case MemoryPressure::normal:
      return lwColor(MC::good);
    case MemoryPressure::elevated:
      return lwColor(MC::warning);
    case MemoryPressure::critical:
      return lwColor(MC::bad);
    case MemoryPressure::unknown:
      break;
  }
  return lwColor(MC::textMuted);
}

// Subtracts the smaller from the larger, so formatBytes gets an amount without a sign and the sign
// is put in front. From 300 to 200 the text is a minus sign and 100 bytes; no change counts as
// growth and shows a plus with zero.
QString memoryGrowthText(const AppLocalizations& s, std::int64_t before, std::int64_t now) {
  const bool fell = now < before;
  const std::int64_t change = fell ? before - now : now - before;
  return (fell ? QString(QChar(0x2212)) : QStringLiteral("+")) + formatBytes(change, s);
}

// The order matters: the holder exists before the listener that uses it, and the listener is in
// place before take() acquires the monitor. Nothing is built here, since the holder waits for its
// first show.
MemorySurface::MemorySurface(MemoryMonitor& monitor, bool compact, std::function<void()> review,
                             QWidget* parent)
    : QWidget(parent),
      monitor_(monitor),
      monitorAlive_(monitor.lifetime()),
      compact_(compact),
      review_(std::move(review)) {
  setObjectName(compact ? QStringLiteral("memory-banner") : QStringLiteral("memory-surface"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  holder_ = new RebuildingHolder([this] { return build(); }, this);
  layout->addWidget(holder_);
  listener_ = monitor_.addListener([this] { holder_->rebuild(); });
  // Without a QGuiApplication there are no state changes to follow, and the monitor is held until
  // destruction.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    lifecycle_ = QObject::connect(app, &QGuiApplication::applicationStateChanged, this,
                                  [this](Qt::ApplicationState state) {
                                    // Any state other than active lets go, so the monitor is not
                                    // held for this surface while the user works in another
                                    // application.
                                    if (state == Qt::ApplicationActive) {
                                      take();
                                    } else {
                                      letGo();
                                    }
                                  });
  }
  take();
}

// The monitor may be destroyed first, hence the check before it is touched. The disconnect is
// explicit because Qt's automatic one comes with the QObject base, after this class's members are
// gone.
MemorySurface::~MemorySurface() {
  letGo();
  QObject::disconnect(lifecycle_);
  if (!monitorAlive_.expired()) monitor_.removeListener(listener_);
}

// The flag pairs each acquire with one release. A second active signal in a row must not acquire
// again, as a single letGo() would then leave the monitor held.
void MemorySurface::take() {
  if (holding_) return;
  holding_ = true;
  monitor_.acquire();
}

// May be called repeatedly: going from inactive to hidden calls it twice, and the destructor calls
// it once more. Only the first call after a take() releases.
void MemorySurface::letGo() {
  if (!holding_) return;
  holding_ = false;
  if (!monitorAlive_.expired()) monitor_.release();
}

QWidget* MemorySurface::build() {
  return compact_ ? buildCompact() : buildFull();
}

QWidget* MemorySurface::buildCompact() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto latest = monitor_.latest();
  const MemoryPressure pressure = latest ? latest->pressure : MemoryPressure::unknown;
  // Without a reading the pressure counts as unknown, so the banner stays away then too, and not
  // only at normal pressure.
  if (pressure != MemoryPressure::elevated && pressure != MemoryPressure::critical) {
    // The holder needs a widget from every build, so nothing to show is a widget of no height.
    auto* empty = new QWidget;
    empty->setFixedHeight(0);
    return empty;
  }
  auto line = row();
  line.widget()->setObjectName(QStringLiteral("home-memory-attention"));
  auto* dot = new PressureBar(pressureColor(pressure));
  dot->setFixedSize(16, 16);
  line.add(dot, 0, Qt::AlignVCenter);
  line.space(10);
  line.add(careText(qs(s.memoryTitle()) + QStringLiteral(" · ") + pressureLabel(s, pressure),
                    LanternwickType::body().withColor(pressureColor(pressure))),
           1, Qt::AlignVCenter);
  // An unset callback becomes one that does nothing, so the button gets something callable either
  // way.
  std::function<void()> review = review_ ? review_ : std::function<void()>([] {});
  auto* button = new KitButton(KitButton::Kind::text, qs(s.memoryReview()), QIcon(), review, 32);
  button->setObjectName(QStringLiteral("memory-review"));
  line.add(button);
  return line.widget();
}

// Puts the page together from top to bottom as five rows. Every part must cope with a missing
// reading, because the page can be built before the monitor has one: figures fall back to dashes
// and the pressure to unknown.
QWidget* MemorySurface::buildFull() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto latest = monitor_.latest();
  const auto& baseline = monitor_.baseline();
  const MemoryPressure pressure = latest ? latest->pressure : MemoryPressure::unknown;
  std::vector<SurfaceRow> rows;

  // 1. Heading, pressure, intro and actions.
  auto head = column();
  head.add(careText(qs(s.memoryTitle()), LanternwickType::sectionHeading()));
  head.space(6);
  if (!monitor_.supported()) {
    // Takes the place and object name of the pressure line, so a lookup by that name finds a text
    // in both cases.
    head.add(careText(qs(s.memoryUnsupported()), LanternwickType::body(),
                      QStringLiteral("memory-pressure")));
  } else {
    head.add(careText(pressureLabel(s, pressure),
                      LanternwickType::verdict().withColor(pressureColor(pressure)),
                      QStringLiteral("memory-pressure")));
  }
  if (latest) {
    head.add(
        careText(qs(s.memoryUpdated()) + QStringLiteral(": ") + formatClock(latest->time.toLocal()),
                 LanternwickType::monoMeta(), QStringLiteral("memory-updated")));
  }
  head.space(8);
  head.add(careText(qs(s.memoryIntro()), LanternwickType::body()));
  if (monitor_.supported()) {
    head.space(10);
    auto actions = row();
    // The refresh and baseline callbacks hold the monitor and not this surface, whose content may
    // be rebuilt by the very notification they cause.
    MemoryMonitor* monitor = &monitor_;
    auto* refresh = new KitButton(
        KitButton::Kind::text, qs(s.memoryRefresh()), glyphIcon(KitGlyph::refresh),
        [monitor] { startDetached(monitor->refresh()); }, 36);
    refresh->setObjectName(QStringLiteral("memory-refresh"));
    actions.add(refresh);
    actions.space(12);
    // Stays empty until there is a reading, as there is nothing to take as a baseline before that.
    std::function<void()> mark;
    if (latest) mark = [monitor] { monitor->markBaseline(); };
    auto* baselineButton =
        new KitButton(KitButton::Kind::text, qs(s.memoryBaseline()), QIcon(), mark, 36);
    baselineButton->setObjectName(QStringLiteral("memory-baseline"));
    actions.add(baselineButton);
    actions.space(12);
    QPointer<MemorySurface> self(this);
    auto open = [self, monitor]() -> QCoro::Task<void> {
      const bool opened = co_await monitor->openActivityMonitor();
      if (!opened && self) {
        const auto st = appStrings(self);
        showSnackBar(self, qs(st->memoryOpenFailed()), SnackBarTone::failure);
      }
    };
    auto* monitorButton = new KitButton(
        KitButton::Kind::text, qs(s.memoryActivityMonitor()), QIcon(),
        [open] { startDetached(open()); }, 36);
    monitorButton->setObjectName(QStringLiteral("memory-open-monitor"));
    actions.add(monitorButton);
    actions.stretch();
    head.add(actions.widget());
  }
  rows.push_back({head.widget()});

  // 2. Figures.
  auto figures = row();
  const auto rate = monitor_.swapOutBytesPerSecond();
  figures.add(memoryFigure(qs(s.memoryPhysical()),
                           memoryBytesOrDash(s, latest ? latest->physicalBytes : std::nullopt),
                           QStringLiteral("memory-physical")));
  figures.add(memoryFigure(qs(s.memoryCompressed()),
                           memoryBytesOrDash(s, latest ? latest->compressedBytes : std::nullopt),
                           QStringLiteral("memory-compressed")));
  figures.add(memoryFigure(qs(s.memorySwap()),
                           memoryBytesOrDash(s, latest ? latest->swapBytes : std::nullopt),
                           QStringLiteral("memory-swap")));
  figures.add(memoryFigure(
      qs(s.memorySwapRate()),
      memoryBytesOrDash(s, rate ? std::optional<std::int64_t>(std::llround(*rate)) : std::nullopt),
      QStringLiteral("memory-swap-rate")));
  figures.stretch();
  rows.push_back({figures.widget()});

  // 3. Advice.
  auto advice = column();
  // Elevated and critical share the last text; the heading above tells them apart.
  QString adviceText = pressure == MemoryPressure::normal    ? qs(s.memoryNormalAdvice())
                       : pressure == MemoryPressure::unknown ? qs(s.memoryUnknownAdvice())
                                                             : qs(s.memoryPressureAdvice());
  advice.add(careText(adviceText, LanternwickType::body(), QStringLiteral("memory-advice")));
  // Asked of the monitor separately, since one reading cannot show how long pressure has lasted.
  if (monitor_.sustainedPressure()) {
    advice.space(6);
    advice.add(careText(qs(s.memorySustained()), LanternwickType::body().withColor(MC::warning),
                        QStringLiteral("memory-sustained")));
  }
  // Compares the marked reading with the latest one, each line as before → now. If either side
  // lacks a value, only that side shows a dash.
  if (baseline) {
    advice.space(8);
    advice.add(careText(qs(s.memoryBaselineSet()), LanternwickType::body()));
    const QString now = pressureLabel(s, pressure);
    advice.add(careText(qs(s.memoryBeforeAfter()) + QStringLiteral(": ") +
                            pressureLabel(s, baseline->pressure) + QStringLiteral(" → ") + now,
                        LanternwickType::monoValue(), QStringLiteral("memory-before-after")));
    advice.add(careText(qs(s.memorySwap()) + QStringLiteral(": ") +
                            memoryBytesOrDash(s, baseline->swapBytes) + QStringLiteral(" → ") +
                            memoryBytesOrDash(s, latest ? latest->swapBytes : std::nullopt),
                        LanternwickType::monoValue()));
    advice.add(careText(qs(s.memoryCompressed()) + QStringLiteral(": ") +
                            memoryBytesOrDash(s, baseline->compressedBytes) +
                            QStringLiteral(" → ") +
                            memoryBytesOrDash(s, latest ? latest->compressedBytes : std::nullopt),
                        LanternwickType::monoValue()));
  }
  rows.push_back({advice.widget()});

  // 4. Timeline.
  auto timeline = column();
  timeline.add(careText(qs(s.memoryTimeline()), LanternwickType::panelTitleSmall()));
  timeline.space(8);
  std::vector<PressureTimeline::Reading> readings;
  for (const auto& sample : monitor_.history()) {
    // The tip is put together here, with the time in local time, and then travels with its colour.
    readings.push_back({pressureColor(sample.pressure), formatClock(sample.time.toLocal()) +
                                                            QStringLiteral(": ") +
                                                            pressureLabel(s, sample.pressure)});
  }
  auto* bars = new PressureTimeline(std::move(readings));
  bars->setObjectName(QStringLiteral("memory-timeline"));
  // The bars carry no text, so the last reading's pressure, the one drawn rightmost, becomes the
  // accessible name. The check matters because back() on an empty history is undefined.
  if (!monitor_.history().empty()) {
    bars->setAccessibleName(pressureLabel(s, monitor_.history().back().pressure));
  }
  timeline.add(bars);
  timeline.space(8);
  timeline.add(careText(qs(s.memoryHistoryNote()), LanternwickType::interpretation()));
  rows.push_back({timeline.widget()});

  // 5. Applications.
  auto apps = column();
  apps.add(careText(qs(s.memoryApps()), LanternwickType::panelTitleSmall()));
  apps.space(4);
  apps.add(careText(qs(s.memoryEstimate()), LanternwickType::interpretation()));
  // Covers both having no reading and having one whose process list is not known.
  if (!latest || !latest->processesKnown) {
    apps.add(careText(qs(s.memoryProcessesUnknown()), LanternwickType::body(),
                      QStringLiteral("memory-processes-unknown")));
  }
  if (baseline) apps.add(careText(qs(s.memoryGrowthNote()), LanternwickType::interpretation()));
  if (latest) {
    int index = 0;
    for (const auto& app : latest->apps) {
      auto line = row();
      // Numbered by position in the list, so after a rebuild the same name may belong to another
      // application.
      line.widget()->setObjectName(QStringLiteral("memory-app-%1").arg(index++));
      auto left = column();
      left.add(careText(qs(app.name), LanternwickType::listRow(), {}, 1));
      if (baseline) {
        for (const auto& before : baseline->apps) {
          // Matched by id, not by the displayed name. An application that was not in the baseline
          // gets no growth line, so it does not appear to have grown from zero.
          if (before.id != app.id) continue;
          left.add(careText(qs(s.memoryGrowth()) + QStringLiteral(": ") +
                                memoryGrowthText(s, before.residentBytes, app.residentBytes),
                            LanternwickType::interpretation(),
                            QStringLiteral("memory-app-growth")));
        }
      }
      line.add(left.widget(), 1);
      line.add(careText(formatBytes(app.residentBytes, s), LanternwickType::monoValue()));
      apps.space(6);
      apps.add(line.widget());
    }
  }
  rows.push_back({apps.widget(), true});
  return new SurfaceBody(std::move(rows), false);
}

}  // namespace lanternwick
