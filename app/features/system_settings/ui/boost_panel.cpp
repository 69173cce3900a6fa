#include "app/features/system_settings/ui/boost_panel.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/helper_texts.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace lanternwick {
namespace {

using C = LanternwickColors;

StyledText* boostText(const QString& text, const TextStyle& style, const QString& name = {}) {
  auto* label = styledText(text, style);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// The header's two parts side by side from 760 pixels, else the actions under the text.
class BoostHeaderRow final : public QWidget {
 public:
  BoostHeaderRow(QWidget* text, QWidget* actions) : layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
    setObjectName(QStringLiteral("boost-header-row"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(text, 1);
    layout_->addWidget(actions, 0);
    arrange(width());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
  }

 private:
  void arrange(int width) {
    const bool wide = width >= 760;
    const auto direction = wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (layout_->direction() == direction) return;
    layout_->setDirection(direction);
    layout_->setSpacing(wide ? 16 : 12);
  }

  QBoxLayout* layout_;
};

// A tile's own presses: a tap runs `tap` (none: the tile does nothing), a press held for half a
// second runs `hold` instead. Presses on the tile's buttons stay with the buttons.
class BoostTilePress final : public QObject {
 public:
  BoostTilePress(QWidget* tile, std::function<void()> tap, std::function<void()> hold)
      : QObject(tile), tap_(std::move(tap)), hold_(std::move(hold)) {
    timer_.setSingleShot(true);
    timer_.setInterval(500);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      held_ = true;
      if (hold_) hold_();
    });
    tile->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      held_ = false;
      timer_.start();
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      const bool wasHeld = held_ || !timer_.isActive();
      timer_.stop();
      auto* tile = static_cast<QWidget*>(watched);
      if (!wasHeld && tile->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()) && tap_) {
        tap_();
      }
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> tap_;
  std::function<void()> hold_;
  QTimer timer_;
  bool held_ = false;
};

// A circled "i": the tile's "What this does" button.
QIcon boostInfoIcon() {
  return paintedGlyphIcon([](QPainter& painter, const QRect& rect) {
    beginGlyphGrid(painter, rect, Qt::white, 1.8);
    painter.drawEllipse(QPointF(12, 12), 9, 9);
    painter.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    painter.drawPoint(QPointF(12, 7.6));
    painter.restore();
  });
}

// The items' own glyphs on the 24-unit grid, in outline.
void paintBoostItemGlyph(QPainter& p, BoostItemId id, const QRectF& box, const QColor& color) {
  beginGlyphGrid(p, box, color, 1.8);
  switch (id) {
    case BoostItemId::shaper: {  // a speedometer
      p.drawArc(QRectF(3, 5, 18, 18), 0, 180 * 16);
      p.drawLine(QPointF(3, 14), QPointF(21, 14));
      p.drawLine(QPointF(12, 14), QPointF(16.5, 8.5));
      break;
    }
    case BoostItemId::quietUpdates:  // a cloud, crossed out
    case BoostItemId::uploadHogs: {  // a cloud with an arrow up
      QPainterPath cloud;
      cloud.moveTo(7, 18);
      cloud.arcTo(QRectF(2.5, 10.5, 8, 8), 270, -180);
      cloud.arcTo(QRectF(6, 5, 11, 11), 170, -170);
      cloud.arcTo(QRectF(14.5, 10.5, 7, 7.5), 90, -180);
      cloud.closeSubpath();
      p.drawPath(cloud);
      if (id == BoostItemId::quietUpdates) {
        p.drawLine(QPointF(3, 3), QPointF(21, 21));
      } else {
        p.drawLine(QPointF(12, 16), QPointF(12, 10));
        p.drawPolyline(QPolygonF({QPointF(9.5, 12.5), QPointF(12, 10), QPointF(14.5, 12.5)}));
      }
      break;
    }
    case BoostItemId::gameMode: {  // a game controller
      p.drawRoundedRect(QRectF(2.5, 7, 19, 11), 5, 5);
      p.drawLine(QPointF(7, 10.5), QPointF(7, 14.5));
      p.drawLine(QPointF(5, 12.5), QPointF(9, 12.5));
      p.drawPoint(QPointF(15.5, 11));
      p.drawPoint(QPointF(17.5, 13.5));
      break;
    }
    case BoostItemId::awakeAdapter: {  // a plug
      p.drawLine(QPointF(9, 3), QPointF(9, 8));
      p.drawLine(QPointF(15, 3), QPointF(15, 8));
      p.drawRoundedRect(QRectF(6, 8, 12, 7), 2, 2);
      p.drawLine(QPointF(12, 15), QPointF(12, 21));
      break;
    }
    case BoostItemId::steadyEthernet: {  // a network port
      p.drawRect(QRectF(3.5, 5, 17, 14));
      p.drawPolyline(QPolygonF({QPointF(8, 19), QPointF(8, 15), QPointF(10, 15), QPointF(10, 12),
                                QPointF(14, 12), QPointF(14, 15), QPointF(16, 15), QPointF(16, 19)}));
      break;
    }
    case BoostItemId::quickSend: {  // a send arrow
      p.drawPolygon(QPolygonF({QPointF(3, 4), QPointF(21, 12), QPointF(3, 20), QPointF(6, 12)}));
      p.drawLine(QPointF(6, 12), QPointF(13, 12));
      break;
    }
    case BoostItemId::fastInterrupts: {  // a bolt, in outline
      p.drawPolygon(QPolygonF({QPointF(13.5, 2.5), QPointF(5, 13.5), QPointF(11.5, 13.5), QPointF(10.5, 21.5),
                               QPointF(19, 10.5), QPointF(12.5, 10.5)}));
      break;
    }
    case BoostItemId::bbr2: {  // a rising trend
      p.drawPolyline(QPolygonF({QPointF(3, 18), QPointF(9, 12), QPointF(13, 15.5), QPointF(21, 7)}));
      p.drawPolyline(QPolygonF({QPointF(15.5, 7), QPointF(21, 7), QPointF(21, 12.5)}));
      break;
    }
    case BoostItemId::receiveBuffers: {  // an inbox tray
      p.drawRoundedRect(QRectF(3.5, 4, 17, 16), 2, 2);
      p.drawPolyline(QPolygonF({QPointF(3.5, 14), QPointF(8.5, 14), QPointF(10, 16.5), QPointF(14, 16.5),
                                QPointF(15.5, 14), QPointF(20.5, 14)}));
      break;
    }
    case BoostItemId::flowControl: {  // two arrows, up and down
      p.drawLine(QPointF(8, 20), QPointF(8, 4));
      p.drawPolyline(QPolygonF({QPointF(4.5, 7.5), QPointF(8, 4), QPointF(11.5, 7.5)}));
      p.drawLine(QPointF(16, 4), QPointF(16, 20));
      p.drawPolyline(QPolygonF({QPointF(12.5, 16.5), QPointF(16, 20), QPointF(19.5, 16.5)}));
      break;
    }
    case BoostItemId::sendOffload: {  // an arrow that splits
      p.drawLine(QPointF(12, 21), QPointF(12, 12));
      p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(6, 5)}));
      p.drawPolyline(QPolygonF({QPointF(12, 12), QPointF(18, 5)}));
      p.drawPolyline(QPolygonF({QPointF(5, 9), QPointF(5.5, 4.5), QPointF(10, 4.5)}));
      p.drawPolyline(QPolygonF({QPointF(14, 4.5), QPointF(18.5, 4.5), QPointF(19, 9)}));
      break;
    }
    case BoostItemId::autoTuning: {  // three sliders
      for (const double y : {6.0, 12.0, 18.0}) p.drawLine(QPointF(3, y), QPointF(21, y));
      p.setBrush(color);
      p.drawEllipse(QPointF(15, 6), 2, 2);
      p.drawEllipse(QPointF(8, 12), 2, 2);
      p.drawEllipse(QPointF(17, 18), 2, 2);
      break;
    }
    case BoostItemId::spreadLoad: {  // a memory chip
      p.drawRect(QRectF(6, 6, 12, 12));
      p.drawRect(QRectF(9.5, 9.5, 5, 5));
      for (const double at : {9.0, 12.0, 15.0}) {
        p.drawLine(QPointF(at, 2.5), QPointF(at, 6));
        p.drawLine(QPointF(at, 18), QPointF(at, 21.5));
        p.drawLine(QPointF(2.5, at), QPointF(6, at));
        p.drawLine(QPointF(18, at), QPointF(21.5, at));
      }
      break;
    }
  }
  p.restore();
}

