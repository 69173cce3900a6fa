// Saving the window as PNGs.

#include "tools/screenshots/shot_saving.h"

#include "app/ui/shell/dashboard_page.h"
#include "tools/screenshots/shot_session.h"

#include <QHash>
#include <QImage>
#include <QScrollBar>
#include <QTextStream>

#include <algorithm>
#include <utility>
#include <vector>

namespace lanternwick::screenshots {

bool save(QWidget& window, const QString& path) {
  const bool ok = window.grab().save(path);
  QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << Qt::endl;
  return ok;
}

// The view as opened, then scrolled to its end (the metrics and the detail rows).
// Saves the window, then again scrolled to the end of the section's scroll body when it has one.
bool shootSection(QWidget& window, const QString& surfaceName, const QString& path) {
  // The section fades in once built; the Settings section takes longest to build.
  settle(1500);
  bool ok = save(window, path);
  QWidget* surface = window.findChild<QWidget*>(surfaceName);
  if (auto* body = surface ? surface->findChild<QScrollArea*>() : nullptr) {
    if (body->verticalScrollBar()->maximum() > 0) {
      body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
      settle(100);
      ok &= save(window, QString(path).replace(QStringLiteral(".png"), QStringLiteral("-end.png")));
    }
  }
  return ok;
}

bool shoot(QWidget& window, int width, const QString& path) {
  window.resize(width, 720);
  window.show();
  settle(400);
  bool ok = save(window, path);
  QScrollArea* body = nullptr;
  for (const auto* name : {"home-overview", "speed-test-view", "watch-body-scroll"}) {
    if (!body) body = window.findChild<QScrollArea*>(QString::fromLatin1(name));
  }
  if (body) {
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    settle(100);
    ok &= save(window, QString(path).replace(QStringLiteral(".png"), QStringLiteral("-end.png")));
    body->verticalScrollBar()->setValue(0);
    settle(50);
  }
  return ok;
}

// A PNG with an 8-bit palette: a screen has few colours, and the file stays small.
// The palette is the 256 colours that cover most pixels (the surfaces, bands and text); the
// rest, mostly the edges of smoothed text, take the nearest of them.
bool saveSmall(QWidget& window, const QString& path) {
  const QImage full = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QHash<QRgb, qint64> counts;
  for (int y = 0; y < full.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(full.constScanLine(y));
    for (int x = 0; x < full.width(); ++x) ++counts[line[x]];
  }
  std::vector<std::pair<qint64, QRgb>> byCount;
  byCount.reserve(static_cast<std::size_t>(counts.size()));
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    byCount.emplace_back(it.value(), it.key());
  std::sort(byCount.begin(), byCount.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  QList<QRgb> table;
  for (std::size_t i = 0; i < byCount.size() && i < 256; ++i) table.push_back(byCount[i].second);
  const QImage image =
      full.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
  const bool ok = image.save(path);
  QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << Qt::endl;
  return ok;
}

// The section's scroll body: the visible scroll area of the page with the most to scroll.
QScrollArea* sectionBody(DesktopShell& shell) {
  QScrollArea* best = nullptr;
  if (QWidget* page = shell.page()) {
    for (auto* area : page->findChildren<QScrollArea*>()) {
      if (!area->isVisible()) continue;
      if (!best || area->verticalScrollBar()->maximum() > best->verticalScrollBar()->maximum())
        best = area;
    }
  }
  return best;
}

}  // namespace lanternwick::screenshots
