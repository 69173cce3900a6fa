/*
 * Turns the desktop sections into navigation entries and shows them as a column of clickable
 * tiles. The entries come from railDestinations, the IconRail constructor makes a RailItem for
 * each one that is not a spacer, and a click leaves through the onSelect callback. A click does
 * not move the highlight by itself; that takes a call to setSelected. Texts and attention marks
 * are later refreshed in place by setDestinations, which finds tiles by their section, so the
 * widgets stay the same while their content changes.
 */
#include "app/ui/shell/icon_rail.h"

#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// A value outside the listed cases ends at the house glyph, which is also the default icon of a
// RailDestination.
ShellGlyph glyphFor(DesktopSection section) {
  switch (section) {
    case DesktopSection::home:
      return ShellGlyph::house;
    case DesktopSection::fix:
      return ShellGlyph::magicWand;
    case DesktopSection::investigate:
      return ShellGlyph::investigate;
    case DesktopSection::watch:
      return ShellGlyph::radar;
    case DesktopSection::gaming:
      return ShellGlyph::gamepad;
    case DesktopSection::thisPc:
      return ShellGlyph::brush;
    case DesktopSection::account:
      return ShellGlyph::personCircle;
    case DesktopSection::settings:
      return ShellGlyph::gear;
    case DesktopSection::aiDoctor:
      return ShellGlyph::sparkle;
  }
  return ShellGlyph::house;
}

// The application mark at the top of the rail.
class RailMark : public QWidget {
 public:
  // As wide as a RailItem, so the 26-wide bolt starts at (46 - 26) / 2 = 10 and shares the tiles'
  // centre line.
  RailMark() { setFixedSize(46, 26); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintShellGlyph(painter, ShellGlyph::bolt, QRectF((width() - 26) / 2.0, 0, 26, 26),
                    lwColor(C::accent));
  }
};

}  // namespace

// A value outside the listed cases gives an empty string, so a new section needs its own case here
// as well as in sectionDescription and glyphFor.
QString sectionTitle(const AppLocalizations& s, DesktopSection section) {
  switch (section) {
    case DesktopSection::home:
      return qs(s.deskNavHome());
    case DesktopSection::fix:
      return qs(s.deskNavOptimizer());
    case DesktopSection::investigate:
      return qs(s.deskNavInvestigate());
    case DesktopSection::watch:
      return qs(s.deskNavWatch());
    case DesktopSection::gaming:
      return qs(s.deskGaming());
    case DesktopSection::thisPc:
      return qs(s.deskNavThisPc());
    case DesktopSection::account:
      return qs(s.accountTitle());
    case DesktopSection::settings:
      return qs(s.navSettings());
    case DesktopSection::aiDoctor:
      return qs(s.vizAiDoctorTitle());
  }
  return {};
}

QString sectionDescription(const AppLocalizations& s, DesktopSection section) {
  switch (section) {
    case DesktopSection::home:
      return qs(s.deskNavHomeDescription());
    case DesktopSection::fix:
      return qs(s.deskNavOptimizerDescription());
    case DesktopSection::investigate:
      return qs(s.deskNavInvestigateDescription());
    case DesktopSection::watch:
      return qs(s.deskNavWatchDescription());
    case DesktopSection::gaming:
      return qs(s.deskNavGamingDescription());
    case DesktopSection::thisPc:
      return qs(s.deskNavThisPcDescription());
    case DesktopSection::account:
      return qs(s.deskNavAccountDescription());
    case DesktopSection::settings:
      return qs(s.deskNavSettingsDescription());
    case DesktopSection::aiDoctor:
      return qs(s.deskNavAiDoctorDescription());
  }
  return {};
}