// A plus or minus in a circle: a group header's open and close mark.
QIcon boostGroupIcon(bool open) {
  return paintedGlyphIcon([open](QPainter& painter, const QRect& rect) {
    beginGlyphGrid(painter, rect, lwColor(C::good), 1.8);
    painter.drawEllipse(QPointF(12, 12), 9, 9);
    painter.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
    if (!open) painter.drawLine(QPointF(12, 7.5), QPointF(12, 16.5));
    painter.restore();
  });
}

// A tile's item glyph with its badge at the lower right: a tick in a green circle for an item
// that runs (or is already set), in a grey one for a checked item that will be skipped, an
// empty dark circle for an unchecked one. Pressing it toggles the item.
class BoostItemMark final : public QAbstractButton {
 public:
  BoostItemMark(BoostItemId id, BoostBadge badge, std::function<void()> toggle)
      : id_(id), badge_(badge), toggle_(std::move(toggle)) {
    setFixedSize(34, 34);
    setCursor(toggle_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setEnabled(static_cast<bool>(toggle_));
    setCheckable(false);
    setProperty("badge", badge == BoostBadge::runs      ? QStringLiteral("runs")
                         : badge == BoostBadge::skipped ? QStringLiteral("skipped")
                                                        : QStringLiteral("unchecked"));
    QObject::connect(this, &QAbstractButton::clicked, this, [this] {
      if (toggle_) toggle_();
    });
  }
  BoostBadge badge() const { return badge_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool checked = badge_ != BoostBadge::unchecked;
    paintBoostItemGlyph(p, id_, QRectF(0, 0, 26, 26), lwColor(checked ? C::textPrimary : C::textMuted));
    const QRectF badge(19, 19, 14, 14);
    if (badge_ == BoostBadge::unchecked) {
      p.setPen(QPen(lwColor(C::textFaint), 1.5));
      p.setBrush(lwColor(C::surface));
      p.drawEllipse(badge.adjusted(0.75, 0.75, -0.75, -0.75));
      return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(lwColor(badge_ == BoostBadge::runs ? C::good : C::textMuted));
    p.drawEllipse(badge);
    p.setPen(QPen(lwColor(C::surface), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(22.5, 26), QPointF(25, 28.5), QPointF(29.5, 23.5)}));
  }

 private:
  BoostItemId id_;
  BoostBadge badge_;
  std::function<void()> toggle_;
};

// A chip: small text in `color`, at most two lines, in a rounded outline of the same colour at
// half opacity.
QWidget* boostChipBox(const QString& text, QRgb color) {
  auto* box = new FrameBox(Qt::transparent, lwTint(color, 0.5), 6);
  box->setObjectName(QStringLiteral("boost-chip-box"));
  auto inner = column(box);
  inner.boxLayout()->setContentsMargins(6, 2, 6, 2);
  inner.add(styledText(text, LanternwickType::monoLabel().withSize(11).withColor(color), 2,
                       QStringLiteral("boost-chip")));
  return box;
}

QString boostPhaseText(const AppLocalizations& s, BoostPhase phase) {
  switch (phase) {
    case BoostPhase::measuringBefore:
      return qs(s.boostPhaseMeasuringBefore());
    case BoostPhase::applying:
      return qs(s.boostPhaseApplying());
    case BoostPhase::measuringAfter:
      return qs(s.boostPhaseMeasuringAfter());
    case BoostPhase::undoing:
      return qs(s.boostPhaseUndoing());
    case BoostPhase::idle:
      break;
  }
  return {};
}

// The chip of one tile, first match wins; none for an entry that runs without a remark.
std::optional<std::pair<QString, QRgb>> boostChip(const AppLocalizations& s, FixViewModel& model,
                                                  const BoostPlanEntry& entry) {
  const BoostItemId id = entry.item.id;
  if (id == BoostItemId::shaper && model.shaperRunning()) {
    if (const auto limit = model.shaperLimitBps()) {
      return std::pair{qs(s.boostChipLimiting(boostMbps(s, *limit).toStdString())), C::good};
    }
    return std::pair{qs(s.boostChipRunning()), C::good};
  }
  if (!entry.skipReason) {
    if (id == BoostItemId::uploadHogs) {
      const auto names = model.alwaysLimitNames();
      if (!names.empty()) {
        QStringList list;
        for (const auto& name : names) list << qs(name);
        return std::pair{list.join(QStringLiteral(", ")), C::textMuted};
      }
    }
    return std::nullopt;
  }
  switch (*entry.skipReason) {
    case BoostSkipReason::alreadySet:
      return std::pair{qs(s.boostChipAlreadySet()), C::good};
    case BoostSkipReason::needsAdmin:
      return std::pair{qs(s.boostChipNeedsAdmin()), C::caution};
    case BoostSkipReason::needsHelper:
      return std::pair{qs(s.boostChipNeedsHelper()), C::caution};
    case BoostSkipReason::needsSpeedTest:
      return std::pair{qs(s.boostChipNeedsSpeedTest()), C::caution};
    case BoostSkipReason::writesDisabled:
    case BoostSkipReason::storeBuild:
      return std::pair{qs(s.boostChipWritesDisabled()), C::textMuted};
    case BoostSkipReason::noApps:
      return std::pair{qs(s.boostChipNoApps()), C::caution};
    default:
      break;
  }
  return std::nullopt;
}

// Turns one item on or off; the item's undo runs first when it is turned off.
QCoro::Task<void> boostToggle(QPointer<QWidget> context, FixViewModel* model, BoostPanelActions actions,
                              BoostPlanEntry entry) {
  auto& boost = model->optimization().boost();
  if (boost.phase() != BoostPhase::idle) co_return;
  const bool on = !entry.checked;
  const bool limiter = entry.item.kind != BoostItemKind::tweak;
  if (on && limiter) co_await boost.ensureLoaded();
  if (!context) co_return;
  co_await boost.setChecked(entry.item.id, on);
  if (context && boost.error() == std::string("admin_refused") && actions.permission) {
    co_await actions.permission(context.data(), "restore");
  }
}

QCoro::Task<void> boostSetAuto(QPointer<QWidget> context, FixViewModel* model, BoostPanelActions actions,
                               bool on) {
  const bool changed = co_await model->optimization().boost().setAutoBoost(on);
  if (changed && on && context && actions.afterAutoBoostOn) co_await actions.afterAutoBoostOn(context.data());
}

}  // namespace

