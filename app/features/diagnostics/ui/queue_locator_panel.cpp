/*
 * Presents where delay builds up along a network path under load. The panel picks the worst
 * finding of a result, words it as a headline and explanation, adds findings that point elsewhere,
 * and closes with a table of round trips per hop. The wording and the decision which table cells
 * stand out are free functions that depend only on the result passed in, and the panel uses both.
 * Everything that relies on a result is skipped when the locator is unsupported, while the footer
 * with its caveat is always built.
 */
#include "app/features/diagnostics/ui/queue_locator_panel.h"

#include "app/core/rounding.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace lanternwick {
namespace {

using QueueC = LanternwickColors;

// The smallest rise at the end of the path, in milliseconds, from which table cells are marked at
// all; below it, differences between hops are left unmarked.
constexpr double kQueuePlacedRiseMs = 15.0;

// Only two places have a colour of their own: no queue is good and an unknown one is muted. Every
// other locus, wherever the queue sits, gets the warning colour.
QRgb queueLocusColor(QueueLocus locus) {
  if (locus == QueueLocus::none) return QueueC::good;
  if (locus == QueueLocus::unknown) return QueueC::textMuted;
  return QueueC::warning;
}

std::string queueDirectionLabel(const AppLocalizations& s, QueueLoadDirection d) {
  return d == QueueLoadDirection::download ? s.deskQueueWhileDownloading()
                                           : s.deskQueueWhileUploading();
}

QString queueTimeText(const AppLocalizations& s, std::optional<double> ms) {
  return formatMsWithUnit(ms, s);
}

// Builds a grid with the headers in row 0 and one row per hop from row 1 on, in the order the
// result lists them. A hop without an address or a time still gets its row, with muted
// placeholders, so gaps in the path stay visible.
QWidget* queueHopTable(const AppLocalizations& s, const QueueLocatorResult& r, bool compact) {
  auto* table = new QWidget;
  table->setObjectName(QStringLiteral("queue-hop-table"));
  auto* grid = new QGridLayout(table);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  const TextStyle head =
      LanternwickType::body().withColor(QueueC::textMuted).withWeight(600).withSize(12);
  const TextStyle cell = LanternwickType::monoValue().withSize(12);
  const QString headers[] = {qs(s.deskPathHop()), qs(s.deskPathAddress()), qs(s.speedMetricIdle()),
                             qs(s.deskDownload()), qs(s.careUploadLabel())};
  for (int c = 0; c < 5; ++c) grid->addWidget(styledText(headers[c], head, 1), 0, c);
  int line = 1;
  for (const auto& hop : r.hops) {
    grid->addWidget(styledText(QString::number(hop.ttl), cell), line, 0);
    // Router addresses come from the network: shown as plain text, cut with an ellipsis.
    auto* address =
        hop.address.empty()
            ? styledText(qs(s.deskPathUnknownHop()),
                         LanternwickType::body().withColor(QueueC::textMuted).withSize(12), 1)
            : styledText(qs(hop.address), cell, 1);
    grid->addWidget(address, line, 1);
    const auto idle = hop.idleMs();
    grid->addWidget(
        styledText(queueTimeText(s, idle), idle ? cell : cell.withColor(QueueC::textMuted)), line,
        2);
    // The directions must be walked in the same order as the last two headers, download then
    // upload, because the column number is simply counted up from 3.
    int column = 3;
    for (const auto direction : {QueueLoadDirection::download, QueueLoadDirection::upload}) {
      const auto loaded = hop.loadedMs(direction);
      QRgb color = QueueC::textPrimary;
      // A missing time is muted and never tested for a rise.
      if (!loaded)
        color = QueueC::textMuted;
      else if (queueHopCarriesRise(r, hop, direction))
        color = QueueC::warning;
      auto* text = styledText(queueTimeText(s, loaded), cell.withColor(color));
      // The name combines hop and direction, for example queue-hop-3-download, so that a single
      // cell can be found.
      text->setObjectName(QStringLiteral("queue-hop-%1-%2")
                              .arg(hop.ttl)
                              .arg(direction == QueueLoadDirection::download
                                       ? QStringLiteral("download")
                                       : QStringLiteral("upload")));
      grid->addWidget(text, line, column++);
    }
    ++line;
  }
  grid->setColumnMinimumWidth(0, 44);
  grid->setColumnStretch(0, 0);
  // The stretch factors divide the width left over: in the full form the address gets 30 of 73
  // parts, in the compact form 24 of 67. The hop number has no stretch and stays near its minimum
  // of 44 pixels.
  grid->setColumnStretch(1, compact ? 24 : 30);
  grid->setColumnStretch(2, 13);
  grid->setColumnStretch(3, 15);
  grid->setColumnStretch(4, 15);
  return table;
}

QWidget* queueDotLine(QColor color, const QString& text, const TextStyle& style) {
  auto line = row();
  line.boxLayout()->setAlignment(Qt::AlignTop);
  auto* dotHolder = new QWidget;
  auto* dotLayout = new QVBoxLayout(dotHolder);
  // The top margin lowers the dot towards the middle of the first text line, and the stretch below
  // holds it there when the text wraps onto more lines.
  dotLayout->setContentsMargins(0, 6, 0, 0);
  dotLayout->addWidget(StatusDot::bare(color, 8));
  dotLayout->addStretch(1);
  line.add(dotHolder).space(8).add(styledText(text, style), 1);
  return line.widget();
}

}  // namespace

