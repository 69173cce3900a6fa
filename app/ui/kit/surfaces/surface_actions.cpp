/*
 * Draws and runs the kit's buttons, tappable rows and toggles on top of QAbstractButton. Qt
 * handles clicks and keys, while these classes paint everything and pass a click to a stored
 * callback. A KitButton or toggle without a callback is disabled; an InlineRowAction without one
 * stays enabled but ignores presses and focus. PrimaryAction wraps a glowing KitButton, and
 * SecondaryAction is an outlined one. Measuring and painting share helpers such as labelStyle,
 * padding and textLeft, so a change to spacing or fonts should go through them.
 */
#include "app/ui/kit/surfaces/surface_actions.h"

#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/ink_ripple.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/text_painting.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace lanternwick {

namespace {

constexpr int kIconSize = 18;
constexpr int kIconGap = 9;

// Material state layers over a pressed, focused or hovered element.
double stateLayer(const QAbstractButton& button) {
  // The first match wins and layers do not add up: a pressed button that also has the focus gets
  // 0.10 once.
  if (!button.isEnabled()) return 0;
  if (button.isDown()) return 0.10;
  if (button.hasFocus() && button.focusPolicy() != Qt::NoFocus) return 0.10;
  if (button.underMouse()) return 0.08;
  return 0;
}

QPainterPath roundedBox(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

}  // namespace

// KitButton

KitButton::KitButton(Kind kind, const QString& label, const QIcon& icon,
                     std::function<void()> onPressed, int height, QWidget* parent)
    : QAbstractButton(parent),
      kind_(kind),
      onPressed_(std::move(onPressed)),
      height_(std::max(1, height)),
      ripple_(new InkRipple(this)) {
  setText(label);
  setIcon(icon);
  setAccessibleName(label);
  // Tests the member, since the parameter has been moved from by now.
  setEnabled(static_cast<bool>(onPressed_));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFixedHeight(height_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The check matters when someone calls setEnabled(true) on a button made without a callback;
    // calling an empty std::function would throw.
    if (onPressed_) onPressed_();
  });
  // The shadow depends on isDown(), so it is worked out again on press and on release.
  connect(this, &QAbstractButton::pressed, this, [this] { updateEffect(); });
  connect(this, &QAbstractButton::released, this, [this] { updateEffect(); });
  updateEffect();
}

void KitButton::setMuted(bool muted) {
  muted_ = muted;
  update();
}

void KitButton::setDense(bool dense) {
  dense_ = dense;
  // Dense changes the padding, the font and the minimum width of an outlined button, so the layout
  // must ask for its size again.
  updateGeometry();
  update();
}

void KitButton::setGlow(bool glow) {
  glow_ = glow;
  updateEffect();
}

TextStyle KitButton::labelStyle() const {
  const ThemeData& theme = AppTheme::shared();
  TextStyle style;
  switch (kind_) {
    case Kind::filled:
      style = theme.filledButton.label;
      break;
    case Kind::outlined:
      style = dense_ ? theme.outlinedButton.label.withSize(13).withWeight(400)
                     : theme.outlinedButton.label;
      break;
    case Kind::text:
      style = LanternwickType::sans(lwColor(LanternwickColors::accent), 14, 500);
      break;
  }
  // The colour is replaced last, so whatever colour the theme's label style carries has no effect
  // here.
  return style.withColor(foreground());
}

void KitButton::setDestructive(bool destructive) {
  destructive_ = destructive;
  update();
}

QColor KitButton::foreground() const {
  const ThemeData& theme = AppTheme::shared();
  // Destructive comes before the kind and before muted. Once disabled, the button falls through to
  // the usual disabled colours, so it no longer looks like a dangerous action.
  if (destructive_ && isEnabled()) {
    return kind_ == Kind::filled ? theme.colorScheme.onError : theme.colorScheme.error;
  }
  switch (kind_) {
    case Kind::filled:
      return isEnabled() ? theme.filledButton.foreground : theme.filledButton.disabledForeground;
    case Kind::outlined:
      if (!isEnabled()) return lwColor(LanternwickColors::textDisabled);
      return muted_ ? lwColor(LanternwickColors::textBody) : theme.outlinedButton.foreground;
    case Kind::text:
      break;
  }
  return isEnabled() ? lwColor(LanternwickColors::accent)
                     : lwColor(LanternwickColors::textDisabled);
}

