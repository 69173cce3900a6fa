#include "host/program_icon.h"

#include <QPainter>
#include <QPixmap>

namespace lanternwick {

// Drawn rather than shipped as an image: a lantern's glow, a warm disc in a dark rounded square,
// readable from 16 pixels up.
QIcon programIcon(int largest) {
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    if (size > largest && size > 16) break;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x14, 0x1a, 0x22));
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    QRadialGradient glow(QPointF(size / 2.0, size / 2.0), size * 0.36);
    glow.setColorAt(0.0, QColor(0xff, 0xd5, 0x80));
    glow.setColorAt(1.0, QColor(0xf0, 0x8a, 0x24));
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(size / 2.0, size / 2.0), size * 0.3, size * 0.3);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace lanternwick
