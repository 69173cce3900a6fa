/*
 * Turns a router probe and a stall measurement into the widgets of one panel. The constructor
 * reads its inputs once and builds from top to bottom, so new progress or results need a new
 * panel. Findings pass through routerCheckFindings, which maps the results to localized text with
 * a problem flag and sorts them; routerFindingLine then draws each one. The stall table and the
 * facts grid skip that step and read the results directly, each being left out when it has nothing
 * to show.
 */
#include "app/features/diagnostics/ui/router_check_panel.h"

#include "app/core/rounding.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace lanternwick {
namespace {

using RouterC = LanternwickColors;

// A router: a box with two antennas and three status lights.
QIcon routerGlyphIcon() {
  return paintedGlyphIcon([](QPainter& painter, const QRect& box) {
    beginGlyphGrid(painter, box, lwColor(RouterC::textPrimary), 1.8);
    painter.drawRoundedRect(QRectF(3, 12, 18, 8), 2, 2);
    painter.drawLine(QPointF(7, 12), QPointF(5, 5));
    painter.drawLine(QPointF(17, 12), QPointF(19, 5));
    for (const double x : {7.5, 11.0, 14.5}) painter.drawPoint(QPointF(x, 16));
    painter.restore();
  });
}

RouterFinding routerInsightFinding(const AppLocalizations& s, RouterInsightKind kind,
                                   const RouterProbeResult& probe) {
  // The switch has no default, so a compiler can warn when an enumerator is added without its text
  // here.
  switch (kind) {
    case RouterInsightKind::doubleNat:
      return {s.deskRouterDoubleNatHead(), s.deskRouterDoubleNatBody(), true};
    case RouterInsightKind::passthrough:
      return {s.deskRouterPassthroughHead(), s.deskRouterPassthroughBody(), false};
    case RouterInsightKind::carrierNat:
      return {s.deskRouterCarrierNatHead(), s.deskRouterCarrierNatBody(), true};
    case RouterInsightKind::portMappingOff:
      return {s.deskRouterNoUpnpHead(), s.deskRouterNoUpnpBody(), true};
    case RouterInsightKind::strictNat:
      return {s.deskRouterStrictNatHead(), s.deskRouterStrictNatBody(), true};
    case RouterInsightKind::shortUdpTimeout: {
      // The idle time is optional at two levels: there may be no STUN result, or one without a
      // measured time. The text then names 30 seconds; a measured 45 is shown as 45.
      const int idle = probe.stun && probe.stun->idleSeconds ? *probe.stun->idleSeconds : 30;
      return {s.deskRouterShortTimeoutHead(), s.deskRouterShortTimeoutBody(idle), true};
    }
    case RouterInsightKind::dnsIntercepted:
      return {s.deskRouterDnsHead(), s.deskRouterDnsBody(), true};
    case RouterInsightKind::healthy:
      return {s.deskRouterHealthyHead(), s.deskRouterHealthyBody(), false};
  }
  // Reached only by a value outside the enumerators above; the result is an empty finding that
  // does not count as a problem.
  return {};
}

RouterFinding routerStallFinding(const AppLocalizations& s, const GatewayStallResult& r) {
  // Whole milliseconds for the texts that name the worst delay. Without a culprit, or with a
  // culprit that has no worst value, this is 0, and those texts would then show 0.
  const std::int64_t worst =
      r.culprit && r.culprit->worstMs() ? roundHalfAwayFromZero(*r.culprit->worstMs()) : 0;
  switch (r.locus) {
    case StallLocus::none:
      return {s.deskRouterStallNoneHead(), s.deskRouterStallNoneBody(r.rounds), false};
    case StallLocus::ownRouter:
      return {s.deskRouterStallOwnHead(),
              s.deskRouterStallOwnBody(r.stalledRounds, r.rounds, worst), true};
    case StallLocus::ispGateway:
      return {s.deskRouterStallGatewayHead(),
              s.deskRouterStallGatewayBody(r.stalledRounds, r.rounds, worst), true};
    case StallLocus::provider:
      return {s.deskRouterStallProviderHead(),
              s.deskRouterStallProviderBody(r.stalledRounds, r.rounds, worst), true};
    // This text takes only the round counts, so the worst delay computed above goes unused, as it
    // does when nothing stalled.
    case StallLocus::beyond:
      return {s.deskRouterStallBeyondHead(), s.deskRouterStallBeyondBody(r.stalledRounds, r.rounds),
              true};
  }
  return {};
}

QWidget* routerFindingLine(const RouterFinding& finding) {
  const TextStyle body = LanternwickType::bodyPanel();
  auto head = row();
  head.boxLayout()->setAlignment(Qt::AlignTop);
  // A fixed box for the dot: the line never grows taller than its text.
  auto* dotHolder = new QWidget;
  dotHolder->setFixedSize(8, 14);
  auto* dot =
      StatusDot::bare(lwColor(finding.problem ? RouterC::warning : RouterC::good), 8, dotHolder);
  // The dot is 8 high in a box of 14, so an offset of 6 puts it on the bottom edge (6 + 8 = 14),
  // lower than the top of the text beside it.
  dot->move(0, 6);
  head.add(dotHolder).space(8).add(
      styledText(qs(finding.head), body.withWeight(600).withSize(body.size + 1)), 1);
  // The indent of 16 equals the dot's 8 plus the gap of 8 after it, so the body starts directly
  // under the head. Change these widths together.
  auto text = row();
  text.space(16).add(styledText(qs(finding.body), body), 1);
  auto line = column();
  line.add(head.widget()).space(2).add(text.widget());
  return line.widget();
}

QWidget* routerStallTable(const AppLocalizations& s, const GatewayStallResult& r) {
  auto* table = new QWidget;
  table->setObjectName(QStringLiteral("router-stall-table"));
  auto* grid = new QGridLayout(table);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  const TextStyle head = LanternwickType::body().withColor(RouterC::textMuted).withSize(12);
  const TextStyle cell = LanternwickType::monoValue().withSize(12);
  grid->addWidget(styledText(qs(s.deskRouterStallPoint()), head), 0, 0);
  grid->addWidget(styledText(qs(s.deskRouterStallTypical()), head, 1), 0, 1);
  grid->addWidget(styledText(qs(s.deskRouterStallWorst()), head, 1), 0, 2);
  grid->addWidget(styledText(qs(s.deskRouterStallSlow()), head, 1), 0, 3);
  // Row 0 holds the headings, so the points start at row 1.
  int line = 1;
  for (const StallPoint& point : r.points) {
    // The culprit is compared by address, ttl and anchor flag together. An address that appears at
    // two hops is therefore marked only at the hop that was blamed.
    const bool blamed = r.culprit && r.culprit->address == point.address &&
                        r.culprit->ttl == point.ttl && r.culprit->isAnchor == point.isAnchor;
    // Router addresses come from the network: plain text only.
    const QString label =
        point.isAnchor ? qs(s.deskRouterStallInternet())
                       : QString::number(point.ttl) + QStringLiteral("  ") + qs(point.address);
    grid->addWidget(styledText(label, blamed ? cell.withColor(RouterC::warning) : cell, 1), line,
                    0);
    grid->addWidget(styledText(qs(routerStallMs(point.medianMs())), cell), line, 1);
    grid->addWidget(styledText(qs(routerStallMs(point.worstMs())), cell), line, 2);
    // This column counts the rounds in which the point stalled; it is not a time like the two
    // before it.
    grid->addWidget(styledText(QString::number(point.stalledRounds().size()), cell), line, 3);
    ++line;
  }
  // The first column carries a label of varying length, so it gets a weight of 22 against 10 for
  // each number column.
  grid->setColumnStretch(0, 22);
  for (int c = 1; c <= 3; ++c) grid->setColumnStretch(c, 10);
  return table;
}

QWidget* routerFacts(const AppLocalizations& s, const RouterProbeResult& probe) {
  auto* facts = new QWidget;
  facts->setObjectName(QStringLiteral("router-facts"));
  auto* grid = new QGridLayout(facts);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  grid->setColumnMinimumWidth(0, 150);
  grid->setColumnStretch(1, 1);
  const TextStyle label = LanternwickType::body().withColor(RouterC::textMuted).withSize(12);
  const TextStyle value = LanternwickType::bodyPanel();
  int line = 0;
  // Each call appends one row and moves the shared row counter on, so a fact that is left out
  // leaves no gap in the grid.
  const auto add = [&](const std::string& name, const QString& text) {
    grid->addWidget(styledText(qs(name), label), line, 0, Qt::AlignTop);
    grid->addWidget(styledText(text, value, 0), line, 1);
    ++line;
  };
  if (probe.upnp) {
    // A device name that is present but empty counts as no name and gets no row.
    if (const auto name = probe.upnp->displayName(); name && !name->empty())
      add(s.deskRouterFactRouter(), qs(*name));
  }
  // At least two mapped ports are needed, since the verdict depends on comparing them; with fewer,
  // the row is left out. When the comparison gives no answer, the row reads as strict.
  if (probe.stun && probe.stun->mappedPorts.size() >= 2) {
    const bool open = probe.stun->endpointIndependent().value_or(false);
    add(s.deskRouterFactNat(), qs(open ? s.deskRouterNatOpen() : s.deskRouterNatStrict()));
  }
  // An answer over UPnP without any mappings still gets a row saying there are none; without UPnP
  // data the row is missing altogether. The two cases mean different things to the reader.
  if (probe.upnp) {
    QStringList lines;
    for (const auto& m : probe.upnp->mappings) {
      // One line per mapping, for example "TCP 8080 · Game", or just "TCP 8080" when the
      // description is missing or empty.
      QString entry = qs(m.protocol) + QLatin1Char(' ') + QString::number(m.externalPort);
      if (m.description && !m.description->empty())
        entry += QStringLiteral(" \u00B7 ") + qs(*m.description);
      lines << entry;
    }
    add(s.deskRouterFactPorts(),
        lines.isEmpty() ? qs(s.deskRouterNone()) : lines.join(QLatin1Char('\n')));
  }
  return facts;
}

}  // namespace