QMargins KitButton::padding() const {
  const ThemeData& theme = AppTheme::shared();
  switch (kind_) {
    case Kind::filled:
      return theme.filledButton.padding;
    case Kind::outlined:
      return dense_ ? QMargins(12, 0, 12, 0) : theme.outlinedButton.padding;
    case Kind::text:
      break;
  }
  // A text button has no padding, so its label starts at the widget's edge.
  return {};
}

double KitButton::contentWidth(double scale) const {
  // The scale shrinks the label alone; the icon and its gap keep their size, as they do in
  // paintEvent.
  double width = textWidth(text(), labelStyle()) * scale;
  if (!icon().isNull()) width += kIconSize + kIconGap;
  return width;
}

// Shrinks a label that is too wide instead of cutting it. At width 120 with 12 pixels of padding
// on both sides and an icon, 120 - 24 - 27 = 69 pixels are left, so a 92-pixel label is drawn at
// 0.75.
double KitButton::labelScale() const {
  const QMargins pad = padding();
  const double room =
      width() - pad.left() - pad.right() - (icon().isNull() ? 0 : kIconSize + kIconGap);
  const double label = textWidth(text(), labelStyle());
  // An empty label returns here, which also keeps the division below from dividing by zero.
  if (label <= 0 || label <= room) return 1.0;
  // Padding and icon can take more than the width; the negative room then gives a scale of 0, not
  // a mirrored label.
  return std::max(0.0, room / label);
}

QSize KitButton::sizeHint() const {
  const QMargins pad = padding();
  int width = static_cast<int>(std::ceil(contentWidth(1.0))) + pad.left() + pad.right();
  // Outlined buttons share the filled button's minimum width, so the two match side by side. Text
  // and dense buttons stay as narrow as their content.
  if (kind_ != Kind::text && !dense_)
    width = std::max(width, AppTheme::shared().filledButton.minimumSize.width());
  return {width, height_};
}

QSize KitButton::minimumSizeHint() const {
  const QMargins pad = padding();
  const int iconPart = icon().isNull() ? 0 : kIconSize + kIconGap;
  // Asks for 24 pixels of label at the least, since labelScale can shrink the rest; a button whose
  // full size is smaller asks for just that.
  return {std::min(sizeHint().width(), pad.left() + pad.right() + iconPart + 24), height_};
}

void KitButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ThemeData& theme = AppTheme::shared();
  const QColor fg = foreground();
  // Moved in by half a pixel so that a 1-pixel outline falls on whole pixels and is not cut at the
  // widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = kind_ == Kind::text ? 4 : LanternwickSpacing::radiusButton;
  const QPainterPath shape = roundedBox(box, radius);

  if (kind_ == Kind::filled) {
    if (isEnabled()) {
      painter.fillPath(shape,
                       destructive_ ? theme.colorScheme.error : theme.filledButton.background);
    } else {
      painter.fillPath(shape, theme.filledButton.disabledBackground);
      // A disabled primary action keeps its outline so the place of the action stays visible.
      if (glow_) {
        painter.setPen(QPen(lwColor(LanternwickColors::border), 1));
        painter.drawPath(shape);
      }
    }
  } else if (kind_ == Kind::outlined) {
    // Muted and disabled are tested before destructive, so a muted destructive button has a plain
    // border and only its label and icon show the error colour.
    const QColor outline = muted_ || !isEnabled() ? lwColor(LanternwickColors::border)
                           : destructive_         ? theme.colorScheme.error
                                                  : theme.outlinedButton.borderColor;
    painter.setPen(QPen(outline, theme.outlinedButton.borderWidth));
    painter.drawPath(shape);
  }
  // The state layer and the ripple go over the fill but under the icon and label, which stay at
  // full strength.
  if (const double layer = stateLayer(*this); layer > 0) painter.fillPath(shape, lwTint(fg, layer));
  ripple_->paint(painter, shape, lwTint(fg, 0.12));

  const QMargins pad = padding();
  const double scale = labelScale();
  const double content = contentWidth(scale);
  const double inner = width() - pad.left() - pad.right();
  // Centres icon and label as one block: 200 pixels inside the padding and 120 of content leave 40
  // on the left. Content wider than that starts at the padding.
  double x = pad.left() + std::max(0.0, (inner - content) / 2);
  if (!icon().isNull()) {
    paintTintedIcon(painter, icon(), QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize),
                    fg);
    x += kIconSize + kIconGap;
  }
  const TextStyle style = labelStyle();
  const LineBox line = lineBox(style);
  painter.save();
  // The origin moves to the button's middle line before scaling, so a shrunken label stays centred
  // in height.
  painter.translate(x, height() / 2.0);
  painter.scale(scale, scale);
  drawTextLine(painter, text(), style, QPointF(0, -line.height() / 2));
  painter.restore();
}