QString boostMbps(const AppLocalizations& s, double bitsPerSecond) {
  QLocale locale(qs(s.localeName()));
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(bitsPerSecond / 1'000'000, 'f', 1);
}

QStringList boostFailureLines(const AppLocalizations& s, const BoostRun& run) {
  QStringList lines;
  if (run.failed.empty()) return lines;
  QStringList names;
  std::vector<std::string> texts;
  for (const auto& [id, text] : run.failed) {
    names << boostItemTitle(s, id);
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
  }
  lines << qs(s.boostFailedItems(names.join(QStringLiteral(", ")).toStdString()));
  for (std::size_t i = 0; i < texts.size() && i < 2; ++i) {
    if (texts[i].rfind("not_applied", 0) == 0) continue;
    lines << qs(helperErrorText(s, texts[i]));
  }
  return lines;
}

QString boostItemTitle(const AppLocalizations& s, BoostItemId id) {
  switch (id) {
    case BoostItemId::shaper: return qs(s.boostItemShaper());
    case BoostItemId::quietUpdates: return qs(s.boostItemQuietUpdates());
    case BoostItemId::uploadHogs: return qs(s.boostItemUploadHogs());
    case BoostItemId::gameMode: return qs(s.boostItemGameMode());
    case BoostItemId::awakeAdapter: return qs(s.boostItemAwakeAdapter());
    case BoostItemId::steadyEthernet: return qs(s.boostItemSteadyEthernet());
    case BoostItemId::quickSend: return qs(s.boostItemQuickSend());
    case BoostItemId::fastInterrupts: return qs(s.boostItemFastInterrupts());
    case BoostItemId::bbr2: return qs(s.boostItemBbr2());
    case BoostItemId::receiveBuffers: return qs(s.boostItemReceiveBuffers());
    case BoostItemId::flowControl: return qs(s.boostItemFlowControl());
    case BoostItemId::sendOffload: return qs(s.boostItemSendOffload());
    case BoostItemId::autoTuning: return qs(s.boostItemAutoTuning());
    case BoostItemId::spreadLoad: break;
  }
  return qs(s.boostItemSpreadLoad());
}

