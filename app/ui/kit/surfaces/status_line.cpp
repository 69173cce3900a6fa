/*
 * Shows a status as a dot followed by one line of text. StatusLine places a StatusDot child at its
 * left edge and paints the text itself. The helper statusRuns builds the styled text for
 * measuring, painting and the accessible name alike, so a change to the wording or styles belongs
 * there. The dot's fixed size depends on its glow and must be set again when the glow changes.
 */
#include "app/ui/kit/surfaces/status_line.h"

#include "app/ui/kit/text_painting.h"

#include <QPainter>

#include <cmath>

namespace lanternwick {

namespace {

const QString kMetaSeparator = QStringLiteral("  \u00B7  ");

std::vector<TextRun> statusRuns(SurfaceStatus status, const QString& label,
                                const QStringList& meta) {
  std::vector<TextRun> runs{
      {label.toUpper(), LanternwickType::monoLabelWide().withColor(surfaceStatusColor(status))}};
  const TextStyle metaStyle = LanternwickType::monoMeta().withColor(LanternwickColors::textFaint);
  // The separator is part of the meta run and takes its style. Label "Ok" with meta "a" reads "OK
  // ·  A"; without meta texts no separator appears.
  for (const QString& text : meta) runs.push_back({kMetaSeparator + text.toUpper(), metaStyle});
  return runs;
}

}  // namespace

QColor surfaceStatusColor(SurfaceStatus status) {
  switch (status) {
    case SurfaceStatus::needsAttention:
      return lwColor(LanternwickColors::warning);
    case SurfaceStatus::allClear:
      return lwColor(LanternwickColors::good);
    case SurfaceStatus::notMeasured:
      break;
  }
  return lwColor(LanternwickColors::slate);
}

StatusDot::StatusDot(QColor color, bool filled, int size, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), filled_(filled), size_(std::max(1, size)) {
  // The glow is still on here, so a dot of size 8 starts as a 16-pixel square.
  setFixedSize(sizeHint());
}

StatusDot* StatusDot::bare(QColor color, int size, QWidget* parent) {
  auto* dot = new StatusDot(std::move(color), true, size, parent);
  dot->glow_ = false;
  // The constructor fixed the size with room for the glow, so it is fixed again once the glow is
  // off: size 8 goes from 16 pixels to 8.
  dot->setFixedSize(dot->sizeHint());
  return dot;
}

QSize StatusDot::sizeHint() const {
  const int spread = glow_ ? kGlowSpread : 0;
  return {size_ + 2 * spread, size_ + 2 * spread};
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Taken from a QRectF because the centre of an integer QRect is rounded: for 16 pixels it would
  // be 7 and not 8.
  const QPointF centre = QRectF(rect()).center();
  const double radius = size_ / 2.0;
  if (filled_) {
    painter.setPen(Qt::NoPen);
    if (glow_) {
      painter.setBrush(lwTint(color_, 0.18));
      painter.drawEllipse(centre, radius + kGlowSpread, radius + kGlowSpread);
    }
    painter.setBrush(color_);
    painter.drawEllipse(centre, radius, radius);
  } else {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color_, 1.5));
    // Half the pen lies outside the path, so the radius is reduced by 0.75 and the ring's outer
    // edge matches that of a filled dot.
    painter.drawEllipse(centre, radius - 0.75, radius - 0.75);
  }
}

StatusLine::StatusLine(SurfaceStatus status, QString label, QStringList meta, QWidget* parent)
    : QWidget(parent),
      status_(status),
      label_(std::move(label)),
      meta_(std::move(meta)),
      dot_(new StatusDot(surfaceStatusColor(status), status != SurfaceStatus::notMeasured, 8,
                         this)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(shownText());
}

QString StatusLine::shownText() const {
  QString text;
  for (const TextRun& run : statusRuns(status_, label_, meta_)) text += run.text;
  return text;
}

// For the dot of 8 this is 4 + 8 + 12 = 24. A hollow dot keeps the glow's room as well, so texts
// line up whatever the status.
double StatusLine::textLeft() const {
  // The dot keeps its glow inside the line, so its circle starts after the glow's spread.
  return StatusDot::kGlowSpread + dot_->diameter() + 12;
}

QSize StatusLine::sizeHint() const {
  const std::vector<TextRun> runs = statusRuns(status_, label_, meta_);
  // The line is never lower than the dot with its glow, so the dot is not cut when the text is
  // small.
  const int height =
      std::max(static_cast<int>(std::ceil(runsLineBox(runs).height())), dot_->sizeHint().height());
  return {static_cast<int>(std::ceil(textLeft() + runsWidth(runs))) + 1, height};
}

QSize StatusLine::minimumSizeHint() const {
  return {static_cast<int>(textLeft()) + 24, sizeHint().height()};
}

void StatusLine::resizeEvent(QResizeEvent*) {
  // The dot is outside any layout, so it is centred by hand whenever the line's size changes.
  dot_->move(0, (height() - dot_->height()) / 2);
}

void StatusLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const std::vector<TextRun> runs = statusRuns(status_, label_, meta_);
  const LineBox box = runsLineBox(runs);
  const double top = (height() - box.height()) / 2;
  drawRuns(painter, runs, textLeft(), top + box.ascent, width() - textLeft());
}

}  // namespace lanternwick