void KitButton::changeEvent(QEvent* event) {
  // Elevation and glow depend on the enabled state, and setEnabled reaches this class only through
  // this event.
  if (event->type() == QEvent::EnabledChange) updateEffect();
  QAbstractButton::changeEvent(event);
}

void KitButton::mousePressEvent(QMouseEvent* event) {
  if (isEnabled()) ripple_->start(event->position());
  QAbstractButton::mousePressEvent(event);
}

// Gives a filled button one effect at most: the glow, the theme's elevation shadow, or none. Glow
// sets the elevation to 0, so a disabled glowing button has neither.
void KitButton::updateEffect() {
  if (kind_ != Kind::filled) return;
  const FilledButtonTheme& theme = AppTheme::shared().filledButton;
  const double elevation = glow_ ? 0 : theme.elevation(isEnabled(), isDown());
  if (glow_ && isEnabled()) {
    // An effect already in place is reused, as setGraphicsEffect would delete it and this method
    // runs on each press and release. The same object may have served as the other kind, so
    // colour, blur and offset are all set again.
    auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
    if (!glow) {
      glow = new QGraphicsDropShadowEffect(this);
      setGraphicsEffect(glow);
    }
    glow->setColor(lwColor(LanternwickColors::accentGlow));
    glow->setBlurRadius(14);
    glow->setOffset(0, 4);
  } else if (elevation > 0) {
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
    if (!shadow) {
      shadow = new QGraphicsDropShadowEffect(this);
      setGraphicsEffect(shadow);
    }
    shadow->setColor(theme.shadowColor);
    // An elevation of 2 gives a blur of 4 and an offset of 1 downwards.
    shadow->setBlurRadius(elevation * 2);
    shadow->setOffset(0, elevation / 2);
  } else {
    // Removes the effect and deletes it, so no pointer to it may be kept elsewhere.
    setGraphicsEffect(nullptr);
  }
}

// PrimaryAction