QString boostItemHelp(const AppLocalizations& s, BoostItemId id) {
  switch (id) {
    case BoostItemId::shaper: return qs(s.boostHelpShaper());
    case BoostItemId::quietUpdates: return qs(s.boostHelpQuietUpdates());
    case BoostItemId::uploadHogs: return qs(s.boostHelpUploadHogs());
    case BoostItemId::gameMode: return qs(s.boostHelpGameMode());
    case BoostItemId::awakeAdapter: return qs(s.boostHelpAwakeAdapter());
    case BoostItemId::steadyEthernet: return qs(s.boostHelpSteadyEthernet());
    case BoostItemId::quickSend: return qs(s.boostHelpQuickSend());
    case BoostItemId::fastInterrupts: return qs(s.boostHelpFastInterrupts());
    case BoostItemId::bbr2: return qs(s.boostHelpBbr2());
    case BoostItemId::receiveBuffers: return qs(s.boostHelpReceiveBuffers());
    case BoostItemId::flowControl: return qs(s.boostHelpFlowControl());
    case BoostItemId::sendOffload: return qs(s.boostHelpSendOffload());
    case BoostItemId::autoTuning: return qs(s.boostHelpAutoTuning());
    case BoostItemId::spreadLoad: break;
  }
  return qs(s.boostHelpSpreadLoad());
}

