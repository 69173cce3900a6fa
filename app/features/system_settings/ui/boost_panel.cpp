/*
 * Shows the Boost plan as a header, three groups of tiles and the last run's result. The widgets
 * are made from the model's current state and replaced as a whole on each change notice, so a
 * press changes the model and the notice brings the new picture. What must survive a rebuild is
 * kept in the panel or the model, such as the set of closed groups. Work started by a press runs
 * as a detached coroutine that may outlast the tile, so it works on copies and checks that the
 * panel still exists. While a run is in progress, the header and the tiles offer no action that
 * changes the plan.
 */
#include "app/features/system_settings/ui/boost_panel.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/helper_texts.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// The object name is set only when one is given, so unnamed texts keep Qt's empty name.
StyledText* boostText(const QString& text, const TextStyle& style, const QString& name = {}) {
  auto* label = styledText(text, style);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// The header's two parts side by side from 760 pixels, else the actions under the text.
class BoostHeaderRow final : public QWidget {
 public:
  // The text part has stretch 1 and the actions 0, so spare width goes to the text.
  BoostHeaderRow(QWidget* text, QWidget* actions)
      : layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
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
    // Resize events come in a stream, and the layout is touched only when the 760 limit is
    // crossed: 900 to 800 changes nothing, 800 to 700 stacks the parts with a spacing of 12.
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
  // The tile is the QObject parent and deletes this object with itself, so callers create it with
  // new and keep no pointer.
  BoostTilePress(QWidget* tile, std::function<void()> tap, std::function<void()> hold)
      : QObject(tile), tap_(std::move(tap)), hold_(std::move(hold)) {
    timer_.setSingleShot(true);
    timer_.setInterval(500);
    // The hold runs while the button is still down. held_ then tells the release that the press is
    // already used up, so a long press does not toggle the item as well.
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      held_ = true;
      if (hold_) hold_();
    });
    tile->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning true consumes the press, so the tile's own handlers do not see it. The filter is
    // installed on the tile alone, not on its child buttons.
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      held_ = false;
      timer_.start();
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // The timer is active only between a press seen here and the half second mark. A release
      // without a running timer therefore counts as held and does not tap.
      const bool wasHeld = held_ || !timer_.isActive();
      timer_.stop();
      auto* tile = static_cast<QWidget*>(watched);
      // Letting go outside the tile cancels the tap, as with an ordinary button.
      if (!wasHeld &&
          tile->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()) && tap_) {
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

// Idle has no text. The header asks for one only while a run is in progress.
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
  // This comes before the skip reasons, so a running Shaper shows its live state whatever the plan
  // says. Without a known limit, the chip only says that it runs.
  if (id == BoostItemId::shaper && model.shaperRunning()) {
    if (const auto limit = model.shaperLimitBps()) {
      return std::pair{qs(s.boostChipLimiting(boostMbps(s, *limit).toStdString())), C::good};
    }
    return std::pair{qs(s.boostChipRunning()), C::good};
  }
  if (!entry.skipReason) {
    // An upload limiter that will run names the applications it limits; with an empty list it gets
    // no chip.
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
    // Other reasons give no chip. Three of them, notWired, needsNewerWindows and notOnThisPc, do
    // not reach a tile at all, since group() drops their entries.
    default:
      break;
  }
  return std::nullopt;
}

// Turns one item on or off; the item's undo runs first when it is turned off.
QCoro::Task<void> boostToggle(QPointer<QWidget> context, FixViewModel* model,
                              BoostPanelActions actions, BoostPlanEntry entry) {
  // The parameters are copies because the coroutine can outlast the tile, and the lambda in it,
  // that started it. The model is a plain pointer and must outlive the work.
  auto& boost = model->optimization().boost();
  // The phase is tested again here, since a run may have begun after the tile was built with its
  // toggle.
  if (boost.phase() != BoostPhase::idle) co_return;
  // The new state is the opposite of what the tile showed when it was built, not of what the model
  // holds now.
  const bool on = !entry.checked;
  // Items of any kind but tweak are limiters. They wait for ensureLoaded() before being turned on;
  // turning one off skips that wait.
  const bool limiter = entry.item.kind != BoostItemKind::tweak;
  if (on && limiter) co_await boost.ensureLoaded();
  // The panel can be destroyed during the wait above. In that case the item is left as it was.
  if (!context) co_return;
  co_await boost.setChecked(entry.item.id, on);
  // The panel is tested once more after the second wait, because the permission step needs a live
  // widget to work with.
  if (context && boost.error() == std::string("admin_refused") && actions.permission) {
    co_await actions.permission(context.data(), "restore");
  }
}