PrimaryAction::PrimaryAction(const QString& label, const QIcon& icon,
                             std::function<void()> onPressed, int height,
                             std::optional<QString> hint, QWidget* parent)
    : QWidget(parent),
      button_(new KitButton(KitButton::Kind::filled, label, icon, std::move(onPressed), height)) {
  button_->setGlow(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The alignment is vertical only, so a button without a hint fills the row's width. A hint has
  // the stretch and takes the spare width instead.
  row->addWidget(button_, 0, Qt::AlignVCenter);
  if (hint) {
    row->addSpacing(12);
    hint_ = new StyledText(
        *hint, LanternwickType::monoLabelWide().withColor(LanternwickColors::textDisabled));
    row->addWidget(hint_, 1, Qt::AlignVCenter);
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// SecondaryAction

SecondaryAction::SecondaryAction(const QString& label, const QIcon& icon,
                                 std::function<void()> onPressed, int height, bool muted,
                                 bool dense, QWidget* parent)
    : KitButton(Kind::outlined, label, icon, std::move(onPressed), height, parent) {
  setMuted(muted);
  setDense(dense);
}

// InlineRowAction

namespace {
constexpr int kRowPadH = 12;
constexpr int kRowPadV = 9;
constexpr int kRowIcon = 16;
constexpr int kRowMinHeight = 38;
}  // namespace

InlineRowAction::InlineRowAction(const QString& label, const QIcon& leadingIcon,
                                 const QIcon& trailingIcon, std::optional<QString> detail,
                                 std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent),
      leading_(leadingIcon),
      trailing_(trailingIcon),
      label_(new StyledText(label, LanternwickType::listRow(), this)),
      onTap_(std::move(onTap)),
      ripple_(new InkRipple(this)) {
  // A row that can be tapped gets a chevron unless the caller gave its own icon. This must come
  // before any measuring, as textRight reserves room for the icon.
  if (trailing_.isNull() && onTap_) trailing_ = glyphIcon(KitGlyph::chevronRight);
  if (detail) detail_ = new StyledText(*detail, LanternwickType::interpretation(), this);
  // The detail pointer is null when there is no detail, hence the check in the loop.
  for (QWidget* child : {static_cast<QWidget*>(label_), static_cast<QWidget*>(detail_)}) {
    // The labels cover much of the row; without this they would take presses and hover meant for
    // the button.
    if (child) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  setText(label);
  setAccessibleName(detail ? label + QStringLiteral(". ") + *detail : label);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAttribute(Qt::WA_Hover);
  if (onTap_) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Connected only when there is a callback, so the call needs no check.
    connect(this, &QAbstractButton::clicked, this, [this] { onTap_(); });
  } else {
    setFocusPolicy(Qt::NoFocus);
  }
}

int InlineRowAction::textLeft() const {
  // With a leading icon the text starts at 12 + 16 + 10 = 38, without one at 12.
  return kRowPadH + (leading_.isNull() ? 0 : kRowIcon + 10);
}

int InlineRowAction::textRight(int width) const {
  // In a 300-pixel row with a trailing icon the text ends at 300 - 12 - 24 = 264.
  return width - kRowPadH - (trailing_.isNull() ? 0 : kRowIcon + 8);
}

int InlineRowAction::heightForWidth(int width) const {
  const int textWidth = std::max(1, textRight(width) - textLeft());
  int height = label_->heightForWidth(textWidth);
  if (detail_) height += 3 + detail_->heightForWidth(textWidth);
  // A 17-pixel label with 9 pixels above and below makes 35 and is raised to 38; taller text sets
  // the height itself.
  return std::max(kRowMinHeight, height + 2 * kRowPadV);
}

QSize InlineRowAction::sizeHint() const {
  int textWidth = label_->sizeHint().width();
  if (detail_) textWidth = std::max(textWidth, detail_->sizeHint().width());
  // Adds back what textLeft and textRight take off, so at this width the longer of the two texts
  // has its preferred width.
  const int width = textLeft() + textWidth + (trailing_.isNull() ? 0 : kRowIcon + 8) + kRowPadH;
  return {width, heightForWidth(width)};
}

QSize InlineRowAction::minimumSizeHint() const {
  return {textLeft() + 48 + kRowPadH, kRowMinHeight};
}

void InlineRowAction::resizeEvent(QResizeEvent*) {
  const int left = textLeft();
  const int textWidth = std::max(1, textRight(width()) - left);
  int height = label_->heightForWidth(textWidth);
  if (detail_) height += 3 + detail_->heightForWidth(textWidth);
  // Label and detail are centred as one block. The local height hides the method of that name,
  // hence this->.
  int top = (this->height() - height) / 2;
  const int labelHeight = label_->heightForWidth(textWidth);
  label_->setGeometry(left, top, textWidth, labelHeight);
  if (detail_) {
    top += labelHeight + 3;
    detail_->setGeometry(left, top, textWidth, detail_->heightForWidth(textWidth));
  }
}

void InlineRowAction::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape =
      roundedBox(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), LanternwickSpacing::radiusButton);
  painter.setPen(QPen(lwColor(LanternwickColors::borderStrong), 1));
  painter.drawPath(shape);
  const QColor ink = lwColor(LanternwickColors::textPrimary);
  if (onTap_) {
    if (const double layer = stateLayer(*this); layer > 0) {
      // Rows use half the strength of the button layers, so a press tints them by 0.05 and hover
      // by 0.04.
      painter.fillPath(shape, lwTint(ink, layer * 0.5));
    }
    ripple_->paint(painter, shape, lwTint(ink, 0.08));
  }
  const double iconTop = (height() - kRowIcon) / 2.0;
  if (!leading_.isNull()) {
    paintTintedIcon(painter, leading_, QRectF(kRowPadH, iconTop, kRowIcon, kRowIcon),
                    lwColor(LanternwickColors::textFaint));
  }
  if (!trailing_.isNull()) {
    paintTintedIcon(painter, trailing_,
                    QRectF(width() - kRowPadH - kRowIcon, iconTop, kRowIcon, kRowIcon),
                    lwColor(LanternwickColors::textDisabled));
  }
}

void InlineRowAction::mousePressEvent(QMouseEvent* event) {
  if (!onTap_) {
    // Ignoring the press passes it on to the parent widget; the base class would accept it and
    // treat the row as a button.
    event->ignore();
    return;
  }
  ripple_->start(event->position());
  QAbstractButton::mousePressEvent(event);
}

// ToggleWithConsequence

namespace {
constexpr int kTogglePadV = 8;
constexpr int kToggleGap = 16;
}  // namespace

ToggleWithConsequence::ToggleWithConsequence(const QString& title, const QString& consequence,
                                             bool value, std::function<void(bool)> onChanged,
                                             bool compact, QWidget* parent)
    : QAbstractButton(parent),
      title_(title),
      consequence_(consequence),
      value_(value),
      onChanged_(std::move(onChanged)),
      compact_(compact),
      knob_(value ? 1.0 : 0.0),
      ripple_(new InkRipple(this)) {
  setCheckable(true);
  // The checked state mirrors value_ for accessibility and must change together with it, as
  // setValue does.
  setChecked(value_);
  setText(title_);
  // Announced as one toggle: its parts are painted, not separate widgets.
  setAccessibleName(title_ + QStringLiteral(". ") + consequence_);
  setEnabled(static_cast<bool>(onChanged_));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  if (onChanged_) setCursor(Qt::PointingHandCursor);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // Sends the wanted value but leaves value_ alone. The toggle moves when the owner answers with
    // setValue, so a refused change leaves it as it was.
    if (onChanged_) onChanged_(!value_);
  });
}