BoostPanel::BoostPanel(FixViewModel& model, BoostPanelActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("boost-panel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  listener_ = model_.fixChanges().addListener([this] { rebuild(); });
  rebuild();
}

BoostPanel::~BoostPanel() {
  model_.fixChanges().removeListener(listener_);
}

void BoostPanel::rebuild() {
  swapContent(*layout(), content_, build(), this);
}

QWidget* BoostPanel::build() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto plan = model_.optimization().boost().plan();
  auto panel = column(new QWidget);
  panel.add(header(s)).space(20);
  for (BoostGroup g : {BoostGroup::lagFixes, BoostGroup::pcReadiness, BoostGroup::advanced}) {
    std::vector<BoostPlanEntry> entries;
    for (const auto& entry : plan) {
      if (entry.item.group == g) entries.push_back(entry);
    }
    panel.add(group(s, g, entries)).space(20);
  }
  panel.add(result(s));
  return panel.widget();
}

QWidget* BoostPanel::header(const AppLocalizations& s) {
  const auto& boost = model_.optimization().boost();
  const bool idle = boost.phase() == BoostPhase::idle;
  auto* card = new FrameBox(lwColor(C::surface), lwColor(C::border), LanternwickSpacing::radiusPanel);
  auto box = column(card);
  box.boxLayout()->setContentsMargins(18, 16, 18, 16);
  auto left = column(new QWidget);
  left.add(boostText(qs(s.boostItemsWillRun(boost.willRunCount())), LanternwickType::panelTitle(),
                     QStringLiteral("boost-count")));
  left.add(boostText(idle ? qs(s.boostAvailable(boost.availableCount())) : boostPhaseText(s, boost.phase()),
                     LanternwickType::bodyPanel().withColor(C::textMuted)));
  std::function<void(bool)> setAuto;
  if (idle) {
    QPointer<QWidget> self(this);
    setAuto = [self, this](bool on) {
      if (self) startDetached(boostSetAuto(self, &model_, actions_, on));
    };
  }
  auto* autoBoost = new ToggleWithConsequence(qs(s.boostAuto()), QString(), boost.settings().autoBoost,
                                              setAuto, true);
  autoBoost->setObjectName(QStringLiteral("boost-auto"));
  autoBoost->setToolTip(qs(s.boostAutoHelp()));
  autoBoost->setFixedWidth(180);
  std::function<void()> run;
  if (idle && boost.willRunCount() > 0 && actions_.run) {
    run = [this] { startDetached(actions_.run()); };
  }
  auto* now = new PrimaryAction(idle ? qs(s.boostButton()) : boostPhaseText(s, boost.phase()), QIcon(), run);
  now->setObjectName(QStringLiteral("boost-now"));
  auto actionPart = row(new QWidget);
  actionPart.stretch().add(autoBoost, 0, Qt::AlignVCenter).space(16).add(now, 0, Qt::AlignVCenter);
  box.add(new BoostHeaderRow(left.widget(), actionPart.widget()));
  auto links = row(new QWidget);
  links.stretch();
  std::function<void()> undo;
  std::function<void()> reset;
  if (idle) {
    if (actions_.undo) undo = [this] { startDetached(actions_.undo()); };
    reset = [this] { startDetached(model_.optimization().boost().resetToRecommended()); };
  }
  auto* undoButton = new KitButton(KitButton::Kind::text, qs(s.boostUndo()), QIcon(), undo, 32);
  undoButton->setObjectName(QStringLiteral("boost-undo"));
  links.add(undoButton).space(8);
  links.add(new KitButton(KitButton::Kind::text, qs(s.boostReset()), QIcon(), reset, 32));
  box.space(8).add(links.widget());
  if (const auto& failure = boost.error()) {
    box.add(boostText(*failure == "admin_refused" ? qs(s.changesFailureAdmin())
                                                  : qs(s.changesFailureOther(*failure)),
                      LanternwickType::bodyPanel().withColor(C::warning),
                      QStringLiteral("boost-failure")));
  }
  return card;
}

