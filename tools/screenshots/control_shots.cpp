// Qt's own controls under the theme, in one picture.

#include "tools/screenshots/control_shots.h"

#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_glyphs.h"
#include "tools/screenshots/shot_session.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace lanternwick::screenshots {

namespace {

using C = LanternwickColors;

QImage grabbed(QWidget* widget) {
  // A null image stands for a popup that didn't open; shootControls leaves it off the sheet.
  return widget ? widget->grab().toImage() : QImage();
}

// The open tool tip: a label of Qt's own, a window of the widget it tells about.
QWidget* openToolTip(QWidget& owner) {
  // Qt gives its tip label this object name. The search covers only the owner's children, so the
  // tip must have been shown for that same widget.
  return owner.findChild<QWidget*>(QStringLiteral("qtooltip_label"));
}

}  // namespace

// Needs a running QApplication, whose style the controls take, and an existing `out` folder, since
// saving an image creates none. Each popup is grabbed and hidden before the next one opens.
bool shootControls(const QString& out) {
  QWidget page;
  page.setAutoFillBackground(true);
  QPalette palette = page.palette();
  palette.setColor(QPalette::Window, lwColor(C::background));
  page.setPalette(palette);
  page.resize(900, 420);
  auto* row = new QHBoxLayout(&page);
  row->setContentsMargins(24, 24, 24, 24);
  row->setSpacing(24);

  // A scroll body with more rows than room, as the sections' bodies are.
  auto* body = new QScrollArea;
  body->setWidgetResizable(true);
  auto* rows = new QWidget;
  auto* column = new QVBoxLayout(rows);
  for (int i = 0; i < 40; ++i) {
    auto* label = new QLabel(QStringLiteral("Row %1 of the scroll body").arg(i + 1));
    column->addWidget(label);
  }
  body->setWidget(rows);
  body->setFixedSize(260, 300);
  // Widgets made without a parent get one on entering a layout or scroll area, so they are all
  // freed with `page`.
  row->addWidget(body, 0, Qt::AlignTop);

  auto* side = new QVBoxLayout;
  auto* combo = new QComboBox;
  combo->addItem(QStringLiteral("Google \u00B7 8.8.8.8"));
  combo->addItem(QStringLiteral("Cloudflare \u00B7 1.1.1.1"));
  combo->addItem(QStringLiteral("Quad9 \u00B7 9.9.9.9"));
  auto* disabledCombo = new QComboBox;
  disabledCombo->addItem(QStringLiteral("Unavailable here"));
  disabledCombo->setEnabled(false);
  auto* wide = new QScrollArea;
  auto* wideRow =
      new QLabel(QString(QStringLiteral("A long row that scrolls sideways ")).repeated(6));
  // This area is not resizable, unlike `body`, so the label keeps its full width and the sideways
  // bar has something to scroll.
  wide->setWidget(wideRow);
  wide->setFixedSize(300, 60);
  side->addWidget(combo);
  side->addWidget(disabledCombo);
  side->addWidget(wide);
  side->addStretch(1);
  row->addLayout(side, 1);
  page.show();
  settle(100);
  // Done after the page is shown and settled: a bar clamps its value to its range, which is known
  // only once the rows are laid out.
  body->verticalScrollBar()->setValue(8);

  QToolTip::showText(page.mapToGlobal(QPoint(300, 300)),
                     QStringLiteral("Latency to 1.1.1.1 \u00B7 every second"), &page);
  // Grabbed at once: any activation of a window meanwhile hides it.
  QApplication::processEvents();
  const QImage tip = grabbed(openToolTip(page));
  QToolTip::hideText();

  // A menu as the tray's: entries, a separator, a disabled entry under the pointer.
  QMenu tray;
  tray.addAction(QStringLiteral("Open Lanternwick"));
  tray.addAction(QStringLiteral("Run a connection test"));
  tray.addSeparator();
  QAction* disabled = tray.addAction(QStringLiteral("Pause watching (nothing to pause)"));
  disabled->setEnabled(false);
  tray.addAction(QStringLiteral("Quit"));
  // popup() returns at once, where exec() would wait for a choice and the grabs below would never
  // be reached.
  tray.popup(page.mapToGlobal(QPoint(300, 140)));
  settle(100);
  // No real pointer is involved; making the entry active draws it as if one were over it.
  tray.setActiveAction(disabled);
  settle(50);
  const QImage trayDisabled = grabbed(&tray);
  // Entry 1 is "Run a connection test"; the separator counts as an action too, at index 2.
  tray.setActiveAction(tray.actions().at(1));
  settle(50);
  const QImage trayActive = grabbed(&tray);
  tray.hide();

  // A menu of exclusive choices, as the live ping's, and one with an icon, as the header's.
  QMenu choices;
  // An action group is exclusive by default, so at most one of its entries is checked.
  auto* group = new QActionGroup(&choices);
  for (const char* target : {"Google \u00B7 8.8.8.8", "Cloudflare \u00B7 1.1.1.1"}) {
    QAction* action = choices.addAction(QString::fromUtf8(target));
    action->setCheckable(true);
    group->addAction(action);
  }
  choices.actions().at(1)->setChecked(true);
  choices.popup(page.mapToGlobal(QPoint(300, 140)));
  settle(100);
  const QImage checkable = grabbed(&choices);
  choices.hide();
  QMenu header;
  header.addAction(shellGlyphIcon(ShellGlyph::power), QStringLiteral("Exit Lanternwick"));
  header.popup(page.mapToGlobal(QPoint(300, 140)));
  settle(100);
  header.setActiveAction(header.actions().at(0));
  settle(50);
  const QImage withIcon = grabbed(&header);
  header.hide();

  combo->showPopup();
  settle(150);
  // The view is only the list inside the popup; its window includes the frame around it.
  const QImage list = grabbed(combo->view()->window());
  combo->hidePopup();

  const QImage pageImage = page.grab().toImage();
  QImage sheet(1400, 900, QImage::Format_RGB32);
  sheet.fill(lwColor(C::background).darker(150));
  QPainter painter(&sheet);
  painter.drawImage(16, 16, pageImage);
  // The popups in rows below the page.
  int x = 16, y = pageImage.height() + 32, rowHeight = 0;
  for (const QImage& part : {trayDisabled, trayActive, checkable, withIcon, list, tip}) {
    if (part.isNull()) continue;
    // The right margin is 16, so on the 1400 wide sheet a part may end at 1384 at most. One 300
    // wide at x = 1100 would end at 1400 and starts a new row, below the tallest part of the
    // current one.
    if (x + part.width() > sheet.width() - 16) {
      x = 16;
      y += rowHeight + 16;
      rowHeight = 0;
    }
    painter.drawImage(x, y, part);
    x += part.width() + 16;
    rowHeight = std::max(rowHeight, part.height());
  }
  // The painter has to finish before the image it draws on is saved.
  painter.end();
  const QString path = out + QStringLiteral("/controls.png");
  if (list.isNull()) QTextStream(stdout) << "the drop-down's list did not open" << Qt::endl;
  if (tip.isNull()) QTextStream(stdout) << "the tool tip did not open" << Qt::endl;
  // Saving comes first in the chain, so a sheet lacking the list or the tip is still written for a
  // look, while the result is false.
  const bool ok = sheet.save(path) && !list.isNull() && !tip.isNull();
  QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << Qt::endl;
  return ok;
}

}  // namespace lanternwick::screenshots