// Shortcut numbers count sections, not entries, because the spacer is pushed without advancing the
// position. With six sections ahead of account, account is the eighth entry but gets Ctrl+7.
std::vector<RailDestination> railDestinations(const AppLocalizations& s, bool incidentActive) {
  std::vector<RailDestination> entries;
  int position = 0;
  for (const DesktopSection section : kRailSections) {
    ++position;
    if (section == DesktopSection::account) entries.push_back(RailDestination::railSpacer());
    RailDestination entry;
    entry.section = section;
    entry.label = sectionTitle(s, section);
    entry.shortcut = QStringLiteral("Ctrl+%1").arg(position);
    entry.icon = glyphFor(section);
    entry.attention = section == DesktopSection::watch && incidentActive;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The parameter is already moved from when the body runs, so the body reads destination_ instead.
// The object name is derived from the section once, here; setDestination does not renew it.
RailItem::RailItem(RailDestination destination, bool selected, QWidget* parent)
    : QAbstractButton(parent), destination_(std::move(destination)), selected_(selected) {
  setObjectName(QStringLiteral("desktop-nav-") + qs(desktopSectionName(destination_.section)));
  setFixedSize(46, 42);
  setCursor(Qt::PointingHandCursor);
  // Focus arrives by keyboard and not by a click, so a clicked tile does not keep the focus wash
  // that paintEvent draws.
  setFocusPolicy(Qt::TabFocus);
  applyTexts();
  setCheckable(false);
}

// The shortcut goes into the tooltip alone; the accessible name stays the bare label.
void RailItem::applyTexts() {
  QString tooltip = destination_.label;
  if (destination_.shortcut) tooltip += QStringLiteral(" \u00B7 ") + *destination_.shortcut;
  setToolTip(tooltip);
  setAccessibleName(destination_.label);
}

void RailItem::setDestination(RailDestination destination) {
  // Compared before the move below overwrites the old mark. The label is never painted, so new
  // texts need no repaint.
  const bool repaint = destination.attention != destination_.attention;
  destination_ = std::move(destination);
  applyTexts();
  if (repaint) update();
}

void RailItem::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void RailItem::setAttention(bool attention) {
  if (destination_.attention == attention) return;
  destination_.attention = attention;
  update();
}

void RailItem::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // paintEvent picks its colours from underMouse, so entering and leaving both have to request a
  // repaint.
  update();
}

void RailItem::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void RailItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath tile;
  // The half-pixel inset puts the 1-wide outline on pixel centres, which keeps it crisp and inside
  // the widget.
  tile.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  // Selection takes precedence over hover and focus, so a selected tile looks the same under the
  // pointer.
  if (selected_) {
    painter.fillPath(tile, QColor::fromRgba(C::accentSelected));
    painter.setPen(QPen(QColor::fromRgba(0x4222D3EE), 1));
    painter.drawPath(tile);
  } else if (underMouse() || hasFocus()) {
    painter.fillPath(tile, lwTint(C::textPrimary, 0.04));
  }
  // Focus alone brings the wash but leaves the glyph faint; hover brightens both.
  const QColor glyph = selected_ ? lwColor(C::accent)
                                 : (underMouse() ? lwColor(C::textBody) : lwColor(C::textFaint));
  paintShellGlyph(painter, destination_.icon,
                  QRectF((width() - 21) / 2.0, (height() - 21) / 2.0, 21, 21), glyph, selected_);
  if (destination_.attention) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(lwColor(C::warning));
    // On the 46-wide tile the dot covers x from 34 to 40, leaving 6 free at the right edge.
    painter.drawEllipse(QRectF(width() - 6 - 6, 4, 6, 6));
  }
}

IconRail::IconRail(std::vector<RailDestination> destinations, DesktopSection selected,
                   std::function<void(DesktopSection)> onSelect, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("icon-rail"));
  setFixedWidth(68);
  auto* outer = new QVBoxLayout(this);
  // The right margin of 1 keeps the scroll area off the column where paintEvent draws the rule.
  outer->setContentsMargins(0, 0, 1, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The content grows to the viewport's height, which gives the spacer's stretch room to push
  // later tiles to the bottom. In a window too short for all tiles the stretch shrinks to nothing
  // and the column scrolls without visible bars.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);

  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 16, 0, 12);
  column->setSpacing(0);
  column->addWidget(new RailMark, 0, Qt::AlignHCenter);
  column->addSpacing(12);
  for (const RailDestination& destination : destinations) {
    if (destination.spacer) {
      column->addStretch(1);
      continue;
    }
    auto* item = new RailItem(destination, destination.section == selected);
    const DesktopSection section = destination.section;
    // Each tile holds its own copy of the callback and its section, so nothing here refers to the
    // constructor's arguments after it returns. An empty callback makes clicks do nothing.
    QObject::connect(item, &QAbstractButton::clicked, item, [onSelect, section] {
      if (onSelect) onSelect(section);
    });
    column->addWidget(item, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    // Plain pointers for lookup; the tiles belong to the content widget through Qt's parent chain.
    items_.push_back(item);
  }
  scroll->setWidget(content);
}

// Visits every tile, so the old highlight goes as the new one comes. A section without a tile
// leaves nothing highlighted.
void IconRail::setSelected(DesktopSection section) {
  for (RailItem* item : items_) item->setSelected(item->destination().section == section);
}

// Updates existing tiles only: it adds, removes and reorders nothing, and skips sections that have
// no tile.
void IconRail::setDestinations(const std::vector<RailDestination>& destinations) {
  for (const RailDestination& destination : destinations) {
    if (destination.spacer) continue;
    if (RailItem* entry = item(destination.section)) entry->setDestination(destination);
  }
}

// Returns null when no tile has the section, so callers must check the result.
RailItem* IconRail::item(DesktopSection section) const {
  for (RailItem* item : items_) {
    if (item->destination().section == section) return item;
  }
  return nullptr;
}

void IconRail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), lwColor(C::rail));
  // At the fixed width of 68 the rule is the column at x = 67.
  painter.fillRect(QRect(width() - 1, 0, 1, height()), lwColor(C::rule));
}

}  // namespace lanternwick