QWidget* BoostPanel::group(const AppLocalizations& s, BoostGroup g,
                           const std::vector<BoostPlanEntry>& entries) {
  std::vector<BoostPlanEntry> visible;
  int running = 0;
  for (const auto& entry : entries) {
    if (entry.skipReason == BoostSkipReason::notWired ||
        entry.skipReason == BoostSkipReason::needsNewerWindows ||
        entry.skipReason == BoostSkipReason::notOnThisPc) {
      continue;
    }
    visible.push_back(entry);
    if (entry.checked && !entry.skipReason) ++running;
  }
  const QString name = g == BoostGroup::lagFixes      ? qs(s.boostGroupLagFixes())
                       : g == BoostGroup::pcReadiness ? qs(s.boostGroupPcReadiness())
                                                      : qs(s.boostGroupAdvanced());
  const char* key = g == BoostGroup::lagFixes ? "lagFixes" : g == BoostGroup::pcReadiness ? "pcReadiness" : "advanced";
  const bool open = !closed_.count(g);
  auto box = column(new QWidget);
  auto* head = new KitButton(
      KitButton::Kind::text,
      name + QStringLiteral("   ") + qs(s.boostGroupCount(running, static_cast<int>(visible.size()))),
      boostGroupIcon(open),
      [this, g] {
        if (closed_.count(g)) {
          closed_.erase(g);
        } else {
          closed_.insert(g);
        }
        rebuild();
      },
      34);
  head->setObjectName(QStringLiteral("boost-group-") + QLatin1String(key));
  box.add(head, 0, Qt::AlignLeft);
  if (!open) return box.widget();
  if (g == BoostGroup::advanced) {
    box.space(6).add(boostText(qs(s.boostAdvancedNote()), LanternwickType::bodyPanel().withColor(C::textMuted)));
  }
  // The tiles wrap to the width there is, 12 apart both ways.
  std::vector<QWidget*> tiles;
  for (const auto& entry : visible) tiles.push_back(tile(s, entry));
  box.space(8).add(new FlowRow(std::move(tiles), 12, 12));
  if (g == BoostGroup::advanced && actions_.systemReviews) box.space(16).add(actions_.systemReviews(this));
  return box.widget();
}