// Fills the gaps of a finding before wording it. Without a last flat hop, 1 is used; without a
// first risen hop, the one after the flat hop. With a last flat hop of 2 and no first rise, the
// texts therefore name hops 2 and 3. The address stays a dash when there is no last flat hop, when
// the result has no such hop, or when that hop has no address.
QueueFindingTexts queueFindingTexts(const AppLocalizations& s, const QueueLocatorResult& r,
                                    const QueueFinding& f) {
  const int flat = f.lastFlatTtl.value_or(1);
  const int rise = f.firstRiseTtl.value_or(flat + 1);
  std::string address = "\u2014";
  if (const QueueHop* hop = f.lastFlatTtl ? r.hopAt(*f.lastFlatTtl) : nullptr;
      hop && !hop->address.empty()) {
    address = hop->address;
  }
  // This comes before the locus is looked at: if the line wasn't loaded, the text says so,
  // whatever locus the finding carries.
  if (!f.lineLoaded) return {s.deskQueueNoLoadHead(), s.deskQueueNoLoadBody()};
  switch (f.locus) {
    case QueueLocus::none:
      return {s.deskQueueNoneHead(), s.deskQueueNoneBody()};
    case QueueLocus::local:
      return {s.deskQueueLocalHead(), s.deskQueueLocalBody()};
    case QueueLocus::homeNetwork:
      return {s.deskQueueHomeHead(flat), s.deskQueueHomeBody(flat, rise)};
    case QueueLocus::accessLink:
      return {s.deskQueueAccessHead(), s.deskQueueAccessBody(flat, address, rise)};
    case QueueLocus::provider:
      return {s.deskQueueProviderHead(flat), s.deskQueueProviderBody(flat, address, rise)};
    case QueueLocus::unknown:
      break;
  }
  return {s.deskQueueUnknownHead(), s.deskQueueUnknownBody()};
}

// A hop carries the rise when its own rise is at least half of the rise at the end of the path.
// With an end rise of 40 ms, a hop at 20 ms is marked and one at 19 ms isn't; with an end rise of
// 12 ms none is. A missing finding or end rise counts as 0 and so marks nothing.
bool queueHopCarriesRise(const QueueLocatorResult& r, const QueueHop& hop,
                         QueueLoadDirection direction) {
  const auto hopRise = hop.riseMs(direction);
  if (!hopRise) return false;
  const QueueFinding* finding = r.finding(direction);
  const double endRise = finding && finding->endRiseMs ? *finding->endRiseMs : 0.0;
  return endRise >= kQueuePlacedRiseMs && *hopRise >= endRise / 2.0;
}