std::string routerStallMs(const std::optional<double>& ms) {
  if (!ms) return "\u2014";
  // The longest whole number takes 20 characters with its sign; with " ms" and the terminator that
  // makes 24, so 32 bytes hold it.
  char text[32];
  // The limit is tested before rounding, so 9.96 takes this branch and reads "10.0 ms", while 10.4
  // takes the other and reads "10 ms".
  if (*ms < 10) {
    std::snprintf(text, sizeof text, "%.1f ms", roundToDecimals(*ms, 1));
  } else {
    std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(roundHalfAwayFromZero(*ms)));
  }
  return text;
}

std::vector<RouterFinding> routerCheckFindings(const AppLocalizations& s,
                                               const std::optional<RouterProbeResult>& probe,
                                               const std::optional<GatewayStallResult>& stall) {
  std::vector<RouterFinding> findings;
  // An unmeasured stall result adds no line, so the list does not claim that nothing stalled when
  // nothing was tested.
  if (stall && stall->measured) findings.push_back(routerStallFinding(s, *stall));
  // A probe that ended in an error adds no insights, but a stall finding from above stays in the
  // list.
  if (probe && !probe->error) {
    for (const RouterInsightKind kind : routerInsights(*probe))
      findings.push_back(routerInsightFinding(s, kind, *probe));
  }
  // The sort must be stable to keep the order within each group. For example, no stall, double
  // NAT, passthrough, strict NAT becomes double NAT, strict NAT, no stall, passthrough.
  std::stable_sort(
      findings.begin(), findings.end(),
      [](const RouterFinding& a, const RouterFinding& b) { return a.problem && !b.problem; });
  return findings;
}

