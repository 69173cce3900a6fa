#pragma once

#include "app/ui/kit/styled_text.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace lanternwick {

// A part of a body text to highlight.
struct BodyValue {
  QString text{};
  std::optional<QColor> color{};  // `textPrimary` when absent
  bool mono = true;
};

// A body text whose values are highlighted in "IBM Plex Mono" one pixel smaller than the text.
// Values are found in list order, each at or after the end of the previous one, so they must be
// listed in the order they occur; a value not found there is shown plainly.
class RichBody : public StyledText {
 public:
  struct Segment {
    QString text{};
    bool highlighted = false;
    std::optional<QColor> color{};
    bool mono = false;
    friend bool operator==(const Segment&, const Segment&) = default;
  };

  static std::vector<Segment> segments(const QString& text, const std::vector<BodyValue>& values);

  RichBody(QString text, std::vector<BodyValue> values = {},
           std::optional<TextStyle> style = std::nullopt, QWidget* parent = nullptr);

  const std::vector<Segment>& shownSegments() const { return segments_; }

 private:
  std::vector<Segment> segments_;
};

// What to do: a 2-pixel bar at the left (`accent`, or `borderStrong` when muted), the label
// upper-cased (`monoLabelWide` at 10 with spacing 1.1, `accent` or `textMuted`), then the text
// (`bodyPanel` in `textSecondary`, line height 1.55).
class WhatToDoCallout : public QWidget {
 public:
  WhatToDoCallout(bool muted, const QString& label, const QString& text, QWidget* parent = nullptr);

  bool muted() const { return muted_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool muted_;
};

// A numbered step: the number as two digits (01, 02, …) in a 22-pixel column, then the text.
class NumberedStep : public QWidget {
 public:
  static QString numberText(int number);

  NumberedStep(int number, const QString& text, QWidget* parent = nullptr);
};

}  // namespace lanternwick