QWidget* BoostPanel::tile(const AppLocalizations& s, const BoostPlanEntry& entry) {
  const BoostItemId id = entry.item.id;
  const bool shaper = id == BoostItemId::shaper;
  // The item the fix action pointed at stands out in full cyan; the Shaper, the item that fixes
  // a rise under load, always carries a trace of it.
  const bool focused = model_.optimization().boost().focusItem == id;
  const QColor outline = focused  ? lwColor(C::accent)
                         : shaper ? lwTint(C::accent, 0.35)
                                  : lwColor(C::border);
  auto* card = new FrameBox(lwColor(C::surface), outline, LanternwickSpacing::radiusSmall);
  if (focused) card->setBorderWidth(1.5);
  card->setObjectName(QString::fromStdString("boost-item-" + std::string(boostItemName(id))));
  card->setToolTip(boostItemHelp(s, id));
  auto line = row(card);
  line.boxLayout()->setContentsMargins(12, 10, 12, 10);
  std::function<void()> toggle;
  if (model_.optimization().boost().phase() == BoostPhase::idle) {
    QPointer<QWidget> self(this);
    toggle = [self, this, entry] {
      if (self) startDetached(boostToggle(self, &model_, actions_, entry));
    };
  }
  auto* check = new BoostItemMark(id, boostBadge(entry), toggle);
  check->setObjectName(QString::fromStdString("boost-toggle-" + std::string(boostItemName(id))));
  check->setToolTip(boostItemHelp(s, id));
  line.add(check, 0, Qt::AlignTop).space(10);
  // The whole tile: a tap toggles it, a long press explains it.
  new BoostTilePress(card, toggle, [this, id] { explain(id); });
  card->setAccessibleName(boostItemTitle(s, id));
  card->setAccessibleDescription(boostItemHelp(s, id));
  check->setAccessibleName(boostItemTitle(s, id));
  auto text = column(new QWidget);
  QString title = boostItemTitle(s, id);
  if (shaper) title += QStringLiteral(" ★");
  text.add(boostText(title, LanternwickType::cardTitle().withColor(entry.checked ? C::textPrimary : C::textMuted)));
  if (entry.skipReason == BoostSkipReason::noApps) {
    // The always-limit list is filled in the Shaper's settings: the chip leads there.
    std::function<void()> pick;
    if (actions_.shaperSettings) pick = [this] { openShaperSettings(); };
    auto* chip = new KitButton(KitButton::Kind::text, qs(s.boostChipNoApps()), QIcon(), pick, 24);
    chip->setObjectName(QStringLiteral("boost-pick-apps"));
    chip->setDense(true);
    text.space(4).add(chip, 0, Qt::AlignLeft);
  } else if (const auto chip = boostChip(s, model_, entry)) {
    text.space(4).add(boostChipBox(chip->first, chip->second), 0, Qt::AlignLeft);
  } else if (shaper && !entry.skipReason) {
    if (const auto rise = model_.lastUploadRiseMs()) {
      const QString line = *rise >= VerdictThresholds::gapMs
                               ? qs(s.boostShaperLastTestHigh(std::to_string(roundHalfAwayFromZero(*rise))))
                               : qs(s.boostShaperLastTestFine());
      text.space(4).add(boostText(line, LanternwickType::monoLabel().withColor(C::textBody),
                                  QStringLiteral("boost-shaper-last-test")));
    }
  }
  line.add(text.widget(), 1);
  // What the item does, and for the two limiter items their settings.
  auto* info = new KitButton(KitButton::Kind::text, QString(), boostInfoIcon(), [this, id] { explain(id); }, 28);
  info->setObjectName(QString::fromStdString("boost-info-" + std::string(boostItemName(id))));
  info->setDense(true);
  info->setToolTip(qs(s.boostInfo()));
  info->setAccessibleName(qs(s.boostInfo()));
  line.add(info, 0, Qt::AlignTop);
  if (entry.item.kind != BoostItemKind::tweak) {
    std::function<void()> open;
    if (actions_.shaperSettings) open = [this] { openShaperSettings(); };
    auto* settings = new KitButton(KitButton::Kind::text, QString(), shellGlyphIcon(ShellGlyph::gear), open, 28);
    settings->setObjectName(QString::fromStdString("boost-settings-" + std::string(boostItemName(id))));
    settings->setDense(true);
    settings->setToolTip(qs(s.boostShaperSettings()));
    settings->setAccessibleName(qs(s.boostShaperSettings()));
    line.add(settings, 0, Qt::AlignTop);
  }
  card->setFixedWidth(shaper ? 340 : 240);
  return card;
}

BoostBadge boostBadge(const BoostPlanEntry& entry) {
  if (!entry.checked) return BoostBadge::unchecked;
  return !entry.skipReason || entry.skipReason == BoostSkipReason::alreadySet ? BoostBadge::runs
                                                                              : BoostBadge::skipped;
}

