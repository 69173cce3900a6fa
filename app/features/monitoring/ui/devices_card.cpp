/*
 * Turns a snapshot of the device inventory into one card. The inputs are reduced to a single card
 * state, tested in a fixed order: a running refresh first, then no read yet, then an unsupported
 * platform, then an empty list, and last the device rows. Rows are built in that last state alone,
 * each from a painted icon, a name with fallbacks and the address. Nothing here updates a finished
 * card, so new inputs need a new card.
 */
#include "app/features/monitoring/ui/devices_card.h"

#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace lanternwick {
namespace {

using DevicesC = LanternwickColors;

// A small line drawing of a device's kind, on a 24-unit grid.
class DeviceKindIcon : public QWidget {
 public:
  explicit DeviceKindIcon(NetworkDeviceKind kind) : kind_(kind) {
    setFixedSize(18, 18);
    setObjectName(QStringLiteral("investigate-device-icon-") +
                  QString::fromStdString(networkDeviceKindName(kind)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 18-pixel widget maps to 24 units, a scale of 0.75. The pen is scaled with the shapes, so
    // its 1.8 units come out about 1.35 pixels wide.
    const double unit = width() / 24.0;
    p.scale(unit, unit);
    QPen pen(lwColor(DevicesC::textSecondary), 1.8);
    // The round cap also shapes the drawPoint calls below, which become round dots as wide as the
    // pen.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind_) {
      case NetworkDeviceKind::computer:
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
        p.drawLine(QPointF(12, 16), QPointF(12, 20));
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        break;
      case NetworkDeviceKind::phone:
        p.drawRoundedRect(QRectF(7, 2.5, 10, 19), 2, 2);
        p.drawPoint(QPointF(12, 18.5));
        break;
      case NetworkDeviceKind::tablet:
        p.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
        p.drawPoint(QPointF(12, 18.5));
        break;
      case NetworkDeviceKind::gameConsole:
        p.drawRoundedRect(QRectF(2.5, 7, 19, 11), 5, 5);
        p.drawLine(QPointF(6.5, 12.5), QPointF(10.5, 12.5));
        p.drawLine(QPointF(8.5, 10.5), QPointF(8.5, 14.5));
        p.drawPoint(QPointF(15.5, 11.5));
        p.drawPoint(QPointF(17.5, 13.5));
        break;
      case NetworkDeviceKind::television:
        p.drawRoundedRect(QRectF(2.5, 4, 19, 13), 1.5, 1.5);
        p.drawLine(QPointF(8, 21), QPointF(10, 17));
        p.drawLine(QPointF(16, 21), QPointF(14, 17));
        break;
      case NetworkDeviceKind::router:
        p.drawRoundedRect(QRectF(3, 13, 18, 7), 1.5, 1.5);
        p.drawLine(QPointF(7, 13), QPointF(5, 5));
        p.drawLine(QPointF(17, 13), QPointF(19, 5));
        p.drawPoint(QPointF(7, 16.5));
        p.drawPoint(QPointF(10, 16.5));
        break;
      case NetworkDeviceKind::accessPoint:
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // Both arcs run from 45 to 135 degrees around the shared centre (12, 15), so they stack as
        // waves above the dot.
        p.drawArc(QRectF(2, 5, 20, 20), 45 * 16, 90 * 16);
        p.drawArc(QRectF(6, 9, 12, 12), 45 * 16, 90 * 16);
        p.drawPoint(QPointF(12, 18));
        break;
      case NetworkDeviceKind::printer:
        p.drawRect(QRectF(7, 3, 10, 6));
        p.drawRoundedRect(QRectF(3, 9, 18, 8), 1.5, 1.5);
        p.drawRect(QRectF(7, 14, 10, 7));
        break;
      case NetworkDeviceKind::smartHome: {
        QPainterPath house;
        house.moveTo(3, 11);
        house.lineTo(12, 3.5);
        house.lineTo(21, 11);
        p.drawPath(house);
        p.drawRect(QRectF(5.5, 10, 13, 10.5));
        p.drawRect(QRectF(10.5, 14.5, 3, 6));
        break;
      }
      case NetworkDeviceKind::unknown:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        // The hook of a question mark: it starts at the bottom of its circle, at (12, 13), and
        // turns 270 degrees counterclockwise to the left side. The short line below starts at that
        // same point, so the two join.
        p.drawArc(QRectF(9, 7, 6, 6), -90 * 16, 270 * 16);
        p.drawLine(QPointF(12, 13), QPointF(12, 14.5));
        p.drawPoint(QPointF(12, 17.5));
        break;
    }
  }

 private:
  NetworkDeviceKind kind_;
};

}  // namespace

// An empty string counts as missing, so a blank host name falls through to the vendor instead of
// leaving the row without a name.
std::string deviceRowName(const AppLocalizations& s, const NetworkDevice& device) {
  if (device.hostName && !device.hostName->empty()) return *device.hostName;
  if (device.vendor && !device.vendor->empty()) return *device.vendor;
  return s.intelKindUnknown();
}

// The inputs are taken by value so that the refresh callback can be moved into the card. No parent
// is set here, so the caller has to put the returned widget into a layout or parent.
QWidget* buildDevicesCard(const AppLocalizations& s, DevicesCardInputs in) {
  ToolCardData data;
  data.title = qs(s.intelDevicesTitle());
  data.description = qs(s.deskInvestigateDevicesQuestion());
  data.actionLabel = qs(s.memoryRefresh());
  // While a refresh runs the action stays empty, which leaves the card no callback for starting a
  // second read.
  if (!in.refreshing) data.action = std::move(in.refresh);
  data.runningLabel = qs(s.deskInvestigateRefreshing());
  data.emptyText = qs(s.intelDevicesSubtitle());
  data.lowSampleText = qs(s.deskInvestigateDevicesLowSample());
  data.errorText = qs(s.intelDevicesUnsupported());
  data.tryAgainLabel = qs(s.deskTryAgain());
  // The order matters. A running refresh wins over results already at hand, and the optional is
  // tested for a value before it is dereferenced, since "not read yet" and "not supported" are
  // different answers.
  if (in.refreshing) {
    data.state = ToolCardState::running;
  } else if (!in.supported) {
    data.state = ToolCardState::empty;
  } else if (!*in.supported) {
    data.state = ToolCardState::error;
  } else if (in.devices.empty()) {
    data.state = ToolCardState::lowSample;
  } else {
    data.state = ToolCardState::result;
    auto content = column();
    // The type is spelled out because size() and the literal 8 differ in type. Three devices give
    // three rows; twelve give eight, and the last four are left out.
    const std::size_t shown = std::min<std::size_t>(in.devices.size(), 8);
    for (std::size_t i = 0; i < shown; ++i) {
      const NetworkDevice& device = in.devices[i];
      auto line = row();
      line.widget()->setObjectName(QStringLiteral("investigate-device"));
      line.widget()->setContentsMargins(0, 6, 0, 6);
      line.add(new DeviceKindIcon(device.kind), 0, Qt::AlignVCenter).space(10);
      // The name takes the row's spare width, so the address keeps its natural width at the right
      // edge.
      line.add(styledText(qs(deviceRowName(s, device)), LanternwickType::listRow(), 1), 1,
               Qt::AlignVCenter);
      line.space(12).add(styledText(qs(device.address), LanternwickType::monoMeta(), 1), 0,
                         Qt::AlignVCenter);
      content.add(line.widget());
    }
    content.space(8).add(
        styledText(qs(s.intelDevicesSubtitle()), LanternwickType::interpretation()));
    data.result = content.widget();
  }
  auto* card = new ToolCard(std::move(data));
  card->setObjectName(QStringLiteral("investigate-devices"));
  return card;
}

}  // namespace lanternwick
