/*
 * Draws the bar above a section and the chip that counts changes. The constructor builds the row
 * of widgets once, and setState then copies each new SurfaceHeaderState into them, passing the
 * chip its share. The ping strip is the exception: it is created and deleted as the state asks,
 * since it holds the monitor for as long as it exists. Clicks leave through the callbacks in
 * SurfaceHeaderActions, so the header itself decides nothing about their effect.
 */
#include "app/ui/shell/surface_header.h"

#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/text_painting.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// Includes the one pixel rule at the bottom.
constexpr int kSurfaceHeaderHeight = 58;

TextStyle chipStyle(const QColor& color) {
  return LanternwickType::listRow().withColor(color).withWeight(600);
}

}  // namespace

ChangesChip::ChangesChip(ChangesChipState state, int count, bool compact,
                         std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), state_(state), count_(count), compact_(compact) {
  setObjectName(QStringLiteral("changes-chip"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  QObject::connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  // The fields are already set; this call adds what follows from them, namely visibility, tooltip
  // and accessible name.
  setState(state, count, compact);
}

void ChangesChip::setState(ChangesChipState state, int count, bool compact) {
  state_ = state;
  count_ = count;
  compact_ = compact;
  setVisible(state_ != ChangesChipState::hidden);
  const QString full = fullText();
  setToolTip(full);
  setAccessibleName(full);
  // The width follows the text, so a change from 9 to 10 needs a new layout as well as a repaint.
  updateGeometry();
  update();
}

QString ChangesChip::fullText() const {
  if (state_ == ChangesChipState::hidden) return {};
  const auto strings = appStrings(this);
  return qs(state_ == ChangesChipState::attention ? strings->changesChipAttention(count_)
                                                  : strings->changesChipActive(count_));
}

// With a count of 3, the compact chip reads "3" when active and "3 · !" when it wants attention.
// The wide one shows the full sentence, with the mark after two spaces.
QString ChangesChip::shownText() const {
  const bool attention = state_ == ChangesChipState::attention;
  if (compact_) {
    return QString::number(count_) + (attention ? QStringLiteral(" \u00B7 !") : QString());
  }
  return fullText() + (attention ? QStringLiteral("  !") : QString());
}

QColor ChangesChip::chipColor() const {
  return lwColor(state_ == ChangesChipState::attention ? C::warning : C::accent);
}

// The 22 is the 11 pixels of padding on each side that paintEvent leaves around the text; both
// must change together. Rounding up keeps a fractional text width from being cut short.
QSize ChangesChip::sizeHint() const {
  if (state_ == ChangesChipState::hidden) return {0, 0};
  const double width = textWidth(shownText(), chipStyle(chipColor())) + 22;
  return {static_cast<int>(std::ceil(width)), 30};
}

void ChangesChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = chipColor();
  QPainterPath frame;
  // The half pixel inset puts the one pixel outline on whole pixels. At a height of 30 the box is
  // 29 high, and its radius of 14.5 makes the ends full half circles.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  frame.addRoundedRect(box, box.height() / 2, box.height() / 2);
  painter.fillPath(frame, lwTint(color, underMouse() ? 0.18 : 0.12));
  painter.setPen(QPen(lwTint(color, 0.45), 1));
  painter.drawPath(frame);
  const TextStyle style = chipStyle(color);
  const LineBox line = lineBox(style);
  drawTextLine(painter, shownText(), style, QPointF(11, (height() - line.height()) / 2),
               width() - 22);
}

SurfaceHeader::SurfaceHeader(SurfaceHeaderActions actions, LivePingSource* pingSource,
                             std::string pingTarget, QWidget* parent)
    : QWidget(parent),
      actions_(std::move(actions)),
      pingSource_(pingSource),
      pingTarget_(std::move(pingTarget)) {
  setObjectName(QStringLiteral("surface-header"));
  setFixedHeight(kSurfaceHeaderHeight);
  const auto strings = appStrings(parent ? parent : this);

  auto* layout = new QHBoxLayout(this);
  // The bottom margin of 1 keeps the widgets off the rule that paintEvent draws there.
  layout->setContentsMargins(20, 0, 20, 1);
  layout->setSpacing(0);

  title_ = styledText(QString(), LanternwickType::windowTitle(), 1, QStringLiteral("header-title"));
  title_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  layout->addWidget(title_, 0, Qt::AlignVCenter);
  layout->addSpacing(18);
  description_ = styledText(QString(), LanternwickType::listRow().withColor(C::textMuted), 1,
                            QStringLiteral("header-description"));
  // The description ignores its own width hint and takes the stretch, so it is the part that gives
  // way when the window narrows, while the title keeps its full width.
  description_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  description_->setMinimumWidth(0);
  layout->addWidget(description_, 1, Qt::AlignVCenter);
  layout->addSpacing(14);

  markLag_ = new SecondaryAction(qs(strings->deskMarkLag()), shellGlyphIcon(ShellGlyph::flag),
                                 actions_.markLag, 34, false, true);
  markLag_->setObjectName(QStringLiteral("mark-lag"));
  layout->addWidget(markLag_, 0, Qt::AlignVCenter);
  layout->addSpacing(14);

  aiButton_ =
      new SecondaryAction(qs(strings->deskAskAiDoctor()), shellGlyphIcon(ShellGlyph::sparkle),
                          actions_.toggleAiPanel, 34, false, true);
  aiButton_->setObjectName(QStringLiteral("ask-ai-doctor"));
  aiButton_->setCheckable(true);
  aiButton_->setToolTip(qs(strings->deskAskAiDoctor()));
  aiButton_->setAccessibleName(qs(strings->deskAskAiDoctor()));
  aiButton_->setFocusPolicy(Qt::StrongFocus);
  layout->addWidget(aiButton_, 0, Qt::AlignVCenter);
  layout->addSpacing(14);

  // Starts hidden because it has no parent until addWidget runs: a parentless widget made visible
  // would open as a window of its own.
  chip_ = new ChangesChip(ChangesChipState::hidden, 0, false, actions_.openChanges);
  layout->addWidget(chip_, 0, Qt::AlignVCenter);

  // The slot carries the 14 pixel gap before the strip, so hiding it removes the gap too. It also
  // keeps the strip's place in the row while no strip exists.
  stripSlot_ = new QWidget;
  auto* stripLayout = new QHBoxLayout(stripSlot_);
  stripLayout->setContentsMargins(14, 0, 0, 0);
  stripLayout->setSpacing(0);
  layout->addWidget(stripSlot_, 0, Qt::AlignVCenter);
  stripSlot_->hide();

  layout->addSpacing(18);
  refresh_ = new GlyphButton(ShellGlyph::refresh, 20, lwColor(C::textFaint), lwColor(C::border),
                             qs(strings->deskRefreshAppData()));
  refresh_->setObjectName(QStringLiteral("header-refresh"));
  QObject::connect(refresh_, &QAbstractButton::clicked, this, [this] {
    if (actions_.refresh) actions_.refresh();
  });
  layout->addWidget(refresh_, 0, Qt::AlignVCenter);
  layout->addSpacing(14);
  menu_ = new GlyphButton(ShellGlyph::moreVertical, 20, lwColor(C::textFaint), lwColor(C::border),
                          qs(strings->deskMenuTooltip()));
  menu_->setObjectName(QStringLiteral("header-menu"));
  QObject::connect(menu_, &QAbstractButton::clicked, this, [this] { openMenu(); });
  layout->addWidget(menu_, 0, Qt::AlignVCenter);
}

// Runs often, so it must be cheap to repeat with an unchanged state: an existing strip is kept
// together with its samples.
void SurfaceHeader::setState(const SurfaceHeaderState& state) {
  const auto strings = appStrings(this);
  state_ = state;
  title_->setText(state.title);
  description_->setText(state.description);
  aiButton_->setVisible(state.showAiButton);
  // The compact header keeps the short label; the tooltip names the action in full.
  const QString label =
      qs(state.compact ? strings->deskAskAiDoctorShort() : strings->deskAskAiDoctor());
  // Asks for a new layout only when the label really changes.
  if (aiButton_->text() != label) {
    aiButton_->setText(label);
    aiButton_->updateGeometry();
  }
  // A click flips a checkable button by itself. Setting the state's value here brings the button
  // back in line with the panel, whether or not the click opened it.
  aiButton_->setChecked(state.aiPanelOpen);
  aiButton_->setIcon(shellGlyphIcon(ShellGlyph::sparkle, state.aiPanelOpen));
  chip_->setState(state.chipState, state.chipCount, state.compact);

  // Built only on the change from not shown to shown. The slot is its parent and so also owns it.
  if (state.showPingStrip && !strip_) {
    strip_ = new LivePingStrip(pingSource_, pingTarget_, actions_.setPingTarget, state.testing,
                               stripSlot_);
    stripSlot_->layout()->addWidget(strip_);
  } else if (!state.showPingStrip && strip_) {
    // Removing the strip releases its hold on the ping monitor.
    delete strip_;
    // Cleared so that the next state wanting a strip builds a new one, and pingStrip() never
    // returns the deleted one.
    strip_ = nullptr;
  }
  if (strip_) strip_->setLoaded(state.testing);
  stripSlot_->setVisible(strip_ != nullptr);
  refresh_->setEnabled(state.refreshEnabled);
}

void SurfaceHeader::openMenu() {
  const auto strings = appStrings(this);
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("header-overflow-menu"));
  // Each opening builds a new menu, which frees itself on closing; without this they would pile up
  // under the header.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* exit = menu->addAction(shellGlyphIcon(ShellGlyph::power), qs(strings->deskMenuExit()));
  exit->setObjectName(QStringLiteral("header-menu-exit"));
  QObject::connect(exit, &QAction::triggered, this, [this] {
    if (actions_.exit) actions_.exit();
  });
  // The menu's left edge lands 220 pixels left of the button's right edge, so it opens inwards
  // from the window's side; for a button 20 wide the offset is -200. popup returns at once,
  // without waiting for a choice.
  menu->popup(menu_->mapToGlobal(QPoint(menu_->width() - 220, menu_->height())));
}

void SurfaceHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), lwColor(C::background));
  // Painted after the background, over its last row: y = 57 at the fixed height.
  painter.fillRect(QRect(0, height() - 1, width(), 1), lwColor(C::rule));
}

}  // namespace lanternwick
