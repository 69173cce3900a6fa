/*
 * Turns traffic figures and profile enums into display text, and makes the small controls the
 * traffic panels share. The text helpers keep no state, while the control helpers return new
 * widgets without a parent for the caller to place. RebuildingPanel holds one content widget:
 * rebuild() asks the subclass's build() for a fresh one and swaps it in, and event() starts the
 * same rebuild when the panel is shown or gets another parent.
 */
#include "app/features/traffic_control/ui/traffic_panel_support.h"

#include "app/core/rounding.h"
#include "app/l10n/number_text.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QComboBox>
#include <QEvent>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>

namespace lanternwick {

QString trafficMbps(double bitsPerSecond) {
  const double mbps = bitsPerSecond / 1e6;
  // Non-finite values skip the integer rounding and go to the decimal formatter. 12,400,000 gives
  // 12.4 and so "12", while 4,200,000 gives "4.2".
  if (std::isfinite(mbps) && mbps >= 10) return QString::number(roundHalfAwayFromZero(mbps));
  return localeDecimal(mbps, 1);
}

QString trafficMbps(double bitsPerSecond, const AppLocalizations& s) {
  QLocale locale(qs(s.localeName()));
  // Keeps large rates free of group marks, so 1,250 Mbit/s reads "1250".
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  const double mbps = bitsPerSecond / 1e6;
  if (std::isfinite(mbps) && mbps >= 10)
    return locale.toString(static_cast<qlonglong>(roundHalfAwayFromZero(mbps)));
  return locale.toString(mbps, 'f', 1);
}

QString trafficWholeMs(std::optional<double> ms) {
  if (!ms) return QStringLiteral("—");
  return QString::number(roundHalfAwayFromZero(*ms));
}

QString usageLabel(const AppLocalizations& s, UsageProfile profile) {
  switch (profile) {
    case UsageProfile::balanced:
      return qs(s.adaptiveBalanced());
    case UsageProfile::gaming:
      return qs(s.deskProfileGaming());
    case UsageProfile::streaming:
      return qs(s.deskStreaming());
    case UsageProfile::calls:
      return qs(s.adaptiveCalls());
    case UsageProfile::downloads:
      return qs(s.adaptiveDownloads());
  }
  return {};
}

QString joinedNames(const std::vector<std::string>& names) {
  QStringList parts;
  for (const auto& n : names) parts << qs(n);
  return parts.isEmpty() ? QStringLiteral("—") : parts.join(QStringLiteral(", "));
}

StyledText* trafficText(const QString& text, const TextStyle& style, const QString& name) {
  return styledText(text, style, 0, name);
}

KitButton* trafficButton(int kind, const QString& label, std::function<void()> onPressed,
                         const QString& name) {
  auto* button =
      new KitButton(static_cast<KitButton::Kind>(kind), label, QIcon(), std::move(onPressed), 36);
  if (!name.isEmpty()) button->setObjectName(name);
  return button;
}

QComboBox* profileChooser(const AppLocalizations& strings, UsageProfile current,
                          std::function<void(UsageProfile)> onChanged, int width) {
  auto* box = new QComboBox;
  box->setFixedWidth(width);
  int index = 0;
  for (const UsageProfile p : kAllUsageProfiles) {
    // The enum value travels as item data, so the handler does not depend on the row order.
    box->addItem(usageLabel(strings, p), static_cast<int>(p));
    if (p == current) box->setCurrentIndex(index);
    ++index;
  }
  box->setEnabled(static_cast<bool>(onChanged));
  if (onChanged) {
    // The activated signal fires on a user's choice only, so setCurrentIndex above cannot call
    // back. It also fires when the entry already selected is picked again.
    QObject::connect(box, &QComboBox::activated, box, [box, onChanged](int i) {
      onChanged(static_cast<UsageProfile>(box->itemData(i).toInt()));
    });
  }
  return box;
}

RebuildingPanel::RebuildingPanel(QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
}

bool RebuildingPanel::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Shown or moved under another window: its catalogue (language) may differ from the last build.
  if ((event->type() == QEvent::ParentChange || event->type() == QEvent::Show) && content_ &&
      !rebuilding_) {
    // Keeps a Show or ParentChange that arrives during this rebuild from starting another. The
    // content_ test above leaves events before the first build alone, so a subclass has to call
    // rebuild() once itself.
    rebuilding_ = true;
    rebuild();
    rebuilding_ = false;
  }
  return handled;
}

void RebuildingPanel::rebuild() {
  // The old content leaves the tree at once (so nothing finds it) and is deleted once its own
  // events are done: a rebuild may come from inside one of its buttons.
  swapContent(*layout_, content_, build(), this);
}

}  // namespace lanternwick