QCoro::Task<void> boostSetAuto(QPointer<QWidget> context, FixViewModel* model,
                               BoostPanelActions actions, bool on) {
  // The follow-up runs only when the setting really changed to on and the panel still exists.
  // Turning it off, or a change that did not happen, ends here.
  const bool changed = co_await model->optimization().boost().setAutoBoost(on);
  if (changed && on && context && actions.afterAutoBoostOn)
    co_await actions.afterAutoBoostOn(context.data());
}

}  // namespace

// The layout must exist before the first rebuild(), which swaps the content inside it. The model
// is held by reference and must outlive the panel, whose destructor still uses it.
BoostPanel::BoostPanel(FixViewModel& model, BoostPanelActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("boost-panel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  listener_ = model_.fixChanges().addListener([this] { rebuild(); });
  rebuild();
}

// The listener captures this panel, so leaving it registered would let a later change call into a
// destroyed object.
BoostPanel::~BoostPanel() {
  model_.fixChanges().removeListener(listener_);
}

// The whole content is replaced, so no pointer to a widget inside it may be kept from one rebuild
// to the next.
void BoostPanel::rebuild() {
  swapContent(*layout(), content_, build(), this);
}

// The plan is read once, so the three groups are drawn from the same state. The local strings
// object must stay until the end, since s refers into it.
QWidget* BoostPanel::build() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto plan = model_.optimization().boost().plan();
  auto panel = column(new QWidget);
  panel.add(header(s)).space(20);
  // This order is the order on screen. A group without entries still gets its heading.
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

// Actions are passed as std::function objects that stay empty when they do not apply. The controls
// are added either way, so the header keeps its shape during a run.
QWidget* BoostPanel::header(const AppLocalizations& s) {
  const auto& boost = model_.optimization().boost();
  const bool idle = boost.phase() == BoostPhase::idle;
  auto* card =
      new FrameBox(lwColor(C::surface), lwColor(C::border), LanternwickSpacing::radiusPanel);
  auto box = column(card);
  box.boxLayout()->setContentsMargins(18, 16, 18, 16);
  auto left = column(new QWidget);
  left.add(boostText(qs(s.boostItemsWillRun(boost.willRunCount())), LanternwickType::panelTitle(),
                     QStringLiteral("boost-count")));
  left.add(boostText(
      idle ? qs(s.boostAvailable(boost.availableCount())) : boostPhaseText(s, boost.phase()),
      LanternwickType::bodyPanel().withColor(C::textMuted)));
  std::function<void(bool)> setAuto;
  if (idle) {
    // The pointer is tested before this is used, so a late call after the panel's destruction does
    // nothing.
    QPointer<QWidget> self(this);
    setAuto = [self, this](bool on) {
      if (self) startDetached(boostSetAuto(self, &model_, actions_, on));
    };
  }
  auto* autoBoost = new ToggleWithConsequence(qs(s.boostAuto()), QString(),
                                              boost.settings().autoBoost, setAuto, true);
  autoBoost->setObjectName(QStringLiteral("boost-auto"));
  autoBoost->setToolTip(qs(s.boostAutoHelp()));
  autoBoost->setFixedWidth(180);
  std::function<void()> run;
  // Starting needs three things: no run in progress, at least one item that will run, and a run
  // action from the panel's owner.
  if (idle && boost.willRunCount() > 0 && actions_.run) {
    run = [this] { startDetached(actions_.run()); };
  }
  auto* now = new PrimaryAction(idle ? qs(s.boostButton()) : boostPhaseText(s, boost.phase()),
                                QIcon(), run);
  now->setObjectName(QStringLiteral("boost-now"));
  auto actionPart = row(new QWidget);
  actionPart.stretch().add(autoBoost, 0, Qt::AlignVCenter).space(16).add(now, 0, Qt::AlignVCenter);
  box.add(new BoostHeaderRow(left.widget(), actionPart.widget()));
  auto links = row(new QWidget);
  links.stretch();
  std::function<void()> undo;
  std::function<void()> reset;
  // Undo depends on an action from the owner, while reset goes straight to the model and needs
  // only the idle phase.
  if (idle) {
    if (actions_.undo) undo = [this] { startDetached(actions_.undo()); };
    reset = [this] { startDetached(model_.optimization().boost().resetToRecommended()); };
  }
  auto* undoButton = new KitButton(KitButton::Kind::text, qs(s.boostUndo()), QIcon(), undo, 32);
  undoButton->setObjectName(QStringLiteral("boost-undo"));
  links.add(undoButton).space(8);
  links.add(new KitButton(KitButton::Kind::text, qs(s.boostReset()), QIcon(), reset, 32));
  box.space(8).add(links.widget());
  // The refusal of administrator rights has a text of its own; any other code is placed inside the
  // general failure text.
  if (const auto& failure = boost.error()) {
    box.add(boostText(*failure == "admin_refused" ? qs(s.changesFailureAdmin())
                                                  : qs(s.changesFailureOther(*failure)),
                      LanternwickType::bodyPanel().withColor(C::warning),
                      QStringLiteral("boost-failure")));
  }
  return card;
}

// Entries that cannot apply on this system are dropped before counting, so they appear neither as
// tiles nor in the total.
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
    // Items that are already set are not counted as running, although their badge shows the green
    // tick. With one checked entry free of reasons, one already set and one unchecked, the heading
    // gets 1 and 3.
    if (entry.checked && !entry.skipReason) ++running;
  }
  const QString name = g == BoostGroup::lagFixes      ? qs(s.boostGroupLagFixes())
                       : g == BoostGroup::pcReadiness ? qs(s.boostGroupPcReadiness())
                                                      : qs(s.boostGroupAdvanced());
  // The key goes into the object name and is not translated, so the name stays the same in every
  // language.
  const char* key = g == BoostGroup::lagFixes      ? "lagFixes"
                    : g == BoostGroup::pcReadiness ? "pcReadiness"
                                                   : "advanced";
  // The set holds the closed groups, so each group starts open.
  const bool open = !closed_.count(g);
  auto box = column(new QWidget);
  auto* head = new KitButton(
      KitButton::Kind::text,
      name + QStringLiteral("   ") +
          qs(s.boostGroupCount(running, static_cast<int>(visible.size()))),
      boostGroupIcon(open),
      [this, g] {
        if (closed_.count(g)) {
          closed_.erase(g);
        } else {
          closed_.insert(g);
        }
        // The rebuild replaces the very button whose press is being handled, so nothing should
        // follow it in this handler.
        rebuild();
      },
      34);
  head->setObjectName(QStringLiteral("boost-group-") + QLatin1String(key));
  box.add(head, 0, Qt::AlignLeft);
  // A closed group returns before its tiles are made, and the owner's systemReviews widget is not
  // asked for either.
  if (!open) return box.widget();
  if (g == BoostGroup::advanced) {
    box.space(6).add(
        boostText(qs(s.boostAdvancedNote()), LanternwickType::bodyPanel().withColor(C::textMuted)));
  }
  // The tiles wrap to the width there is, 12 apart both ways.
  std::vector<QWidget*> tiles;
  for (const auto& entry : visible) tiles.push_back(tile(s, entry));
  box.space(8).add(new FlowRow(std::move(tiles), 12, 12));
  // The owner's widget is requested again on each rebuild with this group open, so the action has
  // to supply a new one each time.
  if (g == BoostGroup::advanced && actions_.systemReviews)
    box.space(16).add(actions_.systemReviews(this));
  return box.widget();
}