void ToggleWithConsequence::setValue(bool value) {
  // Owners may call this on every refresh; an unchanged value starts no animation.
  if (value == value_) return;
  value_ = value;
  setChecked(value_);
  auto* animation = new QVariantAnimation(this);
  animation->setDuration(140);
  // Starts from the knob's present place, so a change halfway through a slide does not make it
  // jump.
  animation->setStartValue(knob_);
  animation->setEndValue(value_ ? 1.0 : 0.0);
  animation->setEasingCurve(QEasingCurve::InOutCubic);
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    knob_ = v.toDouble();
    update();
  });
  // The animation deletes itself at the end, so its pointer must not be kept.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QSize ToggleWithConsequence::trackSize() const {
  return compact_ ? QSize(32, 18) : QSize(34, 19);
}

int ToggleWithConsequence::knobDiameter() const {
  return compact_ ? 14 : 15;
}

// Blends the two theme colours channel by channel, alpha included, by the knob's place. With red
// 0.2 when off and 0.6 when on, the halfway point has 0.4. Disabling fades the on colour and
// leaves the off colour as it is.
QColor ToggleWithConsequence::trackColor() const {
  const SwitchTheme& theme = AppTheme::shared().switchTheme;
  const QColor on = isEnabled() ? theme.trackSelected : lwTint(theme.trackSelected, 0.4);
  const QColor off = theme.trackUnselected;
  const double t = knob_;
  return QColor::fromRgbF(static_cast<float>(off.redF() + (on.redF() - off.redF()) * t),
                          static_cast<float>(off.greenF() + (on.greenF() - off.greenF()) * t),
                          static_cast<float>(off.blueF() + (on.blueF() - off.blueF()) * t),
                          static_cast<float>(off.alphaF() + (on.alphaF() - off.alphaF()) * t));
}