QueueLocatorPanel::QueueLocatorPanel(const AppLocalizations& s, QueueLocatorPanelInputs in,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("queue-locator-panel"));
  // Both the inputs and, if there is one, the result must report support; a result that says
  // otherwise also takes away the run button.
  const bool supportedHere = in.supported && (!in.result || in.result->supported);
  // Points to a finding of the result held in the inputs, so it is used only within this
  // constructor. When it is null, the headline, the explanation and the table are all left out.
  const QueueFinding* worst = supportedHere && in.result ? in.result->worst() : nullptr;
  const TextStyle body = LanternwickType::bodyPanel();

  auto content = column();
  if (in.compact) {
    content.add(styledText(qs(s.deskQueueTitle()), LanternwickType::panelTitle())).space(6);
    content.add(styledText(qs(s.deskQueueSubtitle()), body.withColor(QueueC::textMuted))).space(6);
  }
  content.add(styledText(qs(supportedHere ? s.deskQueueIntro() : s.deskQueueUnsupported()), body, 0,
                         QStringLiteral("queue-intro")));
  if (supportedHere) {
    content.space(12);
    auto actions = row();
    auto* button = new SecondaryAction(qs(in.running ? s.deskQueueRunning() : s.deskQueueRun()),
                                       glyphIcon(KitGlyph::play),
                                       in.running ? std::function<void()>() : in.run, 40);
    button->setObjectName(QStringLiteral("queue-run"));
    actions.add(button);
    // The run cannot be cancelled; the spinner shows it is still measuring.
    if (in.running) actions.space(12).add(new CircularProgress(16, 2), 0, Qt::AlignVCenter);
    actions.stretch();
    content.add(actions.widget());
  }
  if (worst) {
    const QueueLocatorResult& r = *in.result;
    const auto texts = queueFindingTexts(s, r, *worst);
    content.space(14);
    auto* headline = queueDotLine(lwColor(queueLocusColor(worst->locus)), qs(texts.headline),
                                  body.withWeight(600).withSize(body.size + 1));
    headline->setObjectName(QStringLiteral("queue-headline"));
    content.add(headline);
    QStringList meta;
    meta << qs(r.target);
    // With no queue found, the line names only the target; a direction or an added delay would
    // contradict the headline.
    if (worst->locus != QueueLocus::none) {
      meta << qs(queueDirectionLabel(s, worst->direction));
      if (worst->endRiseMs) {
        const auto ms = roundHalfAwayFromZero(*worst->endRiseMs);
        meta << qs(s.deskQueueAdded(ms, std::to_string(ms)));
      }
    }
    content.space(4).add(styledText(meta.join(QStringLiteral(" \u00B7 ")),
                                    LanternwickType::monoMeta().withColor(QueueC::textMuted), 0,
                                    QStringLiteral("queue-meta")));
    content.space(6).add(styledText(qs(texts.explanation), body));
    // Findings are taken by reference because the first test compares addresses to recognise the
    // worst one. Another finding gets a line only if it names a different place: a provider queue
    // on upload is listed beside an access link queue on download, but a second access link
    // finding isn't.
    for (const auto& other : r.findings) {
      if (&other == worst || other.locus == QueueLocus::none || other.locus == worst->locus)
        continue;
      auto* line = styledText(qs(queueDirectionLabel(s, other.direction) + ": " +
                                 queueFindingTexts(s, r, other).headline),
                              body, 0, QStringLiteral("queue-other-finding"));
      content.space(6).add(line);
    }
    if (!r.hops.empty()) content.space(12).add(queueHopTable(s, r, in.compact));
  }

  auto footer = column();
  // The notice about missing IPv4 goes into the footer, so it appears even when the locator is
  // unsupported or has no result.
  if (in.missingIpv4) {
    footer
        .add(styledText(qs(s.deskPathNoIpv4()), body.withColor(QueueC::caution), 0,
                        QStringLiteral("path-no-ipv4")))
        .space(6);
  }
  footer.add(styledText(qs(s.deskQueueCaveat()),
                        LanternwickType::interpretation().withColor(QueueC::textMuted)));

  auto* panel = new SurfacePanel(
      content.widget(), in.compact ? std::nullopt : std::optional<QString>(qs(s.deskQueueTitle())),
      in.compact ? std::nullopt : std::optional<QString>(qs(s.deskQueueSubtitle())),
      footer.widget());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel);
}

}  // namespace lanternwick