QWidget* boostResultBox(const AppLocalizations& s, const BoostRun& run, BoostResultActions actions) {
  auto lines = column(new QWidget);
  bool any = false;
  auto gap = [&] {
    if (any) lines.space(8);
    any = true;
  };
  const TextStyle body = LanternwickType::bodyPanel();
  if (run.before && run.after) {
    gap();
    lines.add(boostText(qs(s.boostResultBeforeAfter(std::to_string(roundHalfAwayFromZero(run.before->riseMs())),
                                                    std::to_string(roundHalfAwayFromZero(run.after->riseMs())))),
                        body, QStringLiteral("boost-result")));
    if (const auto verdict = run.verdict()) {
      const QString text = *verdict == BoostVerdict::improved      ? qs(s.boostVerdictImproved())
                           : *verdict == BoostVerdict::withinNoise ? qs(s.boostVerdictNoise())
                                                                   : qs(s.boostVerdictWorse());
      lines.add(boostText(text, body.withColor(*verdict == BoostVerdict::improved ? C::good : C::textMuted),
                          QStringLiteral("boost-result-verdict")));
    }
  } else if (!run.automatic) {
    gap();
    // "The changes were still applied" only when something was: a run whose every item failed
    // says so, right above the failed items.
    lines.add(boostText(qs(run.applied.empty() ? s.boostNoMeasurementNothingApplied() : s.boostNoMeasurement()),
                        body, QStringLiteral("boost-result-no-measurement")));
  }
  if (run.shaperDidNotHelp()) {
    gap();
    lines.add(boostText(qs(s.boostShaperNotHelped()), body, QStringLiteral("boost-shaper-not-helped")));
    auto buttons = row(new QWidget);
    auto* off = new KitButton(KitButton::Kind::text, qs(s.boostTurnOffShaper()), QIcon(),
                              std::move(actions.turnOffShaper), 32);
    off->setObjectName(QStringLiteral("boost-turn-off-shaper"));
    auto* guide = new KitButton(KitButton::Kind::text, qs(s.boostRouterGuide()), glyphIcon(KitGlyph::openInNew),
                                std::move(actions.openRouterGuide), 32);
    guide->setObjectName(QStringLiteral("boost-router-guide"));
    buttons.add(off).space(8).add(guide).stretch();
    lines.add(buttons.widget());
  }
  const QStringList failures = boostFailureLines(s, run);
  for (int i = 0; i < failures.size(); ++i) {
    if (i == 0) gap();
    lines.add(boostText(failures[i], body.withColor(C::bad),
                        i == 0 ? QStringLiteral("boost-failed-items") : QStringLiteral("boost-failure-detail")));
  }
  if (const auto needing = run.needingAdmin(); !needing.empty()) {
    gap();
    auto* more = new SecondaryAction(qs(s.boostRelaunchForMore(static_cast<int>(needing.size()))),
                                     shellGlyphIcon(ShellGlyph::verified), std::move(actions.relaunchForMore), 44);
    more->setObjectName(QStringLiteral("boost-relaunch-for-more"));
    lines.add(more, 0, Qt::AlignLeft);
  }
  if (!any) {
    delete lines.widget();
    return nullptr;
  }
  auto* box = new FrameBox(lwColor(C::inset), lwColor(C::border), LanternwickSpacing::radiusSmall);
  box->setObjectName(QStringLiteral("boost-result-box"));
  auto content = column(box);
  content.boxLayout()->setContentsMargins(16, 14, 16, 14);
  content.add(boostText(qs(s.boostResultTitle()), LanternwickType::cardTitle())).space(8);
  content.add(lines.widget());
  return box;
}

QWidget* BoostPanel::result(const AppLocalizations& s) {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  const auto& last = model_.optimization().boost().lastRun();
  if (!last) return holder;
  BoostResultActions actions;
  actions.turnOffShaper = [this] { startDetached(model_.optimization().boost().turnOffShaper()); };
  // Without the maker's web site in this build the guide shows as unavailable.
  if (const auto page = makerWebPage(QStringLiteral("/learn/fix-bufferbloat"))) {
    auto open = actions_.openPage;
    const QUrl address = *page;
    actions.openRouterGuide = [open, address] {
      if (open) {
        open(address);
      } else {
        openWebAddress(address);
      }
    };
  }
  if (actions_.runWithPermission) {
    actions.relaunchForMore = [this] { startDetached(actions_.runWithPermission()); };
  }
  if (auto* box = boostResultBox(s, *last, std::move(actions))) layout->addWidget(box);
  return holder;
}

void BoostPanel::explain(BoostItemId id) {
  const auto strings = appStrings(this);
  auto* help = styledText(boostItemHelp(*strings, id), LanternwickType::bodyPanel());
  help->setObjectName(QStringLiteral("boost-explain-text"));
  auto* dialog = new ShellDialog(this, boostItemTitle(*strings, id), help,
                                 {ShellDialog::Button::answering(qs(strings->deskDismiss()), false, false,
                                                                 QStringLiteral("boost-explain-dismiss"))},
                                 true, 420);
  dialog->setObjectName(QStringLiteral("boost-explain-dialog"));
}

void BoostPanel::openShaperSettings() {
  if (actions_.shaperSettings) startDetached(actions_.shaperSettings(this));
}

}  // namespace lanternwick