QColor ToggleWithConsequence::knobColor() const {
  const SwitchTheme& theme = AppTheme::shared().switchTheme;
  // The knob's colour switches at the halfway point and is not blended like the track's.
  return knob_ >= 0.5 ? theme.thumbSelected : theme.thumbUnselected;
}

QColor ToggleWithConsequence::titleColor() const {
  return lwColor(isEnabled() ? LanternwickColors::textSecondary : LanternwickColors::textFaint);
}

int ToggleWithConsequence::textWidthFor(int width) const {
  // A compact toggle 300 pixels wide leaves 300 - 16 - 32 = 252 for the text; the result is never
  // below 1.
  return std::max(1, width - kToggleGap - trackSize().width());
}

int ToggleWithConsequence::heightForWidth(int width) const {
  // The program's measured texts answer a width asked before without wrapping again.
  const int textWidth = textWidthFor(width);
  const double text = measureText(title_, LanternwickType::listRow(), textWidth).height + 4 +
                      measureText(consequence_, LanternwickType::consequence(), textWidth).height;
  // The track sits 1 pixel below the top padding, so it needs its height plus 1. The 4 between the
  // texts, this 1 and the padding are repeated in paintEvent and must change there too.
  const double content = std::max(text, 1.0 + trackSize().height());
  return static_cast<int>(std::ceil(content)) + 2 * kTogglePadV;
}

QSize ToggleWithConsequence::sizeHint() const {
  return {420, heightForWidth(420)};
}

QSize ToggleWithConsequence::minimumSizeHint() const {
  // The height belongs to this narrow width, where the texts wrap to more lines. The regular size
  // is 16 + 34 + 80 = 130 pixels wide.
  return {kToggleGap + trackSize().width() + 80,
          heightForWidth(kToggleGap + trackSize().width() + 80)};
}

void ToggleWithConsequence::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = roundedBox(QRectF(rect()), LanternwickSpacing::radiusSmall);
  const QColor ink = lwColor(LanternwickColors::textPrimary);
  if (const double layer = stateLayer(*this); layer > 0) {
    painter.fillPath(shape, lwTint(ink, layer * 0.5));
  }
  ripple_->paint(painter, shape, lwTint(ink, 0.08));

  const int textWidth = textWidthFor(width());
  const WrappedText title(title_, LanternwickType::listRow().withColor(titleColor()), textWidth);
  const WrappedText consequence(consequence_, LanternwickType::consequence(), textWidth);
  title.draw(painter, QPointF(0, kTogglePadV));
  consequence.draw(painter, QPointF(0, kTogglePadV + title.height() + 4));

  const QSize track = trackSize();
  const QRectF trackBox(width() - track.width(), kTogglePadV + 1, track.width(), track.height());
  painter.setPen(Qt::NoPen);
  painter.setBrush(trackColor());
  painter.drawRoundedRect(trackBox, track.height() / 2.0, track.height() / 2.0);
  const double knob = knobDiameter();
  const double inset = (track.height() - knob) / 2.0;
  // On the regular track the knob of 15 has an inset of 2 and travels 34 - 4 - 15 = 15 pixels; on
  // the compact one it travels 14.
  const double travel = track.width() - 2 * inset - knob;
  painter.setBrush(knobColor());
  painter.drawEllipse(
      QRectF(trackBox.left() + inset + travel * knob_, trackBox.top() + inset, knob, knob));
}

// Overridden to do nothing because Qt's version flips the checked state on a click, which would
// put it out of step with value_ until the owner answers.
void ToggleWithConsequence::nextCheckState() {
  // The owner decides the value; a tap only asks for the opposite one.
}

void ToggleWithConsequence::mousePressEvent(QMouseEvent* event) {
  if (isEnabled()) ripple_->start(event->position());
  QAbstractButton::mousePressEvent(event);
}

}  // namespace lanternwick
