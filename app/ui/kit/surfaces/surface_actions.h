#pragma once

#include "app/ui/kit/lanternwick_tokens.h"

#include <QAbstractButton>
#include <QIcon>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lanternwick {

class InkRipple;
class StyledText;

// A kit button: an optional icon at 18 and 9 pixels, then the label on one line, scaled down to
// fit when too wide; state layers for hover, press and keyboard focus. Disabled exactly when no
// callback is given.
class KitButton : public QAbstractButton {
 public:
  enum class Kind { filled, outlined, text };

  KitButton(Kind kind, const QString& label, const QIcon& icon, std::function<void()> onPressed,
            int height, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  void setMuted(bool muted);
  bool muted() const { return muted_; }
  // Dense outlined buttons: padding 12 horizontal and none vertical, no minimum size, label 13.
  void setDense(bool dense);
  bool dense() const { return dense_; }
  // The filled button's glow (the primary action's accent glow) instead of the theme shadow.
  void setGlow(bool glow);
  // An action that destroys something for good: drawn in the theme's error colours (filled:
  // error fill with its on-error label; otherwise an error label and outline).
  void setDestructive(bool destructive);
  bool destructive() const { return destructive_; }

  TextStyle labelStyle() const;
  QColor foreground() const;
  QMargins padding() const;
  // Scale of the label: 1, or less when the label does not fit the button's width.
  double labelScale() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  double contentWidth(double scale) const;
  void updateEffect();

  Kind kind_;
  std::function<void()> onPressed_;
  int height_;
  bool muted_ = false;
  bool dense_ = false;
  bool glow_ = false;
  bool destructive_ = false;
  InkRipple* ripple_;
};

// The emphasised action: a filled button (height 44) with the accent glow under it when enabled
// and a `border` outline when disabled; an optional hint after 12 pixels (`monoLabelWide`,
// `textDisabled`). Button and hint share the line and both may shrink.
class PrimaryAction : public QWidget {
 public:
  PrimaryAction(const QString& label, const QIcon& icon = {}, std::function<void()> onPressed = {},
                int height = 44, std::optional<QString> hint = std::nullopt,
                QWidget* parent = nullptr);

  KitButton* button() const { return button_; }
  StyledText* hintText() const { return hint_; }

 private:
  KitButton* button_;
  StyledText* hint_ = nullptr;
};

// An outlined action (`borderStrong`, `textSecondary`; muted: `border`, `textBody`).
class SecondaryAction : public KitButton {
 public:
  SecondaryAction(const QString& label, const QIcon& icon = {},
                  std::function<void()> onPressed = {}, int height = 44, bool muted = false,
                  bool dense = false, QWidget* parent = nullptr);
};

// A full-width outlined row (at least 38 high) with an optional leading icon, the label and an
// optional detail line, and a trailing icon (a chevron when only a callback is given).
class InlineRowAction : public QAbstractButton {
 public:
  InlineRowAction(const QString& label, const QIcon& leadingIcon = {},
                  const QIcon& trailingIcon = {}, std::optional<QString> detail = std::nullopt,
                  std::function<void()> onTap = {}, QWidget* parent = nullptr);

  bool hasTrailing() const { return !trailing_.isNull(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int textLeft() const;
  int textRight(int width) const;

  QIcon leading_;
  QIcon trailing_;
  StyledText* label_;
  StyledText* detail_ = nullptr;
  std::function<void()> onTap_;
  InkRipple* ripple_;
};

// A setting with its consequence: title and consequence sentence at the left, a switch at the
// right. Tapping the row asks for the opposite value; the element keeps no value of its own.
// Disabled exactly when no callback is given.
class ToggleWithConsequence : public QAbstractButton {
 public:
  ToggleWithConsequence(const QString& title, const QString& consequence, bool value,
                        std::function<void(bool)> onChanged = {}, bool compact = false,
                        QWidget* parent = nullptr);

  bool value() const { return value_; }
  // Shows another value (animated over 140 ms).
  void setValue(bool value);
  QSize trackSize() const;
  int knobDiameter() const;
  QColor trackColor() const;
  QColor knobColor() const;
  QColor titleColor() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int textWidthFor(int width) const;

  QString title_;
  QString consequence_;
  bool value_;
  std::function<void(bool)> onChanged_;
  bool compact_;
  double knob_;  // 0 off, 1 on; animated
  InkRipple* ripple_;
};

}  // namespace lanternwick