// One toggle is shared by the mark and the tile's press handler, so both act alike. During a run
// it is empty: a tap then does nothing, while a long press still explains the item.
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
    // The entry is captured by value, since the plan it comes from is local to build() and gone by
    // the time of a press.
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
  // The mark is painted without text, so assistive tools depend on the names set here and on the
  // mark.
  card->setAccessibleName(boostItemTitle(s, id));
  card->setAccessibleDescription(boostItemHelp(s, id));
  check->setAccessibleName(boostItemTitle(s, id));
  auto text = column(new QWidget);
  QString title = boostItemTitle(s, id);
  if (shaper) title += QStringLiteral(" ★");
  text.add(boostText(title, LanternwickType::cardTitle().withColor(entry.checked ? C::textPrimary
                                                                                 : C::textMuted)));
  // At most one remark follows the title, and the first match wins: the button for picking
  // applications, then a chip, then the Shaper's last test.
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
    // This is reached only when the Shaper is not running and has no skip reason, since
    // boostChip() returns a chip for a running one. Without a measured rise, no line is added.
    if (const auto rise = model_.lastUploadRiseMs()) {
      // The unrounded rise is compared, and a value equal to gapMs already counts as high. Only
      // the high text carries the number, with halves rounded away from zero: 42.5 would read 43.
      const QString line =
          *rise >= VerdictThresholds::gapMs
              ? qs(s.boostShaperLastTestHigh(std::to_string(roundHalfAwayFromZero(*rise))))
              : qs(s.boostShaperLastTestFine());
      text.space(4).add(boostText(line, LanternwickType::monoLabel().withColor(C::textBody),
                                  QStringLiteral("boost-shaper-last-test")));
    }
  }
  line.add(text.widget(), 1);
  // What the item does, and for the two limiter items their settings.
  auto* info = new KitButton(
      KitButton::Kind::text, QString(), boostInfoIcon(), [this, id] { explain(id); }, 28);
  info->setObjectName(QString::fromStdString("boost-info-" + std::string(boostItemName(id))));
  info->setDense(true);
  info->setToolTip(qs(s.boostInfo()));
  info->setAccessibleName(qs(s.boostInfo()));
  line.add(info, 0, Qt::AlignTop);
  // The same test as in boostToggle tells the limiters from the tweaks; only limiters get the
  // gear.
  if (entry.item.kind != BoostItemKind::tweak) {
    std::function<void()> open;
    if (actions_.shaperSettings) open = [this] { openShaperSettings(); };
    auto* settings =
        new KitButton(KitButton::Kind::text, QString(), shellGlyphIcon(ShellGlyph::gear), open, 28);
    settings->setObjectName(
        QString::fromStdString("boost-settings-" + std::string(boostItemName(id))));
    settings->setDense(true);
    settings->setToolTip(qs(s.boostShaperSettings()));
    settings->setAccessibleName(qs(s.boostShaperSettings()));
    line.add(settings, 0, Qt::AlignTop);
  }
  // Fixed widths let the flow row wrap whole tiles. With gaps of 12, three ordinary tiles need 3 *
  // 240 + 2 * 12 = 744 pixels; the Shaper takes 340 for its longer remarks.
  card->setFixedWidth(shaper ? 340 : 240);
  return card;
}

