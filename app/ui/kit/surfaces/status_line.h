#pragma once

#include "app/ui/kit/lanternwick_tokens.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace lanternwick {

enum class SurfaceStatus { needsAttention, allClear, notMeasured };

// needsAttention `warning`, allClear `good`, notMeasured `slate`.
QColor surfaceStatusColor(SurfaceStatus status);

// A round status dot. Filled: the colour with a glow of it at alpha 0.18 spreading 4 pixels.
// Hollow: a 1.5-pixel ring, no glow. The widget keeps room for the glow around the dot; a bare
// dot (`bare`) has no glow and is exactly its diameter, for rows and legends whose text sits
// close beside it.
class StatusDot : public QWidget {
 public:
  static constexpr int kGlowSpread = 4;

  StatusDot(QColor color, bool filled, int size, QWidget* parent = nullptr);
  // A filled dot without a glow, `size` pixels square.
  static StatusDot* bare(QColor color, int size, QWidget* parent = nullptr);

  const QColor& color() const { return color_; }
  bool filled() const { return filled_; }
  bool glows() const { return glow_; }
  int diameter() const { return size_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  bool filled_;
  int size_;
  bool glow_ = true;
};

// A status: an 8-pixel dot in the status colour (hollow when not measured), 12 pixels, then one
// line cut with "…": the label upper-cased (`monoLabelWide`, status colour) and each meta text
// upper-cased after "  ·  " (`monoMeta`, `textFaint`).
class StatusLine : public QWidget {
 public:
  StatusLine(SurfaceStatus status, QString label, QStringList meta = {}, QWidget* parent = nullptr);

  SurfaceStatus status() const { return status_; }
  StatusDot* dot() const { return dot_; }
  // The line as shown, before any cut.
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double textLeft() const;

  SurfaceStatus status_;
  QString label_;
  QStringList meta_;
  StatusDot* dot_;
};

}  // namespace lanternwick
