/*
 * Shows live ping results in two widgets fed by a LivePingSource: a compact strip with a trend
 * line and a target menu, and a small overlay panel with latency, jitter and loss. Both follow the
 * same lifecycle: acquire the source under an owner name, start from its latest sample, listen for
 * new ones, then remove the listener and release in the destructor. The strip keeps a bounded
 * history tied to one target and derives colour, text and width from it. The overlay keeps just
 * the newest sample and grades its figures by thresholds. Either widget also works with a null
 * source, which simply brings it no samples.
 */
#include "app/ui/shell/live_ping.h"
#include "app/l10n/number_text.h"

#include "app/core/rounding.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/charts/sparkline.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/text_painting.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// Each name has to be the same in its widget's acquire and release, and the two widgets use
// different names so that their holds stay separate.
constexpr const char* kStripOwner = "live-ping-strip";
constexpr const char* kOverlayOwner = "network-overlay";
constexpr int kPadLeft = 10;
constexpr int kPadTop = 6;
constexpr int kPadRight = 12;
constexpr int kPadBottom = 6;
// sizeHint reserves this width and paintEvent draws with it, so the two stay in step.
constexpr int kSparkWidth = 132;

// Targets other than these two are shown exactly as given.
QString targetLabel(const std::string& target) {
  if (target == "8.8.8.8") return QStringLiteral("Google \u00B7 8.8.8.8");
  if (target == "1.1.1.1") return QStringLiteral("Cloudflare \u00B7 1.1.1.1");
  return qs(target);
}

TextStyle labelStyle(const QColor& color) {
  return LanternwickType::monoLabel().withColor(color).withLetterSpacing(0.8);
}
// Used both for measuring in sizeHint and for drawing in paintEvent; styling the value in one
// place alone would make the reserved width wrong.
TextStyle valueStyle() {
  return LanternwickType::monoValue().withSize(13).withWeight(600);
}
TextStyle unitStyle() {
  return LanternwickType::monoMeta().withColor(C::textFaint);
}

}  // namespace