RouterCheckPanel::RouterCheckPanel(const AppLocalizations& s, RouterCheckPanelInputs in,
                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("router-check-panel"));
  const TextStyle body = LanternwickType::bodyPanel();
  auto content = column();
  // In compact form the title is part of the content, because the surrounding panel is then given
  // neither title nor subtitle.
  if (in.compact) {
    content.add(styledText(qs(s.deskRouterTitle()), LanternwickType::panelTitle())).space(6);
  }
  content.add(styledText(qs(s.deskRouterIntro()), body)).space(12);

  // Clamping comes first, so a progress outside 0 to 1 still shows as 0 or 100 percent.
  const auto percent = roundHalfAwayFromZero(std::clamp(in.progress, 0.0, 1.0) * 100.0);
  const QString label = qs(in.running ? s.deskRouterRunning(percent, 1) : s.deskRouterRun());
  // While a check runs the button gets an empty callback as well as being disabled, so a second
  // check cannot be started here even if the caller left `run` set.
  auto* button = new SecondaryAction(label, routerGlyphIcon(),
                                     in.running ? std::function<void()>() : in.run, 40);
  button->setObjectName(QStringLiteral("router-check-run"));
  button->setEnabled(!in.running && static_cast<bool>(in.run));
  auto actions = row();
  actions.add(button);
  if (in.running) actions.space(12).add(new CircularProgress(16, 2), 0, Qt::AlignVCenter);
  actions.stretch();
  content.add(actions.widget());

  const auto findings = routerCheckFindings(s, in.probe, in.stall);
  // An empty list is skipped together with its leading gap. The gap of 10 inside the list goes
  // only between lines, not before the first.
  if (!findings.empty()) {
    auto list = column();
    bool first = true;
    for (const auto& finding : findings) {
      if (!first) list.space(10);
      first = false;
      list.add(routerFindingLine(finding));
    }
    list.widget()->setObjectName(QStringLiteral("router-findings"));
    content.space(14).add(list.widget());
  }
  // The table backs up a finding that blames a place, so it stays away when no stall was located,
  // even if points were measured.
  if (in.stall && !in.stall->points.empty() && in.stall->locus != StallLocus::none) {
    content.space(14).add(routerStallTable(s, *in.stall));
  }
  if (in.probe && !in.probe->error) content.space(14).add(routerFacts(s, *in.probe));

  auto* footer = styledText(qs(s.deskRouterCaveat()),
                            LanternwickType::interpretation().withColor(RouterC::textMuted));
  auto* panel = new SurfacePanel(
      content.widget(), in.compact ? std::nullopt : std::optional<QString>(qs(s.deskRouterTitle())),
      in.compact ? std::nullopt : std::optional<QString>(qs(s.deskRouterSubtitle())), footer);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel);
}

}  // namespace lanternwick