// A holder is returned even when there is no last run, so build() has a widget to add in either
// case.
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
    // The handler copies the action and the address instead of capturing the panel, so it does not
    // depend on the panel's life. Without an action from the owner, the address is opened by
    // openWebAddress.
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
  // The offer to run again with permission is passed on only if the owner can carry it out.
  if (actions_.runWithPermission) {
    actions.relaunchForMore = [this] { startDetached(actions_.runWithPermission()); };
  }
  // The box may be null, in which case the holder stays empty.
  if (auto* box = boostResultBox(s, *last, std::move(actions))) layout->addWidget(box);
  return holder;
}

void BoostPanel::explain(BoostItemId id) {
  const auto strings = appStrings(this);
  auto* help = styledText(boostItemHelp(*strings, id), LanternwickType::bodyPanel());
  help->setObjectName(QStringLiteral("boost-explain-text"));
  // The dialog is given the panel rather than the tile, because a rebuild can replace the tile
  // while the explanation is open.
  auto* dialog =
      new ShellDialog(this, boostItemTitle(*strings, id), help,
                      {ShellDialog::Button::answering(qs(strings->deskDismiss()), false, false,
                                                      QStringLiteral("boost-explain-dismiss"))},
                      true, 420);
  dialog->setObjectName(QStringLiteral("boost-explain-dialog"));
}

// The action is tested here as well as in tile(), so a call without one does nothing instead of
// throwing std::bad_function_call.
void BoostPanel::openShaperSettings() {
  if (actions_.shaperSettings) startDetached(actions_.shaperSettings(this));
}

}  // namespace lanternwick