// The target argument counts only without a source; otherwise the source's own target replaces it.
// The source is held as a raw pointer and used again in the destructor, so it must outlive the
// strip.
LivePingStrip::LivePingStrip(LivePingSource* source, std::string target,
                             std::function<void(std::string)> setTarget, bool loaded,
                             QWidget* parent)
    : QAbstractButton(parent),
      source_(source),
      target_(std::move(target)),
      setTarget_(std::move(setTarget)),
      loaded_(loaded) {
  setObjectName(QStringLiteral("live-ping-strip"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  if (source_) {
    source_->acquire(kStripOwner);
    target_ = source_->target();
    if (const auto latest = source_->latest()) addSample(*latest);
    // The guarded pointer turns a callback that arrives after the strip is gone into a no-op.
    QPointer<LivePingStrip> self(this);
    listenerId_ = source_->addSampleListener([self](const PingSample& sample) {
      if (self) self->addSample(sample);
    });
  }
  // Marks the history as belonging to the current target even when no first sample came, so the
  // next syncTarget does not mistake the initial state for a change.
  samplesTarget_ = target_;
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
  // addSample already does this for a first sample; this call covers a strip that starts without
  // one.
  refreshAccessibility();
}

LivePingStrip::~LivePingStrip() {
  if (source_) {
    // The listener goes first, so the strip is no longer registered when it gives up its hold on
    // the source.
    source_->removeSampleListener(listenerId_);
    source_->release(kStripOwner);
  }
}

void LivePingStrip::setLoaded(bool loaded) {
  if (loaded_ == loaded) return;
  loaded_ = loaded;
  // The label changes with the flag, and so does the strip's width.
  updateGeometry();
  update();
}

// A target change is noticed here and not announced, so this runs before samples are added, before
// the menu is shown and after a choice. It only updates state; repainting is left to the callers.
void LivePingStrip::syncTarget() {
  if (source_) target_ = source_->target();
  // Samples belong to the target they were collected for.
  if (target_ != samplesTarget_) {
    samples_.clear();
    lost_ = false;
    samplesTarget_ = target_;
  }
}

void LivePingStrip::addSample(const PingSample& sample) {
  // Must come before the sample is stored: after a target change the old history is dropped first,
  // and the new sample starts a fresh trend line.
  syncTarget();
  // A lost ping keeps the trend line as it was but is shown as lost until an answer comes back:
  // during an outage the pill must not go on showing the last good round trip.
  lost_ = !sample.success || sample.latencyMs <= 0;
  // A reply marked successful but with a latency of 0 or less counts as lost too, so stored values
  // are always above zero.
  if (!lost_) {
    samples_.push_back(sample.latencyMs);
    while (samples_.size() > kMaxSamples) samples_.pop_front();
  }
  refreshAccessibility();
  updateGeometry();
  update();
}

// The order sets the priority: the loaded state hides even a lost ping's colour, and lost comes
// before the history, which still holds the last good value. Both 40 and 80 give caution. The
// unrounded value decides, so 39.6 is displayed as 40 but still coloured good.
QColor LivePingStrip::stripColor() const {
  if (loaded_) return lwColor(C::accent);
  if (lost_) return lwColor(C::bad);
  if (samples_.empty()) return lwColor(C::textFaint);
  const double newest = samples_.back();
  if (newest < 40) return lwColor(C::good);
  if (newest <= 80) return lwColor(C::caution);
  return lwColor(C::warning);
}

QString LivePingStrip::labelText() const {
  const auto strings = appStrings(this);
  return qs(loaded_ ? strings->deskLivePingLoadedLabel() : strings->deskLivePingLabel());
}

// Lost is tested first because samples_ keeps its older values during an outage. The dash stands
// for a target that has no answer yet.
QString LivePingStrip::valueText() const {
  if (lost_) return qs(appStrings(this)->vizPingFail());
  if (samples_.empty()) return emDash();
  return QString::number(roundHalfAwayFromZero(samples_.back()));
}

// The failure text and the dash are not figures, so neither gets a unit.
bool LivePingStrip::showsUnit() const {
  return !lost_ && !samples_.empty();
}

void LivePingStrip::chooseTarget(const std::string& target) {
  // The callback runs first so that syncTarget can read the result back from the source. The menu
  // choice is not written to target_ directly, so the strip shows what the source reports.
  if (setTarget_) setTarget_(target);
  syncTarget();
  update();
}

void LivePingStrip::refreshAccessibility() {
  const auto strings = appStrings(this);
  if (lost_) {
    setAccessibleName(qs(strings->deskLivePingLabel()) + QStringLiteral(" \u00B7 ") +
                      qs(strings->vizPingFail()));
  } else if (samples_.empty()) {
    setAccessibleName(qs(strings->deskLivePingTarget()));
  } else {
    setAccessibleName(qs(strings->deskLivePingSemantics(roundHalfAwayFromZero(samples_.back()))));
  }
  setToolTip(qs(strings->deskLivePingTarget()) + QStringLiteral(" \u00B7 ") + qs(target_));
}

void LivePingStrip::openMenu() {
  // Picks up a target changed elsewhere, so that the check mark sits on the current one.
  syncTarget();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("live-ping-menu"));
  // A new menu is built for every click; without this, closed menus would pile up as children of
  // the strip until it is destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto* group = new QActionGroup(menu);
  for (const char* target : kPingTargets) {
    QAction* action = menu->addAction(targetLabel(target));
    action->setCheckable(true);
    action->setChecked(target_ == target);
    action->setData(QString::fromLatin1(target));
    group->addAction(action);
    const std::string chosen = target;
    QObject::connect(action, &QAction::triggered, this, [this, chosen] { chooseTarget(chosen); });
  }
  menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

// Adds up the same pieces, gaps and paddings that paintEvent lays out, so a change in one needs
// the same change in the other. Besides the texts, the fixed parts come to 10 + 8 + 4 + 14 + 12 =
// 48, plus 140 once there is a trend line. The height is 22 + 6 + 6 = 34.
QSize LivePingStrip::sizeHint() const {
  double width = kPadLeft + textWidth(labelText(), labelStyle(stripColor()));
  if (!samples_.empty()) width += 8 + kSparkWidth;
  // The floor of 18 reserves the same room for all very short values, so the strip does not resize
  // between them.
  width += 8 + std::max(textWidth(valueText(), valueStyle()), 18.0);
  if (showsUnit()) {
    width += textWidth(QStringLiteral(" ") + qs(appStrings(this)->unitMilliseconds()), unitStyle());
  }
  width += 4 + 14 + kPadRight;
  return {static_cast<int>(std::ceil(width)), 22 + kPadTop + kPadBottom};
}

// Draws from left to right with x as a running cursor: label, trend line, value with unit, then
// the menu arrow. Each piece is centred on midY.
void LivePingStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.fillPath(frame, lwColor(C::surface));
  painter.setPen(QPen(hasFocus() ? lwColor(C::accent) : lwColor(C::border), 1));
  painter.drawPath(frame);
  if (underMouse()) painter.fillPath(frame, lwTint(C::textPrimary, 0.03));

  const QColor color = stripColor();
  const double midY = height() / 2.0;
  double x = kPadLeft;
  const TextStyle label = labelStyle(color);
  const LineBox labelBox = lineBox(label);
  x += drawTextLine(painter, labelText(), label, QPointF(x, midY - labelBox.height() / 2));
  if (!samples_.empty()) {
    x += 8;
    Sparkline::Data data;
    data.values.assign(samples_.begin(), samples_.end());
    data.color = color;
    data.width = kSparkWidth;
    data.strokeWidth = 1.4;
    data.opacity = 1.0;
    // The trend line is drawn from the origin, so the painter is moved to its place and restored
    // for the pieces that follow.
    painter.save();
    painter.translate(x, midY - Sparkline::kHeight / 2.0);
    Sparkline::paint(painter, data, QSizeF(kSparkWidth, Sparkline::kHeight));
    painter.restore();
    x += kSparkWidth;
  }
  x += 8;
  // The value takes the strip's colour only when lost; otherwise the label and the trend line
  // alone carry it.
  const TextStyle value = lost_ ? valueStyle().withColor(color) : valueStyle();
  const LineBox valueBox = lineBox(value);
  // Value and unit have different sizes, so both are set on the baseline of the centred value
  // rather than centred one by one.
  const double baseline = midY - valueBox.height() / 2 + valueBox.ascent;
  std::vector<TextRun> runs{{valueText(), value}};
  if (showsUnit())
    runs.push_back({QStringLiteral(" ") + qs(appStrings(this)->unitMilliseconds()), unitStyle()});
  drawRuns(painter, runs, x, baseline, width() - x);
  x += runsWidth(runs) + 4;
  paintShellGlyph(painter, ShellGlyph::dropDown, QRectF(x, midY - 7, 14, 14),
                  lwColor(C::textFaint));
}

OverlayColors overlayColors(const std::optional<PingSample>& sample) {
  // Material red, orange, yellow and green: 500 shades for the dot, A200 for the values.
  const QColor red500(0xF4, 0x43, 0x36), orange500(0xFF, 0x98, 0x00), yellow500(0xFF, 0xEB, 0x3B),
      green500(0x4C, 0xAF, 0x50);
  const QColor redA(0xFF, 0x52, 0x52), orangeA(0xFF, 0xAB, 0x40), yellowA(0xFF, 0xFF, 0x00),
      greenA(0x69, 0xF0, 0xAE);
  // Upper bounds are exclusive: with 30, 80 and 150, a latency of 29.9 gives 0, 30 gives 1, 80
  // gives 2 and 150 gives 3. The result indexes the arrays below, which run from best to worst.
  auto bucket = [](double value, double a, double b, double c) {
    if (value < a) return 0;
    if (value < b) return 1;
    if (value < c) return 2;
    return 3;
  };
  const QColor dots[] = {green500, yellow500, orange500, red500};
  const QColor values[] = {greenA, yellowA, orangeA, redA};
  OverlayColors colors;
  // No sample and a failed sample both turn the dot and latency red. They differ below: without a
  // sample jitter and loss get the best colour, while a failed one still has both graded.
  if (!sample || !sample->success) {
    colors.dot = red500;
    colors.latency = red500;
  } else {
    const int b = bucket(sample->latencyMs, 30, 80, 150);
    colors.dot = dots[b];
    colors.latency = values[b];
  }
  if (!sample) {
    colors.jitter = values[0];
    colors.loss = values[0];
    return colors;
  }
  colors.jitter = values[bucket(sample->jitterMs, 5, 15, 30)];
  const double loss = sample->lossPercent;
  // Not done with bucket, whose exclusive bounds could not give exactly 0 a class of its own. Here
  // 0 is green, 0.5 yellow, 1 orange and 3 red.
  colors.loss = values[loss <= 0 ? 0 : loss < 1 ? 1 : loss < 3 ? 2 : 3];
  return colors;
}

NetworkOverlayPanel::NetworkOverlayPanel(LivePingSource* source, std::function<void()> close,
                                         QWidget* parent)
    : QWidget(parent), source_(source), close_(std::move(close)) {
  setObjectName(QStringLiteral("network-overlay"));
  setFixedSize(240 + 16, 64 + 16);  // room for the soft shadow
  if (source_) {
    source_->acquire(kOverlayOwner);
    sample_ = source_->latest();
    QPointer<NetworkOverlayPanel> self(this);
    listenerId_ = source_->addSampleListener([self](const PingSample& sample) {
      if (self) self->showSample(sample);
    });
  }
  const auto strings = appStrings(parent ? parent : this);
  auto* closeButton =
      new GlyphButton(ShellGlyph::close, 16, lwColor(C::textFaint), lwColor(C::border),
                      qs(strings->vizCloseOverlayTooltip()), this);
  closeButton->setObjectName(QStringLiteral("network-overlay-close"));
  // The 8 at the front is the shadow margin. The button's right edge lands at x = 240, which is 8
  // inside the panel's right edge at 248.
  closeButton->move(8 + 240 - 8 - closeButton->width(), 8 + (64 - closeButton->height()) / 2);
  // The panel neither hides nor deletes itself; closing is left entirely to the callback, and an
  // empty one makes the button do nothing.
  QObject::connect(closeButton, &QAbstractButton::clicked, this, [this] {
    if (close_) close_();
  });
}

NetworkOverlayPanel::~NetworkOverlayPanel() {
  if (source_) {
    source_->removeSampleListener(listenerId_);
    source_->release(kOverlayOwner);
  }
}

// An empty optional is valid and brings back the "--" placeholders. The widget has a fixed size,
// so a repaint is enough.
void NetworkOverlayPanel::showSample(const std::optional<PingSample>& sample) {
  sample_ = sample;
  update();
}

// Returns exactly three texts in the order latency, jitter, loss, which paintEvent matches by
// index with its labels and colours. A failed sample replaces the latency alone; jitter and loss
// keep their figures.
QStringList NetworkOverlayPanel::valueTexts() const {
  const auto strings = appStrings(this);
  if (!sample_) return {QStringLiteral("--"), QStringLiteral("--"), QStringLiteral("--")};
  // Compact: the figure and the catalogue's unit without a blank ("12ms", "12мс").
  const QString unit = qs(strings->unitMilliseconds());
  const QString latency = sample_->success ? QString::number(std::lround(sample_->latencyMs)) + unit
                                           : qs(strings->vizPingFail());
  return {latency,
          QStringLiteral("\u00B1") + QString::number(std::lround(sample_->jitterMs)) + unit,
          localePercent(sample_->lossPercent, 1)};
}

void NetworkOverlayPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF panel(8, 8, 240, 64);
  // Four translucent layers, largest first, overlap more and more towards the panel and so imitate
  // a blur. They are shifted down by 2: the largest reaches y = 72 + 6 = 78, still inside the
  // 80-high widget.
  for (int i = 4; i >= 1; --i) {
    QPainterPath shadow;
    shadow.addRoundedRect(panel.adjusted(-i, -i + 2, i, i + 2), 12 + i, 12 + i);
    painter.fillPath(shadow, QColor(0, 0, 0, 14));
  }
  QPainterPath box;
  box.addRoundedRect(panel, 12, 12);
  // The leading DD is the alpha, so the panel lets a little of what lies behind it show through.
  painter.fillPath(box, QColor::fromRgba(0xDD1A1A2E));

  const OverlayColors colors = overlayColors(sample_);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colors.dot);
  painter.drawEllipse(QPointF(panel.left() + 18, panel.center().y()), 5, 5);

  const auto strings = appStrings(this);
  const QStringList values = valueTexts();
  const QStringList labels = {qs(strings->vizPingLabel()), qs(strings->vizJitterLabel()),
                              qs(strings->vizLossLabel())};
  const QColor valueColors[] = {colors.latency, colors.jitter, colors.loss};
  TextStyle value;
  value.family = QStringLiteral("Consolas");
  value.size = 15;
  value.weight = 700;
  const TextStyle label = LanternwickType::monoLabel();
  const double columnWidth = 54;
  for (int i = 0; i < 3; ++i) {
    // Columns start at x = 8 + 34 = 42, clear of the dot, which ends at 31. Their centres are 69,
    // 123 and 177, and the last column ends at 204.
    const double cx = panel.left() + 34 + columnWidth * i + columnWidth / 2;
    QFont font = value.font();
    // The families are tried in order, so the figures stay monospaced where Consolas is not
    // installed.
    font.setFamilies(
        {QStringLiteral("Consolas"), QStringLiteral("Courier New"), LanternwickType::monoFamily()});
    font.setStyleHint(QFont::Monospace);
    painter.setFont(font);
    painter.setPen(valueColors[i]);
    painter.drawText(QRectF(cx - columnWidth / 2, panel.top() + 12, columnWidth, 22),
                     Qt::AlignCenter, values[i]);
    // drawTextLine takes a left edge, so centring a label under its value needs the measured
    // width.
    const double w = textWidth(labels[i], label);
    drawTextLine(painter, labels[i], label, QPointF(cx - w / 2, panel.top() + 38), columnWidth);
  }
}

}  // namespace lanternwick
